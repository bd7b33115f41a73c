// Every pass on every pair of engines: head office → branch on the embedded kind, the Firebird
// server and the ODBC data source, each way.
#include "EnginePair.h"

#include "DemoData.h"
#include "Schema.h"

#include "db/DbError.h"
#include "db/Values.h"
#include "passes/presales/PreSalesTransfer.h"
#include "run/PassCatalog.h"

#include <QRegularExpression>
#include <QtTest>

#include <functional>
#include <utility>

using testing::Engine;
using testing::EnginePair;

// Runs the passes against real databases of the embedded kind, the Firebird server and the ODBC
// data source, and compares what each leaves in the branch with the head office's rows. A test
// opens a pair of engines, fills the head office, sets up the branch, runs passes through the
// pair's one session and then reads both databases back. Test data rows name the engines, and a
// pair that cannot be opened ends the test early. Declaring the engine type to Qt's meta-type
// system lets those rows hold it as a column value.
Q_DECLARE_METATYPE(Engine)

namespace {

// Tables compared whole after the four master-data passes. There are more tables than passes, so
// the group tables have to be filled by passes that are named after other tables.
const QStringList kMasterTables{
    QStringLiteral("Cad_Produtos"),     QStringLiteral("Cad_Grupos"),
    QStringLiteral("Cad_Clientes"),     QStringLiteral("Cad_GruposClientes"),
    QStringLiteral("Cad_Fornecedores"), QStringLiteral("Cad_Vendedor")};

// The QVERIFY returns from this helper only: an unknown command marks the test failed and avoids
// using a null entry, but the calling test goes on with its next statement.
void runPass(EnginePair& pair, const char* command) {
  const app::PassEntry* entry = app::findPass(QLatin1String(command));
  QVERIFY(entry);
  app::runPass(*entry, pair.session());
}

}  // namespace

// Qt Test runs the private slots as tests and takes the rows for one from the slot of the same
// name ending in _data. The helpers stay outside the slots section so that they are not run as
// tests. Tests catch DbError themselves, so a database failure is reported with its own text
// instead of escaping as an unexpected exception.
class EnginePairs : public QObject {
  Q_OBJECT

 private:
  // Skips pairs whose server is not configured; a configured one that fails, fails the test.
  std::unique_ptr<EnginePair> open() {
    // Reads the current data row, so this works only in tests whose data slot declares columns
    // named matriz and filial with this exact type. The name of a variable is also the name of the
    // column looked up.
    QFETCH(Engine, matriz);
    QFETCH(Engine, filial);
    return testing::openPairForTest(matriz, filial);
  }

  // Shared by the data slots of the tests that run on the general set of pairs. It gives six rows,
  // in which the ODBC source is paired with the embedded kind alone, once on each side. A pair
  // added here reaches all those tests at once.
  void pairs() {
    QTest::addColumn<Engine>("matriz");
    QTest::addColumn<Engine>("filial");
    const std::pair<Engine, Engine> all[] = {
        {Engine::Embedded, Engine::Embedded}, {Engine::Firebird, Engine::Embedded},
        {Engine::Embedded, Engine::Firebird}, {Engine::Firebird, Engine::Firebird},
        {Engine::Odbc, Engine::Embedded},     {Engine::Embedded, Engine::Odbc}};
    for (const auto& [m, f] : all) {
      const QString name = testing::engineName(m) + QStringLiteral(" -> ") + testing::engineName(f);
      QTest::newRow(qPrintable(name)) << m << f;
    }
  }

