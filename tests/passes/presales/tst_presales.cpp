/*
 * Checks the transfer of pre-sale orders from the head office to the branch, where an order gets
 * the next number of the branch's counter and its key is rewritten to that number. Orders and
 * their lines are placed on the head office, the transfer runs, and four branch tables are read
 * back: Pedidos, MovimentoPedidos, PedidosTransferidos (which head-office key got which number)
 * and Numeracao (the last number given). These must agree after success, after a failure midway,
 * and when another run works on the branch at the same time. Two observers, called by the pass as
 * orders are done, provide the competing run and the lock measurement. The last large test
 * compares the faster way inside the database engine with the order-by-order way.
 */
#include "TwoDatabases.h"

#include "db/DbError.h"
#include "db/NamedDatabase.h"
#include "db/Transaction.h"
#include "db/Values.h"
#include "passes/presales/PreSalesTransfer.h"

#include <QDir>
#include <QProcess>
#include <QTest>

#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <optional>
#include <thread>

using testing::TwoDatabases;

namespace {

// The text must parse: the result is dereferenced without a check.
QDateTime at(const QString& text) { return *db::parseDateTime(text); }

// The confirmation or the error text, with the details of a successful run; a failure leaves them
// empty.
struct Outcome {
  QString text;
  QStringList details;
};

// Catches only DbError. A failed transfer thus comes back as text, and the test can go on to look
// at what the branch kept.
Outcome run(TwoDatabases& dbs) {
  try {
    passes::PassContext context(dbs.session());
    const passes::PassResult result = passes::preSalesTransfer(context);
    return {result.confirmation, result.details};
  } catch (const db::DbError& error) {
    return {error.text(), {}};
  }
}

// One string per branch row, cells joined by a bar and null shown as a tilde, so that null and
// empty text do not look alike. A row of M1 and 00001 reads "M1|00001".
QStringList strings(TwoDatabases& dbs, const QString& sql) {
  QStringList out;
  for (const QVariantList& row : dbs.rows(dbs.filial(), sql)) {
    QStringList cells;
    for (const QVariant& v : row) cells.append(v.isNull() ? QStringLiteral("~") : v.toString());
    out.append(cells.join(u'|'));
  }
  return out;
}

// Adds one head-office order and a line for each given type. Products are numbered within the call
// whatever the type, so {"Saída2", "Entrada", "Saída2"} for M1 gives M1-1, M1-2 and M1-3, and a
// missing M1-2 on the branch shows which line was left out. Chave2 starts at 1000 and counts the
// lines already there, which lets a test tell a copied value from one the branch gave.
void order(TwoDatabases& dbs, const QString& chave, const QString& stamp,
           const QStringList& lineTypes = {}) {
  dbs.insert(dbs.matriz(), "Pedidos",
             {{"Chave", chave}, {"Cliente", "C1"}, {"Total", 10.5}, {"Sincronizacao", at(stamp)}});
  int n = 0;
  for (const QString& tipo : lineTypes)
    dbs.insert(dbs.matriz(), "MovimentoPedidos",
               {{"Chave2",
                 1000 + dbs.scalar(dbs.matriz(), "SELECT COUNT(*) FROM MovimentoPedidos").toInt()},
                {"Chave1", chave},
                {"Tipo", tipo},
                {"Produto", QStringLiteral("%1-%2").arg(chave).arg(++n)}});
}

// Also the text of a run that had nothing to transfer.
const QString kDone = QStringLiteral("Pré vendas atualizadas com sucesso.");

// Another run on the same branch, seen from outside: once the pass has committed its first
// order, it transfers the order M2 as number 00002 and holds its transaction open for a while
// before committing, the way a run in the middle of an order does.
class OtherRun : public passes::PassObserver {
 public:
  // Only keeps the path; the connection is opened later, in the thread that uses it.
  explicit OtherRun(QString branchFile) : m_file(std::move(branchFile)) {}
  // Destroying a std::thread that is still joinable ends the program, and a failed check can leave
  // the test before finish() is called.
  ~OtherRun() override {
    if (m_run.joinable()) m_run.join();
  }

