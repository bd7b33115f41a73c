// Whether two keys are one is the branch column's to say: its type, its collation and its blank
// rule, with an older program's bytes read as the copy reads them. The removal, the rows given
// back, the receivables' identity, the order lines' lookup and the comparison all follow it, so
// that run after run the branch holds every head-office row of each selected key once and the
// comparison finds nothing to report.
#include "EnginePair.h"

#include "comparison/Comparison.h"
#include "comparison/TransferComparison.h"
#include "db/DbError.h"
#include "db/Values.h"
#include "passes/masterdata/CopyPass.h"
#include "passes/presales/PreSalesTransfer.h"
#include "passes/receivables/ReceivablesTransfer.h"

#include <QtTest>

#include <utility>
#include <vector>

using testing::Engine;
using testing::EnginePair;

// Runs the copy, receivables and pre-sales passes between pairs of database engines whose key
// columns differ in type, collation or blank handling, then reads the branch back. Data rows give
// the engines and, where they vary, column definitions and compact row texts; each test prepares
// its tables, inserts the head-office rows and runs the pass. Where a pass is meant to succeed it
// runs two or three times on the same pair, each time with a fresh PassContext, so later runs meet
// what earlier ones left, and the comparison must then agree. There a DbError is a failure; in the
// collation refusal test its text is the expected result.
Q_DECLARE_METATYPE(Engine)

namespace {

// The supplier tests' SELECT and INSERT literals spell this table name out, so a change here has
// to be made there too.
const QString kSuppliers = QStringLiteral("Cad_Fornecedores");
const QDateTime kOlder = db::makeDateTime(QDate(2024, 1, 10), QTime(8, 0));
const QDateTime kNewer = db::makeDateTime(QDate(2024, 5, 1), QTime(8, 0));

// "João" as Windows-1252 bytes, which the embedded kind keeps as an older program wrote them.
const QByteArray kLegacyJoao = QByteArray::fromHex("4a6fe36f");

// A column type for each kind, "embedded;firebird;odbc", or one for all.
QString typeFor(const QString& types, db::Kind kind) {
  // split keeps empty parts, and an empty part means a column with no type at all: ";;" gives
  // every kind an untyped key. A list therefore needs exactly three parts, and a case such as
  // "VARCHAR(10) COLLATE NOCASE;;" may only be paired with the embedded kind on that side.
  const QStringList parts = types.split(u';');
  if (parts.size() == 1) return parts[0];
  return parts[kind == db::Kind::Standard ? 0 : kind == db::Kind::Interbase ? 1 : 2];
}

QString stampType(db::Kind kind) {
  return kind == db::Kind::Standard    ? QStringLiteral("DATETIME")
         : kind == db::Kind::Interbase ? QStringLiteral("TIMESTAMP")
                                       : QStringLiteral("TIMESTAMP(3)");
}

// Leaves an empty table with exactly these columns, whatever stood there before. The data rows
// need this because the same table name is used with a different key type in each.
void recreate(EnginePair& pair, db::NamedDatabase& database, const QString& table,
              const QString& columns) {
  try {
    // Any DbError from the DROP is passed over, whatever its cause; if the table still stands
    // afterwards, the CREATE below throws and the error reaches the caller.
    pair.exec(database, QStringLiteral("DROP TABLE %1").arg(table));
  } catch (const db::DbError&) {
    // Not there.
  }
  pair.exec(database, QStringLiteral("CREATE TABLE %1 (%2)").arg(table, columns));
}

// A key as a row writes it: "~" null, "i:7" a number, "s:07" a text, "w:" the legacy bytes.
QVariant keyOf(const QString& form) {
  // Null has to be told from the empty text: "~" gives an invalid QVariant, while "s:" gives a
  // text of length zero. The prefix also decides the bound type, so "i:7" is bound as an integer
  // and "s:7" as a string.
  if (form == u"~") return {};
  if (form.startsWith(u"i:")) return form.mid(2).toLongLong();
  return form.mid(2);
}

// Inserts one head-office row; a "w:" key goes in as the legacy bytes.
void insertKeyed(EnginePair& pair, const QString& table, const QString& keyColumn,
                 const QString& nameColumn, const QString& key, const QString& name,
                 const QDateTime& stamp) {
  // The legacy bytes are bound as a QByteArray, which SQLite would store as a blob; the CAST makes
  // it a text value with the same bytes, not re-encoded. A "w:" key thus belongs only in cases
  // whose head office is embedded.
  const QString sql =
      QStringLiteral("INSERT INTO %1 (%2, %3, Sincronizacao) VALUES (%4, :n, :s)")
          .arg(table, keyColumn, nameColumn,
               key.startsWith(u"w:") ? QStringLiteral("CAST(:k AS TEXT)") : QStringLiteral(":k"));
  pair.exec(pair.matriz(), sql,
            {{QStringLiteral(":k"), key.startsWith(u"w:") ? QVariant(kLegacyJoao) : keyOf(key)},
             {QStringLiteral(":n"), name},
             {QStringLiteral(":s"), stamp}});
}

// Takes just the first column of each row. Sorting removes any dependence on the order the engine
// returns, while repeated names stay in the list, so a row copied twice makes the comparison fail.
QStringList sortedTexts(const QList<QVariantList>& rows) {
  QStringList texts;
  for (const QVariantList& row : rows) texts.append(db::asString(row[0]));
  texts.sort();
  return texts;
}

// "key|name" rows; a name beginning with "novo" is stamped after the others.
using RowForms = QStringList;

// Sorted the same way as sortedTexts, so the two lists can be compared directly. For "s:007|velho"
// and "s:7|novo" the result is "novo", "velho".
QStringList namesOf(const RowForms& rows) {
  QStringList names;
  for (const QString& row : rows) names.append(row.section(u'|', 1));
  names.sort();
  return names;
}

// Only the beginning of the name counts, so "novo 1" is newer as well. The reference returned is
// to one of the two constants above and stays valid.
const QDateTime& stampOf(const QString& name) { return name.startsWith(u"novo") ? kNewer : kOlder; }

}  // namespace