 private slots:
  void masterDataPasses_data() { pairs(); }
  void masterDataPasses() {
    auto pair = open();
    if (!pair) return;
    try {
      demo::fillHeadOffice(pair->matriz(), 12);
      demo::prepareBranch(pair->filial(), 1);
      // A branch row the head office no longer has stays.
      pair->insert(pair->filial(), QStringLiteral("Cad_Vendedor"),
                   {{QStringLiteral("Vendedor"), QStringLiteral("ZZ'1")},
                    {QStringLiteral("Nome"), QStringLiteral("Só na filial")},
                    {QStringLiteral("Sincronizacao"), db::makeDateTime(QDate(1979, 6, 1))}});
      // The order counts only as far as the passes depend on each other; the comparison waits
      // until all four have run, since it covers the tables of them all.
      for (const char* pass : {"produtos", "clientes", "fornecedores", "vendedores"})
        runPass(*pair, pass);
      // The extra seller exists in the branch alone, so it has to go before whole tables can be
      // compared. Its key holds an apostrophe and is passed as a bound value, as it would break a
      // statement built by joining text.
      pair->exec(pair->filial(), QStringLiteral("DELETE FROM Cad_Vendedor WHERE Vendedor = :v"),
                 {{QStringLiteral(":v"), QStringLiteral("ZZ'1")}});
      for (const QString& table : kMasterTables)
        QCOMPARE(pair->snapshot(pair->filial(), table), pair->snapshot(pair->matriz(), table));

      // A head-office change within the overlap replaces the branch copy; nothing doubles.
      const QVariant newest = pair->scalar(
          pair->matriz(), QStringLiteral("SELECT MAX(Sincronizacao) FROM Cad_Fornecedores"));
      // The smallest key picks one definite supplier, whose row is then the only one changed.
      const QVariant key = pair->scalar(
          pair->matriz(), QStringLiteral("SELECT MIN(Fornecedor) FROM Cad_Fornecedores"));
      // The new stamp is one second after the newest in the table, so the changed row becomes the
      // latest one. The name mixes accents, a semicolon and quotes, which must reach the branch
      // unchanged.
      pair->exec(pair->matriz(),
                 QStringLiteral("UPDATE Cad_Fornecedores SET Nome = :n, Sincronizacao = :s "
                                "WHERE Fornecedor = :k"),
                 {{QStringLiteral(":n"), QStringLiteral("Açougue São João; 'novo'")},
                  {QStringLiteral(":s"), db::asDateTime(newest).addSecs(1)},
                  {QStringLiteral(":k"), key}});
      runPass(*pair, "fornecedores");
      QCOMPARE(pair->snapshot(pair->filial(), QStringLiteral("Cad_Fornecedores")),
               pair->snapshot(pair->matriz(), QStringLiteral("Cad_Fornecedores")));
    } catch (const db::DbError& error) {
      QFAIL(qPrintable(error.text()));
    }
  }

  void preSalesTransfer_data() { pairs(); }
  void preSalesTransfer() {
    auto pair = open();
    if (!pair) return;
    try {
      demo::fillHeadOffice(pair->matriz(), 6);
      // The counter holds the last number given, so with 00041 stored the first order copied must
      // become 00042.
      pair->insert(pair->filial(), QStringLiteral("Numeracao"),
                   {{QStringLiteral("Chave"), QStringLiteral("1")},
                    {QStringLiteral("Vendas"), QStringLiteral("00041")}});
      const qlonglong orders = db::asInteger(
          pair->scalar(pair->matriz(), QStringLiteral("SELECT COUNT(*) FROM Pedidos")));
      // With a single order the checks below could not tell a rising sequence from a fixed number.
      QVERIFY(orders > 1);
      runPass(*pair, "prevendas");

      const auto copied =
          pair->rows(pair->filial(), QStringLiteral("SELECT Chave FROM Pedidos ORDER BY Chave"));
      QCOMPARE(copied.size(), orders);
      // The first order must be 00042, the second 00043 and so on, with no gap. Padding to five
      // digits makes the text order of the query the same as the numeric order.
      for (qsizetype i = 0; i < copied.size(); ++i)
        QCOMPARE(db::asString(copied[i][0]), passes::ZeroPad(42 + i, 5));
      // The counter must end on the last number given, not the next free one: with 6 orders, 41 +
      // 6 gives 00047.
      QCOMPARE(db::asString(
                   pair->scalar(pair->filial(), QStringLiteral("SELECT Vendas FROM Numeracao"))),
               passes::ZeroPad(41 + orders, 5));
      // Each copied line carries its order's new number; only outgoing lines travel.
      const qlonglong outgoing = db::asInteger(pair->scalar(
          pair->matriz(), QStringLiteral("SELECT COUNT(*) FROM MovimentoPedidos WHERE Tipo = :t"),
          {{QStringLiteral(":t"), QStringLiteral("Saída2")}}));
      // The join counts only lines whose Chave1 is the number of a branch order. A line that kept
      // its head-office key would find no partner and leave the count short, and a line of another
      // kind copied by mistake would make it too high.
      QCOMPARE(db::asInteger(pair->scalar(pair->filial(),
                                          QStringLiteral("SELECT COUNT(*) FROM MovimentoPedidos m "
                                                         "JOIN Pedidos p ON p.Chave = m.Chave1"))),
               outgoing);
      // The orders get new numbers in the branch, so the key column is left out and everything
      // else must be equal.
      QCOMPARE(
          pair->snapshot(pair->filial(), QStringLiteral("Pedidos"), {QStringLiteral("chave")}),
          pair->snapshot(pair->matriz(), QStringLiteral("Pedidos"), {QStringLiteral("chave")}));

      // A second run copies no order twice.
      runPass(*pair, "prevendas");
      QCOMPARE(db::asInteger(
                   pair->scalar(pair->filial(), QStringLiteral("SELECT COUNT(*) FROM Pedidos"))),
               orders);
    } catch (const db::DbError& error) {
      QFAIL(qPrintable(error.text()));
    }
  }