  // Called by the pass on its own thread. The thread object stays joinable until finish(), so
  // later calls return at once and the other run happens a single time.
  void rowsDone(qint64) override {
    if (m_run.joinable()) return;
    m_run = std::thread([this] {
      sqlite3* db = nullptr;
      sqlite3_open_v2(m_file.toUtf8().constData(), &db, SQLITE_OPEN_READWRITE, nullptr);
      // Waits up to 30 seconds for the write lock where SQLite would otherwise give up at once
      // with a busy error.
      sqlite3_busy_timeout(db, 30000);
      // BEGIN IMMEDIATE takes the write lock before anything is written. The statements repeat by
      // hand what a transfer of M2 leaves, and they rely on the first order having been committed
      // as 00001: the counter row and the record table must exist by then.
      m_result = sqlite3_exec(
          db,
          "BEGIN IMMEDIATE;"
          "UPDATE Numeracao SET Vendas = '00002';"
          "INSERT INTO Pedidos (Chave, Cliente, Sincronizacao) "
          "VALUES ('00002', 'C1', '2024-01-01 11:00:00.000');"
          "INSERT INTO MovimentoPedidos (Chave1, Tipo, Produto) VALUES ('00002', 'Saída2', 'M2-1');"
          "INSERT INTO PedidosTransferidos (Chave, Sincronizacao, Numero, Transferido) "
          "VALUES ('M2', '2024-01-01 11:00:00.000', '00002', '2024-01-02 08:00:00.000');",
          nullptr, nullptr, nullptr);
      // Set even when the statements failed, because rowsDone waits for it without a time limit.
      // The result tells the test what happened.
      m_holding = true;
      // The pass resumes as soon as m_holding is set, so during this half second it meets the lock
      // while trying to go on with M2.
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
      // Nothing is committed after an error; closing the connection then rolls back whatever was
      // begun.
      if (m_result == SQLITE_OK) m_result = sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
      sqlite3_close(db);
    });
    while (!m_holding) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }

  // Joins first, so the result read is the final one. It is -1 if the pass never reported an order
  // and the other run never began.
  int finish() {
    if (m_run.joinable()) m_run.join();
    return m_result;
  }

 private:
  QString m_file;
  std::thread m_run;
  // Written by the thread and read by the pass's thread, hence atomic; the same goes for the
  // result.
  std::atomic<bool> m_holding = false;
  std::atomic<int> m_result = -1;
};

// Orders that take a while each, as on a slow branch: after each order, looks from another
// connection whether the branch's write lock is held, and keeps the longest time it was held
// without a break.
class LockWatch : public passes::PassObserver {
 public:
  // A connection of its own, as a lock held by the pass can only be seen from another one. No busy
  // timeout is set, so the probe answers at once instead of waiting for the lock to be released.
  explicit LockWatch(const QString& branchFile) {
    sqlite3_open_v2(branchFile.toUtf8().constData(), &m_db, SQLITE_OPEN_READWRITE, nullptr);
  }
  ~LockWatch() override { sqlite3_close(m_db); }

  void rowsDone(qint64) override {
    // Makes an order cost at least 30 ms, so that the time limit on a group matters and not only
    // its size.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    // Asking for the write lock is the probe: a refusal means the pass holds it. When it is
    // granted it must be given back straight away, or the pass would be the one kept waiting.
    const bool locked =
        sqlite3_exec(m_db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK;
    if (!locked) sqlite3_exec(m_db, "ROLLBACK", nullptr, nullptr, nullptr);
    const auto now = std::chrono::steady_clock::now();
    // Keeps the first probe of an unbroken stretch. Locked at 60, 90 and 120 ms gives a longest of
    // 60; a free probe clears the start, and the next stretch counts from zero.
    if (locked && !m_since) m_since = now;
    if (!locked) m_since.reset();
    if (m_since) m_longest = std::max(m_longest, now - *m_since);
  }

  // Meant to be read once the pass has returned; fractions of a millisecond are dropped.
  qint64 longestMs() const {
    return std::chrono::duration_cast<std::chrono::milliseconds>(m_longest).count();
  }

 private:
  sqlite3* m_db = nullptr;
  std::optional<std::chrono::steady_clock::time_point> m_since;
  std::chrono::steady_clock::duration m_longest{};
};

}  // namespace

class TestPreSales : public QObject {
  Q_OBJECT

 private slots:
  void zeroPad_data() {
    QTest::addColumn<qlonglong>("number");
    QTest::addColumn<int>("width");
    QTest::addColumn<QString>("text");
    QTest::newRow("padded") << 42LL << 5 << "00042";
    QTest::newRow("exact") << 99999LL << 5 << "99999";
    // The width is a minimum: a number with more digits keeps them.
    QTest::newRow("longer stays") << 123456LL << 5 << "123456";
    // Ten characters is the ceiling even when the width asks for 12, and it is the first ten
    // digits that stay.
    QTest::newRow("never over 10") << 123456789012LL << 12 << "1234567890";
  }

  void zeroPad() {
    QFETCH(qlonglong, number);
    QFETCH(int, width);
    QFETCH(QString, text);
    QCOMPARE(passes::ZeroPad(number, width), text);
  }