// Qt Test runs each slot once for every row its "_data" partner adds, so a case must not rely on
// rows left by the one before it.
class KeySameness : public QObject {
  Q_OBJECT

 private slots:
  // Suppliers: the key column of each side as given; each run selects the newer rows, removes
  // their keys' branch rows by the branch's rule and gives back the older ones of those keys.
  void masterData_data() {
    // The values streamed into each row below must follow the order and types of these columns,
    // and the test fetches them by exactly these names.
    QTest::addColumn<Engine>("matriz");
    QTest::addColumn<Engine>("filial");
    QTest::addColumn<QString>("headKey");
    QTest::addColumn<QString>("branchKey");
    QTest::addColumn<RowForms>("rows");
    QTest::addColumn<bool>("rowByRow");     // one copy of a key kept: the last selected
    QTest::addColumn<QStringList>("kept");  // the names the branch keeps; empty: every row's
    const QString text = QStringLiteral("VARCHAR(10)");
    // Adds one data row per engine pair for the same case, named like "X -> Y: case". The kept
    // list is compared as it stands with sorted names, so it must be written in sorted order.
    const auto rows = [&](const char* name, const QString& headKey, const QString& branchKey,
                          const RowForms& forms, std::vector<std::pair<Engine, Engine>> pairs,
                          bool rowByRow = false, const QStringList& kept = {}) {
      for (const auto& [m, f] : pairs) {
        QTest::newRow(qPrintable(testing::engineName(m) + QStringLiteral(" -> ") +
                                 testing::engineName(f) + QStringLiteral(": ") +
                                 QLatin1String(name)))
            << m << f << headKey << branchKey << forms << rowByRow << kept;
      }
    };
    const Engine E = Engine::Embedded, F = Engine::Firebird, O = Engine::Odbc;
    // Both '007' and '7' become 7 in the integer column, so two head-office rows share one branch
    // key. The branch must hold "novo", "velho" and "velho 8": replacing key 7 for the newer row
    // must not lose the older one.
    rows("'007' and '7' into an integer key", text, QStringLiteral("INTEGER"),
         {"s:007|velho", "s:7|novo", "s:8|velho 8"}, {{E, E}, {E, F}, {E, O}, {F, E}});
    rows("case variants into a NOCASE key", text, QStringLiteral("VARCHAR(10) COLLATE NOCASE;;"),
         {"s:abc|velho", "s:ABC|novo"}, {{E, E}, {F, E}, {O, E}});
    // 'abc' and 'ABC' are one key here and only one copy is kept, so three head-office rows leave
    // two at the branch: "novo" and "velho x". The comparison must still find the sides in step.
    rows("case variants into a NOCASE key, row by row", text,
         QStringLiteral("VARCHAR(10) COLLATE NOCASE;;"),
         {"s:abc|velho", "s:ABC|novo", "s:x|velho x"}, {{E, E}, {O, E}}, true, {"novo", "velho x"});
    rows("trailing blanks into an RTRIM key", text, QStringLiteral("VARCHAR(10) COLLATE RTRIM;;"),
         {"s:K|velho", "s:K  |novo"}, {{E, E}, {O, E}});
    // The reverse case: the head office takes 'abc' and 'ABC' as one key, the branch as two. A
    // head-office lookup for 'ABC' also finds 'abc', so bringing back everything it finds could
    // leave "velho" at the branch twice.
    rows("case variants from a NOCASE key into a binary one",
         QStringLiteral("VARCHAR(10) COLLATE NOCASE;;"), text, {"s:abc|velho", "s:ABC|novo"},
         {{E, E}, {E, F}, {E, O}});
    // 'abd' is a neighbouring key that no case folding makes equal to 'abc'; its row checks that
    // the wider match does not spill over.
    rows("case variants into a case-insensitive server key", text,
         QStringLiteral(";VARCHAR(10) CHARACTER SET UTF8 COLLATE UNICODE_CI;"),
         {"s:abc|velho", "s:ABC|novo", "s:abd|velho d"}, {{E, F}});
    rows("numbers into a text key", QStringLiteral("NUMERIC;NUMERIC(10,0);numeric(10,0)"), text,
         {"i:7|velho", "i:7|novo", "i:8|velho 8"}, {{E, E}, {E, F}, {E, O}, {F, E}, {O, E}});
    // The keys are distinct, so keeping one copy of each loses nothing and the kept list can stay
    // empty, meaning every row's name.
    rows("numbers into a text key, row by row",
         QStringLiteral("NUMERIC;NUMERIC(10,0);numeric(10,0)"), text, {"i:7|novo", "i:8|velho 8"},
         {{E, E}, {E, F}, {F, E}}, true);
    // With no declared type, SQLite stores 7 and '7' as they come, a number and a text. The
    // branch's text column turns both into '7', so the two rows meet under one key there.
    rows("a number and a text into a text key", QStringLiteral(";;"), text,
         {"i:7|velho", "s:7|novo"}, {{E, E}, {E, O}});
    // SQLite's NUMERIC column keeps the empty text as text, since it cannot be turned into a
    // number, so the embedded head office holds both a null and an empty key. Each row must arrive
    // once.
    rows("null and the empty text into a text key",
         QStringLiteral("NUMERIC;VARCHAR(10);varchar(10)"), text, {"~|velho", "s:|novo"},
         {{E, E}, {E, F}, {E, O}, {F, E}});
    // CHAR(5) ignores the blanks that pad it, so 'K2 ' and 'K2' are one key at the branch although
    // the head office's VARCHAR holds two different texts.
    rows("trailing blanks into a CHAR key", text, QStringLiteral("CHAR(5)"),
         {"s:K2 |novo", "s:K2|velho", "s:K1|novo 1"}, {{E, F}, {E, O}});
    rows("an older program's bytes", text, text, {"w:|novo", "s:Ana|velho"},
         {{E, E}, {E, F}, {E, O}});
    // Read as text, the legacy bytes and the properly encoded "João" are the same key, though
    // their stored bytes differ. Both rows must be at the branch after every run.
    rows("an older program's bytes beside the same text", text, text, {"w:|novo", "s:João|velho"},
         {{E, E}, {E, O}});
  }
  void masterData() {
    QFETCH(Engine, matriz);
    QFETCH(Engine, filial);
    QFETCH(QString, headKey);
    QFETCH(QString, branchKey);
    QFETCH(RowForms, rows);
    QFETCH(bool, rowByRow);
    QFETCH(QStringList, kept);
    auto pair = testing::openPairForTest(matriz, filial, [&](EnginePair& p) {
      // Both sides are made anew for every data row, each with its own key definition and with the
      // column types of its own kind.
      for (auto [database, key] : {std::pair{&p.matriz(), headKey}, {&p.filial(), branchKey}}) {
        recreate(p, *database, kSuppliers,
                 QStringLiteral("Fornecedor %1, Nome VARCHAR(60), Sincronizacao %2")
                     .arg(typeFor(key, database->kind()), stampType(database->kind())));
      }
    });
    if (!pair) return;
    try {
      for (const QString& row : rows) {
        const QString name = row.section(u'|', 1);
        insertKeyed(*pair, kSuppliers, QStringLiteral("Fornecedor"), QStringLiteral("Nome"),
                    row.section(u'|', 0, 0), name, stampOf(name));
      }
      const passes::CopyPlan plan{.table = kSuppliers,
                                  .key = QStringLiteral("Fornecedor"),
                                  .tableObject = QStringLiteral("TFornecedoresFilial"),
                                  .rowByRow = rowByRow};
      // The first run meets an empty branch; the second and third meet the rows already copied.
      // Checking after each one catches rows doubled or lost only on a repeat.
      for (int run = 1; run <= 3; ++run) {
        passes::PassContext context(pair->session());
        passes::copyTable(context, plan);
        QCOMPARE(sortedTexts(pair->rows(pair->filial(),
                                        QStringLiteral("SELECT Nome FROM Cad_Fornecedores"))),
                 kept.isEmpty() ? namesOf(rows) : kept);
      }
      // The comparison plan is derived from the same copy plan, so the comparison works on the
      // table and key that were just copied.
      const comparison::TableComparison compared =
          comparison::compareTable(pair->session(), comparison::ComparisonPlan::of(plan), -1);
      // Rows found only at the branch are checked by a count of their own, so a leftover there
      // fails the test too; the message shows the differences found.
      QVERIFY2(compared.inStep() && compared.count(comparison::DifferenceKind::OnlyAtBranch) == 0,
               qPrintable(testing::shownOf(compared)));
    } catch (const db::DbError& error) {
      QFAIL(qPrintable(error.text()));
    }
  }