  // The lines of many orders from a server head office: each order gets its own outgoing lines
  // in the head office's order, past the batches the lines are read in, and the head office's
  // line table is not read once per order.
  void preSalesLinesOfManyOrders_data() {
    // Only server head offices are listed, with the embedded branch kept the same, so the rows
    // differ just in where the lines are read from.
    QTest::addColumn<Engine>("matriz");
    QTest::addColumn<Engine>("filial");
    QTest::newRow("Firebird -> embedded") << Engine::Firebird << Engine::Embedded;
    QTest::newRow("ODBC -> embedded") << Engine::Odbc << Engine::Embedded;
  }

  void preSalesLinesOfManyOrders() {
    auto pair = open();
    if (!pair) return;
    QFETCH(Engine, matriz);
    try {
      constexpr int kOrders = 230;
      const QDateTime stamp = db::makeDateTime(QDate(2024, 1, 1), QTime(8, 0));
      // Stamps are one second apart, which makes the order by Sincronizacao the order of
      // insertion; the expected list below relies on that. Order 7 gets the key p5 beside the P5
      // of order 5, so matching lines to orders without regard to case would mix the two.
      for (int i = 0; i < kOrders; ++i) {
        // Keys that differ only in case are two orders to Firebird and PostgreSQL alike.
        const QString key = i == 7 ? QStringLiteral("p5") : QStringLiteral("P%1").arg(i);
        pair->insert(pair->matriz(), QStringLiteral("Pedidos"),
                     {{QStringLiteral("Chave"), key},
                      {QStringLiteral("Cliente"), QStringLiteral("C1")},
                      {QStringLiteral("Sincronizacao"), stamp.addSecs(i)}});
      }
      // Lines of several orders interleaved, as a day of sales leaves them; every fifth order has
      // none, and some lines are of another kind.
      int produto = 0;
      // The product number runs on through all rounds, so each product names exactly one line.
      // Order 1 gets L2 in the first round, L186 in the second and L369 in the third, far apart in
      // the table although they belong together.
      for (int round = 0; round < 3; ++round) {
        for (int i = 0; i < kOrders; ++i) {
          // Orders 4, 9, 14 and so on never get a line, and the last round also skips the even
          // ones. That makes 184 + 184 + 92 = 460 lines. Order 0 ends with one outgoing line,
          // since its second is an Entrada and its third is skipped.
          if (i % 5 == 4 || (round == 2 && i % 2 == 0)) continue;
          const QString key = i == 7 ? QStringLiteral("p5") : QStringLiteral("P%1").arg(i);
          pair->insert(
              pair->matriz(), QStringLiteral("MovimentoPedidos"),
              {{QStringLiteral("Chave1"), key},
               {QStringLiteral("Tipo"),
                round == 1 && i % 3 == 0 ? QStringLiteral("Entrada") : QStringLiteral("Saída2")},
               {QStringLiteral("Produto"), QStringLiteral("L%1").arg(++produto)}});
        }
      }
      // Firebird's monitoring tables count the records this connection has read by full scan, over
      // all its tables. The figure only grows, so a difference of two readings is what matters.
      // The ODBC source has no such count here and gives 0.
      const auto lineReads = [&] {
        return matriz == Engine::Firebird
                   ? db::asInteger(pair->scalar(
                         pair->matriz(),
                         QStringLiteral("SELECT r.MON$RECORD_SEQ_READS FROM MON$ATTACHMENTS a "
                                        "JOIN MON$RECORD_STATS r ON r.MON$STAT_ID = a.MON$STAT_ID "
                                        "WHERE a.MON$ATTACHMENT_ID = CURRENT_CONNECTION")))
                   : 0;
      };
      const qlonglong readsBefore = lineReads();
      runPass(*pair, "prevendas");
      // Taken right after the pass, before the checks below add reads of their own on the same
      // connection.
      const qlonglong reads = lineReads() - readsBefore;

      // Order by order, the products of its lines in the order the lines were made.
      const auto linesByOrder = [&](db::NamedDatabase& database, const QString& sql) {
        QStringList out;
        for (const QVariantList& row : pair->rows(database, sql))
          out.append(db::asString(row[0]) + u'=' + db::asString(row[1]));
        return out;
      };
      QStringList expected;
      // Builds one text per order, such as L2,L186,L369 for order 1, straight from the head
      // office. Each order is asked for separately here, which is slow but does not depend on how
      // the pass batches its reading.
      for (const QVariantList& order :
           pair->rows(pair->matriz(),
                      QStringLiteral("SELECT Chave FROM Pedidos ORDER BY Sincronizacao"))) {
        QStringList products;
        for (const QVariantList& line :
             pair->rows(pair->matriz(),
                        QStringLiteral("SELECT Produto FROM MovimentoPedidos WHERE Chave1 = :k "
                                       "AND Tipo = :t ORDER BY Chave2"),
                        {{QStringLiteral(":k"), order[0]},
                         {QStringLiteral(":t"), QStringLiteral("Saída2")}}))
          products.append(db::asString(line[0]));
        // An order with no outgoing lines cannot show up in a list made from the branch's lines,
        // so it is left out here too. The count of orders further down covers it.
        if (!products.isEmpty()) expected.append(products.join(u','));
      }
      QStringList copied;
      QString current;
      // Rows arrive sorted by order number, so a change of number starts a new entry and the lines
      // that follow are joined to it with commas. The result lines up with the expected list only
      // because numbers are given in the order of the head office's stamps.
      for (const QString& line : linesByOrder(
               pair->filial(),
               QStringLiteral(
                   "SELECT Chave1, Produto FROM MovimentoPedidos ORDER BY Chave1, Chave2"))) {
        const QString number = line.section(u'=', 0, 0);
        if (number != current) copied.append(QString());
        current = number;
        copied.last() +=
            (copied.last().isEmpty() ? QString() : QStringLiteral(",")) + line.section(u'=', 1);
      }
      QCOMPARE(copied, expected);
      QCOMPARE(db::asInteger(
                   pair->scalar(pair->filial(), QStringLiteral("SELECT COUNT(*) FROM Pedidos"))),
               qlonglong(kOrders));
      if (matriz == Engine::Firebird) {
        const qlonglong lines = produto;
        // For 460 lines and 230 orders the limit is 6,900 rows. Scanning the line table once for
        // each order would read 230 × 460 = 105,800, so the limit leaves room for a few full scans
        // but not for one per order.
        QVERIFY2(reads < 10 * (lines + kOrders),
                 qPrintable(QStringLiteral("%1 rows read in full scans for %2 lines of %3 orders")
                                .arg(reads)
                                .arg(lines)
                                .arg(kOrders)));
      }
    } catch (const db::DbError& error) {
      QFAIL(qPrintable(error.text()));
    }
  }