  // Two orders selected; the counter as it stands before the transfer.
  void counter_data() {
    QTest::addColumn<QString>("counterRow");  // "none", "null" or the value
    QTest::addColumn<QString>("outcome");
    QTest::addColumn<QStringList>("orderKeys");
    QTest::addColumn<QString>("counterAfter");

    QTest::newRow("00041 gives 00042 then 00043")
        << "00041" << kDone << QStringList{"00042", "00043"} << "00043";
    QTest::newRow("no counter row starts at 00001")
        << "none" << kDone << QStringList{"00001", "00002"} << "00002";
    QTest::newRow("null counter starts at 00001")
        << "null" << kDone << QStringList{"00001", "00002"} << "00002";
    // 99998 leaves one number of five digits. The first order takes it and stays committed; the
    // second would need 100000, so the pass stops with an error and the counter remains at 99999.
    QTest::newRow("99998 gives 99999, then stops before the second order")
        << "99998"
        << "O contador de vendas" << QStringList{"99999"} << "99999";
    QTest::newRow("99999 stops before anything")
        << "99999"
        << "O contador de vendas" << QStringList{} << "99999";
    QTest::newRow("letters stop before anything")
        << "A12"
        << "'A12' is not a valid integer value" << QStringList{} << "A12";
    // Empty text is not the same as null: null starts the numbering at 00001, while an empty value
    // is refused as a number and left as it was.
    QTest::newRow("empty text stops before anything")
        << ""
        << "'' is not a valid integer value" << QStringList{} << "";
  }

  // Each order has one line that qualifies, so orders, lines and records must show the same list
  // of numbers, and the counter the last number given, also when the pass stops midway.
  void counter() {
    QFETCH(QString, counterRow);
    QFETCH(QString, outcome);
    QFETCH(QStringList, orderKeys);
    QFETCH(QString, counterAfter);
    TwoDatabases dbs;
    // "none" leaves the table empty, "null" makes a row without a value, and anything else is
    // stored as it stands, the empty text included.
    if (counterRow == u"null")
      dbs.exec(dbs.filial(), "INSERT INTO Numeracao (Chave, Vendas) VALUES ('1', NULL)");
    else if (counterRow != u"none")
      dbs.exec(dbs.filial(), "INSERT INTO Numeracao (Chave, Vendas) VALUES ('1', :v)",
               {{":v", counterRow}});
    order(dbs, "M1", "2024-01-01 10:00:00.000", {"Saída2"});
    order(dbs, "M2", "2024-01-01 11:00:00.000", {"Saída2"});

    const Outcome result = run(dbs);
    QVERIFY2(result.text.startsWith(outcome), qPrintable(result.text));
    QCOMPARE(strings(dbs, "SELECT Chave FROM Pedidos ORDER BY Chave"), orderKeys);
    QCOMPARE(strings(dbs, "SELECT Chave1 FROM MovimentoPedidos ORDER BY Chave1"), orderKeys);
    QCOMPARE(strings(dbs, "SELECT Numero FROM PedidosTransferidos ORDER BY Numero"), orderKeys);
    // Also shows that with no counter row to begin with the pass makes one, and just one.
    QCOMPARE(strings(dbs, "SELECT Vendas FROM Numeracao"), QStringList{counterAfter});
  }

  // Lines are copied only when their type is Saída2, but the orders themselves go in any case: M2
  // has just an Entrada line and M3 none, and both still take a number. Starting from 00041, M1 to
  // M4 become 00042 to 00045.
  void linesOfEachOrder() {
    TwoDatabases dbs;
    dbs.exec(dbs.filial(), "INSERT INTO Numeracao (Chave, Vendas) VALUES ('1', '00041')");
    order(dbs, "M1", "2024-01-01 10:00:00.000", {"Saída2", "Entrada", "Saída2"});
    order(dbs, "M2", "2024-01-01 11:00:00.000", {"Entrada"});
    order(dbs, "M3", "2024-01-01 12:00:00.000");
    order(dbs, "M4", "2024-01-01 13:00:00.000", {"Saída2"});

    const Outcome result = run(dbs);
    QCOMPARE(result.text, kDone);
    QCOMPARE(strings(dbs, "SELECT Chave, Cliente, Total FROM Pedidos ORDER BY Chave"),
             (QStringList{"00042|C1|10.5", "00043|C1|10.5", "00044|C1|10.5", "00045|C1|10.5"}));
    // Chave2 is numbered by the branch, never copied.
    QCOMPARE(strings(dbs,
                     "SELECT Chave1, Produto, Chave2 < 1000 FROM MovimentoPedidos ORDER BY "
                     "Chave1, Produto"),
             (QStringList{"00042|M1-1|1", "00042|M1-3|1", "00045|M4-1|1"}));
    QCOMPARE(result.details.first(),
             QStringLiteral("Pedidos: 4 selecionados, 4 transferidos, 0 já transferidos antes"));
    QVERIFY(result.details.contains(QStringLiteral("Números dados: 00042 a 00045")));
  }

  // Two head-office orders with one key: the first is transferred with each of its lines once,
  // the second is the same order as far as the branch can tell.
  void ordersSharingAKeyGetEachLineOnce_data() {
    QTest::addColumn<QString>("lineTable");
    QTest::newRow("lines located for all orders at once") << "";
    QTest::newRow("lines searched order by order") << "WITHOUT ROWID";
  }

