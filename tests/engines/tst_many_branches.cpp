// Many branches running every pass at the same time against one server head office, each in a
// runner process of its own into its own embedded branch: every run succeeds, every branch ends
// as a single run's branch, and the head office only gets its null stamps filled, once.
#include "EnginePair.h"

#include "DemoData.h"
#include "Schema.h"

#include "config/Session.h"
#include "db/DbError.h"
#include "db/NamedDatabase.h"
#include "db/Query.h"
#include "db/ReadSnapshot.h"
#include "db/Transaction.h"
#include "db/Values.h"
#include "passes/masterdata/CopyPass.h"
#include "passes/presales/PreSalesTransfer.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include <memory>
#include <vector>

using testing::Engine;
using testing::EnginePair;

Q_DECLARE_METATYPE(Engine)

namespace {

constexpr int kRuns = 8;

// The head-office tables whose null stamps a run fills.
const QStringList kFilledTables{
    QStringLiteral("Cad_Produtos"),     QStringLiteral("Cad_Grupos"),
    QStringLiteral("Cad_Clientes"),     QStringLiteral("Cad_GruposClientes"),
    QStringLiteral("Cad_Fornecedores"), QStringLiteral("Cad_Vendedor"),
    QStringLiteral("CAReceber")};

QStringList branchTables() {
  QStringList tables;
  for (const demo::TableDef& table : demo::standardTables()) tables.append(table.name);
  tables.append(QLatin1String(passes::kTransferLog));
  return tables;
}

// An embedded branch in its own folder, with a Vadedudu.ini naming it and the head office.
class Branch {
 public:
  Branch(const QString& folder, const config::Settings& headOffice) : m_folder(folder) {
    demo::createEmbeddedFile(folder);
    {
      db::NamedDatabase filial(QStringLiteral("Filial"));
      filial.addParam(QStringLiteral("PATH=") + folder);
      demo::createStandardTables(filial);
      demo::prepareBranch(filial);
    }
    QFile ini(QDir(folder).filePath(QStringLiteral("Vadedudu.ini")));
    if (!ini.open(QIODevice::WriteOnly)) throw db::DbError(QStringLiteral("no Vadedudu.ini"));
    ini.write(QStringLiteral("[BDados]\r\nTipoMatriz=%1\r\nMatriz=%2\r\nSenhaInterbase=%3\r\n"
                             "Tipo=Standard\r\nCaminho=%4\r\n")
                  .arg(headOffice.tipoMatriz, headOffice.matriz, headOffice.senhaInterbase, folder)
                  .toLatin1());
  }

  void start(QProcess& run, const QString& pass) const {
    run.setWorkingDirectory(m_folder);
    run.start(QStringLiteral(VEREVEDA_CLI), {pass});
  }

  // Every table as text, leaving out the moment each order was recorded.
  QMap<QString, QStringList> contents(EnginePair& pair,
                                      const QStringList& tables = branchTables()) const {
    db::NamedDatabase filial(QStringLiteral("Filial"));
    filial.addParam(QStringLiteral("PATH=") + m_folder);
    QMap<QString, QStringList> rows;
    for (const QString& table : tables)
      rows[table] = pair.snapshot(filial, table, {QStringLiteral("transferido")});
    return rows;
  }

 private:
  QString m_folder;
};

QString outputOf(QProcess& run) {
  return QString::fromUtf8(run.readAllStandardOutput() + run.readAllStandardError());
}

// What a run may change at the head office: nothing but null stamps, into the fill value.
struct HeadOffice {
  QMap<QString, QStringList> rows;  // stamps left out
  QMap<QString, qint64> nulls;
  QMap<QString, qint64> filled;

