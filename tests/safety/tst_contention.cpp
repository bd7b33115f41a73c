// A branch of the embedded kind locked by another program: a pass waits a bounded time, then
// fails with a clear error naming the branch and leaves it as it was; a lock released within the
// wait lets the pass finish. A pass only reads the head office: its writers and other branches go
// on as with any reader, and a head office that is really locked is named in the error.

#include "BranchSnapshot.h"
#include "DemoData.h"
#include "TwoDatabases.h"

#include "db/DbError.h"
#include "db/Query.h"
#include "db/Values.h"
#include "passes/masterdata/CopyPass.h"
#include "run/PassCatalog.h"

#include <QDir>
#include <QProcess>
#include <QTest>

namespace {

QDateTime later() { return db::makeDateTime(QDate(2027, 3, 1), QTime(10, 0)); }

}  // namespace

class TestContention : public QObject {
  Q_OBJECT

 private:
  // A branch brought up to date once, and a head office that has moved on since, so that every
  // pass has rows to remove and insert.
  void prepare(testing::TwoDatabases& dbs) {
    demo::fillHeadOffice(dbs.matriz(), 60);
    demo::prepareBranch(dbs.filial());
    for (const app::PassEntry& entry : app::passCatalog()) app::runPass(entry, dbs.session());
    for (const char* table : {"Cad_Produtos", "Cad_Grupos", "Cad_Clientes", "Cad_GruposClientes",
                              "Cad_Fornecedores", "Cad_Vendedor", "CAReceber"})
      dbs.exec(dbs.matriz(),
               QStringLiteral("UPDATE %1 SET Sincronizacao = :s").arg(QLatin1String(table)),
               {{QStringLiteral(":s"), later()}});
    dbs.exec(dbs.matriz(),
             QStringLiteral("UPDATE Pedidos SET Chave = 'N' || Chave, Sincronizacao = :s"),
             {{QStringLiteral(":s"), later()}});
    dbs.exec(dbs.matriz(), QStringLiteral("UPDATE MovimentoPedidos SET Chave1 = 'N' || Chave1"));
  }

  // Starts the lock holder on the branch (or the head office) and waits until it holds the lock.
  void lock(QProcess& holder, const testing::TwoDatabases& dbs, const QString& mode,
            const QString& seconds, bool headOffice = false) {
    const QString folder = headOffice ? dbs.matrizFolder() : dbs.filialFolder();
    holder.start(QStringLiteral(VEREVEDA_LOCKHOLDER),
                 {QDir(folder).filePath(QStringLiteral("vereveda.db")), mode, seconds});
    QVERIFY(holder.waitForStarted());
    while (!holder.canReadLine()) QVERIFY2(holder.waitForReadyRead(60000), "no lock taken");
    QCOMPARE(holder.readLine().trimmed(), QByteArray("locked"));
  }

 private slots:
  void lockHeldPastTheWait_data() {
    QTest::addColumn<QString>("pass");
    QTest::addColumn<QString>("mode");
    QTest::addColumn<QString>("table");
    const std::pair<const char*, const char*> passes[] = {{"produtos", "Cad_Produtos"},
                                                          {"clientes", "Cad_Clientes"},
                                                          {"car", "CAReceber"},
                                                          {"prevendas", "Pedidos"}};
    for (const auto& [pass, table] : passes) {
      for (const char* mode : {"exclusive", "write"}) {
        QTest::addRow("%s, %s lock", pass, mode)
            << QString::fromLatin1(pass) << QString::fromLatin1(mode) << QString::fromLatin1(table);
      }
    }
  }

  void lockHeldPastTheWait() {
    QFETCH(QString, pass);
    QFETCH(QString, mode);
    QFETCH(QString, table);
    testing::TwoDatabases dbs;
    prepare(dbs);
    const testing::Snapshot before = testing::snapshot(dbs.filial());

    QProcess holder;
    lock(holder, dbs, mode, QStringLiteral("-1"));
    if (QTest::currentTestFailed()) return;
    QString error;
    try {
      app::runPass(*app::findPass(pass), dbs.session());
    } catch (const db::DbError& e) {
      error = e.text();
    }
    holder.closeWriteChannel();
    QVERIFY(holder.waitForFinished(60000));
    QCOMPARE(holder.exitCode(), 0);

    QVERIFY2(error.startsWith(u"Filial: "), qPrintable(error));
    // Under a write lock the pass reaches its first table, which the message names.
    if (mode == u"write")
      QVERIFY2(error.startsWith(QStringLiteral("Filial: %1: ").arg(table)), qPrintable(error));
    QVERIFY2(error.contains(u"bloqueado por outro programa"), qPrintable(error));
    const testing::Snapshot after = testing::snapshot(dbs.filial());
    QVERIFY2(after == before, qPrintable(testing::describeDifference(after, before)));

    // Once the other program is done, the same session runs the pass.
    app::runPass(*app::findPass(pass), dbs.session());
    QVERIFY(testing::snapshot(dbs.filial()) != before);
  }