  void ordersSharingAKeyGetEachLineOnce() {
    QFETCH(QString, lineTable);
    TwoDatabases dbs;
    // The line table is made anew so that the data row can choose its kind. WITHOUT ROWID takes
    // away the row number SQLite otherwise gives, and the lines are then found by the other route;
    // the result must be the same.
    dbs.exec(dbs.matriz(), "DROP TABLE MovimentoPedidos");
    dbs.exec(dbs.matriz(),
             QStringLiteral("CREATE TABLE MovimentoPedidos (Chave2 INTEGER PRIMARY KEY, "
                            "Chave1 VARCHAR(10), Tipo VARCHAR(10), Produto VARCHAR(14), "
                            "Quantidade NUMERIC, Preco NUMERIC) %1")
                 .arg(lineTable));
    order(dbs, "M1", "2024-01-01 10:00:00.000", {"Saída2", "Entrada", "Saída2"});
    // Has no lines of its own, but a search by key would find those of the first M1 again. They
    // must not be copied a second time.
    order(dbs, "M1", "2024-01-01 11:00:00.000");
    order(dbs, "M2", "2024-01-01 12:00:00.000", {"Saída2"});

    const Outcome result = run(dbs);
    QCOMPARE(result.text, kDone);
    // Sorted by the number the branch gave, this also checks that lines are written order after
    // order and in their head-office sequence.
    QCOMPARE(strings(dbs, "SELECT Chave1, Produto FROM MovimentoPedidos ORDER BY Chave2"),
             (QStringList{"00001|M1-1", "00001|M1-3", "00002|M2-1"}));
    QCOMPARE(strings(dbs, "SELECT Chave, Numero FROM PedidosTransferidos ORDER BY Numero"),
             (QStringList{"M1|00001", "M2|00002"}));
    QCOMPARE(result.details.first(),
             QStringLiteral("Pedidos: 3 selecionados, 2 transferidos, 1 já transferido antes"));
  }

  // An order without a key can be neither recorded nor told apart on the next run: it is named
  // in the result, and the orders after it are transferred.
  void orderWithoutKeyIsNamedAndBlocksNothing() {
    TwoDatabases dbs;
    order(dbs, "M1", "2024-01-01 10:00:00.000", {"Saída2"});
    dbs.exec(dbs.matriz(),
             "INSERT INTO Pedidos (Chave, Cliente, Sincronizacao) "
             "VALUES (NULL, 'C9', '2024-01-01 10:30:00.000')");
    // A line without a key either; it must not be attached to an order or copied by itself.
    dbs.exec(dbs.matriz(), "INSERT INTO MovimentoPedidos (Chave1, Tipo) VALUES (NULL, 'Saída2')");
    order(dbs, "M2", "2024-01-01 11:00:00.000", {"Saída2"});

    const QString named = QStringLiteral(
        "Pedidos sem Chave na matriz, não transferidos: 1 (Sincronizacao 2024-01-01 "
        "10:30:00.000)");
    // The second round transfers nothing new but has to name the order again, as no record of it
    // could be kept.
    for (int pass = 1; pass <= 2; ++pass) {
      const Outcome result = run(dbs);
      QCOMPARE(result.text, kDone);
      QVERIFY2(result.details.contains(named), qPrintable(result.details.join(u'\n')));
      QCOMPARE(strings(dbs, "SELECT Chave, Cliente FROM Pedidos ORDER BY Chave"),
               (QStringList{"00001|C1", "00002|C1"}));
      QCOMPARE(strings(dbs, "SELECT Chave1 FROM MovimentoPedidos ORDER BY Chave1"),
               (QStringList{"00001", "00002"}));
    }
  }

  // An order whose stamp the selection cannot read would never be transferred, without a word.
  void unreadableStampStopsThePass() {
    // M1 is in good shape and comes first, yet it must not arrive: the stamps are checked before
    // any order is transferred, and a single unreadable one stops the pass.
    TwoDatabases dbs;
    order(dbs, "M1", "2024-01-01 10:00:00.000", {"Saída2"});
    dbs.exec(dbs.matriz(),
             "INSERT INTO Pedidos (Chave, Cliente, Sincronizacao) "
             "VALUES ('M2', 'C1', '01/02/2024 10:00')");
    const Outcome result = run(dbs);
    QVERIFY2(result.text.startsWith("Matriz: Pedidos.Sincronizacao: 1 linha(s)"),
             qPrintable(result.text));
    QCOMPARE(strings(dbs, "SELECT Chave FROM Pedidos"), QStringList{});
  }

  // Two runs at once on one branch: an order the other run is transferring is not transferred
  // again, whether or not the record table has a unique key.
  void orderTransferredByAnotherRunMeanwhile_data() {
    QTest::addColumn<bool>("recordTableOfOurOwn");
    QTest::newRow("record table made by the pass") << true;
    QTest::newRow("record table without a unique key") << false;
  }