  static HeadOffice read(EnginePair& pair) {
    HeadOffice state;
    for (const QString& table : branchTables()) {
      if (table == QLatin1String(passes::kTransferLog)) continue;
      const bool stamped = kFilledTables.contains(table);
      state.rows[table] =
          pair.snapshot(pair.matriz(), table,
                        stamped ? QStringList{QStringLiteral("sincronizacao")} : QStringList{});
      if (!stamped) continue;
      state.nulls[table] = db::asInteger(pair.scalar(
          pair.matriz(),
          QStringLiteral("SELECT COUNT(*) FROM %1 WHERE Sincronizacao IS NULL").arg(table)));
      state.filled[table] = db::asInteger(
          pair.scalar(pair.matriz(),
                      QStringLiteral("SELECT COUNT(*) FROM %1 WHERE Sincronizacao = :f").arg(table),
                      {{QStringLiteral(":f"), passes::stampFillValue()}}));
    }
    return state;
  }
};

// Firebird counts every transaction begun on a database.
qint64 nextTransaction(EnginePair& pair) {
  return db::asInteger(
      pair.scalar(pair.matriz(), QStringLiteral("SELECT MON$NEXT_TRANSACTION FROM MON$DATABASE")));
}

// Whether another connection's statement waits on the rows a fill changed and holds.
bool fillWaiting(EnginePair& pair) {
  const QString sql =
      pair.matriz().kind() == db::Kind::Interbase
          ? QStringLiteral(
                "SELECT COUNT(*) FROM MON$STATEMENTS WHERE MON$STATE = 1 "
                "AND MON$ATTACHMENT_ID <> CURRENT_CONNECTION "
                "AND MON$SQL_TEXT CONTAINING 'UPDATE Cad_Fornecedores'")
          : QStringLiteral(
                "SELECT COUNT(*) FROM pg_stat_activity WHERE wait_event_type = 'Lock' "
                "AND query LIKE 'UPDATE Cad_Fornecedores%'");
  return db::asInteger(pair.scalar(pair.matriz(), sql)) > 0;
}

}  // namespace

class ManyBranches : public QObject {
  Q_OBJECT

 private:
  QTemporaryDir m_dir;

  void serverHeadOffices() {
    QTest::addColumn<Engine>("matriz");
    QTest::newRow("Firebird") << Engine::Firebird;
    QTest::newRow("ODBC") << Engine::Odbc;
  }

  std::unique_ptr<EnginePair> open(int rows) {
    QFETCH(Engine, matriz);
    return testing::openPairForTest(matriz, Engine::Embedded, [&](EnginePair& pair) {
      demo::fillHeadOffice(pair.matriz(), rows);
      // Every table gets rows with no stamp, as other programs leave them.
      for (const QString& table : kFilledTables)
        pair.exec(pair.matriz(),
                  QStringLiteral("UPDATE %1 SET Sincronizacao = NULL WHERE Sincronizacao = "
                                 "(SELECT MIN(Sincronizacao) FROM %1)")
                      .arg(table));
    });
  }

  QString folder(const QString& name) const {
    QFETCH(Engine, matriz);
    return QDir(m_dir.path()).filePath(testing::engineName(matriz) + u'-' + name);
  }

 private slots:
  void runsAtOnce_data() { serverHeadOffices(); }
  void runsAtOnce() {
    auto pair = open(300);
    if (!pair) return;
    const HeadOffice before = HeadOffice::read(*pair);
    for (const QString& table : kFilledTables) QVERIFY2(before.nulls[table] > 0, qPrintable(table));

    std::vector<Branch> branches;
    for (int i = 0; i < kRuns; ++i)
      branches.emplace_back(folder(QStringLiteral("filial%1").arg(i)), pair->settings());
    std::vector<std::unique_ptr<QProcess>> runs;
    for (const Branch& branch : branches) {
      runs.push_back(std::make_unique<QProcess>());
      branch.start(*runs.back(), QStringLiteral("todos"));
    }
    for (int i = 0; i < kRuns; ++i) {
      QVERIFY(runs[i]->waitForFinished(300000));
      QVERIFY2(runs[i]->exitCode() == 0,
               qPrintable(QStringLiteral("run %1: ").arg(i) + outputOf(*runs[i])));
    }

    const HeadOffice after = HeadOffice::read(*pair);
    QCOMPARE(after.rows, before.rows);
    for (const QString& table : kFilledTables) {
      QCOMPARE(after.nulls[table], qint64(0));
      QCOMPARE(after.filled[table], before.filled[table] + before.nulls[table]);
    }

    // A single run against the head office as the runs left it.
    const Branch alone(folder(QStringLiteral("sozinha")), pair->settings());
    QProcess single;
    alone.start(single, QStringLiteral("todos"));
    QVERIFY(single.waitForFinished(300000));
    QVERIFY2(single.exitCode() == 0, qPrintable(outputOf(single)));
    const auto expected = alone.contents(*pair);
    QVERIFY(!expected[QStringLiteral("Cad_Produtos")].isEmpty());
    QVERIFY(!expected[QStringLiteral("Pedidos")].isEmpty());
    for (int i = 0; i < kRuns; ++i) {
      const auto got = branches[i].contents(*pair);
      for (const QString& table : branchTables())
        QVERIFY2(got[table] == expected[table],
                 qPrintable(QStringLiteral("%1 at branch %2").arg(table).arg(i)));
    }
  }