  // Orders commit in groups; an order that fails, or a stop, inside a group leaves every order
  // before it transferred once and the order in progress absent whole (no counter step, no
  // lines, no record). Once mended, a run transfers the rest once, with the next numbers.
  void preSalesFailureInsideAGroup_data() {
    QTest::addColumn<Engine>("matriz");
    QTest::addColumn<Engine>("filial");
    QTest::addColumn<QString>("fault");
    // Three branch kinds times three faults give nine rows, with the head office kept embedded.
    // The test compares the fault texts word for word or by their start, so a change of wording
    // here must be made there too.
    for (Engine filial : {Engine::Embedded, Engine::Firebird, Engine::Odbc}) {
      for (const char* fault : {"line too long for the branch", "line refused by the branch",
                                "stop after the fifth order"}) {
        const QString name = testing::engineName(filial) + QStringLiteral(" branch, ") + fault;
        QTest::newRow(qPrintable(name)) << Engine::Embedded << filial << QString::fromLatin1(fault);
      }
    }
  }

  void preSalesFailureInsideAGroup() {
    auto pair = open();
    if (!pair) return;
    QFETCH(Engine, filial);
    QFETCH(QString, fault);
    // Where orders commit in groups (one, two, four orders), the fifth order is the second of the
    // third group.
    constexpr int kOrders = 7;
    // The groups of one, two and four add up to the seven orders, so the failing one has an order
    // before it and two after it in its own group.
    constexpr int kFailing = 5;
    // The too-long line has no flag of its own: it is the case in which neither this one nor the
    // stop is true.
    const bool refusedByBranch = fault == QLatin1String("line refused by the branch");
    const bool stop = fault.startsWith(QLatin1String("stop"));
    // SQLite cannot add a constraint to an existing table, so the embedded branch refuses through
    // a trigger and the servers through a CHECK. Both carry the word recusado, which the check of
    // the error text looks for.
    const QString refusal =
        filial == Engine::Embedded
            ? QStringLiteral(
                  "CREATE TRIGGER recusado BEFORE INSERT ON MovimentoPedidos "
                  "WHEN NEW.Produto = 'recusado' BEGIN SELECT RAISE(ABORT, 'recusado'); "
                  "END")
            : QStringLiteral(
                  "ALTER TABLE MovimentoPedidos ADD CONSTRAINT recusado "
                  "CHECK (Produto <> 'recusado')");
    const QString mend =
        filial == Engine::Embedded
            ? QStringLiteral("DROP TRIGGER recusado")
            : QStringLiteral("ALTER TABLE MovimentoPedidos DROP CONSTRAINT recusado");

    // Asks for a stop once the pass has reported the given number of rows done. Zero means never,
    // so the same observer serves the runs that should reach their end.
    class StopAt : public passes::PassObserver {
     public:
      explicit StopAt(qint64 at) : m_at(at) {}
      void rowsDone(qint64 done) override { m_done = done; }
      bool cancelRequested() override { return m_at > 0 && m_done >= m_at; }

     private:
      qint64 m_at;
      qint64 m_done = 0;
    };
    // Turns each way a run can end, whether finished, stopped or failed, into one text. Catching
    // the exceptions here lets the test go on to look at the branch after a failure, where the
    // outer handler would end it. The observer is declared before the context that points to it,
    // so it outlives it.
    const auto transfer = [&](qint64 stopAt) -> QString {
      StopAt observer(stopAt);
      try {
        passes::PassContext context(pair->session(), &observer);
        return passes::preSalesTransfer(context).confirmation;
      } catch (const db::PassCancelled& cancelled) {
        return QStringLiteral("stopped: ") + cancelled.completed().join(u';');
      } catch (const db::DbError& error) {
        return error.text();
      }
    };
    // Describes the branch as text, one line per order with its number, its head-office key and
    // its count of lines. The left joins keep an order that lacks its record or its lines, and
    // counting m.Chave1 rather than rows gives such an order 0 instead of 1.
    const auto branchState = [&] {
      QStringList state;
      for (const QVariantList& row :
           pair->rows(pair->filial(),
                      QStringLiteral("SELECT p.Chave, t.Chave, COUNT(m.Chave1) FROM Pedidos p "
                                     "LEFT JOIN PedidosTransferidos t ON t.Numero = p.Chave "
                                     "LEFT JOIN MovimentoPedidos m ON m.Chave1 = p.Chave "
                                     "GROUP BY p.Chave, t.Chave ORDER BY p.Chave")))
        state.append(QStringLiteral("%1 %2 %3")
                         .arg(db::asString(row[0]), db::asString(row[1]), db::asString(row[2])));
      // The totals catch what the joins cannot show: records or lines that belong to no order in
      // the branch, and a counter that moved without one.
      state.append(
          QStringLiteral("records %1, lines %2, counter %3")
              .arg(db::asString(pair->scalar(
                       pair->filial(), QStringLiteral("SELECT COUNT(*) FROM PedidosTransferidos"))),
                   db::asString(pair->scalar(
                       pair->filial(), QStringLiteral("SELECT COUNT(*) FROM MovimentoPedidos"))),
                   db::asString(pair->scalar(pair->filial(),
                                             QStringLiteral("SELECT Vendas FROM Numeracao")))));
      return state;
    };
    const auto expectedState = [&](int orders) {
      QStringList state;
      for (int i = 0; i < orders; ++i)
        state.append(QStringLiteral("%1 M%2 2").arg(passes::ZeroPad(42 + i, 5)).arg(i + 1));
      state.append(QStringLiteral("records %1, lines %2, counter %3")
                       .arg(orders)
                       .arg(2 * orders)
                       .arg(passes::ZeroPad(41 + orders, 5)));
      return state;
    };
    try {
      pair->insert(pair->filial(), QStringLiteral("Numeracao"),
                   {{QStringLiteral("Chave"), QStringLiteral("1")},
                    {QStringLiteral("Vendas"), QStringLiteral("00041")}});
      const QDateTime stamp = db::makeDateTime(QDate(2024, 3, 1), QTime(9, 0));
      for (int i = 1; i <= kOrders; ++i) {
        const QString key = QStringLiteral("M%1").arg(i);
        pair->insert(pair->matriz(), QStringLiteral("Pedidos"),
                     {{QStringLiteral("Chave"), key},
                      {QStringLiteral("Cliente"), QStringLiteral("C1")},
                      {QStringLiteral("Sincronizacao"), stamp.addSecs(i)}});
        for (int line = 1; line <= 2; ++line) {
          // The failing order's second line: its first is written before the fault.
          QString produto = QStringLiteral("%1-%2").arg(key).arg(line);
          // The value is either the word the branch refuses or twenty letters, too long for the
          // branch's column. For a stop the lines stay ordinary, as nothing in the data should
          // fail.
          if (i == kFailing && line == 2 && !stop)
            produto = refusedByBranch ? QStringLiteral("recusado") : QString(20, u'x');
          // Written as a head office's own program would, which the column's length binds not.
          pair->exec(pair->matriz(),
                     QStringLiteral("INSERT INTO MovimentoPedidos (Chave1, Tipo, Produto) "
                                    "VALUES (:k, :t, :p)"),
                     {{QStringLiteral(":k"), key},
                      {QStringLiteral(":t"), QStringLiteral("Saída2")},
                      {QStringLiteral(":p"), produto}});
        }
      }
      // The branch keeps its refusal only for this test, whatever way the test ends.
      struct Mend {
        std::function<void()> undo;
        // QCOMPARE and QVERIFY leave the function with a plain return when they fail, so only a
        // destructor is sure to run on that path as well as on an exception.
        ~Mend() {
          if (undo) undo();
        }
      } mended;
      if (refusedByBranch) {
        pair->exec(pair->filial(), refusal);
        // Set only after the refusal was put in place, so there is nothing to undo if that
        // statement fails. The database error is swallowed because an exception leaving a
        // destructor would end the whole program.
        mended.undo = [&] {
          try {
            pair->exec(pair->filial(), mend);
          } catch (const db::DbError&) {
          }
        };
      }

      const QString outcome = transfer(stop ? kFailing : 0);
      if (stop) {
        // Five orders of two lines give 10 items, and the numbers run from 42 to 42 + 5 - 1 = 46.
        QCOMPARE(outcome, QStringLiteral("stopped: Pedidos: 5 transferidos, 0 já transferidos "
                                         "antes, 10 itens (Números dados: 00042 a 00046)"));
        // The stop is seen after the fifth order is complete, so five orders are kept; a fault
        // inside that order keeps four.
        QCOMPARE(branchState(), expectedState(kFailing));
      } else {
        // The search ignores case because Firebird stores unquoted names in capitals and may
        // report the constraint as RECUSADO. A line that is too long must be reported as an
        // invalid value of the Produto column.
        QVERIFY2(refusedByBranch
                     ? outcome.contains(QLatin1String("recusado"), Qt::CaseInsensitive)
                     : outcome.startsWith(db::texts::invalidValue(QStringLiteral("Produto")),
                                          Qt::CaseInsensitive),
                 qPrintable(outcome));
        QCOMPARE(branchState(), expectedState(kFailing - 1));
        // A refusal is mended in the branch, a line that is too long in the head office.
        // Exchanging the function for an empty one before calling it keeps the destructor from
        // dropping the rule a second time.
        if (refusedByBranch)
          std::exchange(mended.undo, {})();
        else
          pair->exec(pair->matriz(), QStringLiteral("UPDATE MovimentoPedidos SET Produto = 'M5-2' "
                                                    "WHERE Chave1 = 'M5' AND Produto <> 'M5-1'"));
      }
      QCOMPARE(transfer(0), QStringLiteral("Pré vendas atualizadas com sucesso."));
      // All seven orders must now be there once, with 14 lines and the counter at 00048. After a
      // fault M5 still gets 00046, which shows that the failed attempt used up no number.
      QCOMPARE(branchState(), expectedState(kOrders));
    } catch (const db::DbError& error) {
      QFAIL(qPrintable(error.text()));
    }
  }

