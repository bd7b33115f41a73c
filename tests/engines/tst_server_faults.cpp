// A server lost in the middle of a pass, or not there when the program starts: the error names
// the database, the branch keeps what it had for the work in progress, and once the server is
// back a later pass on the same session works.
#include "TwoDatabases.h"

#include "DemoData.h"

#include "db/DbError.h"
#include "db/Dialect.h"
#include "db/Query.h"
#include "db/Table.h"
#include "db/Transaction.h"
#include "db/Values.h"
#include "passes/presales/PreSalesTransfer.h"
#include "run/PassCatalog.h"

#include <QProcess>
#include <QSqlError>
#include <QSqlQuery>
#include <QThread>
#include <QtTest>

#include <functional>

using testing::Engine;
using testing::TwoDatabases;

namespace {

// The side whose server is lost; the tests put an embedded database on the other side, so one
// server is involved at a time.
enum class Victim { Matriz, Filial };
// Killed connection: the server ends that one connection (an administrator's kill, a dropped
// network link). Stopped server: the whole server goes and comes back later.
enum class Fault { ConnectionKilled, ServerStopped };

const QString kSuppliers = QStringLiteral("Cad_Fornecedores");
// Also the number of suppliers the demo data brings, which is why the final count of suppliers
// adds it to kExtraSuppliers. It must stay above the 10 orders after which the pre-sales pass is
// interrupted.
constexpr int kOrders = 30;
// Enough rows for the fault after 700 suppliers to fall well inside the copy.
constexpr int kExtraSuppliers = 1500;
constexpr int kBranchCopies = 50;

// Totals over all the test rows, printed by cleanupTestCase; no check depends on them.
int faultsInjected = 0;
qint64 rowsLost = 0;

// Error texts begin with this same word, and verifyErrorText relies on it.
QString victimName(Victim victim) {
  return victim == Victim::Matriz ? QStringLiteral("Matriz") : QStringLiteral("Filial");
}

// True when the environment shows that the engine's server was started for the tests. The cases
// that stop a server are skipped otherwise, so that a server used by others is not taken down.
bool ownsServer(Engine engine) {
  if (engine == Engine::Firebird) return qEnvironmentVariable("VEREVEDA_FB_STARTED") == u"1";
  return !qEnvironmentVariable("VEREVEDA_PG_DATA").isEmpty();
}

// Stops or starts the server of an engine through scripts/server-control.sh.
QString serverControl(Engine engine, bool start) {
  // Gives the script one word, such as "stop-firebird" or "start-postgresql".
  const QString action = QStringLiteral("%1-%2").arg(
      start ? QStringLiteral("start") : QStringLiteral("stop"),
      engine == Engine::Firebird ? QStringLiteral("firebird") : QStringLiteral("postgresql"));
  QProcess control;
  control.start(QStringLiteral(VEREVEDA_SOURCE_DIR "/scripts/server-control.sh"), {action});
  // Waits up to two minutes. A script that cannot be started, runs longer or exits with a code
  // other than 0 gives a text; an empty answer means success, and callers compare with QString().
  if (!control.waitForFinished(120000) || control.exitCode() != 0)
    return action + QStringLiteral(" failed: ") +
           QString::fromLocal8Bit(control.readAllStandardError());
  return {};
}

// A second connection to the victim's database that ends the victim's connection on the server.
class ConnectionKiller {
 public:
  // Must be built while the victim's connection still works, because only that connection can tell
  // its own number on the server. The second connection is opened here too, so kill() has nothing
  // left to prepare when the fault is due.
  explicit ConnectionKiller(db::NamedDatabase& victim)
      : m_firebird(victim.kind() == db::Kind::Interbase) {
    db::Query id(victim, m_firebird ? QStringLiteral("SELECT CURRENT_CONNECTION FROM RDB$DATABASE")
                                    : QStringLiteral("SELECT pg_backend_pid()"));
    id.exec();
    if (id.next()) m_victimId = db::asInteger(id.value(0));
    // The clone has a fixed name, so only one killer may exist at a time. A failure to open is
    // kept and answered by kill().
    m_db = QSqlDatabase::cloneDatabase(victim.connection(), QStringLiteral("killer"));
    if (!m_db.open()) m_error = m_db.lastError().text();
  }
  ~ConnectionKiller() {
    m_db.close();
    // The handle is emptied before the name is removed: Qt warns that a connection is still in use
    // while a QSqlDatabase refers to it.
    m_db = QSqlDatabase();
    QSqlDatabase::removeDatabase(QStringLiteral("killer"));
  }