  // Another branch's fill holds the rows when a run comes to fill them: the run waits for it and
  // goes on once it commits.
  void fillHeldByAnotherBranch_data() { serverHeadOffices(); }
  void fillHeldByAnotherBranch() {
    auto pair = open(40);
    if (!pair) return;
    pair->exec(pair->matriz(), QStringLiteral("UPDATE Cad_Fornecedores SET Sincronizacao = NULL "
                                              "WHERE Fornecedor < '010'"));
    const qint64 suppliers = db::asInteger(
        pair->scalar(pair->matriz(), QStringLiteral("SELECT COUNT(*) FROM Cad_Fornecedores")));

    config::Session other;
    other.configure(pair->settings());
    auto holding = std::make_unique<db::Transaction>(other.matriz());
    QVERIFY(db::execute(other.matriz(),
                        QStringLiteral("UPDATE Cad_Fornecedores SET Sincronizacao = :f "
                                       "WHERE Sincronizacao IS NULL"),
                        {{QStringLiteral(":f"), passes::stampFillValue()}}) > 0);

    const Branch branch(folder(QStringLiteral("sobreposta")), pair->settings());
    QProcess run;
    branch.start(run, QStringLiteral("fornecedores"));
    QVERIFY(run.waitForStarted());
    QElapsedTimer waited;
    waited.start();
    while (!fillWaiting(*pair)) {
      QVERIFY2(run.state() == QProcess::Running, qPrintable(outputOf(run)));
      QVERIFY2(waited.elapsed() < 60000, "the run never came to wait on the held fill");
      QThread::msleep(100);
    }
    holding->commit();

    QVERIFY(run.waitForFinished(120000));
    QVERIFY2(run.exitCode() == 0, qPrintable(outputOf(run)));
    const auto copied = branch.contents(*pair, {QStringLiteral("Cad_Fornecedores")});
    QCOMPARE(qint64(copied[QStringLiteral("Cad_Fornecedores")].size()), suppliers);
    QCOMPARE(
        db::asInteger(pair->scalar(
            pair->matriz(),
            QStringLiteral("SELECT COUNT(*) FROM Cad_Fornecedores WHERE Sincronizacao IS NULL"))),
        qint64(0));
  }

  // A table's reads at the head office see one state of it, whatever its programs commit
  // meanwhile (on the embedded kind a writer's commit waits for the reader unless the head office
  // keeps a write-ahead log).
  void readsSeeOneState_data() {
    QTest::addColumn<Engine>("matriz");
    QTest::newRow("embedded, write-ahead log") << Engine::Embedded;
    QTest::newRow("Firebird") << Engine::Firebird;
    QTest::newRow("ODBC") << Engine::Odbc;
  }
  void readsSeeOneState() {
    auto pair = open(20);
    if (!pair) return;
    if (pair->matriz().kind() == db::Kind::Standard)
      pair->exec(pair->matriz(), QStringLiteral("PRAGMA journal_mode = WAL"));
    config::Session other;
    other.configure(pair->settings());
    const auto sellers = [&](db::NamedDatabase& database) {
      return db::asInteger(
          pair->scalar(database, QStringLiteral("SELECT COUNT(*) FROM Cad_Vendedor")));
    };
    const qint64 before = sellers(pair->matriz());
    {
      db::ReadSnapshot snapshot(pair->matriz());
      QCOMPARE(sellers(snapshot.reader()), before);
      pair->exec(other.matriz(),
                 QStringLiteral("INSERT INTO Cad_Vendedor (Vendedor, Nome) VALUES ('N1', 'Novo')"));
      QCOMPARE(sellers(other.matriz()), before + 1);
      QCOMPARE(sellers(snapshot.reader()), before);
    }
    QCOMPARE(sellers(pair->matriz()), before + 1);
  }

  // The head office sees a handful of transactions per table, however many orders there are.
  void headOfficeTransactions() {
    for (const int rows : {100, 400}) {
      auto pair = testing::openPairForTest(Engine::Firebird, Engine::Embedded, [&](EnginePair& p) {
        demo::fillHeadOffice(p.matriz(), rows);
      });
      if (!pair) return;
      const Branch branch(QDir(m_dir.path()).filePath(QStringLiteral("transacoes%1").arg(rows)),
                          pair->settings());
      const qint64 first = nextTransaction(*pair);
      QProcess run;
      branch.start(run, QStringLiteral("todos"));
      QVERIFY(run.waitForFinished(300000));
      QVERIFY2(run.exitCode() == 0, qPrintable(outputOf(run)));
      // The question of nextTransaction itself is one.
      const qint64 transactions = nextTransaction(*pair) - first - 1;
      qInfo("head-office transactions of one run, %d rows a table: %lld", rows, transactions);
      // Eight tables, each a few.
      QVERIFY2(transactions <= 8 * 5, qPrintable(QString::number(transactions)));
    }
  }
};

QTEST_GUILESS_MAIN(ManyBranches)
#include "tst_many_branches.moc"
