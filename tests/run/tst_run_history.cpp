#include "TwoDatabases.h"

#include "db/DbError.h"
#include "db/NamedDatabase.h"
#include "run/PassCatalog.h"
#include "run/RunHistory.h"

#include <QProcess>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTest>

using testing::TwoDatabases;

namespace {

// Asks for a stop at the first row it is told about.
class Stopper : public passes::PassObserver {
 public:
  bool cancelRequested() override { return true; }
};

// Runs a pass as the window and the runner do; answers the error or stop text, empty when it
// ended well.
QString run(TwoDatabases& dbs, const QString& pass, passes::PassObserver* observer = nullptr) {
  try {
    app::runPass(*app::findPass(pass), dbs.session(), observer);
    return {};
  } catch (const db::DbError& error) {
    return error.text();
  }
}

}  // namespace

class TestRunHistory : public QObject {
  Q_OBJECT

 private slots:
  void recordsEachOutcome_data() {
    QTest::addColumn<QString>("breakSql");  // run on the branch before the pass
    QTest::addColumn<bool>("stop");
    QTest::addColumn<int>("outcome");
    QTest::addColumn<qint64>("inserted");
    QTest::addColumn<QString>("details");
    QTest::addColumn<QString>("error");

    QTest::newRow("ended") << "" << false << int(app::RunOutcome::Ended) << qint64(2)
                           << "Cad_Fornecedores: 2 selecionados, 0 removidos, 2 inseridos"
                           << "";
    QTest::newRow("failed") << "ALTER TABLE Cad_Fornecedores RENAME TO Outra" << false
                            << int(app::RunOutcome::Failed) << qint64(0) << ""
                            << "Cad_Fornecedores";
    QTest::newRow("stopped") << "" << true << int(app::RunOutcome::Stopped) << qint64(0) << ""
                             << "Cad_Fornecedores";
  }

  void recordsEachOutcome() {
    QFETCH(QString, breakSql);
    QFETCH(bool, stop);
    QFETCH(int, outcome);
    QFETCH(qint64, inserted);
    QFETCH(QString, details);
    QFETCH(QString, error);
    TwoDatabases dbs;
    dbs.exec(dbs.matriz(), "INSERT INTO Cad_Fornecedores (Fornecedor, Nome) VALUES ('F1', 'A')");
    dbs.exec(dbs.matriz(), "INSERT INTO Cad_Fornecedores (Fornecedor, Nome) VALUES ('F2', 'B')");
    if (!breakSql.isEmpty()) dbs.exec(dbs.filial(), breakSql);
    Stopper stopper;
    const QDateTime before = QDateTime::currentDateTime().addSecs(-1);
    const QString text = run(dbs, "fornecedores", stop ? &stopper : nullptr);
    QCOMPARE(text.isEmpty(), outcome == int(app::RunOutcome::Ended));

    app::RunHistory history(dbs.filial());
    const QList<app::RunRecord> records = history.latest(10);
    QCOMPARE(records.size(), 1);
    const app::RunRecord& record = records.first();
    QCOMPARE(record.pass, QStringLiteral("fornecedores"));
    QCOMPARE(int(record.outcome), outcome);
    QVERIFY(record.started >= before);
    QVERIFY(record.ended >= record.started);
    QCOMPARE(record.inserted, inserted);
    QCOMPARE(record.details, details);
    QVERIFY2(record.error.contains(error), qPrintable(record.error));
    if (outcome == int(app::RunOutcome::Failed)) QCOMPARE(record.error, text);
  }

