// The removals of a copy on every kind of branch find exactly the branch rows of the selected
// keys, run after run: a null key only null keys (and, on a text column, the empty text), a key
// with trailing blanks only itself. A key whose branch rows were removed gets back every
// head-office row of it, the ones the run did not select included, on every pair of engines.
#include "EnginePair.h"

#include "comparison/Comparison.h"
#include "comparison/TransferComparison.h"
#include "db/DbError.h"
#include "db/Transaction.h"
#include "db/Values.h"
#include "passes/masterdata/CopyPass.h"
#include "passes/presales/PreSalesTransfer.h"
#include "passes/receivables/ReceivablesTransfer.h"

#include <QtTest>

#include <array>
#include <optional>
#include <utility>

using testing::Engine;
using testing::EnginePair;

Q_DECLARE_METATYPE(Engine)

namespace {

const QString kSuppliers = QStringLiteral("Cad_Fornecedores");
const QDateTime kOlder = db::makeDateTime(QDate(2024, 1, 10), QTime(8, 0));
const QDateTime kNewer = db::makeDateTime(QDate(2024, 5, 1), QTime(8, 0));

// "key|name" rows, "~" for a null key; the stamp is older for the rows whose name begins with
// "velho", a day older for "dia" (the mark minus one day, once a newer row is copied), null for
// "sem".
using RowSpecs = QStringList;

// Suppliers with the key column of a given type, on both sides.
void createSuppliers(EnginePair& pair, const QString& keyType) {
  const QString columns = QStringLiteral("Fornecedor %1, Nome VARCHAR(60), Sincronizacao %2");
  pair.createOnBoth(kSuppliers, columns.arg(keyType, QStringLiteral("DATETIME")),
                    columns.arg(keyType, QStringLiteral("TIMESTAMP")),
                    columns.arg(keyType, QStringLiteral("TIMESTAMP(3)")));
}

void fillHeadOffice(EnginePair& pair, const RowSpecs& rows) {
  for (const QString& row : rows) {
    const QString key = row.section(u'|', 0, 0);
    const QString name = row.section(u'|', 1);
    pair.insert(pair.matriz(), kSuppliers,
                {{QStringLiteral("Fornecedor"), key == u"~"     ? QVariant()
                                                : key.isEmpty() ? QVariant(QStringLiteral(""))
                                                                : QVariant(key)},
                 {QStringLiteral("Nome"), name},
                 {QStringLiteral("Sincronizacao"), name.startsWith(u"sem")     ? QVariant()
                                                   : name.startsWith(u"velho") ? kOlder
                                                   : name.startsWith(u"dia")   ? kNewer.addDays(-1)
                                                                               : kNewer}});
  }
}

RowSpecs branchRows(EnginePair& pair) {
  RowSpecs rows;
  for (const QVariantList& row :
       pair.rows(pair.filial(), QStringLiteral("SELECT Fornecedor, Nome FROM Cad_Fornecedores")))
    rows.append((db::isNull(row[0]) ? QStringLiteral("~") : db::asString(row[0])) + u'|' +
                db::asString(row[1]));
  rows.sort();
  return rows;
}

passes::CopyPlan suppliersPlan(bool rowByRow, bool strictlyAfter = false) {
  return {.table = kSuppliers,
          .key = QStringLiteral("Fornecedor"),
          .tableObject = QStringLiteral("TFornecedoresFilial"),
          .strictlyAfter = strictlyAfter,
          .rowByRow = rowByRow};
}

passes::TableStats copySuppliers(EnginePair& pair, bool rowByRow) {
  passes::PassContext context(pair.session());
  return passes::copyTable(context, suppliersPlan(rowByRow));
}

// Receivables as "Chave|Cliente|Historico", "~" for a null; every one issued on one day, the
// stamp chosen by Historico as the suppliers' by their name.
void fillReceivables(EnginePair& pair, const RowSpecs& rows) {
  for (const QString& row : rows) {
    const QStringList cells = row.split(u'|');
    const auto cell = [&](int i) { return cells[i] == u"~" ? QVariant() : QVariant(cells[i]); };
    pair.insert(pair.matriz(), QStringLiteral("CAReceber"),
                {{QStringLiteral("Chave"), cell(0)},
                 {QStringLiteral("Cliente"), cell(1)},
                 {QStringLiteral("Emissao"), QDate(2024, 4, 2)},
                 {QStringLiteral("Valor"), 10},
                 {QStringLiteral("Historico"), cells[2]},
                 {QStringLiteral("Sincronizacao"), cells[2].startsWith(u"sem")     ? QVariant()
                                                   : cells[2].startsWith(u"velho") ? kOlder
                                                                                   : kNewer}});
  }
}

// The branch's marked copies, as fillReceivables writes them.
RowSpecs branchReceivables(EnginePair& pair) {
  RowSpecs rows;
  for (const QVariantList& row : pair.rows(
           pair.filial(),
           QStringLiteral("SELECT Chave, Cliente, Historico FROM CAReceber WHERE Criador = 'S'"))) {
    QStringList cells;
    for (const QVariant& value : row)
      cells.append(db::isNull(value) ? QStringLiteral("~") : db::asString(value));
    rows.append(cells.join(u'|'));
  }
  rows.sort();
  return rows;
}

const std::vector<std::pair<Engine, Engine>>& enginePairs() {
  static const std::vector<std::pair<Engine, Engine>> all{
      {Engine::Embedded, Engine::Embedded}, {Engine::Firebird, Engine::Embedded},
      {Engine::Embedded, Engine::Firebird}, {Engine::Firebird, Engine::Firebird},
      {Engine::Odbc, Engine::Embedded},     {Engine::Embedded, Engine::Odbc}};
  return all;
}

QString pairName(Engine matriz, Engine filial) {
  return testing::engineName(matriz) + QStringLiteral(" -> ") + testing::engineName(filial);
}

void addBranchRows(bool withKeyTypes) {
  QTest::addColumn<Engine>("filial");
  QTest::addColumn<QString>("keyType");
  QTest::addColumn<bool>("rowByRow");
  for (Engine f : {Engine::Embedded, Engine::Firebird, Engine::Odbc}) {
    for (const char* keyType : {"INTEGER", "VARCHAR(10)"}) {
      if (!withKeyTypes && QLatin1String(keyType) == u"INTEGER") continue;
      for (bool rowByRow : {false, true}) {
        const QString name = testing::engineName(f) + u' ' + QLatin1String(keyType) +
                             (rowByRow ? QStringLiteral(" row by row") : QString());
        QTest::newRow(qPrintable(name)) << f << QString::fromLatin1(keyType) << rowByRow;
      }
    }
  }
}

}  // namespace