  void lockReleasedWithinTheWait_data() { lockHeldPastTheWait_data(); }

  void lockReleasedWithinTheWait() {
    QFETCH(QString, pass);
    QFETCH(QString, mode);
    testing::TwoDatabases dbs;
    prepare(dbs);
    const testing::Snapshot before = testing::snapshot(dbs.filial());

    QProcess holder;
    lock(holder, dbs, mode, QStringLiteral("1"));
    if (QTest::currentTestFailed()) return;
    const passes::PassResult result = app::runPass(*app::findPass(pass), dbs.session());
    QVERIFY(holder.waitForFinished(60000));
    QCOMPARE(holder.readAll().trimmed(), QByteArray("released"));
    QVERIFY(result.confirmation.contains(u"com sucesso"));
    QVERIFY(testing::snapshot(dbs.filial()) != before);
  }

  void headOfficeInUse_data() {
    QTest::addColumn<QString>("pass");
    QTest::addColumn<QString>("journal");
    QTest::addColumn<QString>("mode");
    QTest::addColumn<QString>("seconds");
    QTest::addColumn<bool>("fails");
    // "tabela": one table's copy alone, without the passes' stamp fills before it.
    for (const char* pass : {"tabela", "produtos", "clientes", "car", "prevendas"}) {
      const QString name = QString::fromLatin1(pass);
      for (const char* journal : {"delete", "wal"}) {
        const QString mode = QString::fromLatin1(journal);
        // Another program, or another branch's copy as it was, holding the head office's write
        // lock for the whole pass.
        QTest::addRow("%s, %s journal, write transaction held", pass, journal)
            << name << mode << QStringLiteral("write") << QStringLiteral("-1") << false;
        // It commits while the pass reads: it waits for the reader, as for any reader.
        QTest::addRow("%s, %s journal, writer commits during the pass", pass, journal)
            << name << mode << QStringLiteral("write") << QStringLiteral("0.2") << false;
      }
      QTest::addRow("%s, head office locked whole", pass)
          << name << QStringLiteral("delete") << QStringLiteral("exclusive") << QStringLiteral("-1")
          << true;
    }
  }

  void headOfficeInUse() {
    QFETCH(QString, pass);
    QFETCH(QString, journal);
    QFETCH(QString, mode);
    QFETCH(QString, seconds);
    QFETCH(bool, fails);
    testing::TwoDatabases dbs;
    prepare(dbs);
    dbs.exec(dbs.matriz(), QStringLiteral("PRAGMA journal_mode = %1").arg(journal));
    // The head office's connection is opened again as a new run would open it.
    dbs.matriz().close();
    const testing::Snapshot before = testing::snapshot(dbs.filial());

    QProcess holder;
    lock(holder, dbs, mode, seconds, true);
    if (QTest::currentTestFailed()) return;
    QString error;
    try {
      if (pass == u"tabela") {
        passes::PassContext context(dbs.session());
        passes::copyTable(context, {.table = QStringLiteral("Cad_Fornecedores"),
                                    .key = QStringLiteral("Fornecedor"),
                                    .tableObject = QStringLiteral("TFornecedoresFilial")});
      } else {
        app::runPass(*app::findPass(pass), dbs.session());
      }
    } catch (const db::DbError& e) {
      error = e.text();
    }
    dbs.matriz().close();
    holder.closeWriteChannel();
    QVERIFY(holder.waitForFinished(60000));
    QCOMPARE(holder.readAll().trimmed(), QByteArray("released"));

    const testing::Snapshot after = testing::snapshot(dbs.filial());
    if (fails) {
      QVERIFY2(error.startsWith(u"Matriz: "), qPrintable(error));
      QVERIFY2(error.contains(u"bloqueado por outro programa"), qPrintable(error));
      QVERIFY2(after == before, qPrintable(testing::describeDifference(after, before)));
    } else {
      QVERIFY2(error.isEmpty(), qPrintable(error));
      QVERIFY(after != before);
    }
  }
};

QTEST_GUILESS_MAIN(TestContention)
#include "tst_contention.moc"