  // Answers an empty string once the connection is gone, otherwise the reason it is not.
  QString kill() {
    if (!m_error.isEmpty()) return m_error;
    QSqlQuery query(m_db);
    // Firebird ends an attachment when its row is deleted from the monitoring table; PostgreSQL
    // has a function for it.
    query.prepare(m_firebird ? QStringLiteral("DELETE FROM MON$ATTACHMENTS "
                                              "WHERE MON$ATTACHMENT_ID = ?")
                             : QStringLiteral("SELECT pg_terminate_backend(?)"));
    query.addBindValue(m_victimId);
    if (!query.exec()) return query.lastError().text();
    // The server ends the connection on its own time; wait until it has.
    const QString gone =
        m_firebird
            ? QStringLiteral("SELECT COUNT(*) FROM MON$ATTACHMENTS WHERE MON$ATTACHMENT_ID = ?")
            : QStringLiteral("SELECT COUNT(*) FROM pg_stat_activity WHERE pid = ?");
    // Up to 200 looks with 50 ms between them, about ten seconds besides the queries. A look that
    // fails counts as "still there" and is tried again.
    for (int attempt = 0; attempt < 200; ++attempt) {
      // Firebird shows the monitoring tables as of the transaction's start.
      if (m_firebird) m_db.commit();
      QSqlQuery check(m_db);
      check.prepare(gone);
      check.addBindValue(m_victimId);
      if (check.exec() && check.next() && check.value(0).toLongLong() == 0) return {};
      QThread::msleep(50);
    }
    return QStringLiteral("the victim's connection was not ended");
  }

 private:
  bool m_firebird;
  // Stays -1 when the server gave no number; no connection matches that.
  qlonglong m_victimId = -1;
  QSqlDatabase m_db;
  QString m_error;
};

// Injects the fault once the pass has done a number of rows (0: as its table starts).
class FaultAfter : public passes::PassObserver {
 public:
  // The action answers an empty string or an error text. The observer keeps that text for the test
  // to check after the pass, when the pass's own error has been caught.
  FaultAfter(qint64 rows, std::function<QString()> inject)
      : m_rows(rows), m_inject(std::move(inject)) {}
  void tableStarted(const QString&, qint64) override {
    if (m_rows == 0) fire();
  }
  void rowsDone(qint64 done) override {
    // Compares for equality, so the pass must report exactly this count at some moment; a number
    // it steps over would never fire, and the test would then fail on fired().
    if (done == m_rows) fire();
  }
  bool fired() const { return m_fired; }
  const QString& error() const { return m_error; }