  // The newest first, of all passes or of one; a run that never got to its end stays marked.
  void latestRunsAndTheButtonText() {
    TwoDatabases dbs;
    dbs.exec(dbs.matriz(), "INSERT INTO Cad_Vendedor (Vendedor) VALUES ('V1')");
    app::RunHistory history(dbs.filial());
    QCOMPARE(app::lastUpdateText(history, "vendedores"),
             QStringLiteral("Nunca executado nesta filial."));
    QCOMPARE(run(dbs, "vendedores"), QString());
    QCOMPARE(run(dbs, "fornecedores"), QString());
    QTest::qWait(20);
    dbs.exec(dbs.filial(), "ALTER TABLE Cad_Vendedor RENAME TO Outra");
    QVERIFY(!run(dbs, "vendedores").isEmpty());

    const QList<app::RunRecord> all = history.latest(10);
    QCOMPARE(all.size(), 3);
    QCOMPARE(all[0].pass, QStringLiteral("vendedores"));
    QCOMPARE(int(all[0].outcome), int(app::RunOutcome::Failed));
    QCOMPARE(history.latest(1, "fornecedores").size(), 1);
    QCOMPARE(history.latest(10, "vendedores").size(), 2);

    const QString text = app::lastUpdateText(history, "vendedores");
    QVERIFY2(text.startsWith("Última atualização: "), qPrintable(text));
    QVERIFY2(text.contains(" — 1 inserido\nA última execução ("), qPrintable(text));
    QVERIFY2(text.contains("falhou: Filial:"), qPrintable(text));

    // A run killed on the way leaves its first record only.
    app::RunRecord killed;
    killed.pass = "car";
    killed.origin = "vereveda-cli (processo 1)";
    killed.started = QDateTime::currentDateTime();
    QVERIFY(history.begin(killed));
    QVERIFY2(app::lastUpdateText(history, "car").contains("e não terminou (vereveda-cli"),
             qPrintable(app::lastUpdateText(history, "car")));
  }

  // The history is for reading: when it can't be written the pass ends as it would have.
  void aHistoryThatCannotBeWrittenChangesNothing() {
    TwoDatabases dbs;
    dbs.exec(dbs.matriz(), "INSERT INTO Cad_Vendedor (Vendedor) VALUES ('V1')");
    dbs.exec(dbs.filial(), "CREATE TABLE HistoricoExecucoes (Outra INTEGER NOT NULL)");
    QCOMPARE(run(dbs, "vendedores"), QString());
    QCOMPARE(dbs.scalar(dbs.filial(), "SELECT COUNT(*) FROM Cad_Vendedor").toInt(), 1);
  }

  // Kept waiting by a run that holds the branch, a pass says which run that is, as long as that
  // process still runs; a run killed since (its record left "em andamento") is not named.
  void aBusyBranchNamesTheRunHoldingIt_data() {
    QTest::addColumn<bool>("holderRuns");
    QTest::newRow("holder running") << true;
    QTest::newRow("holder gone") << false;
  }

  void aBusyBranchNamesTheRunHoldingIt() {
    QFETCH(bool, holderRuns);
    TwoDatabases dbs;
    dbs.exec(dbs.matriz(), "INSERT INTO Cad_Vendedor (Vendedor) VALUES ('V1')");
    // A process of this machine stands for the run; a gone one has ended before the pass.
    QProcess process;
    process.start("sleep", {"30"});
    QVERIFY(process.waitForStarted());
    const qint64 pid = process.processId();
    if (!holderRuns) {
      process.kill();
      QVERIFY(process.waitForFinished());
    }
    app::RunHistory history(dbs.filial());
    app::RunRecord holder;
    holder.pass = "produtos";
    holder.origin = QStringLiteral("sleep (processo %1)").arg(pid);
    holder.started = QDateTime::currentDateTime();
    QVERIFY(history.begin(holder));
    {
      QSqlDatabase other = QSqlDatabase::addDatabase("QSQLITE", "holder");
      other.setDatabaseName(dbs.filialFolder() + "/vereveda.db");
      QVERIFY(other.open());
      QSqlQuery lock(other);
      QVERIFY(lock.exec("BEGIN IMMEDIATE"));
      const QString text = run(dbs, "vendedores");
      QVERIFY2(text.startsWith("Filial: ") && text.contains("bloqueado por outro programa"),
               qPrintable(text));
      const QString named =
          QStringLiteral("Em uso por: sleep (processo %1), passo produtos, desde ").arg(pid);
      QVERIFY2(text.contains(named) == holderRuns, qPrintable(text));
      QVERIFY2(text.contains("Em uso por") == holderRuns, qPrintable(text));
      lock.exec("ROLLBACK");
    }
    QSqlDatabase::removeDatabase("holder");
    process.kill();
    process.waitForFinished();
  }
};

QTEST_GUILESS_MAIN(TestRunHistory)
#include "tst_run_history.moc"
