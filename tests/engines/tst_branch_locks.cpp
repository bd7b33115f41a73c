// A branch row that another program keeps locked: a pass on a server branch waits for it a
// bounded time, then stops naming the branch and the table, with the branch as it was.
#include "EnginePair.h"
#include "PausedServer.h"
#include "RunnerProcess.h"

#include "db/BatchedRows.h"
#include "db/DbError.h"
#include "db/NamedDatabase.h"
#include "db/ServerCancel.h"
#include "db/Transaction.h"
#include "db/Values.h"
#include "passes/masterdata/MasterDataPasses.h"
#include "passes/presales/PreSalesTransfer.h"
#include "run/PassCatalog.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QScopeGuard>
#include <QSqlError>
#include <QSqlQuery>
#include <QtTest>

#include <chrono>
#include <condition_variable>
#include <csignal>
#include <mutex>
#include <optional>
#include <thread>

using testing::Engine;
using testing::EnginePair;
using testing::PausedServer;

namespace {

const QString kHolder = QStringLiteral("holder");

// Another program's connection to the branch, holding a changed row in an open transaction.
class RowLockHolder {
 public:
  RowLockHolder(db::NamedDatabase& branch, const QString& table, const QString& keyColumn,
                const QString& key) {
    m_db = QSqlDatabase::cloneDatabase(branch.connection(), kHolder);
    if (!m_db.open()) {
      m_error = m_db.lastError().text();
      return;
    }
    QSqlQuery setting(m_db);
    // Should the pass wait for ever, the server ends this holder after a while.
    setting.exec(QStringLiteral("SET idle_in_transaction_session_timeout = 20000"));
    m_db.transaction();
    QSqlQuery update(m_db);
    update.prepare(QStringLiteral("UPDATE %1 SET %2 = %2 WHERE %2 = ?").arg(table, keyColumn));
    update.addBindValue(key);
    if (!update.exec()) m_error = update.lastError().text();
  }
  ~RowLockHolder() {
    if (m_db.isOpen()) m_db.rollback();
    m_db.close();
    m_db = QSqlDatabase();
    QSqlDatabase::removeDatabase(kHolder);
  }
  const QString& error() const { return m_error; }

 private:
  QSqlDatabase m_db;
  QString m_error;
};

// Through the frame the window and the runner run passes in, which finishes their messages.
QString runSuppliers(EnginePair& pair) {
  try {
    return app::runPass(*app::findPass(QStringLiteral("fornecedores")), pair.session())
        .confirmation;
  } catch (const db::DbError& error) {
    return error.text();
  }
}

// How a pass ran while the test's own server was paused.
struct PausedPass {
  QString outcome;  // the confirmation, or the error's text
  qint64 elapsed;
  bool paused;  // whether the pass reached the point of the pause
};

// The suppliers' pass under a wait limit of two seconds, with the engine's server paused once
// `at` rows are done (-1: as the table starts) and resumed once the pass has ended.
PausedPass suppliersPausedAt(EnginePair& pair, Engine engine, int at) {
  const std::chrono::seconds limit = db::waitLimit();
  db::setWaitLimit(std::chrono::seconds(2));
  std::optional<PausedServer> server;
  class PauseAt : public passes::PassObserver {
   public:
    PauseAt(std::optional<PausedServer>& server, Engine engine, int at)
        : m_server(server), m_engine(engine), m_at(at) {}
    void tableStarted(const QString&, qint64) override {
      if (m_at < 0 && !m_server) m_server.emplace(m_engine);
    }
    void rowsDone(qint64 done) override {
      if (done == m_at && !m_server) m_server.emplace(m_engine);
    }

   private:
    std::optional<PausedServer>& m_server;
    Engine m_engine;
    int m_at;
  } pausing(server, engine, at);
  QElapsedTimer running;
  running.start();
  PausedPass run;
  try {
    passes::PassContext context(pair.session(), &pausing);
    run.outcome = passes::suppliersPass(context).confirmation;
  } catch (const db::DbError& error) {
    run.outcome = error.text();
  }
  run.elapsed = running.elapsed();
  run.paused = server && server->paused();
  if (server) server->resume();
  db::setWaitLimit(limit);
  return run;
}

// Should a server wait without bound, its statement is cancelled after a while, so that the test
// fails instead of hanging.
class CancelAfter {
 public:
  explicit CancelAfter(std::chrono::seconds after)
      : m_thread([this, after] {
          std::unique_lock lock(m_mutex);
          if (!m_ended.wait_for(lock, after, [this] { return m_done; }))
            db::cancelRunningStatements();
        }) {}
  ~CancelAfter() {
    {
      std::lock_guard lock(m_mutex);
      m_done = true;
    }
    m_ended.notify_all();
    m_thread.join();
  }
  CancelAfter(const CancelAfter&) = delete;
  CancelAfter& operator=(const CancelAfter&) = delete;