 private:
  void fire() {
    // At most one fault per observer, even if a pass starts several tables or reports the same
    // count again. The mark is set before the action runs.
    if (m_fired) return;
    m_fired = true;
    ++faultsInjected;
    m_error = m_inject();
  }
  qint64 m_rows;
  std::function<QString()> m_inject;
  bool m_fired = false;
  QString m_error;
};

// Without an observer the pass runs undisturbed. An unknown command is thrown as a DbError, so it
// reaches the same handler as a database failure.
passes::PassResult runPass(config::Session& session, const QString& command,
                           passes::PassObserver* observer = nullptr) {
  const app::PassEntry* entry = app::findPass(command);
  if (!entry) throw db::DbError(QStringLiteral("no pass ") + command);
  return app::runPass(*entry, session, observer);
}

// Many suppliers at the head office; the branch holds an older copy of some and one of its own.
void fillDatabases(TwoDatabases& pair) {
  // The demo data comes first: the keys read further down for the branch's copies are meant to
  // cover these suppliers and the extra ones together.
  demo::fillHeadOffice(pair.matriz(), kOrders);
  {
    // The 1500 rows go in as one transaction, committed after the last.
    db::Transaction transaction(pair.matriz());
    db::Table suppliers(pair.matriz(), kSuppliers, kSuppliers);
    for (int i = 1; i <= kExtraSuppliers; ++i) {
      suppliers.insert();
      // Keys run from X000001 to X001500. The accented names make the later comparison of
      // snapshots cover text outside ASCII, and the times run one second apart, from 08:00:01 to
      // 08:25:00.
      suppliers.setValue(suppliers.fieldByName(QStringLiteral("Fornecedor")),
                         QStringLiteral("X%1").arg(i, 6, 10, QLatin1Char('0')));
      suppliers.setValue(suppliers.fieldByName(QStringLiteral("Nome")),
                         QStringLiteral("Distribuidora Nº %1 São Luís").arg(i));
      suppliers.setValue(suppliers.fieldByName(QStringLiteral("Sincronizacao")),
                         db::makeDateTime(QDate(2024, 3, 1), QTime(8, 0).addSecs(i)));
      suppliers.post();
    }
    transaction.commit();
  }
  demo::prepareBranch(pair.filial(), 1);
  // The starting point of the order counter; checkWholeOrders counts on from this 41, so the two
  // must change together.
  pair.insert(pair.filial(), QStringLiteral("Numeracao"),
              {{QStringLiteral("Chave"), QStringLiteral("1")},
               {QStringLiteral("Vendas"), QStringLiteral("00041")}});
  const auto keys = pair.rows(
      pair.matriz(), QStringLiteral("SELECT Fornecedor FROM Cad_Fornecedores ORDER BY Fornecedor"));
  // The first 50 keys get an outdated name and a date in 1979, so a finished copy shows as a
  // changed row, and a copy cut short must leave these old names in place.
  for (int i = 0; i < kBranchCopies && i < keys.size(); ++i)
    pair.insert(pair.filial(), kSuppliers,
                {{QStringLiteral("Fornecedor"), keys[i][0]},
                 {QStringLiteral("Nome"), QStringLiteral("Cópia antiga")},
                 {QStringLiteral("Sincronizacao"), db::makeDateTime(QDate(1979, 6, 1))}});
  // A key the head office does not have, with a quote in it to try the quoting of keys. It must
  // outlive the pass, and is the one row left over when the head office's rows are taken out of
  // the branch's snapshot.
  pair.insert(pair.filial(), kSuppliers,
              {{QStringLiteral("Fornecedor"), QStringLiteral("ZZ'1")},
               {QStringLiteral("Nome"), QStringLiteral("Só na filial")},
               {QStringLiteral("Sincronizacao"), db::makeDateTime(QDate(1979, 6, 1))}});
}

// For queries that answer one number, in either database.
qlonglong count(TwoDatabases& pair, db::NamedDatabase& database, const QString& sql) {
  return db::asInteger(pair.scalar(database, sql));
}

// Transferred orders are whole: each has its counter number, its record and all its lines.
// Answers how many there are.
qlonglong checkWholeOrders(TwoDatabases& pair) {
  // Failures are thrown, because the QTest macros return without a value and cannot be used in a
  // function that answers a number. The caller's handler turns them into a test failure.
  const qlonglong orders =
      count(pair, pair.filial(), QStringLiteral("SELECT COUNT(*) FROM Pedidos"));
  // Each entry pairs the head office's key of an order with the number it got in the branch; the
  // lines on the two sides are found through that pair.
  const auto log = pair.rows(
      pair.filial(),
      QStringLiteral("SELECT Chave, Numero FROM %1").arg(QLatin1String(passes::kTransferLog)));
  // An order without its log entry would be transferred again by a later pass, and an entry
  // without its order would be a lost one.
  if (log.size() != orders) throw db::DbError(QStringLiteral("log and orders differ"));
  // With 10 orders transferred the counter must read 00051, since 41 + 10 = 51 padded to five
  // digits; with none it is still 00041.
  if (db::asString(pair.scalar(pair.filial(), QStringLiteral("SELECT Vendas FROM Numeracao"))) !=
      passes::ZeroPad(41 + orders, 5))
    throw db::DbError(QStringLiteral("the counter does not match the orders"));
  for (const QVariantList& entry : log) {
    // At the head office only the lines of type "Saída2" count for the comparison; in the branch,
    // all those under the new number do.
    const qlonglong headOffice = db::asInteger(pair.scalar(
        pair.matriz(),
        QStringLiteral("SELECT COUNT(*) FROM MovimentoPedidos WHERE Chave1 = :k AND Tipo = :t"),
        {{QStringLiteral(":k"), entry[0]}, {QStringLiteral(":t"), QStringLiteral("Saída2")}}));
    const qlonglong branch = db::asInteger(pair.scalar(
        pair.filial(), QStringLiteral("SELECT COUNT(*) FROM MovimentoPedidos WHERE Chave1 = :n"),
        {{QStringLiteral(":n"), entry[1]}}));
    if (headOffice != branch)
      throw db::DbError(QStringLiteral("order %1 lacks lines").arg(db::asString(entry[0])));
  }
  // The loop above looks only at orders in the log. Here the lines that join to an order must be
  // as many as all the lines, which finds those written for an order that was rolled back.
  if (count(pair, pair.filial(), QStringLiteral("SELECT COUNT(*) FROM MovimentoPedidos")) !=
      count(pair, pair.filial(),
            QStringLiteral("SELECT COUNT(*) FROM MovimentoPedidos m "
                           "JOIN Pedidos p ON p.Chave = m.Chave1")))
    throw db::DbError(QStringLiteral("lines without their order"));
  return orders;
}

void verifyErrorText(const QString& text, Victim victim) {
  // The text must open with "Matriz: " or "Filial: ", so that the user knows which side to look
  // at.
  QVERIFY2(text.startsWith(victimName(victim) + QStringLiteral(": ")), qPrintable(text));
  // A connection error could quote the connection's settings; where a password is configured, it
  // must not show up in the text.
  const QString password = qEnvironmentVariable("VEREVEDA_FB_PASSWORD");
  if (!password.isEmpty()) QVERIFY2(!text.contains(password), "the password is in the text");
}

}  // namespace