class BranchKeys : public QObject {
  Q_OBJECT

 private:
  // Run after run, the branch holds the head office's rows, each once, and each run removes
  // only the copies of the rows it selected.
  void checkRuns(const QString& keyType, const RowSpecs& headOffice, qint64 removedAfterFirst) {
    QFETCH(Engine, filial);
    QFETCH(bool, rowByRow);
    auto pair = testing::openPairForTest(Engine::Embedded, filial,
                                         [&](EnginePair& p) { createSuppliers(p, keyType); });
    if (!pair) return;
    try {
      fillHeadOffice(*pair, headOffice);
      RowSpecs expected = headOffice;
      expected.sort();
      for (int run = 1; run <= 3; ++run) {
        const passes::TableStats stats = copySuppliers(*pair, rowByRow);
        QCOMPARE(branchRows(*pair), expected);
        QCOMPARE(stats.removed, run == 1 ? 0 : removedAfterFirst);
      }
    } catch (const db::DbError& error) {
      QFAIL(qPrintable(error.text()));
    }
  }

 private slots:
  void nullKeyFindsOnlyNullKeys_data() { addBranchRows(true); }
  void nullKeyFindsOnlyNullKeys() {
    QFETCH(QString, keyType);
    checkRuns(keyType,
              {QStringLiteral("0|velho"), QStringLiteral("~|Nulo"), QStringLiteral("1|Um")}, 2);
  }

  // Firebird compares VARCHAR ignoring trailing blanks; the branch keeps both keys all the same.
  void trailingBlanksMakeAnotherKey_data() { addBranchRows(false); }
  void trailingBlanksMakeAnotherKey() {
    QFETCH(QString, keyType);
    checkRuns(keyType,
              {QStringLiteral("X|velho"), QStringLiteral("X |novo"), QStringLiteral("Y  |novo")},
              2);
  }