  // A branch key whose collation cannot be compared as the branch compares it is refused before
  // anything is written, naming the table and the column; the branch keeps what it had.
  void uncomparableCollationRefused_data() {
    QTest::addColumn<Engine>("filial");
    QTest::addColumn<QString>("prepare");  // run on the branch first; empty: nothing
    QTest::addColumn<QString>("branchKey");
    QTest::newRow("Firebird, accent-insensitive")
        << Engine::Firebird << QString()
        << QStringLiteral("VARCHAR(10) CHARACTER SET UTF8 COLLATE UNICODE_CI_AI");
    // At level 2 strength ICU ignores case, and a nondeterministic collation lets texts with
    // different bytes compare equal. IF NOT EXISTS lets the case run again on a database that
    // already has the collation.
    QTest::newRow("ODBC, nondeterministic")
        << Engine::Odbc
        << QStringLiteral(
               "CREATE COLLATION IF NOT EXISTS vereveda_ci "
               "(provider = icu, locale = 'und-u-ks-level2', deterministic = false)")
        << QStringLiteral("varchar(10) COLLATE vereveda_ci");
  }
  void uncomparableCollationRefused() {
    QFETCH(Engine, filial);
    QFETCH(QString, prepare);
    QFETCH(QString, branchKey);
    auto pair = testing::openPairForTest(Engine::Embedded, filial, [&](EnginePair& p) {
      recreate(p, p.matriz(), kSuppliers,
               QStringLiteral("Fornecedor VARCHAR(10), Nome VARCHAR(60), Sincronizacao DATETIME"));
      // Must come before the table is made, because the branch's CREATE TABLE names the collation
      // this creates.
      if (!prepare.isEmpty()) p.exec(p.filial(), prepare);
      recreate(p, p.filial(), kSuppliers,
               QStringLiteral("Fornecedor %1, Nome VARCHAR(60), Sincronizacao %2")
                   .arg(branchKey, stampType(p.filial().kind())));
    });
    if (!pair) return;
    // Stays empty if the copy goes through, so the prefix check below then fails: the refusal is
    // required, not merely allowed.
    QString error;
    try {
      insertKeyed(*pair, kSuppliers, QStringLiteral("Fornecedor"), QStringLiteral("Nome"),
                  QStringLiteral("s:abc"), QStringLiteral("antes"), kOlder);
      // Under the case-insensitive collation this 'ABC' equals the head office's 'abc', so a copy
      // that removed rows before refusing would delete "na filial".
      pair->exec(pair->filial(),
                 QStringLiteral("INSERT INTO Cad_Fornecedores (Fornecedor, Nome) VALUES "
                                "('ABC', 'na filial')"));
      passes::PassContext context(pair->session());
      passes::copyTable(context, {.table = kSuppliers,
                                  .key = QStringLiteral("Fornecedor"),
                                  .tableObject = QStringLiteral("TFornecedoresFilial")});
    } catch (const db::DbError& e) {
      error = e.text();
    }
    // Only the beginning is compared, because the rest depends on the engine. Letter case is
    // ignored since servers fold unquoted names, Firebird to upper case and PostgreSQL to lower.
    QVERIFY2(error.startsWith(QStringLiteral("Cad_Fornecedores.Fornecedor: a chave da filial usa "
                                             "a ordenação"),
                              Qt::CaseInsensitive),
             qPrintable(error));
    // Neither removed nor joined by "antes": the refusal left the branch as it was.
    QCOMPARE(sortedTexts(
                 pair->rows(pair->filial(), QStringLiteral("SELECT Nome FROM Cad_Fornecedores"))),
             QStringList({QStringLiteral("na filial")}));
  }