// QFETCH and addColumn carry the values in a QVariant, which needs these types declared outside
// the anonymous namespace.
Q_DECLARE_METATYPE(Engine)
Q_DECLARE_METATYPE(Victim)
Q_DECLARE_METATYPE(Fault)

class ServerFaults : public QObject {
  Q_OBJECT

 private:
  // Skips when the engine's server is not configured; fails when it is and does not answer.
  std::unique_ptr<TwoDatabases> open(Engine matriz, Engine filial) {
    return testing::openPairForTest(matriz, filial);
  }

 private slots:
  void cleanupTestCase() {
    qInfo("faults injected: %d, rows lost: %lld", faultsInjected, rowsLost);
  }

  void lostInMidPass_data() {
    // Two engines, two victims, two faults and two passes make 16 rows.
    QTest::addColumn<Engine>("engine");
    QTest::addColumn<Victim>("victim");
    QTest::addColumn<Fault>("fault");
    QTest::addColumn<QString>("pass");
    QTest::addColumn<qint64>("afterRows");
    for (Engine engine : {Engine::Firebird, Engine::Odbc})
      for (Victim victim : {Victim::Matriz, Victim::Filial})
        for (Fault fault : {Fault::ConnectionKilled, Fault::ServerStopped})
          for (const QString& pass :
               {QStringLiteral("fornecedores"), QStringLiteral("prevendas")}) {
            // For a lost branch: after 10 of the 30 orders, or after 700 of the 1530 suppliers, so
            // that work is both done and still to do.
            qint64 afterRows = pass == u"prevendas" ? 10 : 700;
            // The client libraries read ahead (the ODBC driver reads a whole selection as it
            // runs it), and the pre-sales pass reads the lines of a hundred orders at once: the
            // head office is lost before the suppliers (the branch's transaction already open)
            // or the orders are selected.
            if (victim == Victim::Matriz) afterRows = 0;
            const QString name =
                QStringLiteral("%1 %2 %3, %4")
                    .arg(testing::engineName(engine), victimName(victim),
                         fault == Fault::ConnectionKilled ? QStringLiteral("connection killed")
                                                          : QStringLiteral("server stopped"),
                         pass);
            QTest::newRow(qPrintable(name)) << engine << victim << fault << pass << afterRows;
          }
  }
  void lostInMidPass() {
    QFETCH(Engine, engine);
    QFETCH(Victim, victim);
    QFETCH(Fault, fault);
    QFETCH(QString, pass);
    QFETCH(qint64, afterRows);
    // Killing one connection needs no control over the server, so those rows run against any
    // configured one.
    if (fault == Fault::ServerStopped && !ownsServer(engine))
      QSKIP("the server was not started by scripts/start-servers.sh");
    auto pair =
        victim == Victim::Matriz ? open(engine, Engine::Embedded) : open(Engine::Embedded, engine);
    if (!pair) return;
    db::NamedDatabase& lost = victim == Victim::Matriz ? pair->matriz() : pair->filial();
    const bool suppliers = pass == u"fornecedores";
    try {
      fillDatabases(*pair);
      // Taken before the fault, while both connections work.
      const QStringList before = pair->snapshot(pair->filial(), kSuppliers);
      std::unique_ptr<ConnectionKiller> killer;
      if (fault == Fault::ConnectionKilled) killer = std::make_unique<ConnectionKiller>(lost);
      // The observer calls the killer when there is one and stops the server otherwise. It holds a
      // reference to the pointer, so it must not outlive it.
      FaultAfter observer(afterRows,
                          [&] { return killer ? killer->kill() : serverControl(engine, false); });

      QString error;
      // The expected error is caught apart from the outer handler, which treats every DbError as a
      // failure of the test.
      try {
        runPass(pair->session(), pass, &observer);
      } catch (const db::DbError& e) {
        error = e.text();
      }
      // Comes before the other checks: a failed check returns from the test at once and would
      // leave the server down for the rows that follow, and the snapshots below need it as well.
      if (fault == Fault::ServerStopped) QCOMPARE(serverControl(engine, true), QString());
      // Three different failures are told apart: the fault never came, it could not be injected,
      // or the pass did not notice it.
      QVERIFY(observer.fired());
      QCOMPARE(observer.error(), QString());
      QVERIFY2(!error.isEmpty(), "the pass ended normally");
      qInfo().noquote() << error;
      verifyErrorText(error, victim);
      QVERIFY2(error.contains(QStringLiteral("a conexão com o servidor foi perdida")),
               qPrintable(error));

      // The table in progress as it was: the suppliers all; of the orders, those before the one
      // in progress, whole, but for the group not yet committed where orders commit in groups.
      if (suppliers) {
        QCOMPARE(pair->snapshot(pair->filial(), kSuppliers), before);
      } else if (victim == Victim::Filial && pair->filial().dialect().savepointsLast()) {
        // The group in progress goes with the connection, so fewer than the 10 reported orders may
        // remain, but at least one and each of them whole.
        const qlonglong kept = checkWholeOrders(*pair);
        QVERIFY2(kept >= 1 && kept <= afterRows, qPrintable(QString::number(kept)));
      } else {
        // Exactly the orders reported before the fault: 10 for a lost branch, none for a lost head
        // office, where the fault comes before the first.
        QCOMPARE(checkWholeOrders(*pair), afterRows);
      }

      // The server is back: the same session works again.
      runPass(pair->session(), pass);
      qint64 lostHere = 0;
      if (suppliers) {
        // Each head office row is struck from the branch's list once, so duplicates would remain
        // and be counted in the size below.
        QStringList branch = pair->snapshot(pair->filial(), kSuppliers);
        const QStringList headOffice = pair->snapshot(pair->matriz(), kSuppliers);
        for (const QString& row : headOffice)
          if (!branch.removeOne(row)) ++lostHere;
        // Added to the total before the check, so that the closing report includes the losses of a
        // row that fails.
        rowsLost += lostHere;
        QCOMPARE(lostHere, 0);
        QCOMPARE(branch.size(), 1);  // the branch's own supplier
        QCOMPARE(headOffice.size(), kOrders + kExtraSuppliers);
      } else {
        const qlonglong orders =
            count(*pair, pair->matriz(), QStringLiteral("SELECT COUNT(*) FROM Pedidos"));
        const qlonglong copied = checkWholeOrders(*pair);
        // Orders still missing after the second pass. Too many orders would count as 0 here, and
        // the comparison of copied with orders catches them.
        lostHere = std::max<qlonglong>(0, orders - copied);
        rowsLost += lostHere;
        QCOMPARE(lostHere, 0);
        QCOMPARE(copied, orders);
        // An order gets a new Chave in the branch, the Numero of its log entry, so this column
        // cannot be expected to match.
        QCOMPARE(
            pair->snapshot(pair->filial(), QStringLiteral("Pedidos"), {QStringLiteral("chave")}),
            pair->snapshot(pair->matriz(), QStringLiteral("Pedidos"), {QStringLiteral("chave")}));
      }
    } catch (const db::DbError& e) {
      // The error may have come while the server was down; starting it again keeps the following
      // rows from failing for the same reason.
      if (fault == Fault::ServerStopped) serverControl(engine, true);
      QFAIL(qPrintable(e.text()));
    }
  }