  // A run that selects some of a key's head-office rows (the others being older) removes every
  // branch copy of the key, and copies the others again too: the branch keeps all of them. A dry
  // run counts the same and leaves the branch as it was.
  void removedKeyKeepsEveryRow_data() {
    QTest::addColumn<Engine>("matriz");
    QTest::addColumn<Engine>("filial");
    QTest::addColumn<QString>("keyType");
    QTest::addColumn<bool>("strictlyAfter");  // selected strictly after the mark minus one day
    QTest::addColumn<RowSpecs>("firstRun");   // at the head office for the first run
    QTest::addColumn<RowSpecs>("added");      // added to the head office before the second
    QTest::addColumn<QString>("renewed");     // a head-office row stamped anew, named "novo"
    QTest::addColumn<bool>("dryRun");
    QTest::addColumn<int>("selected");  // by the second run, the rows given back included
    QTest::addColumn<int>("removed");
    QTest::addColumn<int>("inserted");
    const QString text = QStringLiteral("VARCHAR(10)");
    const RowSpecs threeTimes{"7|velho a", "7|velho b", "7|velho c", "8|velho", "9|novo"};
    for (const auto& [m, f] : enginePairs()) {
      const auto row = [&](const char* name, const QString& keyType, const RowSpecs& firstRun,
                           const RowSpecs& added, const char* renewed, bool dryRun,
                           std::array<int, 3> counts, bool strictlyAfter = false) {
        QTest::newRow(qPrintable(pairName(m, f) + QStringLiteral(": ") + QLatin1String(name)))
            << m << f << keyType << strictlyAfter << firstRun << added
            << QString::fromLatin1(renewed) << dryRun << counts[0] << counts[1] << counts[2];
      };
      row("key twice, one selected", text, {"7|velho", "7|novo", "8|velho"}, {}, "", false,
          {2, 2, 2});
      row("integer key twice, one selected", QStringLiteral("INTEGER"),
          {"7|velho", "7|novo", "8|velho"}, {}, "", false, {2, 2, 2});
      row("key three times, one renewed", text, threeTimes, {}, "velho b", false, {4, 4, 4});
      row("key three times, one renewed, dry run", text, threeTimes, {}, "velho b", true,
          {4, 4, 4});
      row("null key twice, one selected", text, {"~|velho", "~|novo", "1|velho"}, {}, "", false,
          {2, 2, 2});
      row("null key with an empty-text key", text, {"~|novo", "|velho", "1|velho"}, {}, "", false,
          {2, 2, 2});
      row("key repeated after the first run", text, {"7|velho", "8|velho", "9|novo"},
          {"7|novo", "7|sem data"}, "", false, {4, 2, 4});
      row("key repeated after the first run, dry run", text, {"7|velho", "8|velho", "9|novo"},
          {"7|novo", "7|sem data"}, "", true, {4, 2, 4});
      // A group stamped on the day before the mark is not selected: it is given back.
      row("groups: key twice, one stamped a day before the mark", text, {"7|dia", "7|novo"}, {}, "",
          false, {2, 2, 2}, true);
      row("no key repeated", text, {"7|velho", "8|novo"}, {}, "", false, {1, 1, 1});
    }
  }
  void removedKeyKeepsEveryRow() {
    QFETCH(Engine, matriz);
    QFETCH(Engine, filial);
    QFETCH(QString, keyType);
    QFETCH(bool, strictlyAfter);
    QFETCH(RowSpecs, firstRun);
    QFETCH(RowSpecs, added);
    QFETCH(QString, renewed);
    QFETCH(bool, dryRun);
    QFETCH(int, selected);
    QFETCH(int, removed);
    QFETCH(int, inserted);
    auto pair = testing::openPairForTest(matriz, filial,
                                         [&](EnginePair& p) { createSuppliers(p, keyType); });
    if (!pair) return;
    try {
      const passes::CopyPlan plan = suppliersPlan(false, strictlyAfter);
      fillHeadOffice(*pair, firstRun);
      {
        passes::PassContext context(pair->session());
        passes::copyTable(context, plan);
      }
      fillHeadOffice(*pair, added);
      if (!renewed.isEmpty()) {
        pair->exec(pair->matriz(),
                   QStringLiteral("UPDATE Cad_Fornecedores SET Nome = 'novo', Sincronizacao = :s "
                                  "WHERE Nome = :n"),
                   {{QStringLiteral(":s"), kNewer}, {QStringLiteral(":n"), renewed}});
      }
      const RowSpecs before = branchRows(*pair);

      passes::PassContext context(pair->session());
      context.setDryRun(dryRun);
      {
        std::optional<db::Transaction> undone;
        if (dryRun) undone.emplace(pair->filial());
        passes::copyTables(context, {plan});
      }
      const passes::TableStats& stats = context.finished().back();
      QCOMPARE(stats.selected, selected);
      QCOMPARE(stats.removed, removed);
      QCOMPARE(stats.inserted, inserted);

      if (dryRun) {
        QCOMPARE(branchRows(*pair), before);
        return;
      }
      RowSpecs headOffice = firstRun + added;
      if (!renewed.isEmpty()) headOffice.replaceInStrings(u'|' + renewed, QStringLiteral("|novo"));
      headOffice.sort();
      QCOMPARE(branchRows(*pair), headOffice);
      const comparison::TableComparison compared =
          comparison::compareTable(pair->session(), comparison::ComparisonPlan::of(plan), -1);
      QVERIFY2(compared.inStep() && compared.count(comparison::DifferenceKind::OnlyAtBranch) == 0,
               qPrintable(testing::shownOf(compared)));
    } catch (const db::DbError& error) {
      QFAIL(qPrintable(error.text()));
    }
  }