 private:
  std::mutex m_mutex;
  std::condition_variable m_ended;
  bool m_done = false;
  std::thread m_thread;
};

// Another copy's hold of a whole branch table, taken by a second session on the same databases
// the way a pass takes it.
class TableHolder {
 public:
  TableHolder(const config::Settings& settings, const QString& table) {
    try {
      m_session.configure(settings);
      m_transaction.emplace(m_session.filial(), table);
    } catch (const db::DbError& error) {
      m_error = error.text();
    }
  }
  void release() { m_transaction.reset(); }
  const QString& error() const { return m_error; }

 private:
  config::Session m_session;
  std::optional<db::Transaction> m_transaction;
  QString m_error;
};

// The outcome the branch's history holds for the pass's latest run.
QString lastOutcome(EnginePair& pair, const QString& pass) {
  const QList<QVariantList> rows = pair.rows(
      pair.filial(),
      QStringLiteral("SELECT Resultado FROM HistoricoExecucoes WHERE Passo = :passo ORDER BY "
                     "Inicio DESC"),
      {{QStringLiteral(":passo"), pass}});
  return rows.isEmpty() ? QString() : db::asString(rows.first().value(0)).trimmed();
}

// Suppliers at the head office, newer than anything at the branch.
void fillSuppliers(EnginePair& pair, int count) {
  for (int i = 1; i <= count; ++i)
    pair.insert(
        pair.matriz(), QStringLiteral("Cad_Fornecedores"),
        {{QStringLiteral("Fornecedor"), QStringLiteral("F%1").arg(i, 4, 10, QLatin1Char('0'))},
         {QStringLiteral("Nome"), QStringLiteral("Fornecedor %1").arg(i)},
         {QStringLiteral("Sincronizacao"), db::makeDateTime(QDate(2024, 5, 2))}});
}

// One row of a table on both sides, newer at the head office.
void putOnBoth(EnginePair& pair, const QString& table, const QString& keyColumn,
               const QString& textColumn) {
  for (db::NamedDatabase* side : {&pair.matriz(), &pair.filial()})
    pair.insert(
        *side, table,
        {{keyColumn, QStringLiteral("A")},
         {textColumn, side == &pair.matriz() ? QStringLiteral("novo") : QStringLiteral("velho")},
         {QStringLiteral("Sincronizacao"),
          db::makeDateTime(side == &pair.matriz() ? QDate(2024, 5, 2) : QDate(2024, 5, 1))}});
}

}  // namespace

class BranchLocks : public QObject {
  Q_OBJECT

 private slots:
  // Through the batched writer and row by row, on every kind: the pass waits for the lock once
  // (not once for the batch and again for its rows), then names the branch and the table.
  void lockedRowEndsThePassWithinTheWait_data() {
    QTest::addColumn<Engine>("branch");
    QTest::addColumn<int>("rowsPerBatch");
    QTest::newRow("ODBC branch") << Engine::Odbc << 1000;
    QTest::newRow("ODBC branch, row by row") << Engine::Odbc << 1;
    QTest::newRow("Firebird branch") << Engine::Firebird << 1000;
    QTest::newRow("Firebird branch, row by row") << Engine::Firebird << 1;
    QTest::newRow("embedded branch") << Engine::Embedded << 1000;
  }

