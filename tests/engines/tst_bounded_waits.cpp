// A server that stops answering wherever it is waited for (a read snapshot's start, a
// comparison's, a pass's): the wait ends at the limit naming the side, the runner ends with
// status 1, and a comparison never keeps the store's embedded branch from being written
// meanwhile. A stop asked while a runner connects is said as a stop, with the signal's status.
#include "EnginePair.h"
#include "PausedServer.h"
#include "RunnerProcess.h"
#include "StoreWriter.h"

#include "db/DbError.h"
#include "db/NamedDatabase.h"
#include "db/ServerCancel.h"
#include "db/Values.h"
#include "run/PassCatalog.h"

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QSqlError>
#include <QSqlQuery>
#include <QtTest>

#include <atomic>
#include <csignal>
#include <optional>
#include <thread>

using testing::Engine;
using testing::EnginePair;
using testing::PausedServer;
using testing::StoreWriter;

Q_DECLARE_METATYPE(Engine)

namespace {

const QString kExpected = QStringLiteral("Matriz: nenhuma resposta em 2 segundos, esperando ");

void fillSuppliers(EnginePair& pair, int count) {
  for (int i = 1; i <= count; ++i)
    pair.insert(
        pair.matriz(), QStringLiteral("Cad_Fornecedores"),
        {{QStringLiteral("Fornecedor"), QStringLiteral("F%1").arg(i, 4, 10, QLatin1Char('0'))},
         {QStringLiteral("Nome"), QStringLiteral("Fornecedor %1").arg(i)},
         {QStringLiteral("Sincronizacao"), db::makeDateTime(QDate(2024, 5, 2))}});
}

// Another program's exclusive hold of the embedded branch, which keeps a runner waiting for the
// branch once it has connected to both sides, until released.
class BranchHold {
 public:
  explicit BranchHold(const QString& file) {
    m_db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name());
    m_db.setDatabaseName(file);
    if (!m_db.open() || !QSqlQuery(m_db).exec(QStringLiteral("BEGIN EXCLUSIVE")))
      m_error = m_db.lastError().text();
  }
  ~BranchHold() { release(); }
  BranchHold(const BranchHold&) = delete;
  BranchHold& operator=(const BranchHold&) = delete;
  void release() {
    if (m_db.isOpen()) {
      QSqlQuery(m_db).exec(QStringLiteral("ROLLBACK"));
      m_db.close();
    }
    m_db = QSqlDatabase();
    QSqlDatabase::removeDatabase(name());
  }
  const QString& error() const { return m_error; }

 private:
  static QString name() { return QStringLiteral("hold"); }
  QSqlDatabase m_db;
  QString m_error;
};

}  // namespace

class BoundedWaits : public QObject {
  Q_OBJECT

 private slots:
  // Connected, then the head office stops answering: what the command first asks of it (a
  // read snapshot's start for a comparison) ends at the limit, and the same session works once
  // the server is back.
  void pausedHeadOfficeEndsAtTheLimit_data() {
    QTest::addColumn<Engine>("headOffice");
    QTest::addColumn<QString>("pass");
    QTest::addColumn<bool>("compare");
    for (const Engine engine : {Engine::Firebird, Engine::Odbc}) {
      const QByteArray name = engine == Engine::Firebird ? "Firebird" : "ODBC";
      QTest::newRow(name + ", conferir fornecedores") << engine << "fornecedores" << true;
      QTest::newRow(name + ", conferir prevendas") << engine << "prevendas" << true;
      QTest::newRow(name + ", fornecedores") << engine << "fornecedores" << false;
      QTest::newRow(name + ", car") << engine << "car" << false;
    }
  }

  void pausedHeadOfficeEndsAtTheLimit() {
    QFETCH(Engine, headOffice);
    QFETCH(QString, pass);
    QFETCH(bool, compare);
    auto pair = testing::openPairForTest(headOffice, Engine::Embedded,
                                         [](EnginePair& p) { fillSuppliers(p, 20); });
    if (!pair) return;
    const app::PassEntry* entry = app::findPass(pass);
    QVERIFY(entry);
    const auto run = [&]() -> QString {
      try {
        if (compare) {
          entry->compare(pair->session(), 10);
          return {};
        }
        return app::runPass(*entry, pair->session()).confirmation;
      } catch (const db::DbError& error) {
        return error.text();
      }
    };
    const std::chrono::seconds limit = db::waitLimit();
    db::setWaitLimit(std::chrono::seconds(2));
    pair->matriz().connection();
    QString outcome;
    QElapsedTimer running;
    bool paused = false;
    {
      PausedServer server(headOffice);
      paused = server.paused();
      running.start();
      if (paused) outcome = run();
    }
    const qint64 elapsed = running.elapsed();
    db::setWaitLimit(limit);
    if (!paused) QSKIP("the test's own server is not known");
    QVERIFY2(elapsed < 15000, qPrintable(QString::number(elapsed)));
    QVERIFY2(outcome.startsWith(kExpected), qPrintable(outcome));
    const QString again = run();
    QVERIFY2(compare ? again.isEmpty() : !again.startsWith(QStringLiteral("Matriz:")),
             qPrintable(again));
  }