  void receivablesTransfer_data() { pairs(); }
  void receivablesTransfer() {
    auto pair = open();
    if (!pair) return;
    try {
      demo::fillHeadOffice(pair->matriz(), 8);
      const auto first = pair->rows(
          pair->matriz(),
          QStringLiteral("SELECT Emissao, Chave, Cliente FROM CAReceber ORDER BY Chave"));
      // The first row is used below as the model for a branch row, so the list must not be empty.
      QVERIFY(!first.isEmpty());
      // The branch's own receivable with the same match is never removed.
      pair->insert(pair->filial(), QStringLiteral("CAReceber"),
                   {{QStringLiteral("Emissao"), first[0][0]},
                    {QStringLiteral("Chave"), first[0][1]},
                    {QStringLiteral("Cliente"), first[0][2]},
                    {QStringLiteral("Criador"), QStringLiteral("F")},
                    {QStringLiteral("Sincronizacao"), db::makeDateTime(QDate(1985, 5, 5))}});
      runPass(*pair, "car");
      // The second run meets the copies made by the first and must leave the same number of them,
      // not twice as many.
      runPass(*pair, "car");

      const QStringList leftOut{QStringLiteral("chave2"), QStringLiteral("criador")};
      QStringList branchCopies =
          pair->snapshot(pair->filial(), QStringLiteral("CAReceber"), leftOut);
      QStringList headOffice = pair->snapshot(pair->matriz(), QStringLiteral("CAReceber"), leftOut);
      // Rows marked S must match the head office one for one, while the single F row is the
      // branch's own. The total below is therefore the head office's count plus one, which also
      // rules out rows with any other mark.
      QCOMPARE(db::asInteger(pair->scalar(
                   pair->filial(),
                   QStringLiteral("SELECT COUNT(*) FROM CAReceber WHERE Criador = 'S'"))),
               qlonglong(headOffice.size()));
      QCOMPARE(db::asInteger(pair->scalar(
                   pair->filial(),
                   QStringLiteral("SELECT COUNT(*) FROM CAReceber WHERE Criador = 'F'"))),
               1);
      QCOMPARE(branchCopies.size(), headOffice.size() + 1);
    } catch (const db::DbError& error) {
      QFAIL(qPrintable(error.text()));
    }
  }