  void lockedRowEndsThePassWithinTheWait() {
    QFETCH(Engine, branch);
    QFETCH(int, rowsPerBatch);
    auto pair = testing::openPairForTest(Engine::Embedded, branch);
    if (!pair) return;
    try {
      putOnBoth(*pair, QStringLiteral("Cad_Fornecedores"), QStringLiteral("Fornecedor"),
                QStringLiteral("Nome"));
    } catch (const db::DbError& error) {
      QFAIL(qPrintable(error.text()));
    }
    const int batches = db::rowsPerBatchLimit();
    db::setRowsPerBatchLimit(rowsPerBatch);
    const auto restore = qScopeGuard([&] { db::setRowsPerBatchLimit(batches); });
    {
      RowLockHolder holder(pair->filial(), QStringLiteral("Cad_Fornecedores"),
                           QStringLiteral("Fornecedor"), QStringLiteral("A"));
      QVERIFY2(holder.error().isEmpty(), qPrintable(holder.error()));
      QElapsedTimer waited;
      waited.start();
      QString outcome;
      {
        CancelAfter guard(std::chrono::seconds(db::kBusyWaitSeconds + 20));
        outcome = runSuppliers(*pair);
      }
      QVERIFY2(waited.elapsed() < (2 * db::kBusyWaitSeconds - 1) * 1000,
               qPrintable(QStringLiteral("waited %1 ms").arg(waited.elapsed())));
      QVERIFY2(outcome.startsWith(QStringLiteral("Filial: Cad_Fornecedores: ")) &&
                   outcome.contains(QStringLiteral("bloqueado por outro programa")),
               qPrintable(outcome));
    }
    QCOMPARE(db::asString(
                 pair->scalar(pair->filial(), QStringLiteral("SELECT Nome FROM Cad_Fornecedores"))),
             QStringLiteral("velho"));
    // Once the other program lets go, the same session copies the table.
    QCOMPARE(runSuppliers(*pair), QStringLiteral("Fornecedores atualizados com sucesso."));
    QCOMPARE(db::asString(
                 pair->scalar(pair->filial(), QStringLiteral("SELECT Nome FROM Cad_Fornecedores"))),
             QStringLiteral("novo"));
  }

  // One Ctrl+C stops the runner while a server branch keeps it waiting for a locked row, well
  // within the server's lock wait; the table finished before stays and is named.
  void ctrlCStopsAPassWaitingForALockedRow_data() {
    QTest::addColumn<Engine>("branch");
    QTest::newRow("Firebird branch") << Engine::Firebird;
    QTest::newRow("ODBC branch") << Engine::Odbc;
  }