  // The runner connected to both sides, held back by another program's hold of the branch while
  // the head office stops answering: the command ends at the limit with status 1. A comparison
  // meanwhile never keeps the store's other programs from writing the branch.
  void runnerEndsAtTheLimit_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<bool>("storeWrites");
    QTest::newRow("conferir, the store writing the branch")
        << QStringList{QStringLiteral("conferir"), QStringLiteral("fornecedores")} << true;
    QTest::newRow("conferir prevendas, the store writing the branch")
        << QStringList{QStringLiteral("conferir"), QStringLiteral("prevendas")} << true;
    QTest::newRow("the suppliers' pass") << QStringList{QStringLiteral("fornecedores")} << false;
  }

  void runnerEndsAtTheLimit() {
    QFETCH(QStringList, arguments);
    QFETCH(bool, storeWrites);
    auto pair = testing::openPairForTest(Engine::Firebird, Engine::Embedded,
                                         [](EnginePair& p) { fillSuppliers(p, 20); });
    if (!pair) return;
    const QString folder = pair->folder();
    pair->writeIni(QStringLiteral("LimiteEspera=2\r\n"));
    const QString branchFile = pair->filial().embeddedFile();
    pair->filial().close();
    std::optional<BranchHold> hold(std::in_place, branchFile);
    QVERIFY2(hold->error().isEmpty(), qPrintable(hold->error()));
    testing::StartedRunner runner(folder, arguments);
    // Connected to the head office, and waiting for the branch: released within the limit.
    QTest::qWait(1000);
    QCOMPARE(runner.process.state(), QProcess::Running);
    PausedServer server(Engine::Firebird);
    if (!server.paused()) QSKIP("the test's own server is not known");
    std::optional<StoreWriter> writer;
    hold.reset();
    if (storeWrites) writer.emplace(branchFile);
    QElapsedTimer running;
    running.start();
    const bool ended = runner.finish(30000);
    const qint64 elapsed = running.elapsed();
    // The store goes on a while after the runner ended.
    QTest::qWait(300);
    if (writer) writer->stop();
    server.resume();
    QVERIFY2(ended, "the runner did not end");
    QVERIFY2(elapsed < 12000, qPrintable(QString::number(elapsed)));
    QVERIFY2(
        runner.process.exitCode() == 1,
        qPrintable(
            QStringLiteral("status %1: %2").arg(runner.process.exitCode()).arg(runner.output())));
    QVERIFY2(runner.output().contains(kExpected), qPrintable(runner.output()));
    if (!writer) return;
    QVERIFY2(writer->failed() == 0, qPrintable(QStringLiteral("%1 of the store's writes failed: %2")
                                                   .arg(writer->failed())
                                                   .arg(writer->firstFailure())));
    QVERIFY2(writer->written() >= 50, qPrintable(QString::number(writer->written())));
  }

  // A stop asked while the runner connects to a server that does not answer: every command says
  // the stop, not how the client saw its connection end, and ends with the signal's status.
  void stopWhileConnecting_data() {
    QTest::addColumn<Engine>("server");
    QTest::addColumn<bool>("serverIsBranch");
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("signal");
    QTest::addColumn<int>("status");
    QTest::newRow("pass, Firebird head office, Ctrl+C")
        << Engine::Firebird << false << QStringList{QStringLiteral("fornecedores")} << SIGINT
        << 130;
    QTest::newRow("conferir, Firebird head office, SIGTERM")
        << Engine::Firebird << false
        << QStringList{QStringLiteral("conferir"), QStringLiteral("fornecedores")} << SIGTERM
        << 143;
    QTest::newRow("conferir, ODBC head office, Ctrl+C")
        << Engine::Odbc << false
        << QStringList{QStringLiteral("conferir"), QStringLiteral("fornecedores")} << SIGINT << 130;
    QTest::newRow("conferir --reparar, Firebird head office, Ctrl+C")
        << Engine::Firebird << false
        << QStringList{QStringLiteral("conferir"), QStringLiteral("--reparar"),
                       QStringLiteral("fornecedores")}
        << SIGINT << 130;
    QTest::newRow("historico, Firebird branch, SIGTERM")
        << Engine::Firebird << true << QStringList{QStringLiteral("historico")} << SIGTERM << 143;
    QTest::newRow("estado, ODBC branch, Ctrl+C")
        << Engine::Odbc << true << QStringList{QStringLiteral("estado")} << SIGINT << 130;
  }

  void stopWhileConnecting() {
    QFETCH(Engine, server);
    QFETCH(bool, serverIsBranch);
    QFETCH(QStringList, arguments);
    QFETCH(int, signal);
    QFETCH(int, status);
    auto pair = serverIsBranch ? testing::openPairForTest(Engine::Embedded, server)
                               : testing::openPairForTest(server, Engine::Embedded);
    if (!pair) return;
    const QString folder = pair->folder();
    pair->writeIni(QStringLiteral("LimiteEspera=2\r\n"));
    PausedServer paused(server);
    if (!paused.paused()) QSKIP("the test's own server is not known");
    testing::StartedRunner runner(folder, arguments);
    QTest::qWait(1000);
    QCOMPARE(runner.process.state(), QProcess::Running);
    runner.signal(signal);
    const bool ended = runner.finish(15000);
    paused.resume();
    QVERIFY2(ended, "the runner did not end");
    QVERIFY2(
        runner.process.exitCode() == status,
        qPrintable(
            QStringLiteral("status %1: %2").arg(runner.process.exitCode()).arg(runner.output())));
    QVERIFY2(runner.output().startsWith(QStringLiteral("Operação cancelada pelo usuário.")),
             qPrintable(runner.output()));
  }
};

QTEST_GUILESS_MAIN(BoundedWaits)
#include "tst_bounded_waits.moc"
