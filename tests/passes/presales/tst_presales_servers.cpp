// The pre-sales pass into a server branch, its orders held a group at a time and their rows
// written several to a statement, against the same pass writing one statement at a time: the
// branch, the result and the errors must be the same.

#include "EnginePair.h"

#include "db/DbError.h"
#include "db/NamedDatabase.h"
#include "db/Values.h"
#include "passes/presales/PreSalesTransfer.h"

#include <QRegularExpression>
#include <QTest>

#include <functional>

using testing::Engine;
using testing::EnginePair;

namespace {

// What one run leaves to compare: outcome is the confirmation or the error's text, branch the dump
// of the branch's tables, inBatches how far the pass's batch counter moved during the run.
struct Ran {
  QString outcome;
  QStringList details;
  QStringList branch;
  qint64 inBatches = 0;
};

// Each table's rows end with a "--" line, so a row missing from one table cannot pass for a row of
// the next. The queries sort by key because SQL promises no order without ORDER BY.
QStringList dump(EnginePair& pair) {
  QStringList state;
  for (const char* sql :
       {"SELECT Chave, Cliente, Sincronizacao FROM Pedidos ORDER BY Chave",
        "SELECT Chave1, Tipo, Produto FROM MovimentoPedidos ORDER BY Chave1, Produto",
        "SELECT Vendas FROM Numeracao",
        "SELECT Chave, Sincronizacao, Numero FROM PedidosTransferidos ORDER BY Numero"}) {
    for (const QVariantList& row : pair.rows(pair.filial(), QString::fromLatin1(sql))) {
      QStringList cells;
      for (const QVariant& value : row) cells.append(testing::canonical(value));
      state.append(cells.join(u'|'));
    }
    state.append(QStringLiteral("--"));
  }
  return state;
}

}  // namespace

class PreSalesServers : public QObject {
  Q_OBJECT

 private slots:
  void batchedAgreesWithOneByOne_data() {
    QTest::addColumn<Engine>("filial");
    QTest::addColumn<QString>("fault");
    // Orders written several to a statement; none where savepoints do not last (ODBC), whose
    // orders commit one at a time.
    QTest::addColumn<int>("inBatches");
    for (Engine filial : {Engine::Firebird, Engine::Odbc}) {
      const QString engine = testing::engineName(filial) + QStringLiteral(" branch, ");
      const auto row = [&](const char* fault, int inBatches) {
        QTest::newRow(qPrintable(engine + QString::fromLatin1(fault)))
            << filial << QString::fromLatin1(fault) << (filial == Engine::Firebird ? inBatches : 0);
      };
      // Groups of one, two and four orders: the fifth order is the second of the third group.
      row("orders and lines", 7);
      // The sixth order reuses the key M2, so seven orders carry six keys and one order fewer is
      // expected in batches.
      row("orders sharing a key", 6);
      // With a fault in the third group only the first two groups count: 1 + 2 = 3. The fourth
      // order shares its group with the fifth and so is not counted either.
      row("a line too long for the branch", 3);
      row("a line the branch refuses", 3);
      row("the counter runs out in a group", 3);
    }
  }