  void ctrlCStopsAPassWaitingForALockedRow() {
    QFETCH(Engine, branch);
    auto pair = testing::openPairForTest(Engine::Embedded, branch);
    if (!pair) return;
    try {
      putOnBoth(*pair, QStringLiteral("Cad_Clientes"), QStringLiteral("Cliente"),
                QStringLiteral("Nome"));
      putOnBoth(*pair, QStringLiteral("Cad_GruposClientes"), QStringLiteral("Grupo"),
                QStringLiteral("Descricao"));
    } catch (const db::DbError& error) {
      QFAIL(qPrintable(error.text()));
    }
    const QString folder = pair->folder();
    pair->writeIni();
    {
      RowLockHolder holder(pair->filial(), QStringLiteral("Cad_GruposClientes"),
                           QStringLiteral("Grupo"), QStringLiteral("A"));
      QVERIFY2(holder.error().isEmpty(), qPrintable(holder.error()));
      QProcess runner;
      runner.setWorkingDirectory(folder);
      runner.start(QStringLiteral(VEREVEDA_CLI), {QStringLiteral("clientes")});
      QVERIFY(runner.waitForStarted());
      // Standard error is not a terminal: a line says when the table before the locked one has
      // ended; the pass then waits for the locked table's hold.
      QByteArray progress;
      QElapsedTimer reaching;
      reaching.start();
      while (!progress.contains("Cad_Clientes: concluída") && reaching.elapsed() < 20000 &&
             runner.state() == QProcess::Running) {
        runner.waitForReadyRead(100);
        progress += runner.readAllStandardError();
      }
      QVERIFY2(progress.contains("Cad_Clientes: concluída"), progress.constData());
      QTest::qWait(500);
      QCOMPARE(runner.state(), QProcess::Running);
      ::kill(static_cast<pid_t>(runner.processId()), SIGINT);
      const bool ended = runner.waitForFinished(8000);
      if (!ended) {
        runner.kill();
        runner.waitForFinished();
      }
      const QString errors = QString::fromUtf8(progress + runner.readAllStandardError());
      QVERIFY2(ended, "the runner kept waiting after Ctrl+C");
      QCOMPARE(runner.exitCode(), 130);
      QVERIFY2(errors.contains(QStringLiteral("cancelada")), qPrintable(errors));
      QVERIFY2(
          errors.contains(QStringLiteral("Concluído e mantido:\n  Cad_Clientes: 1 selecionado")) &&
              errors.contains(QStringLiteral("em andamento: Cad_GruposClientes")),
          qPrintable(errors));
    }
    QCOMPARE(db::asString(pair->scalar(pair->filial(),
                                       QStringLiteral("SELECT Descricao FROM Cad_GruposClientes"))),
             QStringLiteral("velho"));
    QCOMPARE(
        db::asString(pair->scalar(pair->filial(), QStringLiteral("SELECT Nome FROM Cad_Clientes"))),
        QStringLiteral("novo"));
  }

  // Two runners of one pass on one server branch, let go together by another copy's hold of the
  // table: the hold keeps them apart, so each row is in the branch once, whichever ran first.
  void twoRunnersCopyEachRowOnce_data() {
    QTest::addColumn<Engine>("branch");
    QTest::newRow("Firebird branch") << Engine::Firebird;
    QTest::newRow("ODBC branch") << Engine::Odbc;
  }

  void twoRunnersCopyEachRowOnce() {
    QFETCH(Engine, branch);
    constexpr int kSuppliers = 100;
    auto pair = testing::openPairForTest(Engine::Embedded, branch,
                                         [&](EnginePair& p) { fillSuppliers(p, kSuppliers); });
    if (!pair) return;
    const QString folder = pair->folder();
    pair->writeIni();
    {
      TableHolder holder(pair->settings(), QStringLiteral("Cad_Fornecedores"));
      QVERIFY2(holder.error().isEmpty(), qPrintable(holder.error()));
      testing::StartedRunner first(folder, {QStringLiteral("fornecedores")});
      testing::StartedRunner second(folder, {QStringLiteral("fornecedores")});
      // Both have connected and wait for the table.
      QTest::qWait(1500);
      QCOMPARE(first.process.state(), QProcess::Running);
      QCOMPARE(second.process.state(), QProcess::Running);
      holder.release();
      for (testing::StartedRunner* run : {&first, &second}) {
        QVERIFY(run->finish(60000));
        const QString output =
            run->output() + QString::fromUtf8(run->process.readAllStandardOutput());
        QVERIFY2(run->process.exitCode() == 0 ||
                     output.contains(QStringLiteral("bloqueado por outro programa")),
                 qPrintable(output));
      }
    }
    const QString count = QString::number(kSuppliers);
    QCOMPARE((QStringList{
                 db::asString(pair->scalar(pair->filial(), QStringLiteral("SELECT COUNT(*) FROM "
                                                                          "Cad_Fornecedores"))),
                 db::asString(pair->scalar(pair->filial(),
                                           QStringLiteral("SELECT COUNT(DISTINCT Fornecedor) "
                                                          "FROM Cad_Fornecedores")))}),
             (QStringList{count, count}));
  }