  void orderTransferredByAnotherRunMeanwhile() {
    QFETCH(bool, recordTableOfOurOwn);
    TwoDatabases dbs;
    // Made in advance without a key, so the database itself would accept M2 twice and only the
    // pass's own check can prevent it. In the other data row the pass creates the table.
    if (!recordTableOfOurOwn) {
      dbs.exec(dbs.filial(),
               "CREATE TABLE PedidosTransferidos (Chave VARCHAR(40), Sincronizacao DATETIME, "
               "Numero VARCHAR(5), Transferido DATETIME)");
    }
    order(dbs, "M1", "2024-01-01 10:00:00.000", {"Saída2"});
    order(dbs, "M2", "2024-01-01 11:00:00.000", {"Saída2"});
    order(dbs, "M3", "2024-01-01 12:00:00.000", {"Saída2"});

    // Opens the branch's file directly, by path, so that it stands as a separate connection beside
    // the session's.
    OtherRun other(QDir(dbs.filialFolder()).filePath(QLatin1String(db::kEmbeddedFileName)));
    QStringList details;
    try {
      passes::PassContext context(dbs.session(), &other);
      const passes::PassResult result = passes::preSalesTransfer(context);
      QCOMPARE(result.confirmation, kDone);
      details = result.details;
    } catch (const db::DbError& error) {
      QFAIL(qPrintable(error.text()));
    }
    // If the other run could not commit, the counts below would not be about two runs at all.
    QCOMPARE(other.finish(), SQLITE_OK);
    // M2 was selected by this run too, but by the time its turn came the other run had recorded
    // it.
    QCOMPARE(details.first(),
             QStringLiteral("Pedidos: 3 selecionados, 2 transferidos, 1 já transferido antes"));
    // M3 gets 00003 and not 00002, so the counter was read again after the wait and not carried on
    // from before it.
    QCOMPARE(strings(dbs, "SELECT Chave, Numero FROM PedidosTransferidos ORDER BY Numero"),
             (QStringList{"M1|00001", "M2|00002", "M3|00003"}));
    // One line per order: M2's is the one the other run wrote, not a second copy.
    QCOMPARE(strings(dbs, "SELECT Chave1, Produto FROM MovimentoPedidos ORDER BY Chave1"),
             (QStringList{"00001|M1-1", "00002|M2-1", "00003|M3-1"}));
    QCOMPARE(strings(dbs, "SELECT Vendas FROM Numeracao"), QStringList{"00003"});
  }

  // Two runners started at once on one branch share the orders out: each order once, under one
  // number, and both runs end well.
  void twoRunnersAtOnce() {
    TwoDatabases dbs;
    constexpr int kOrders = 300;
    const QDateTime first = at("2024-01-01 08:00:00.000");
    // One transaction around the filling saves a commit for each of the 600 inserts.
    db::Transaction filling(dbs.matriz());
    for (int i = 0; i < kOrders; ++i) {
      dbs.insert(dbs.matriz(), "Pedidos",
                 {{"Chave", QStringLiteral("M%1").arg(i)},
                  {"Cliente", "C1"},
                  {"Sincronizacao", first.addSecs(i)}});
      dbs.insert(dbs.matriz(), "MovimentoPedidos",
                 {{"Chave1", QStringLiteral("M%1").arg(i)}, {"Tipo", "Saída2"}, {"Produto", "P"}});
    }
    filling.commit();
    // The runners are separate programs started in this folder and share nothing with the session
    // here, so the settings must be on disk before they start.
    dbs.writeIni();

    QProcess runs[2];
    // Both are started before either is waited for; waiting inside this loop would run them one
    // after the other.
    for (QProcess& process : runs) {
      process.setWorkingDirectory(dbs.folder());
      process.start(QStringLiteral(VEREVEDA_CLI), {QStringLiteral("prevendas")});
    }
    for (QProcess& process : runs) {
      QVERIFY(process.waitForFinished(120000));
      QVERIFY2(process.exitCode() == 0, process.readAllStandardOutput().constData());
    }
    // The distinct count shows that no order is missing, the plain count after it that none was
    // recorded twice.
    QCOMPARE(
        dbs.scalar(dbs.filial(), "SELECT COUNT(DISTINCT Chave) FROM PedidosTransferidos").toInt(),
        kOrders);
    QCOMPARE(dbs.scalar(dbs.filial(), "SELECT COUNT(*) FROM PedidosTransferidos").toInt(), kOrders);
    QCOMPARE(dbs.scalar(dbs.filial(), "SELECT COUNT(DISTINCT Chave) FROM Pedidos").toInt(),
             kOrders);
    QCOMPARE(dbs.scalar(dbs.filial(), "SELECT COUNT(*) FROM MovimentoPedidos").toInt(), kOrders);
    // 300 orders and a counter at 00300: no number was skipped or used up by a collision between
    // the runs.
    QCOMPARE(strings(dbs, "SELECT Vendas FROM Numeracao"), QStringList{"00300"});
  }