  // Receivables, one issue day, their identity's columns as given on each side: "Chave|Cliente|
  // Historico|issue time"; a Historico beginning with "novo" is stamped after the others.
  void receivables_data() {
    QTest::addColumn<Engine>("matriz");
    QTest::addColumn<Engine>("filial");
    QTest::addColumn<QString>("headColumns");  // Chave, Cliente, Emissao types; empty: as made
    QTest::addColumn<QString>("branchColumns");
    QTest::addColumn<RowForms>("rows");
    const auto rows = [&](const char* name, const QString& head, const QString& branch,
                          const RowForms& forms, std::vector<std::pair<Engine, Engine>> pairs) {
      for (const auto& [m, f] : pairs) {
        QTest::newRow(qPrintable(testing::engineName(m) + QStringLiteral(" -> ") +
                                 testing::engineName(f) + QStringLiteral(": ") +
                                 QLatin1String(name)))
            << m << f << head << branch << forms;
      }
    };
    const Engine E = Engine::Embedded, F = Engine::Firebird, O = Engine::Odbc;
    // The three types are split at commas, so none of them may contain one itself; NUMERIC(10,0)
    // would break the split.
    const QString plain = QStringLiteral("VARCHAR(10),VARCHAR(10),DATE");
    // 08:00 and 17:00 on the same day become one date at the branch, so both receivables get the
    // same identity there and both must still be kept.
    rows("issue date-times into a date", QStringLiteral("VARCHAR(10),VARCHAR(10),DATETIME"),
         QString(), {"R1|C1|velho|08:00", "R1|C1|novo|17:00"}, {{E, E}, {E, F}, {E, O}});
    rows("Cliente case variants into a NOCASE column", QString(),
         QStringLiteral("VARCHAR(10),VARCHAR(10) COLLATE NOCASE,DATE"),
         {"R1|ana|velho|00:00", "R1|ANA|novo|00:00"}, {{E, E}, {F, E}, {O, E}});
    // The integer column turns '07' and '7' into 7, which gives the two receivables one identity
    // at the branch.
    rows("'07' and '7' into an integer Chave", QString(),
         QStringLiteral("INTEGER,VARCHAR(10),DATE"), {"07|C1|velho|00:00", "7|C1|novo|00:00"},
         {{E, E}, {F, E}, {O, E}});
    rows("Chave differing by trailing blanks", plain, QString(),
         {"R1|C1|velho|00:00", "R1 |C1|novo|00:00"}, {{E, F}, {E, O}});
    rows("an older program's bytes in Cliente", plain, QString(), {"R1|w:|novo|00:00"},
         {{E, E}, {E, F}, {E, O}});
  }
  void receivables() {
    QFETCH(Engine, matriz);
    QFETCH(Engine, filial);
    QFETCH(QString, headColumns);
    QFETCH(QString, branchColumns);
    QFETCH(RowForms, rows);
    auto pair = testing::openPairForTest(matriz, filial, [&](EnginePair& p) {
      // Only an embedded side is made with other types here; it is made anew for every row.
      for (auto [database, types] :
           {std::pair{&p.matriz(), headColumns}, {&p.filial(), branchColumns}}) {
        // Server tables stay as the pair made them, so a case may give column types only for a
        // side that is embedded; for a server side they would be ignored.
        if (database->kind() != db::Kind::Standard) continue;
        const QStringList type =
            (types.isEmpty() ? QStringLiteral("VARCHAR(10),VARCHAR(10),DATE") : types).split(u',');
        // SQLite numbers an INTEGER PRIMARY KEY by itself when an insert leaves it out, which is
        // why the inserts below give no Chave2.
        recreate(p, *database, QStringLiteral("CAReceber"),
                 QStringLiteral("Chave2 INTEGER PRIMARY KEY, Chave %1, Cliente %2, Emissao %3, "
                                "Vencimento DATE, Valor NUMERIC, Historico VARCHAR(60), "
                                "Criador CHAR(1), Sincronizacao DATETIME")
                     .arg(type[0], type[1], type[2]));
      }
    });
    if (!pair) return;
    try {
      QStringList histories;
      for (const QString& row : rows) {
        const QStringList cells = row.split(u'|');
        const QString history = cells[2];
        histories.append(history);
        const QDateTime issued = db::makeDateTime(
            QDate(2024, 4, 2), QTime::fromString(cells[3], QStringLiteral("hh:mm")));
        // In the form the embedded kind stores its column's type in.
        const QVariant issue = matriz != Engine::Embedded ? QVariant(issued)
                               : headColumns.contains(u"DATETIME")
                                   ? QVariant(db::canonicalDateTime(issued))
                                   : QVariant(db::canonicalDate(issued.date()));
        // Only the Cliente cell can stand for the legacy bytes; a "w:" in Chave would go in as
        // plain text.
        const bool legacy = cells[1] == u"w:";
        pair->exec(pair->matriz(),
                   QStringLiteral("INSERT INTO CAReceber (Chave, Cliente, Emissao, Valor, "
                                  "Historico, Sincronizacao) VALUES (:c, %1, :e, 10, :h, :s)")
                       .arg(legacy ? QStringLiteral("CAST(:k AS TEXT)") : QStringLiteral(":k")),
                   {{QStringLiteral(":c"), cells[0]},
                    {QStringLiteral(":k"), legacy ? QVariant(kLegacyJoao) : QVariant(cells[1])},
                    {QStringLiteral(":e"), issue},
                    {QStringLiteral(":h"), history},
                    {QStringLiteral(":s"), stampOf(history)}});
      }
      histories.sort();
      for (int run = 1; run <= 3; ++run) {
        passes::PassContext context(pair->session());
        passes::receivablesTransfer(context);
        // The head-office inserts leave Criador out, while only branch rows marked 'S' are read
        // here. A receivable that arrived without the mark would count as missing.
        QCOMPARE(sortedTexts(pair->rows(
                     pair->filial(),
                     QStringLiteral("SELECT Historico FROM CAReceber WHERE Criador = 'S'"))),
                 histories);
      }
      for (const comparison::TableComparison& compared :
           comparison::compareReceivables(pair->session(), -1)) {
        QVERIFY2(compared.inStep() && compared.count(comparison::DifferenceKind::OnlyAtBranch) == 0,
                 qPrintable(testing::shownOf(compared)));
      }
    } catch (const db::DbError& error) {
      QFAIL(qPrintable(error.text()));
    }
  }