  // A stop asked of a runner waiting for a branch table that another program holds is taken up
  // at once, well within the lock wait: the status says which signal, the history says
  // "interrompido", and the branch is as it was.
  void signalStopsAWaitingRunner_data() {
    QTest::addColumn<Engine>("branch");
    QTest::addColumn<int>("signal");
    QTest::addColumn<int>("status");
    QTest::newRow("Firebird branch, SIGTERM") << Engine::Firebird << int(SIGTERM) << 143;
    QTest::newRow("ODBC branch, Ctrl+C") << Engine::Odbc << int(SIGINT) << 130;
    QTest::newRow("ODBC branch, SIGTERM") << Engine::Odbc << int(SIGTERM) << 143;
  }

  void signalStopsAWaitingRunner() {
    QFETCH(Engine, branch);
    QFETCH(int, signal);
    QFETCH(int, status);
    auto pair = testing::openPairForTest(Engine::Embedded, branch,
                                         [&](EnginePair& p) { fillSuppliers(p, 10); });
    if (!pair) return;
    const QString folder = pair->folder();
    pair->writeIni();
    TableHolder holder(pair->settings(), QStringLiteral("Cad_Fornecedores"));
    QVERIFY2(holder.error().isEmpty(), qPrintable(holder.error()));
    testing::StartedRunner runner(folder, {QStringLiteral("fornecedores")});
    QVERIFY(runner.process.waitForStarted());
    // Connected, its history record written, and waiting for the table.
    QTest::qWait(1500);
    QCOMPARE(runner.process.state(), QProcess::Running);
    QElapsedTimer stopping;
    stopping.start();
    runner.signal(signal);
    QVERIFY2(runner.finish(10000), "the runner kept waiting after the signal");
    QVERIFY2(stopping.elapsed() < (db::kBusyWaitSeconds - 1) * 1000,
             qPrintable(QStringLiteral("stopped after %1 ms").arg(stopping.elapsed())));
    QCOMPARE(runner.process.exitCode(), status);
    QVERIFY2(runner.output().contains(QStringLiteral("cancelada")), qPrintable(runner.output()));
    holder.release();
    QCOMPARE(lastOutcome(*pair, QStringLiteral("fornecedores")), QStringLiteral("interrompido"));
    QCOMPARE(db::asInteger(pair->scalar(pair->filial(),
                                        QStringLiteral("SELECT COUNT(*) FROM Cad_Fornecedores"))),
             0);
  }

  // With a short wait limit in Vadedudu.ini, a branch table held past it ends the runner at the
  // limit with a message that names the side, the table and what was waited for.
  void waitLimitEndsAHeldTable_data() {
    QTest::addColumn<Engine>("branch");
    QTest::newRow("Firebird branch") << Engine::Firebird;
    QTest::newRow("ODBC branch") << Engine::Odbc;
  }