  // A same-named table in another schema of a PostgreSQL branch: the statements use the one on
  // the search path, and so do the column checks.
  void branchTableInAnotherSchema() {
    // The pair is fixed, since schemas and a search path are needed on the branch side; that is
    // why this test has no data slot.
    auto pair = testing::openPairForTest(Engine::Embedded, Engine::Odbc);
    if (!pair) return;
    try {
      // An earlier run that broke off may have left the schema behind, and creating it again would
      // then fail.
      pair->exec(pair->filial(), QStringLiteral("DROP SCHEMA IF EXISTS outro CASCADE"));
      pair->exec(pair->filial(), QStringLiteral("CREATE SCHEMA outro"));
      // The decoy table differs on purpose: its key is an integer while the row to copy has the
      // key A, it lacks the Nome column, and it has a required column that the head office does
      // not supply. Column checks that took it into account would see a table the row does not
      // fit.
      pair->exec(pair->filial(),
                 QStringLiteral("CREATE TABLE outro.Cad_Fornecedores (Fornecedor INTEGER, "
                                "Motivo VARCHAR(20) NOT NULL, Sincronizacao TIMESTAMP(3))"));
      pair->insert(pair->matriz(), QStringLiteral("Cad_Fornecedores"),
                   {{QStringLiteral("Fornecedor"), QStringLiteral("A")},
                    {QStringLiteral("Nome"), QStringLiteral("Açougue")},
                    {QStringLiteral("Sincronizacao"), db::makeDateTime(QDate(2024, 5, 1))}});
      runPass(*pair, "fornecedores");
      // Dropped before the comparison, because a failing QCOMPARE returns at once and would leave
      // the schema in the database.
      pair->exec(pair->filial(), QStringLiteral("DROP SCHEMA outro CASCADE"));
      QCOMPARE(pair->snapshot(pair->filial(), QStringLiteral("Cad_Fornecedores")),
               pair->snapshot(pair->matriz(), QStringLiteral("Cad_Fornecedores")));
    } catch (const db::DbError& error) {
      pair->exec(pair->filial(), QStringLiteral("DROP SCHEMA IF EXISTS outro CASCADE"));
      QFAIL(qPrintable(error.text()));
    }
  }