  // A given-back row with a value to convert sends the table the general way between two
  // embedded databases: the selected rows and the given-back ones are then read apart.
  void givenBackRowToConvert() {
    auto pair = testing::openPairForTest(Engine::Embedded, Engine::Embedded, [](EnginePair& p) {
      createSuppliers(p, QStringLiteral("VARCHAR(10)"));
      // No declared type: the head office keeps a number as a number.
      p.exec(p.matriz(), QStringLiteral("DROP TABLE Cad_Fornecedores"));
      p.exec(p.matriz(), QStringLiteral("CREATE TABLE Cad_Fornecedores (Fornecedor VARCHAR(10), "
                                        "Nome, Sincronizacao DATETIME)"));
    });
    if (!pair) return;
    try {
      fillHeadOffice(*pair, {QStringLiteral("7|velho"), QStringLiteral("7|novo")});
      QVERIFY(copySuppliers(*pair, false).inEngine);
      pair->exec(pair->matriz(),
                 QStringLiteral("UPDATE Cad_Fornecedores SET Nome = 42 WHERE Nome = 'velho'"));
      const passes::TableStats stats = copySuppliers(*pair, false);
      QVERIFY(!stats.inEngine);
      QCOMPARE(stats.selected, 2);
      QCOMPARE(stats.removed, 2);
      QCOMPARE(stats.inserted, 2);
      QCOMPARE(branchRows(*pair), RowSpecs({QStringLiteral("7|42"), QStringLiteral("7|novo")}));
    } catch (const db::DbError& error) {
      QFAIL(qPrintable(error.text()));
    }
  }