  // An order whose key an older program wrote as its own bytes goes over with its lines.
  void orderLinesOfAnOlderProgramsKey_data() {
    QTest::addColumn<Engine>("filial");
    QTest::newRow("embedded") << Engine::Embedded;
    QTest::newRow("Firebird") << Engine::Firebird;
    QTest::newRow("ODBC") << Engine::Odbc;
  }
  void orderLinesOfAnOlderProgramsKey() {
    QFETCH(Engine, filial);
    auto pair = testing::openPairForTest(Engine::Embedded, filial);
    if (!pair) return;
    try {
      pair->insert(pair->filial(), QStringLiteral("Numeracao"),
                   {{QStringLiteral("Chave"), QStringLiteral("1")},
                    {QStringLiteral("Vendas"), QStringLiteral("00041")}});
      // Stamped with the newer time, and its key is the raw legacy bytes, the same ones the lines
      // below carry in Chave1.
      insertKeyed(*pair, QStringLiteral("Pedidos"), QStringLiteral("Chave"),
                  QStringLiteral("Observacao"), QStringLiteral("w:"), QStringLiteral("pedido"),
                  kNewer);
      // The lines take their type from the pass itself, so they remain of the kind it looks for.
      // They reach the branch only if the order's key, once read, still finds the stored bytes.
      for (const char* product : {"P1", "P2"}) {
        pair->exec(pair->matriz(),
                   QStringLiteral("INSERT INTO MovimentoPedidos (Chave1, Tipo, Produto, "
                                  "Quantidade, Preco) VALUES (CAST(:k AS TEXT), :t, :p, 1, 2)"),
                   {{QStringLiteral(":k"), kLegacyJoao},
                    {QStringLiteral(":t"), passes::outgoingLineType()},
                    {QStringLiteral(":p"), QString::fromLatin1(product)}});
      }
      // The second run meets an order and lines already at the branch and must add neither again.
      for (int run = 1; run <= 2; ++run) {
        passes::PassContext context(pair->session());
        passes::preSalesTransfer(context);
      }
      QCOMPARE(pair->scalar(pair->filial(), QStringLiteral("SELECT COUNT(*) FROM Pedidos")).toInt(),
               1);
      // A lost lookup would give an empty list here, and lines added twice would give P1, P1, P2,
      // P2.
      QCOMPARE(sortedTexts(pair->rows(pair->filial(),
                                      QStringLiteral("SELECT Produto FROM MovimentoPedidos"))),
               QStringList({QStringLiteral("P1"), QStringLiteral("P2")}));
      for (const comparison::TableComparison& compared :
           comparison::comparePreSales(pair->session(), -1)) {
        QVERIFY2(compared.inStep() && compared.count(comparison::DifferenceKind::OnlyAtBranch) == 0,
                 qPrintable(testing::shownOf(compared)));
      }
    } catch (const db::DbError& error) {
      QFAIL(qPrintable(error.text()));
    }
  }
};

// Supplies a main with a QCoreApplication, so no display is needed. The moc file has to be
// included below because the Q_OBJECT class is declared in a source file.
QTEST_GUILESS_MAIN(KeySameness)
#include "tst_key_sameness.moc"