  void waitLimitEndsAHeldTable() {
    QFETCH(Engine, branch);
    auto pair = testing::openPairForTest(Engine::Embedded, branch, [&](EnginePair& p) {
      fillSuppliers(p, 10);
      p.insert(p.filial(), QStringLiteral("Cad_Fornecedores"),
               {{QStringLiteral("Fornecedor"), QStringLiteral("F0001")},
                {QStringLiteral("Sincronizacao"), db::makeDateTime(QDate(2024, 5, 1))}});
    });
    if (!pair) return;
    const QString folder = pair->folder();
    pair->writeIni(QStringLiteral("LimiteEspera=2\n"));
    RowLockHolder holder(pair->filial(), QStringLiteral("Cad_Fornecedores"),
                         QStringLiteral("Fornecedor"), QStringLiteral("F0001"));
    QVERIFY2(holder.error().isEmpty(), qPrintable(holder.error()));
    QElapsedTimer running;
    running.start();
    testing::StartedRunner runner(folder, {QStringLiteral("fornecedores")});
    QVERIFY(runner.finish(30000));
    QVERIFY2(running.elapsed() < (db::kBusyWaitSeconds - 1) * 1000,
             qPrintable(QStringLiteral("ended after %1 ms").arg(running.elapsed())));
    QCOMPARE(runner.process.exitCode(), 1);
    QVERIFY2(runner.output().contains(
                 QStringLiteral("Filial: nenhuma resposta em 2 segundos, esperando ")) &&
                 runner.output().contains(QStringLiteral("Cad_Fornecedores")),
             qPrintable(runner.output()));
    QCOMPARE(lastOutcome(*pair, QStringLiteral("fornecedores")), QStringLiteral("falhou"));
  }

  // A head office that stopped answering while the runner connects: the first Ctrl+C or SIGTERM
  // ends it within a few seconds, a second Ctrl+C at once; with a short wait limit and no signal,
  // the limit ends it, naming the side and the wait.
  void pausedServerStopsTheRunner_data() {
    QTest::addColumn<Engine>("headOffice");
    QTest::addColumn<QList<int>>("sent");
    QTest::addColumn<int>("status");
    QTest::addColumn<int>("withinMs");
    for (const Engine engine : {Engine::Firebird, Engine::Odbc}) {
      const QByteArray name = engine == Engine::Firebird ? "Firebird" : "ODBC";
      QTest::newRow(name + ", Ctrl+C") << engine << QList<int>{SIGINT} << 130 << 14000;
      QTest::newRow(name + ", SIGTERM") << engine << QList<int>{SIGTERM} << 143 << 14000;
      QTest::newRow(name + ", Ctrl+C twice") << engine << QList<int>{SIGINT, SIGINT} << 130 << 1500;
      // Measured from the start: the limit of 2 seconds, and the cut's grace.
      QTest::newRow(name + ", wait limit") << engine << QList<int>{} << 1 << 8000;
    }
  }

  void pausedServerStopsTheRunner() {
    QFETCH(Engine, headOffice);
    QFETCH(QList<int>, sent);
    QFETCH(int, status);
    QFETCH(int, withinMs);
    auto pair = testing::openPairForTest(headOffice, Engine::Embedded);
    if (!pair) return;
    const QString folder = pair->folder();
    pair->writeIni(sent.isEmpty() ? QStringLiteral("LimiteEspera=2\n") : QString());
    PausedServer server(headOffice);
    if (!server.paused()) QSKIP("the test's own server is not known");
    QElapsedTimer stopping;
    stopping.start();
    testing::StartedRunner runner(folder, {QStringLiteral("fornecedores")});
    QVERIFY(runner.process.waitForStarted());
    if (!sent.isEmpty()) {
      QTest::qWait(1000);
      QCOMPARE(runner.process.state(), QProcess::Running);
    }
    for (int signal : sent) {
      stopping.start();
      runner.signal(signal);
      QTest::qWait(200);
    }
    const bool ended = runner.finish(30000);
    server.resume();
    QVERIFY2(ended, "the runner did not end");
    QVERIFY2(
        stopping.elapsed() < withinMs,
        qPrintable(QStringLiteral("ended %1 ms after the last signal").arg(stopping.elapsed())));
    QVERIFY2(
        runner.process.exitCode() == status,
        qPrintable(
            QStringLiteral("status %1: %2").arg(runner.process.exitCode()).arg(runner.output())));
    if (sent.isEmpty())
      QVERIFY2(runner.output().contains(QStringLiteral(
                   "Matriz: nenhuma resposta em 2 segundos, esperando a conexão com o banco de "
                   "dados")),
               qPrintable(runner.output()));
  }