  void lostWhileIdle_data() {
    QTest::addColumn<Engine>("engine");
    QTest::addColumn<Victim>("victim");
    QTest::addColumn<Fault>("fault");
    for (Engine engine : {Engine::Firebird, Engine::Odbc})
      for (Victim victim : {Victim::Matriz, Victim::Filial})
        for (Fault fault : {Fault::ConnectionKilled, Fault::ServerStopped})
          QTest::newRow(qPrintable(QStringLiteral("%1 %2 %3")
                                       .arg(testing::engineName(engine), victimName(victim),
                                            fault == Fault::ConnectionKilled
                                                ? QStringLiteral("connection killed")
                                                : QStringLiteral("server restarted"))))
              << engine << victim << fault;
  }
  // The server drops a connection between two passes: the next pass reconnects and works.
  void lostWhileIdle() {
    QFETCH(Engine, engine);
    QFETCH(Victim, victim);
    QFETCH(Fault, fault);
    if (fault == Fault::ServerStopped && !ownsServer(engine))
      QSKIP("the server was not started by scripts/start-servers.sh");
    auto pair =
        victim == Victim::Matriz ? open(engine, Engine::Embedded) : open(Engine::Embedded, engine);
    if (!pair) return;
    try {
      fillDatabases(*pair);
      // A first pass uses both connections, so that there is a live one to lose.
      runPass(pair->session(), QStringLiteral("vendedores"));
      ++faultsInjected;
      if (fault == Fault::ConnectionKilled) {
        // The block ends the killer's own connection before the next pass runs.
        ConnectionKiller killer(victim == Victim::Matriz ? pair->matriz() : pair->filial());
        QCOMPARE(killer.kill(), QString());
      } else {
        // Down and up again with no pass running: the session gets no notice, and still holds a
        // connection the server has forgotten.
        QCOMPARE(serverControl(engine, false), QString());
        QCOMPARE(serverControl(engine, true), QString());
      }
      // No error is tolerated here: a DbError goes to the handler below and fails the test.
      runPass(pair->session(), QStringLiteral("fornecedores"));
      QStringList branch = pair->snapshot(pair->filial(), kSuppliers);
      for (const QString& row : pair->snapshot(pair->matriz(), kSuppliers))
        QVERIFY2(branch.removeOne(row), qPrintable(row));
      QCOMPARE(branch.size(), 1);  // the branch's own supplier
    } catch (const db::DbError& e) {
      if (fault == Fault::ServerStopped) serverControl(engine, true);
      QFAIL(qPrintable(e.text()));
    }
  }