  void batchedAgreesWithOneByOne() {
    QFETCH(Engine, filial);
    QFETCH(QString, fault);
    QFETCH(int, inBatches);
    // Opens a fresh pair, fills it the same way whatever the flag, and runs the pass once. Without
    // a pair it answers nullopt.
    const auto runOneWay = [&](bool batched) -> std::optional<Ran> {
      auto pair = testing::openPairForTest(Engine::Embedded, filial);
      if (!pair) return std::nullopt;
      // From 99996 only three or four five-digit numbers are left, enough for the groups of one
      // and two orders but not for the third. From 00041 all seven orders fit.
      pair->insert(
          pair->filial(), QStringLiteral("Numeracao"),
          {{QStringLiteral("Chave"), QStringLiteral("1")},
           {QStringLiteral("Vendas"),
            fault.startsWith(u"the counter") ? QStringLiteral("99996") : QStringLiteral("00041")}});
      const QDateTime stamp = db::makeDateTime(QDate(2024, 3, 1), QTime(9, 0));
      for (int i = 1; i <= 7; ++i) {
        const QString key = i == 6 && fault.startsWith(u"orders sharing")
                                ? QStringLiteral("M2")
                                : QStringLiteral("M%1").arg(i);
        pair->insert(pair->matriz(), QStringLiteral("Pedidos"),
                     {{QStringLiteral("Chave"), key},
                      {QStringLiteral("Cliente"), QStringLiteral("C1")},
                      {QStringLiteral("Sincronizacao"), stamp.addSecs(i)}});
        for (int line = 1; line <= 2; ++line) {
          QString produto = QStringLiteral("%1-%2").arg(key).arg(line);
          // Twenty characters where the other lines have four, as in M5-2. Only the second line of
          // the fifth order is changed, so the fault falls inside a group, after good rows.
          if (i == 5 && line == 2 && fault == u"a line too long for the branch")
            produto = QString(20, u'x');
          if (i == 5 && line == 2 && fault == u"a line the branch refuses")
            produto = QStringLiteral("recusado");
          pair->exec(pair->matriz(),
                     QStringLiteral("INSERT INTO MovimentoPedidos (Chave1, Tipo, Produto) "
                                    "VALUES (:k, :t, :p)"),
                     {{QStringLiteral(":k"), key},
                      {QStringLiteral(":t"), QStringLiteral("Saída2")},
                      {QStringLiteral(":p"), produto}});
        }
      }
      // Runs undo on every way out of the lambda. It is declared after pair and so destroyed
      // before it, while the connection undo needs is still open.
      struct Mend {
        std::function<void()> undo;
        ~Mend() {
          if (undo) undo();
        }
      } mended;
      if (fault == u"a line the branch refuses") {
        pair->exec(pair->filial(), QStringLiteral("ALTER TABLE MovimentoPedidos ADD CONSTRAINT "
                                                  "recusado CHECK (Produto <> 'recusado')"));
        // Set only once the constraint exists, so a failed ALTER leaves nothing to undo. The error
        // is caught here because undo runs in a destructor, where an escaping exception would end
        // the program.
        mended.undo = [&] {
          try {
            pair->exec(pair->filial(),
                       QStringLiteral("ALTER TABLE MovimentoPedidos DROP CONSTRAINT recusado"));
          } catch (const db::DbError&) {
          }
        };
      }
      passes::setBatchedOrders(batched);
      // The counter runs on across runs, so only its difference belongs to this one.
      const qint64 before = passes::ordersWrittenInBatches();
      Ran ran;
      // A refused pass is a result too: its text is kept and the branch is still dumped, which
      // shows what a failure leaves behind. The context ends with this block, before the dump.
      try {
        passes::PassContext context(pair->session());
        const passes::PassResult result = passes::preSalesTransfer(context);
        ran.outcome = result.confirmation;
        ran.details = result.details;
      } catch (const db::DbError& error) {
        ran.outcome = error.text();
      }
      passes::setBatchedOrders(true);
      ran.inBatches = passes::ordersWrittenInBatches() - before;
      ran.branch = dump(*pair);
      return ran;
    };
    const std::optional<Ran> oneByOne = runOneWay(false);
    // Only the first run may lack a pair and end the test quietly; after that the second must have
    // one.
    if (!oneByOne) return;
    const std::optional<Ran> batched = runOneWay(true);
    QVERIFY(batched);
    // Shows that the switch took effect; otherwise the two runs could agree by both writing in
    // batches.
    QCOMPARE(oneByOne->inBatches, 0);
    // The server names its constraint's trigger and the row's identity by numbers that move on
    // from run to run.
    const auto withoutNumbers = [](QString text) {
      // A whole run of digits becomes one mark, so 12 and 340 compare equal. The details and the
      // branch are compared as they are.
      return text.replace(QRegularExpression(QStringLiteral("[0-9]+")), QStringLiteral("#"));
    };
    QCOMPARE(withoutNumbers(batched->outcome), withoutNumbers(oneByOne->outcome));
    QCOMPARE(batched->details, oneByOne->details);
    QCOMPARE(batched->branch, oneByOne->branch);
    QCOMPARE(batched->inBatches, qint64(inBatches));
  }
};

QTEST_GUILESS_MAIN(PreSalesServers)
#include "tst_presales_servers.moc"