  // A head office that stops answering in the middle of a table's copy: the watchdog cancels the
  // read at the wait limit, the client's end of the connection the server does not answer on is
  // closed, and the pass ends naming the side, the table and the read, with the branch as it was
  // and its write lock gone. The same session copies the table once the server is back.
  void silentHeadOfficeEndsAtTheLimit_data() {
    QTest::addColumn<Engine>("headOffice");
    // Paused once this many rows are done, or when the table starts (-1): a driver that fetches
    // the whole selection at once is paused before it.
    QTest::addColumn<int>("pauseAt");
    QTest::newRow("Firebird head office") << Engine::Firebird << 10;
    QTest::newRow("ODBC head office") << Engine::Odbc << -1;
  }

  void silentHeadOfficeEndsAtTheLimit() {
    QFETCH(Engine, headOffice);
    QFETCH(int, pauseAt);
    auto pair = testing::openPairForTest(headOffice, Engine::Embedded,
                                         [&](EnginePair& p) { fillSuppliers(p, 1000); });
    if (!pair) return;
    const auto [outcome, elapsed, paused] = suppliersPausedAt(*pair, headOffice, pauseAt);
    QVERIFY2(paused, "the pass never reached the point of the pause");
    QVERIFY2(elapsed < 15000, qPrintable(QString::number(elapsed)));
    QVERIFY2(outcome.startsWith(
                 QStringLiteral("Matriz: nenhuma resposta em 2 segundos, esperando a leitura de ")),
             qPrintable(outcome));
    QCOMPARE(db::asInteger(pair->scalar(pair->filial(),
                                        QStringLiteral("SELECT COUNT(*) FROM Cad_Fornecedores"))),
             0);
    // Nothing of ours holds the branch: another connection writes it at once.
    QSqlDatabase other = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), kHolder);
    other.setDatabaseName(pair->filial().embeddedFile());
    QVERIFY(other.open());
    QVERIFY(QSqlQuery(other).exec(QStringLiteral("PRAGMA busy_timeout = 0")));
    QVERIFY2(QSqlQuery(other).exec(QStringLiteral("DELETE FROM Cad_Fornecedores WHERE 0 = 1")),
             "the branch is still locked");
    other.close();
    other = QSqlDatabase();
    QSqlDatabase::removeDatabase(kHolder);
    // With the server back, the same session copies the table.
    QCOMPARE(runSuppliers(*pair), QStringLiteral("Fornecedores atualizados com sucesso."));
  }

  // A server branch that stops answering while the copy writes into it: the write is ended at
  // the wait limit, the pass names the branch, the table and the write, and the same session
  // copies the table once the server is back.
  void silentBranchEndsAtTheLimit_data() {
    QTest::addColumn<Engine>("branch");
    QTest::newRow("Firebird branch") << Engine::Firebird;
    QTest::newRow("ODBC branch") << Engine::Odbc;
  }

  void silentBranchEndsAtTheLimit() {
    QFETCH(Engine, branch);
    auto pair = testing::openPairForTest(Engine::Embedded, branch,
                                         [&](EnginePair& p) { fillSuppliers(p, 100); });
    if (!pair) return;
    // The rows are held for one batch, written after the last one.
    const auto [outcome, elapsed, paused] = suppliersPausedAt(*pair, branch, 100);
    QVERIFY2(paused, "the pass never reached its last row");
    QVERIFY2(elapsed < 15000, qPrintable(QString::number(elapsed)));
    QVERIFY2(
        outcome.startsWith(QStringLiteral("Filial: nenhuma resposta em 2 segundos, esperando ")) &&
            outcome.contains(QStringLiteral("Cad_Fornecedores")),
        qPrintable(outcome));
    QCOMPARE(runSuppliers(*pair), QStringLiteral("Fornecedores atualizados com sucesso."));
    QCOMPARE(db::asInteger(pair->scalar(pair->filial(),
                                        QStringLiteral("SELECT COUNT(*) FROM Cad_Fornecedores"))),
             100);
  }

  // Two runs of the pre-sales pass on one Firebird branch at once (the window and a scheduled
  // run): each group of orders sees the other's committed orders, so no order goes twice and the
  // counter steps once per order. A run kept out past the wait says the branch was held.
  void twoRunsOnOneFirebirdBranch() {
    auto pair = testing::openPairForTest(Engine::Embedded, Engine::Firebird);
    if (!pair) return;
    constexpr int kOrders = 200;
    try {
      pair->insert(pair->filial(), QStringLiteral("Numeracao"),
                   {{QStringLiteral("Chave"), QStringLiteral("1")},
                    {QStringLiteral("Vendas"), QStringLiteral("00000")}});
      const QDateTime stamp = db::makeDateTime(QDate(2024, 3, 1), QTime(9, 0));
      for (int i = 1; i <= kOrders; ++i) {
        const QString key = QStringLiteral("M%1").arg(i);
        pair->insert(pair->matriz(), QStringLiteral("Pedidos"),
                     {{QStringLiteral("Chave"), key},
                      {QStringLiteral("Cliente"), QStringLiteral("C1")},
                      {QStringLiteral("Sincronizacao"), stamp.addSecs(i)}});
        pair->insert(pair->matriz(), QStringLiteral("MovimentoPedidos"),
                     {{QStringLiteral("Chave1"), key},
                      {QStringLiteral("Tipo"), QStringLiteral("Saída2")},
                      {QStringLiteral("Produto"), QStringLiteral("P")}});
      }
    } catch (const db::DbError& error) {
      QFAIL(qPrintable(error.text()));
    }
    const QString folder = pair->folder();
    pair->writeIni();
    const auto branchHolds = [&] {
      return QStringList{
          db::asString(pair->scalar(pair->filial(),
                                    QStringLiteral("SELECT COUNT(*) FROM PedidosTransferidos"))),
          db::asString(pair->scalar(
              pair->filial(),
              QStringLiteral("SELECT COUNT(DISTINCT Chave) FROM PedidosTransferidos"))),
          db::asString(
              pair->scalar(pair->filial(), QStringLiteral("SELECT COUNT(*) FROM Pedidos"))),
          db::asString(pair->scalar(pair->filial(),
                                    QStringLiteral("SELECT COUNT(*) FROM MovimentoPedidos"))),
          db::asString(
              pair->scalar(pair->filial(), QStringLiteral("SELECT Vendas FROM Numeracao")))};
    };

    QProcess runs[2];
    for (QProcess& run : runs) {
      run.setWorkingDirectory(folder);
      run.start(QStringLiteral(VEREVEDA_CLI), {QStringLiteral("prevendas")});
    }
    for (QProcess& run : runs) {
      QVERIFY(run.waitForFinished(120000));
      const QString output =
          QString::fromUtf8(run.readAllStandardOutput() + run.readAllStandardError());
      // Either it ran, or it was kept out and said by whom, never a bare engine conflict.
      QVERIFY2(
          run.exitCode() == 0 || (output.contains(QStringLiteral("bloqueado por outro programa")) &&
                                  output.contains(QStringLiteral("Em uso por"))),
          qPrintable(output));
    }
    // Whatever each run did, every order went once, and a run after them has nothing to do.
    QProcess again;
    again.setWorkingDirectory(folder);
    again.start(QStringLiteral(VEREVEDA_CLI), {QStringLiteral("prevendas")});
    QVERIFY(again.waitForFinished(120000));
    QCOMPARE(again.exitCode(), 0);
    const QString total = QString::number(kOrders);
    QCOMPARE(branchHolds(), (QStringList{total, total, total, total, passes::ZeroPad(kOrders, 5)}));
  }
};

QTEST_GUILESS_MAIN(BranchLocks)
#include "tst_branch_locks.moc"