  void refusedAtStartUp_data() {
    QTest::addColumn<Engine>("engine");
    QTest::addColumn<Victim>("victim");
    for (Engine engine : {Engine::Firebird, Engine::Odbc})
      for (Victim victim : {Victim::Matriz, Victim::Filial})
        QTest::newRow(qPrintable(testing::engineName(engine) + u' ' + victimName(victim)))
            << engine << victim;
  }
  void refusedAtStartUp() {
    QFETCH(Engine, engine);
    QFETCH(Victim, victim);
    // The only fault here is a stopped server, so the whole test depends on being allowed to stop
    // it.
    if (!ownsServer(engine)) QSKIP("the server was not started by scripts/start-servers.sh");
    auto pair =
        victim == Victim::Matriz ? open(engine, Engine::Embedded) : open(Engine::Embedded, engine);
    if (!pair) return;
    try {
      // Six of each record and no extra suppliers, nor any of the branch's own, so that after a
      // pass the two tables must be equal.
      demo::fillHeadOffice(pair->matriz(), 6);
      demo::prepareBranch(pair->filial(), 1);
      const QStringList before = pair->snapshot(pair->filial(), kSuppliers);

      QCOMPARE(serverControl(engine, false), QString());
      ++faultsInjected;
      // A second session with the same settings, as a program started while the server is down;
      // the pair's own session stays open beside it.
      config::Session session;
      QString error;
      try {
        session.configure(pair->settings());
      } catch (const db::DbError& e) {
        error = e.text();
      }
      // Started again before the checks, which return from the test when they fail.
      QCOMPARE(serverControl(engine, true), QString());
      QVERIFY2(!error.isEmpty(), "the database opened with its server stopped");
      qInfo().noquote() << error;
      verifyErrorText(error, victim);
      QVERIFY2(error.contains(QStringLiteral("não foi possível conectar")), qPrintable(error));

      if (victim == Victim::Filial) {
        // The branch opens on first use once its server is back.
        runPass(session, QStringLiteral("fornecedores"));
        QCOMPARE(pair->snapshot(pair->filial(), kSuppliers),
                 pair->snapshot(pair->matriz(), kSuppliers));
      } else {
        // The branch was not configured after the head office failed; the head office opens on
        // first use once its server is back.
        QCOMPARE(session.filial().kind(), db::Kind::Standard);
        QVERIFY(!session.filial().connected());
        // The query goes through the new session, so it is what opens the head office; the six
        // salespeople show that it reached the right database.
        QCOMPARE(
            count(*pair, session.matriz(), QStringLiteral("SELECT COUNT(*) FROM Cad_Vendedor")),
            qlonglong(6));
        // No pass has run yet, so the failed start must have left the branch untouched.
        QCOMPARE(pair->snapshot(pair->filial(), kSuppliers), before);
      }
      // The first session lost its connection with the server: it reconnects too.
      runPass(pair->session(), QStringLiteral("vendedores"));
      QCOMPARE(pair->snapshot(pair->filial(), QStringLiteral("Cad_Vendedor")),
               pair->snapshot(pair->matriz(), QStringLiteral("Cad_Vendedor")));
    } catch (const db::DbError& e) {
      // Every path of this test stops the server, so it is started here without asking for the
      // fault.
      serverControl(engine, true);
      QFAIL(qPrintable(e.text()));
    }
  }