  // Orders commit in groups, but another program never waits for the branch much longer than a
  // second, however slowly the orders go.
  void groupHoldsTheBranchAboutASecondAtMost() {
    // 130 orders at 30 ms or more take at least 3.9 seconds, so one transaction around them all
    // would go far past the limit checked at the end.
    TwoDatabases dbs;
    constexpr int kOrders = 130;
    const QDateTime first = at("2024-01-01 08:00:00.000");
    db::Transaction filling(dbs.matriz());
    for (int i = 0; i < kOrders; ++i) {
      dbs.insert(dbs.matriz(), "Pedidos",
                 {{"Chave", QStringLiteral("M%1").arg(i)},
                  {"Cliente", "C1"},
                  {"Sincronizacao", first.addSecs(i)}});
      dbs.insert(dbs.matriz(), "MovimentoPedidos",
                 {{"Chave1", QStringLiteral("M%1").arg(i)}, {"Tipo", "Saída2"}, {"Produto", "P"}});
    }
    filling.commit();

    // Declared before the context that points to it, so it outlives the pass.
    LockWatch watch(QDir(dbs.filialFolder()).filePath(QLatin1String(db::kEmbeddedFileName)));
    try {
      passes::PassContext context(dbs.session(), &watch);
      QCOMPARE(passes::preSalesTransfer(context).confirmation, kDone);
    } catch (const db::DbError& error) {
      QFAIL(qPrintable(error.text()));
    }
    QCOMPARE(dbs.scalar(dbs.filial(), "SELECT COUNT(*) FROM PedidosTransferidos").toInt(), kOrders);
    // Half a second above the one second aimed at, since a group can only end between two orders
    // and the probes are some 30 ms apart.
    QVERIFY2(watch.longestMs() < 1500,
             qPrintable(QStringLiteral("held for %1 ms").arg(watch.longestMs())));
  }

  // What tells the second run to skip the orders is the record kept in PedidosTransferidos: the
  // head office is unchanged and selects both again. The counter must not move, or numbers would
  // be lost on every idle run.
  void secondRunAddsNothing() {
    TwoDatabases dbs;
    order(dbs, "M1", "2024-01-01 10:00:00.000", {"Saída2"});
    order(dbs, "M2", "2024-01-01 11:00:00.000", {"Saída2"});
    QCOMPARE(run(dbs).text, kDone);
    const Outcome again = run(dbs);
    QCOMPARE(again.text, kDone);
    QCOMPARE(again.details.first(),
             QStringLiteral("Pedidos: 2 selecionados, 0 transferidos, 2 já transferidos antes"));
    QCOMPARE(dbs.scalar(dbs.filial(), "SELECT COUNT(*) FROM Pedidos").toInt(), 2);
    QCOMPARE(dbs.scalar(dbs.filial(), "SELECT COUNT(*) FROM MovimentoPedidos").toInt(), 2);
    QCOMPARE(strings(dbs, "SELECT Vendas FROM Numeracao"), QStringList{"00002"});
  }

  // M1 is committed as 00042, and M2 fails on its line. M2's order, line, record and number must
  // go together, so the counter stays at 00042 and not 00043, and M3 is not tried.
  void failedOrderLeavesEarlierOrdersAndCounterConsistent() {
    TwoDatabases dbs;
    dbs.exec(dbs.filial(), "INSERT INTO Numeracao (Chave, Vendas) VALUES ('1', '00041')");
    order(dbs, "M1", "2024-01-01 10:00:00.000", {"Saída2"});
    order(dbs, "M2", "2024-01-01 11:00:00.000", {"Saída2"});
    order(dbs, "M3", "2024-01-01 12:00:00.000", {"Saída2"});
    // A column the branch lacks, on the second order's lines only.
    dbs.exec(dbs.matriz(), "UPDATE MovimentoPedidos SET Produto = :p WHERE Chave1 = 'M2'",
             {{":p", QString(20, u'x')}});

    const Outcome result = run(dbs);
    QVERIFY2(result.text.startsWith("Invalid value for field 'Produto'"), qPrintable(result.text));
    QCOMPARE(strings(dbs, "SELECT Chave FROM Pedidos"), QStringList{"00042"});
    QCOMPARE(strings(dbs, "SELECT Chave1 FROM MovimentoPedidos"), QStringList{"00042"});
    QCOMPARE(strings(dbs, "SELECT Chave, Numero FROM PedidosTransferidos"),
             QStringList{"M1|00042"});
    QCOMPARE(strings(dbs, "SELECT Vendas FROM Numeracao"), QStringList{"00042"});

    // Once the head office is mended, the rest follows with the next numbers.
    dbs.exec(dbs.matriz(), "UPDATE MovimentoPedidos SET Produto = 'ok' WHERE Chave1 = 'M2'");
    // M2 takes 00043, the number its failed attempt did not use up, and M1 is not sent again.
    QCOMPARE(run(dbs).text, kDone);
    QCOMPARE(strings(dbs, "SELECT Chave, Numero FROM PedidosTransferidos ORDER BY Numero"),
             (QStringList{"M1|00042", "M2|00043", "M3|00044"}));
  }