  // A dry run of every pass leaves the branch's rows and tables as they were (the transfer
  // record table, which pre-sales creates on first use, included) and the head office's null
  // stamps null, and counts what the real run that follows then does.
  void dryRun_data() { pairs(); }
  void dryRun() {
    auto pair = open();
    if (!pair) return;
    db::NamedDatabase& filial = pair->filial();
    // Names are put in lower case and sorted, since engines report them in different case and
    // order. The later search for the transfer record table lowers its name in the same way.
    const auto tables = [&] {
      QStringList names;
      for (const QString& name : filial.connection().tables()) names.append(name.toLower());
      names.sort();
      return names;
    };
    const auto branchRows = [&] {
      QStringList rows;
      for (const demo::TableDef& table : demo::standardTables())
        rows += pair->snapshot(filial, table.name);
      return rows;
    };
    // One count per table, always in the same sequence, so two results can be compared directly.
    // It shows whether any null stamp in the head office was filled in.
    const auto nullStamps = [&] {
      QList<QVariantList> counts;
      for (const char* table : {"Cad_Produtos", "Cad_Grupos", "Cad_Clientes", "Cad_GruposClientes",
                                "Cad_Fornecedores", "Cad_Vendedor", "CAReceber"}) {
        counts += pair->rows(pair->matriz(), QStringLiteral("SELECT COUNT(*) FROM %1 WHERE "
                                                            "Sincronizacao IS NULL")
                                                 .arg(QLatin1String(table)));
      }
      return counts;
    };
    // The order numbers a dry run tells, taken out of its details.
    const QRegularExpression numbered(QStringLiteral("^Pedido '(.*)' da matriz: número (\\d+)$"));
    try {
      demo::fillHeadOffice(pair->matriz(), 12);
      demo::prepareBranch(filial, 1);
      // Branch copies stamped before the fill value: the passes remove them, and select the
      // head office's null stamps too.
      const QDateTime old = db::makeDateTime(QDate(1979, 6, 1));
      // The first entry spells out the pair type and the others in braces take theirs from it.
      for (const auto& [table, key] : {std::pair{"Cad_Produtos", "Produto"},
                                       {"Cad_Clientes", "Cliente"},
                                       {"Cad_Fornecedores", "Fornecedor"},
                                       {"Cad_Vendedor", "Vendedor"}}) {
        const QList<QVariantList> keys =
            pair->rows(pair->matriz(), QStringLiteral("SELECT %1 FROM %2 WHERE %1 IS NOT NULL "
                                                      "ORDER BY %1")
                                           .arg(QLatin1String(key), QLatin1String(table)));
        // At most two copies per table, or fewer if the table is shorter. Only the key and the
        // stamp are filled in, so these rows differ from the head office's and a removal or
        // replacement of them can be seen.
        for (qsizetype i = 0; i < std::min<qsizetype>(2, keys.size()); ++i)
          pair->insert(filial, QLatin1String(table),
                       {{QLatin1String(key), keys[i][0]}, {QStringLiteral("Sincronizacao"), old}});
      }
      const QVariantList receivable =
          pair->rows(pair->matriz(), QStringLiteral("SELECT Chave, Cliente, Emissao FROM "
                                                    "CAReceber ORDER BY Chave"))
              .first();
      // The mark S makes this a copy of the kind the receivables pass makes, unlike the branch's
      // own F rows, so the pass has something to remove.
      pair->insert(filial, QStringLiteral("CAReceber"),
                   {{QStringLiteral("Chave"), receivable[0]},
                    {QStringLiteral("Cliente"), receivable[1]},
                    {QStringLiteral("Emissao"), receivable[2]},
                    {QStringLiteral("Criador"), QStringLiteral("S")},
                    {QStringLiteral("Sincronizacao"), old}});
      pair->insert(filial, QStringLiteral("Numeracao"),
                   {{QStringLiteral("Chave"), QStringLiteral("1")},
                    {QStringLiteral("Vendas"), QStringLiteral("00041")}});
      // Removing the record table makes the dry run meet the first use of pre-sales even where the
      // branch already had one.
      if (tables().contains(QString::fromLatin1(passes::kTransferLog).toLower()))
        pair->exec(filial, QStringLiteral("DROP TABLE %1").arg(passes::kTransferLog));

      const QStringList tablesBefore = tables();
      const QStringList rowsBefore = branchRows();
      const QList<QVariantList> nullsBefore = nullStamps();
      QStringList dryDetails, dryNumbers, usedNumbers;
      // The whole catalogue is tried before any real run. The details can therefore match only if
      // no pass's counts depend on rows that an earlier pass has written.
      for (const app::PassEntry& entry : app::passCatalog()) {
        // Lines with order numbers and lines about used generators are sorted out first, so that
        // what remains can be compared line by line with the real run.
        for (const QString& line : app::dryRunPass(entry, pair->session()).details) {
          const QRegularExpressionMatch match = numbered.match(line);
          if (match.hasMatch())
            dryNumbers.append(match.captured(1) + u'=' + match.captured(2));
          else if (line.startsWith(QStringLiteral("Números usados na filial pela simulação")))
            usedNumbers.append(line);
          else
            dryDetails.append(line);
        }
      }
      // The branch's generators and sequences do not roll back: a server branch's dry run names
      // the ones its inserts used; the embedded kind's counters roll back with the rest.
      QVERIFY2(usedNumbers.isEmpty() == (filial.kind() == db::Kind::Standard),
               qPrintable(usedNumbers.join(u'\n')));
      QCOMPARE(tables(), tablesBefore);
      QCOMPARE(branchRows(), rowsBefore);
      QCOMPARE(nullStamps(), nullsBefore);

      QStringList realDetails;
      for (const app::PassEntry& entry : app::passCatalog())
        realDetails += app::runPass(entry, pair->session()).details;
      QCOMPARE(dryDetails, realDetails);
      // Guards against two runs that agree because neither did anything: at least one pass must
      // report removing one or more rows, so a count of 0 does not match.
      QVERIFY(!realDetails.filter(QRegularExpression(QStringLiteral(", [1-9]\\d* removidos")))
                   .isEmpty());
      QStringList given;
      // The numbers told in advance must be the ones the real run gives, in the same order and
      // with the same leading zeros, since both sides are compared as text. This holds only if the
      // dry run put the counter back.
      for (const QVariantList& row :
           pair->rows(filial, QStringLiteral("SELECT Chave, Numero FROM %1 ORDER BY Numero")
                                  .arg(passes::kTransferLog)))
        given.append(row[0].toString() + u'=' + row[1].toString());
      QVERIFY(!given.isEmpty());
      QCOMPARE(dryNumbers, given);
    } catch (const db::DbError& error) {
      QFAIL(qPrintable(error.text()));
    }
  }
};

// Needs no display, as it starts the tests with a core application only. The class is declared in
// a source file, so the code that Qt's moc generates for it has to be included after it.
QTEST_GUILESS_MAIN(EnginePairs)
#include "tst_engine_pairs.moc"