  void wrongAddress_data() {
    QTest::addColumn<Victim>("victim");
    QTest::newRow("Matriz") << Victim::Matriz;
    QTest::newRow("Filial") << Victim::Filial;
  }
  // A port where no server listens: refused at once, nothing to stop.
  void wrongAddress() {
    QFETCH(Victim, victim);
    auto pair = victim == Victim::Matriz ? open(Engine::Firebird, Engine::Embedded)
                                         : open(Engine::Embedded, Engine::Firebird);
    if (!pair) return;
    // A copy, so the pair's own settings keep the right address; only the victim's location is
    // altered in it.
    config::Settings settings = pair->settings();
    QString& location = victim == Victim::Matriz ? settings.matriz : settings.caminho;
    const QString host = qEnvironmentVariable("VEREVEDA_FB_HOST") + u':';
    // The replacement below goes by length, so the location must really begin with the configured
    // server.
    QVERIFY(location.startsWith(host));
    // With "localhost/3050:" as the prefix, the cut at the slash and then at the colon gives
    // "localhost", and the location goes on as "localhost/3059:" with the path unchanged. A prefix
    // without a port, "localhost:", gives the same.
    location.replace(0, host.size(),
                     host.section(u'/', 0, 0).section(u':', 0, 0) + QStringLiteral("/3059:"));
    ++faultsInjected;
    config::Session session;
    try {
      // Must throw: the line after it is reached only if the wrong port was accepted.
      session.configure(settings);
      QFAIL("the database opened on a port where no server listens");
    } catch (const db::DbError& e) {
      qInfo().noquote() << e.text();
      verifyErrorText(e.text(), victim);
      QVERIFY2(e.text().contains(QStringLiteral("não foi possível conectar")),
               qPrintable(e.text()));
    }
  }
};

// The tests need an event loop but no display, hence the main without a GUI.
QTEST_GUILESS_MAIN(ServerFaults)
#include "tst_server_faults.moc"