  // The head office spells its columns in capitals. If the names were compared exactly, the key
  // columns would not be recognised, and M1 and 77 would be copied in place of the branch's own
  // numbers.
  void upperCaseNamesAreStillRenumbered() {
    TwoDatabases dbs;
    dbs.exec(dbs.matriz(), "DROP TABLE Pedidos");
    dbs.exec(dbs.matriz(),
             "CREATE TABLE Pedidos (CHAVE VARCHAR(10), CLIENTE VARCHAR(10), "
             "SINCRONIZACAO DATETIME)");
    dbs.exec(dbs.matriz(), "DROP TABLE MovimentoPedidos");
    dbs.exec(dbs.matriz(),
             "CREATE TABLE MovimentoPedidos (CHAVE1 VARCHAR(10), CHAVE2 INTEGER, "
             "TIPO VARCHAR(10), PRODUTO VARCHAR(14))");
    dbs.exec(dbs.matriz(), "INSERT INTO Pedidos VALUES ('M1', 'C1', '2024-01-01 00:00:00.000')");
    dbs.exec(dbs.matriz(), "INSERT INTO MovimentoPedidos VALUES ('M1', 77, 'Saída2', 'P')");
    QCOMPARE(run(dbs).text, kDone);
    QCOMPARE(strings(dbs, "SELECT Chave FROM Pedidos"), QStringList{"00001"});
    // The second cell is 0 when Chave2 is something other than the head office's 77.
    QCOMPARE(strings(dbs, "SELECT Chave1, Chave2 = 77 FROM MovimentoPedidos"),
             QStringList{"00001|0"});
  }

  // Between two embedded databases the orders go inside the engine a group at a time; at the
  // first order it cannot take as it is, they go order by order. Either way the branch, the
  // result and the errors are those of the order-by-order way.
  void inEngineAgreesWithOrderByOrder_data() {
    QTest::addColumn<QStringList>("headOffice");  // statements on the head office's orders
    QTest::addColumn<QStringList>("branch");      // on the branch
    QTest::addColumn<int>("inEngineOrders");      // how many of them go inside the engine
    const QStringList none;
    // The baseline: the six orders go inside the engine, as groups of 1, 2 and 3.
    QTest::newRow("orders and lines, stamps shared") << none << none << 6;
    // M4 is skipped as already transferred and does not count as written, which leaves 5. It does
    // not send its group back to the slower way.
    QTest::newRow("an order already transferred")
        << none
        << QStringList{"CREATE TABLE PedidosTransferidos (Chave VARCHAR(40) NOT NULL PRIMARY KEY, "
                       "Sincronizacao DATETIME, Numero VARCHAR(5) NOT NULL, "
                       "Transferido DATETIME NOT NULL)",
                       "INSERT INTO PedidosTransferidos VALUES ('M4', NULL, '00007', "
                       "'2024-01-02 08:00:00.000')"}
        << 5;
    // The fifth order now repeats M1's key and is taken for the same order, so five are written.
    QTest::newRow("orders sharing a key")
        << QStringList{"UPDATE Pedidos SET Chave = 'M1' WHERE Chave = 'M5'"} << none << 5;
    // Keys are compared exactly: m1 and M1 are two orders, and both get a number.
    QTest::newRow("keys differing in case")
        << QStringList{"UPDATE Pedidos SET Chave = 'm1' WHERE Chave = 'M5'",
                       "UPDATE MovimentoPedidos SET Chave1 = 'm1' WHERE Chave1 = 'M5'"}
        << none << 6;
    // The lines hold their key in other bytes than the order does. The fourth order lies in the
    // third group, so the groups of 1 and 2 go inside the engine, 3 orders in all, and the rest
    // follows order by order.
    QTest::newRow("an older program's bytes in a key")
        << QStringList{"UPDATE Pedidos SET Chave = 'Maçã' WHERE Chave = 'M4'",
                       "UPDATE MovimentoPedidos SET Chave1 = CAST(X'4D61E7E3' AS TEXT) "
                       "WHERE Chave1 = 'M4'"}
        << none << 3;
    QTest::newRow("a total the branch converts")
        << QStringList{"UPDATE Pedidos SET Total = 'doze' WHERE Chave = 'M5'"} << none << 3;
    // The record's Chave takes 40 characters and this key has 45. The third group is again the one
    // that falls back.
    QTest::newRow("a key too long for the record")
        << QStringList{"UPDATE Pedidos SET Chave = printf('%045d', 5) WHERE Chave = 'M5'",
                       "UPDATE MovimentoPedidos SET Chave1 = printf('%045d', 5) "
                       "WHERE Chave1 = 'M5'"}
        << none << 3;
    // M4-3 is the third line of the fourth order, so the refusal comes when part of that order is
    // already written. That part must be undone for the branch to match the other way.
    QTest::newRow("a line the branch refuses")
        << none
        << QStringList{"CREATE TRIGGER recusa BEFORE INSERT ON MovimentoPedidos "
                       "WHEN NEW.Produto = 'M4-3' BEGIN SELECT RAISE(ABORT, 'item recusado'); END"}
        << 3;
    // 99996 leaves 99997, 99998 and 99999, just enough for the first two groups. The third cannot
    // be numbered, and the error must be the one the slower way gives.
    QTest::newRow("the counter runs out in a group")
        << none << QStringList{"UPDATE Numeracao SET Vendas = '99996'"} << 3;
    QTest::newRow("letters in the counter")
        << none << QStringList{"UPDATE Numeracao SET Vendas = 'abc'"} << 0;
    // Here no order goes inside the engine from the start, and the result must still be the same.
    QTest::newRow("a head office in write-ahead mode")
        << QStringList{"PRAGMA journal_mode = WAL"} << none << 0;
  }