  // The same for the receivables, whose marked copies are removed by issue date, Chave and
  // Cliente.
  void removedReceivableKeepsEveryRow_data() {
    QTest::addColumn<Engine>("matriz");
    QTest::addColumn<Engine>("filial");
    QTest::addColumn<RowSpecs>("firstRun");
    QTest::addColumn<RowSpecs>("added");
    QTest::addColumn<bool>("dryRun");
    QTest::addColumn<int>("selected");
    QTest::addColumn<int>("removed");
    QTest::addColumn<int>("inserted");
    for (const auto& [m, f] : enginePairs()) {
      const auto row = [&](const char* name, const RowSpecs& firstRun, const RowSpecs& added,
                           bool dryRun, std::array<int, 3> counts) {
        QTest::newRow(qPrintable(pairName(m, f) + QStringLiteral(": ") + QLatin1String(name)))
            << m << f << firstRun << added << dryRun << counts[0] << counts[1] << counts[2];
      };
      row("identity twice, one selected", {"R1|C1|velho", "R1|C1|novo", "R2|C1|velho"}, {}, false,
          {2, 2, 2});
      row("null Chave twice, one selected", {"~|C1|velho", "~|C1|novo", "R2|C1|velho"}, {}, false,
          {2, 2, 2});
      row("identity repeated after the first run", {"R1|C1|velho", "R2|C1|novo"},
          {"R1|C1|novo", "R1|C1|sem data"}, false, {4, 2, 4});
      row("identity repeated after the first run, dry run", {"R1|C1|velho", "R2|C1|novo"},
          {"R1|C1|novo", "R1|C1|sem data"}, true, {4, 2, 4});
      row("no identity repeated", {"R1|C1|velho", "R2|C1|novo"}, {}, false, {1, 1, 1});
    }
  }
  void removedReceivableKeepsEveryRow() {
    QFETCH(Engine, matriz);
    QFETCH(Engine, filial);
    QFETCH(RowSpecs, firstRun);
    QFETCH(RowSpecs, added);
    QFETCH(bool, dryRun);
    QFETCH(int, selected);
    QFETCH(int, removed);
    QFETCH(int, inserted);
    auto pair = testing::openPairForTest(matriz, filial);
    if (!pair) return;
    try {
      fillReceivables(*pair, firstRun);
      {
        passes::PassContext context(pair->session());
        passes::receivablesTransfer(context);
      }
      fillReceivables(*pair, added);
      const RowSpecs before = branchReceivables(*pair);

      passes::PassContext context(pair->session());
      context.setDryRun(dryRun);
      {
        std::optional<db::Transaction> undone;
        if (dryRun) undone.emplace(pair->filial());
        passes::receivablesTransfer(context);
      }
      const passes::TableStats& stats = context.finished().back();
      QCOMPARE(stats.selected, selected);
      QCOMPARE(stats.removed, removed);
      QCOMPARE(stats.inserted, inserted);

      if (dryRun) {
        QCOMPARE(branchReceivables(*pair), before);
        return;
      }
      RowSpecs headOffice = firstRun + added;
      headOffice.sort();
      QCOMPARE(branchReceivables(*pair), headOffice);
      for (const comparison::TableComparison& compared :
           comparison::compareReceivables(pair->session(), -1)) {
        QVERIFY2(compared.inStep() && compared.count(comparison::DifferenceKind::OnlyAtBranch) == 0,
                 qPrintable(testing::shownOf(compared)));
      }
    } catch (const db::DbError& error) {
      QFAIL(qPrintable(error.text()));
    }
  }

  // Orders '7' and '7 ': both are transferred where the branch tells them apart; a branch that
  // does not (Firebird) stops at the second, naming both, instead of counting it as transferred.
  void ordersDifferingByTrailingBlanks_data() {
    QTest::addColumn<Engine>("filial");
    QTest::addColumn<bool>("bothCarried");
    QTest::newRow("embedded") << Engine::Embedded << true;
    QTest::newRow("Firebird") << Engine::Firebird << false;
    QTest::newRow("ODBC") << Engine::Odbc << true;
  }
  void ordersDifferingByTrailingBlanks() {
    QFETCH(Engine, filial);
    QFETCH(bool, bothCarried);
    auto pair = testing::openPairForTest(Engine::Embedded, filial);
    if (!pair) return;
    QString error;
    try {
      pair->insert(pair->filial(), QStringLiteral("Numeracao"),
                   {{QStringLiteral("Chave"), QStringLiteral("1")},
                    {QStringLiteral("Vendas"), QStringLiteral("00041")}});
      for (const QString& key : {QStringLiteral("7"), QStringLiteral("7 ")})
        pair->insert(pair->matriz(), QStringLiteral("Pedidos"),
                     {{QStringLiteral("Chave"), key},
                      {QStringLiteral("Observacao"), QStringLiteral("pedido [%1]").arg(key)},
                      {QStringLiteral("Sincronizacao"), key == u"7" ? kOlder : kNewer}});
      passes::PassContext context(pair->session());
      passes::preSalesTransfer(context);
    } catch (const db::DbError& e) {
      error = e.text();
    }
    const auto copied =
        pair->rows(pair->filial(), QStringLiteral("SELECT Observacao FROM Pedidos ORDER BY Chave"));
    if (bothCarried) {
      QVERIFY2(error.isEmpty(), qPrintable(error));
      QCOMPARE(copied.size(), 2);
      QCOMPARE(db::asString(copied[1][0]), QStringLiteral("pedido [7 ]"));
    } else {
      QVERIFY2(error.contains(QStringLiteral("'7' e '7 '")), qPrintable(error));
      QCOMPARE(copied.size(), 1);
    }
  }
};

QTEST_GUILESS_MAIN(BranchKeys)
#include "tst_branch_keys.moc"