  void inEngineAgreesWithOrderByOrder() {
    QFETCH(QStringList, headOffice);
    QFETCH(QStringList, branch);
    QFETCH(int, inEngineOrders);
    struct Ran {
      Outcome outcome;
      QList<QStringList> tables;
      qint64 inEngine = 0;
    };
    // Builds new databases on every call, so both ways start from the same state and the second
    // does not find the records of the first.
    const auto runOneWay = [&](bool inEngine) {
      TwoDatabases dbs;
      dbs.exec(dbs.filial(), "INSERT INTO Numeracao (Chave, Vendas) VALUES ('1', '00041')");
      // Six orders, two pairs sharing a stamp, with lines of both kinds, in groups of 1, 2 and 3.
      const QStringList stamps{"2024-01-01 10:00:00.000", "2024-01-01 11:00:00.000",
                               "2024-01-01 11:00:00.000", "2024-01-01 12:00:00.000",
                               "2024-01-01 13:00:00.000", "2024-01-01 13:00:00.000"};
      // Orders in even places have three lines, two of them Saída2; the others have one. M2 and M3
      // share a stamp, as do M5 and M6.
      for (int i = 0; i < stamps.size(); ++i)
        order(dbs, QStringLiteral("M%1").arg(i + 1), stamps[i],
              i % 2 ? QStringList{"Saída2", "Entrada", "Saída2"} : QStringList{"Saída2"});
      // Run after the orders exist, since most of these statements change them.
      for (const QString& sql : headOffice) dbs.exec(dbs.matriz(), sql);
      for (const QString& sql : branch) dbs.exec(dbs.filial(), sql);
      // The switch belongs to the whole process and not to the session, so it is put back right
      // after the run for the tests that follow.
      passes::setInEngineOrders(inEngine);
      // The count keeps growing across runs in this process, so only the difference belongs to
      // this one.
      const qint64 before = passes::ordersWrittenInEngine();
      Ran ran;
      ran.outcome = run(dbs);
      passes::setInEngineOrders(true);
      ran.inEngine = passes::ordersWrittenInEngine() - before;
      // Transferido is left out of the record's columns because it holds the time of the run and
      // would differ between the two ways.
      for (const char* sql :
           {"SELECT * FROM Pedidos ORDER BY Chave",
            "SELECT * FROM MovimentoPedidos ORDER BY Chave2", "SELECT * FROM Numeracao",
            "SELECT Chave, Sincronizacao, Numero FROM PedidosTransferidos ORDER BY Numero"})
        ran.tables.append(strings(dbs, QString::fromUtf8(sql)));
      // In its place, the number of records without a transfer time is compared.
      ran.tables.append(
          QStringList{QString::number(dbs.scalar(dbs.filial(),
                                                 "SELECT COUNT(*) FROM PedidosTransferidos "
                                                 "WHERE Transferido IS NULL")
                                          .toInt())});
      return ran;
    };
    const Ran orderByOrder = runOneWay(false);
    const Ran inEngine = runOneWay(true);
    // Shows that the switch really turned the engine's way off; otherwise the comparison could be
    // between two identical runs.
    QCOMPARE(orderByOrder.inEngine, 0);
    QCOMPARE(inEngine.outcome.text, orderByOrder.outcome.text);
    QCOMPARE(inEngine.outcome.details, orderByOrder.outcome.details);
    QCOMPARE(inEngine.tables, orderByOrder.tables);
    // Agreement alone would also hold if the fast way were never taken, so the number of orders it
    // wrote is checked too.
    QCOMPARE(inEngine.inEngine, qint64(inEngineOrders));
  }

  // With nothing to transfer the run still confirms as usual, takes no number and leaves the head
  // office's null stamp as it is.
  void noOrderSelectedLeavesTheCounter() {
    TwoDatabases dbs;
    dbs.exec(dbs.filial(), "INSERT INTO Numeracao (Chave, Vendas) VALUES ('1', '00041')");
    // Orders with a null stamp are never selected: no stamp is filled for orders.
    dbs.exec(dbs.matriz(), "INSERT INTO Pedidos (Chave) VALUES ('M1')");
    QCOMPARE(run(dbs).text, kDone);
    QCOMPARE(strings(dbs, "SELECT Vendas FROM Numeracao"), QStringList{"00041"});
    QCOMPARE(dbs.scalar(dbs.matriz(), "SELECT COUNT(*) FROM Pedidos WHERE Sincronizacao IS NULL")
                 .toInt(),
             1);
  }
};

// The process needs an event loop for its child programs but no display.
QTEST_GUILESS_MAIN(TestPreSales)
#include "tst_presales.moc"
