// Between two databases of the embedded kind a table's rows go inside the engine while every
// value would go in unchanged; any other row sends the whole table the general way. Either way
// the branch must end exactly as the general way leaves it.
#include "TwoDatabases.h"

#include "db/DbError.h"
#include "db/Values.h"
#include "passes/masterdata/CopyPass.h"

#include <QRegularExpression>
#include <QTest>

using testing::TwoDatabases;

namespace {

// Copies a table Teste from a head-office to a branch database with copyTable, then checks the
// rows the branch ends with and whether they went inside the engine. copy() plays the entries of
// cases() by index; an entry gives both tables' columns, the rows to insert and the outcome, be it
// rows or the start of an error. The other tests build their own tables, for bytes read back as
// hex, over a thousand columns, thousands of rows or a stop midway. Each test makes its own
// TwoDatabases, so nothing carries over to the next, and all of them ask for the copy through
// plan().
struct Case {
  const char* name;
  const char* headOffice;  // columns of Teste at the head office
  // May differ from the head office in order, case, type or length, and that difference is often
  // the point of a case. NUMERIC(3,1) leaves two digits before the point: 99.9 goes in, 100 is
  // refused.
  const char* branch;      // columns of Teste at the branch
  // The values follow the order of the columns in headOffice, with the stamp left out.
  QStringList rows;        // value lists inserted at the head office, stamps added
  // When true, a row first removes what the branch holds under its key, so of two rows with key
  // 'a' the later one stays. When false, both stay.
  bool rowByRow;
  // The values follow the order of the columns in branch, which need not be that of headOffice.
  const char* branchBefore;  // value list inserted at the branch first, or ""
  // Compared when the copy succeeds; a case with an error leaves it unread.
  bool inEngine;
  // Shows the storage class as well as the value, since text '7' and integer 7 would otherwise
  // look alike.
  QStringList after;  // "typeof:value|..." of every branch row, ordered by rowid
  const char* error;  // start of the error, or ""
};

// The quotes are part of the text because it is pasted into the SQL as a literal. Head-office and
// earlier branch rows share this stamp, and the head-office rows are still expected to be copied.
const char* kStamp = "'2024-05-01 08:00:00.000'";

// Has the engine describe each row as one text, so that no value passes through a QVariant that
// could hide its storage class. A row of 'a' and integer 3 comes out as text:'a'|integer:3.
QStringList branchRows(TwoDatabases& dbs) {
  QStringList out;
  // The names come in the branch table's own order, and so do the values in a case's after: with
  // NOME declared before chave, the row reads text:'x'|text:'a'.
  const auto columns = dbs.rows(dbs.filial(), "SELECT name FROM pragma_table_info('Teste')");
  QStringList typed;
  for (const QVariantList& column : columns) {
    const QString name = column[0].toString();
    // The stamp is the same in all the rows, so it would add nothing to the comparison.
    if (name == u"Sincronizacao") continue;
    // The double quotes let a reserved word such as Order or a name with a blank be read as a
    // column. quote() gives the text NULL for a null value; without it one null would turn the
    // whole joined row into NULL.
    typed.append(QStringLiteral("typeof(\"%1\") || ':' || quote(\"%1\")").arg(name));
  }
  // Rows read by rowid show the order of insertion: a row that replaced an earlier one stands
  // after those copied in between, as 'b' before the new 'a'.
  for (const QVariantList& row :
       dbs.rows(dbs.filial(), QStringLiteral("SELECT %1 FROM Teste ORDER BY rowid")
                                  .arg(typed.join(QStringLiteral(" || '|' || ")))))
    out.append(row[0].toString());
  return out;
}

// Asks for a stop as soon as the copy has reported m_at rows. The answer rests on the last count
// passed to rowsDone, so a copy that reported no progress would never be stopped by it.
class Stopper : public passes::PassObserver {
 public:
  explicit Stopper(qint64 at) : m_at(at) {}
  void rowsDone(qint64 done) override { m_done = done; }
  // The comparison is not for equality because reports may come in steps that pass over the exact
  // number.
  bool cancelRequested() override { return m_done >= m_at; }

 private:
  qint64 m_at;
  qint64 m_done = 0;
};

// The tableObject given here is the name that opens the error for an unknown column, as in
// "TTesteFilial: Field 'Extra' not found", so the expected errors depend on it.
passes::CopyPlan plan(bool rowByRow) {
  return {.table = QStringLiteral("Teste"),
          .key = QStringLiteral("Chave"),
          .tableObject = QStringLiteral("TTesteFilial"),
          .rowByRow = rowByRow};
}

// Looks for any database besides the engine's own main and temp, so the test need not know under
// which name the copy attaches the head office.
bool headOfficeAttached(TwoDatabases& dbs) {
  for (const QVariantList& row : dbs.rows(dbs.filial(), "SELECT name FROM pragma_database_list"))
    if (row[0].toString() != u"main" && row[0].toString() != u"temp") return true;
  return false;
}

}  // namespace

class TestCopyInEngine : public QObject {
  Q_OBJECT

 private slots:
  // A test row carries just the index of its case, which spares Case from being registered as a
  // metatype. copy() looks the index up in the same vector.
  void copy_data() {
    QTest::addColumn<int>("index");
    for (int i = 0; i < static_cast<int>(std::size(cases())); ++i)
      QTest::newRow(cases()[i].name) << i;
  }

  void copy() {
    QFETCH(int, index);
    const Case& c = cases()[index];
    TwoDatabases dbs;
    dbs.exec(dbs.matriz(), QStringLiteral("CREATE TABLE Teste (%1)").arg(c.headOffice));
    dbs.exec(dbs.filial(), QStringLiteral("CREATE TABLE Teste (%1)").arg(c.branch));
    // Takes the column names out of a table definition, for use in an INSERT. "Preco
    // NUMERIC(15,2), Qtd INTEGER" gives "Preco, Qtd".
    const auto columnsOf = [](const char* ddl) {
      QStringList names;
      // The brackets go first, or the comma in NUMERIC(15,2) would split one column into two. The
      // pattern ends at the first closing bracket, so brackets in a case's definitions must not
      // nest.
      const QString plain =
          QString::fromUtf8(ddl).remove(QRegularExpression(QStringLiteral("\\([^)]*\\)")));
      for (const QString& part : plain.split(u',')) {
        const QString column = part.trimmed();
        // A quoted name is taken up to its closing quote and keeps both quotes, since "Preco
        // Venda" has a blank inside; any other name ends at the first blank.
        names.append(column.startsWith(u'"') ? column.left(column.indexOf(u'"', 1) + 1)
                                             : column.section(u' ', 0, 0));
      }
      // The INSERT statements below name the stamp themselves, as the last column, so it must not
      // be in the list twice. The match is exact, so a case has to spell it this way.
      names.removeAll(QStringLiteral("Sincronizacao"));
      return names.join(u", ");
    };
    // The three texts go in through one call to arg(), which fills the places in a single pass; in
    // chained calls a percent sign and digit within a row would be taken for a place.
    for (const QString& row : c.rows)
      dbs.exec(dbs.matriz(), QStringLiteral("INSERT INTO Teste (%1, Sincronizacao) VALUES (%2, %3)")
                                 .arg(columnsOf(c.headOffice), row, QLatin1String(kStamp)));
    // An empty text means no earlier row. The text is read as Latin-1, so it has to stay plain
    // ASCII, unlike the head-office rows, which are QStrings and may hold accents.
    if (*c.branchBefore)
      dbs.exec(dbs.filial(),
               QStringLiteral("INSERT INTO Teste (%1, Sincronizacao) VALUES (%2, %3)")
                   .arg(columnsOf(c.branch), QLatin1String(c.branchBefore), QLatin1String(kStamp)));
    // Taken after the earlier branch row is in, so that a refused copy has to give that row back
    // as well. In the case of the text too long, 'z' must still be there.
    const QStringList before = branchRows(dbs);

    passes::PassContext context(dbs.session());
    QString error;
    passes::TableStats stats;
    // The error is kept and not reported at once, because the state of the branch after it is
    // checked too.
    try {
      stats = passes::copyTable(context, plan(c.rowByRow));
    } catch (const db::DbError& e) {
      error = e.text();
    }
    // The start of the message is enough, so a case can leave out what follows the field's name.
    // With no error expected, the message must be empty.
    QVERIFY2(*c.error ? error.startsWith(QLatin1String(c.error)) : error.isEmpty(),
             qPrintable(error));
    if (*c.error) {
      // Rows that would have gone in by themselves must be gone too: 'a' with 99.9 fits the
      // column, but 'b' with 100 is refused and the table stays as it was.
      QCOMPARE(branchRows(dbs), before);
    } else {
      QCOMPARE(branchRows(dbs), c.after);
      QCOMPARE(stats.inEngine, c.inEngine);
      // Counts the rows put in, not those left: when 'a' comes twice among three rows copied row
      // by row, 3 are inserted and 2 remain.
      QCOMPARE(stats.inserted, qint64(c.rows.size()));
    }
    // Nothing stays attached to the branch, whatever the outcome.
    QVERIFY(!headOfficeAttached(dbs));
  }

  // An older program's Windows-1252 bytes ("João" as 4A 6F E3 6F) arrive byte for byte, inside the
  // engine or the general way, and count one character a byte against the column's length.
  void windows1252Bytes_data() {
    // The type of Qtd alone picks the way: the text '3' fits a VARCHAR as it is but has to be
    // converted for an INTEGER, and that one value takes the name's bytes along the general way.
    QTest::addColumn<QString>("branchQtd");
    QTest::addColumn<bool>("inEngine");
    QTest::newRow("inside the engine") << "VARCHAR(5)" << true;
    QTest::newRow("the general way") << "INTEGER" << false;
  }
  void windows1252Bytes() {
    QFETCH(QString, branchQtd);
    QFETCH(bool, inEngine);
    TwoDatabases dbs;
    // The name has four bytes for a column of four characters, so it just fits when each byte
    // counts as one character.
    dbs.exec(dbs.matriz(),
             "CREATE TABLE Teste (Chave VARCHAR(10), Nome VARCHAR(4), Qtd "
             "VARCHAR(5), Sincronizacao DATETIME)");
    dbs.exec(dbs.filial(), QStringLiteral("CREATE TABLE Teste (Chave VARCHAR(10), Nome "
                                          "VARCHAR(4), Qtd %1, Sincronizacao DATETIME)")
                               .arg(branchQtd));
    // The cast keeps the bytes and changes just the storage class, which puts text into the table
    // that is not valid UTF-8: E3 would open a sequence of three bytes, but 6F cannot continue it.
    // A literal typed in the statement would arrive as UTF-8.
    dbs.exec(dbs.matriz(),
             QStringLiteral("INSERT INTO Teste VALUES ('a', CAST(x'4A6FE36F' AS TEXT), "
                            "'3', %1)")
                 .arg(QLatin1String(kStamp)));
    passes::PassContext context(dbs.session());
    const passes::TableStats stats = passes::copyTable(context, plan(false));
    QCOMPARE(stats.inEngine, inEngine);
    // hex() shows the stored bytes themselves; reading the name as a string would decode it first.
    QCOMPARE(dbs.rows(dbs.filial(), "SELECT typeof(Nome), hex(Nome) FROM Teste"),
             (QList<QVariantList>{{"text", "4A6FE36F"}}));
  }

  // A table wider than the engine lets a function take arguments goes the general way whole.
  void wideTable() {
    TwoDatabases dbs;
    QStringList columns{QStringLiteral("Chave VARCHAR(10)"),
                        QStringLiteral("Sincronizacao DATETIME")};
    QStringList names{QStringLiteral("Chave"), QStringLiteral("Sincronizacao")};
    QStringList values{QStringLiteral("'a'"), QLatin1String(kStamp)};
    // Makes 1102 columns with the key and the stamp, still under the engine's default limit of
    // 2000 for a table. A column holds its own number, so a value that landed one place off would
    // show.
    for (int i = 0; i < 1100; ++i) {
      columns.append(QStringLiteral("C%1 INTEGER").arg(i));
      names.append(QStringLiteral("C%1").arg(i));
      values.append(QString::number(i));
    }
    // Both tables have the same definition and the values suit it, which leaves the width as the
    // one reason to go the general way.
    for (auto* database : {&dbs.matriz(), &dbs.filial()})
      dbs.exec(*database, QStringLiteral("CREATE TABLE Teste (%1)").arg(columns.join(u", ")));
    dbs.exec(dbs.matriz(), QStringLiteral("INSERT INTO Teste (%1) VALUES (%2)")
                               .arg(names.join(u", "), values.join(u", ")));
    passes::PassContext context(dbs.session());
    const passes::TableStats stats = passes::copyTable(context, plan(true));
    QVERIFY(!stats.inEngine);
    QCOMPARE(stats.inserted, qint64(1));
    // The last column is the one that would be lost if the row were cut short.
    QCOMPARE(dbs.scalar(dbs.filial(), "SELECT C1099 FROM Teste").toInt(), 1099);
    QVERIFY(!headOfficeAttached(dbs));
  }

  // Into an empty table the values are judged beside the engine's copy: a row that does not go
  // in as it is, wherever it is among many, sends the whole table the general way, each row
  // once and converted as that way converts it.
  void oneRowNotAsItIsAmongMany_data() {
    // Counted from 1, like i in the statement that fills the table.
    QTest::addColumn<int>("position");
    QTest::newRow("the first row") << 1;
    QTest::newRow("a row in the middle") << 10000;
    QTest::newRow("the last row") << 20000;
  }
  void oneRowNotAsItIsAmongMany() {
    QFETCH(int, position);
    TwoDatabases dbs;
    // Qtd has no type here so that ' 7' stays text among integers. Declared INTEGER, the column
    // would turn it into 7 on the way in and nothing would be left to convert.
    dbs.exec(dbs.matriz(), "CREATE TABLE Teste (Chave VARCHAR(10), Qtd, Sincronizacao DATETIME)");
    dbs.exec(dbs.filial(),
             "CREATE TABLE Teste (Chave VARCHAR(10), Qtd INTEGER, Sincronizacao DATETIME)");
    // The chosen row gets ' 7' while the others get their own number, which goes into the branch's
    // INTEGER column unchanged.
    dbs.exec(dbs.matriz(),
             QStringLiteral("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n "
                            "WHERE i < 20000) INSERT INTO Teste SELECT 'k' || i, CASE WHEN i = "
                            "%1 THEN ' 7' ELSE i END, %2 FROM n")
                 .arg(position)
                 .arg(QLatin1String(kStamp)));
    passes::PassContext context(dbs.session());
    const passes::TableStats stats = passes::copyTable(context, plan(false));
    QVERIFY(!stats.inEngine);
    QCOMPARE(stats.inserted, qint64(20000));
    // The three counts tell the faults apart: a missing or extra row changes the first, a row
    // copied twice makes the second smaller than the first, and a text left unconverted lowers the
    // third.
    QCOMPARE(dbs.rows(dbs.filial(),
                      "SELECT COUNT(*), COUNT(DISTINCT Chave), SUM(typeof(Qtd) = "
                      "'integer') FROM Teste"),
             (QList<QVariantList>{{20000, 20000, 20000}}));
    // 7 is not the row's own number at any of the three positions, so it can come from nothing but
    // the converted text.
    QCOMPARE(dbs.scalar(dbs.filial(),
                        QStringLiteral("SELECT Qtd FROM Teste WHERE Chave = 'k%1'").arg(position))
                 .toInt(),
             7);
    QVERIFY(!headOfficeAttached(dbs));
  }

  // A stop asked for while the engine copies undoes the table; the next run copies it all.
  void stopInsideTheEngine() {
    TwoDatabases dbs;
    dbs.exec(dbs.matriz(), "CREATE TABLE Teste (Chave VARCHAR(10), Sincronizacao DATETIME)");
    dbs.exec(dbs.filial(), "CREATE TABLE Teste (Chave VARCHAR(10), Sincronizacao DATETIME)");
    dbs.exec(dbs.matriz(),
             QStringLiteral("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n "
                            "WHERE i < 1000) INSERT INTO Teste SELECT 'k' || i, %1 FROM n")
                 .arg(QLatin1String(kStamp)));
    // Half of the 1000 rows, so that the stop comes with rows already copied and rows still to
    // come.
    Stopper stopper(500);
    passes::PassContext stopped(dbs.session(), &stopper);
    QVERIFY_THROWS_EXCEPTION(db::PassCancelled, passes::copyTable(stopped, plan(true)));
    // The rows that went in before the stop must be undone with the rest, or the branch would hold
    // part of a table.
    QCOMPARE(dbs.scalar(dbs.filial(), "SELECT COUNT(*) FROM Teste").toInt(), 0);
    QVERIFY(!headOfficeAttached(dbs));

    // A new context without the observer runs on the same session and databases, so this also
    // shows that the stopped copy left the session fit for use.
    passes::PassContext again(dbs.session());
    const passes::TableStats stats = passes::copyTable(again, plan(true));
    // The stop must not push the next run onto the general way.
    QVERIFY(stats.inEngine);
    QCOMPARE(dbs.scalar(dbs.filial(), "SELECT COUNT(DISTINCT Chave) FROM Teste").toInt(), 1000);
  }

 private:
  // The vector is built on the first call and lives until the program ends, so the reference
  // copy() keeps to one of its elements stays valid.
  static const std::vector<Case>& cases() {
    // Lengths count characters, not bytes: '€€€€' takes twelve bytes and still fits VARCHAR(4).
    // For row-by-row copies, keys that are equal as numbers are enough to leave the engine, though
    // the removal goes by the exact key. Of '007', '7', ' 7' and the number 7, the last is stored
    // as '7' and replaces just the second row, so three remain. Keys such as '10', '1e3' and 'A1'
    // differ as numbers or are none, and stay inside, as do keys merely out of order.
    static const std::vector<Case> all = {
        {"values as they are go inside the engine",
         "Chave VARCHAR(10), Nome VARCHAR(5), Preco NUMERIC(15,2), Qtd INTEGER, Dia DATE, "
         "Sincronizacao DATETIME",
         "Chave VARCHAR(10), Nome VARCHAR(5), Preco NUMERIC(15,2), Qtd INTEGER, Dia DATE, "
         "Sincronizacao DATETIME",
         {"'a', 'ação', 1.5, 3, '2024-02-29'", "'b', NULL, NULL, NULL, NULL",
          "'c', '', 12, -1, '1899-12-30'"},
         true,
         "",
         true,
         {"text:'a'|text:'ação'|real:1.5|integer:3|text:'2024-02-29'",
          "text:'b'|null:NULL|null:NULL|null:NULL|null:NULL",
          "text:'c'|text:''|integer:12|integer:-1|text:'1899-12-30'"},
         ""},
        {"dates in the stored form go inside the engine",
         "Chave VARCHAR(10), Dia DATE, Quando DATETIME, Sincronizacao DATETIME",
         "Chave VARCHAR(10), Dia DATE, Quando DATETIME, Sincronizacao DATETIME",
         {"'a', '2000-02-29', '2024-12-31 23:59:59.999'"},
         false,
         "",
         true,
         {"text:'a'|text:'2000-02-29'|text:'2024-12-31 23:59:59.999'"},
         ""},
        {"a day that does not exist is refused the general way",
         "Chave VARCHAR(10), Dia DATE, Quando DATETIME, Sincronizacao DATETIME",
         "Chave VARCHAR(10), Dia DATE, Quando DATETIME, Sincronizacao DATETIME",
         {"'a', '2000-02-29', '2024-12-31 23:59:59.999'", "'b', '1900-02-29', NULL"},
         false,
         "",
         false,
         {},
         "Invalid value for field 'Dia'"},
        {"an hour that does not exist is refused the general way",
         "Chave VARCHAR(10), Dia DATE, Quando DATETIME, Sincronizacao DATETIME",
         "Chave VARCHAR(10), Dia DATE, Quando DATETIME, Sincronizacao DATETIME",
         {"'a', NULL, '2024-05-17 24:00:00.000'"},
         false,
         "",
         false,
         {},
         "Invalid value for field 'Quando'"},
        {"columns matched by name, not place or case",
         "Chave VARCHAR(10), Nome VARCHAR(5), Sincronizacao DATETIME",
         "NOME VARCHAR(5), Sincronizacao DATETIME, chave VARCHAR(10)",
         {"'a', 'x'"},
         false,
         "",
         true,
         {"text:'x'|text:'a'"},
         ""},
        {"a value to convert sends the table the general way, no row twice",
         "Chave VARCHAR(10), Nome, Sincronizacao DATETIME",
         "Chave VARCHAR(10) PRIMARY KEY, Nome VARCHAR(5), Sincronizacao DATETIME",
         {"'a', 'um'", "'b', 'dois'", "'c', 7"},
         false,
         "",
         false,
         {"text:'a'|text:'um'", "text:'b'|text:'dois'", "text:'c'|text:'7'"},
         ""},
        {"a text too long is refused naming the column",
         "Chave VARCHAR(10), Nome VARCHAR(10), Sincronizacao DATETIME",
         "Chave VARCHAR(10), Nome VARCHAR(5), Sincronizacao DATETIME",
         {"'a', 'cabe'", "'b', 'não cabe'"},
         false,
         "'z', 'antes'",
         false,
         {},
         "Invalid value for field 'Nome'"},
        {"a null into a required column is refused",
         "Chave VARCHAR(10), Nome VARCHAR(5), Sincronizacao DATETIME",
         "Chave VARCHAR(10), Nome VARCHAR(5) NOT NULL, Sincronizacao DATETIME",
         {"'a', 'x'", "'b', NULL"},
         false,
         "",
         false,
         {},
         "Field 'Nome' must have a value"},
        {"a head-office column the branch lacks is reported",
         "Chave VARCHAR(10), Extra INTEGER, Sincronizacao DATETIME",
         "Chave VARCHAR(10), Sincronizacao DATETIME",
         {"'a', 1"},
         false,
         "",
         false,
         {},
         "TTesteFilial: Field 'Extra' not found"},
        {"a required branch column the head office lacks is reported",
         "Chave VARCHAR(10), Sincronizacao DATETIME",
         "Chave VARCHAR(10), Obrigatorio INTEGER NOT NULL, Sincronizacao DATETIME",
         {"'a'"},
         false,
         "",
         false,
         {},
         "Field 'Obrigatorio' must have a value"},
        {"a branch column the head office lacks gets its default",
         "Chave VARCHAR(10), Sincronizacao DATETIME",
         "Chave VARCHAR(10), Ativo CHAR(1) NOT NULL DEFAULT 'S', Sincronizacao DATETIME",
         {"'a'"},
         false,
         "",
         true,
         {"text:'a'|text:'S'"},
         ""},
        {"a key repeated row by row keeps the later row",
         "Chave VARCHAR(10), Nome VARCHAR(5), Sincronizacao DATETIME",
         "Chave VARCHAR(10), Nome VARCHAR(5), Sincronizacao DATETIME",
         {"'a', 'velho'", "'b', 'x'", "'a', 'novo'"},
         true,
         "",
         false,
         {"text:'b'|text:'x'", "text:'a'|text:'novo'"},
         ""},
        {"a number key repeated row by row keeps the later row",
         "Chave INTEGER, Nome VARCHAR(5), Sincronizacao DATETIME",
         "Chave INTEGER, Nome VARCHAR(5), Sincronizacao DATETIME",
         {"1, 'velho'", "2, 'x'", "1, 'novo'"},
         true,
         "",
         false,
         {"integer:2|text:'x'", "integer:1|text:'novo'"},
         ""},
        {"a key repeated all at once keeps both rows",
         "Chave VARCHAR(10), Nome VARCHAR(5), Sincronizacao DATETIME",
         "Chave VARCHAR(10), Nome VARCHAR(5), Sincronizacao DATETIME",
         {"'a', 'um'", "'a', 'dois'"},
         false,
         "",
         true,
         {"text:'a'|text:'um'", "text:'a'|text:'dois'"},
         ""},
        {"the branch's old copy is replaced row by row",
         "Chave VARCHAR(10), Nome VARCHAR(5), Sincronizacao DATETIME",
         "Chave VARCHAR(10), Nome VARCHAR(5), Sincronizacao DATETIME",
         {"'a', 'novo'"},
         true,
         "'a', 'velho'",
         true,
         {"text:'a'|text:'novo'"},
         ""},
        {"names to quote go inside the engine",
         "Chave VARCHAR(10), \"Order\" INTEGER, \"Preco Venda\" NUMERIC(15,2), "
         "Sincronizacao DATETIME",
         "Chave VARCHAR(10), \"Order\" INTEGER, \"Preco Venda\" NUMERIC(15,2), "
         "Sincronizacao DATETIME",
         {"'a', 1, 2.5"},
         true,
         "",
         true,
         {"text:'a'|integer:1|real:2.5"},
         ""},
        {"names to quote go the general way",
         "Chave VARCHAR(10), \"Order\" VARCHAR(5), \"Preco Venda\" NUMERIC(15,2), "
         "Sincronizacao DATETIME",
         "Chave VARCHAR(10), \"Order\" INTEGER, \"Preco Venda\" NUMERIC(15,2), "
         "Sincronizacao DATETIME",
         {"'a', '7', 2.5"},
         true,
         "",
         false,
         {"text:'a'|integer:7|real:2.5"},
         ""},
        {"a column with no declared type takes values as they are",
         "Chave VARCHAR(10), Nome, Sincronizacao DATETIME",
         "Chave VARCHAR(10), Nome, Sincronizacao DATETIME",
         {"'a', 'um'", "'b', 7", "'c', 2.5"},
         false,
         "",
         true,
         {"text:'a'|text:'um'", "text:'b'|integer:7", "text:'c'|real:2.5"},
         ""},
        {"a column with no declared type takes values as they are the general way",
         "Chave VARCHAR(10), Nome, Qtd VARCHAR(5), Sincronizacao DATETIME",
         "Chave VARCHAR(10), Nome, Qtd INTEGER, Sincronizacao DATETIME",
         {"'a', 'um', '3'", "'b', 7, '4'"},
         false,
         "",
         false,
         {"text:'a'|text:'um'|integer:3", "text:'b'|integer:7|integer:4"},
         ""},
        {"a real into a text column is the shortest text that reads back",
         "Chave VARCHAR(10), Valor REAL, Sincronizacao DATETIME",
         "Chave VARCHAR(10), Valor VARCHAR(30), Sincronizacao DATETIME",
         {"'a', 0.1", "'b', 2.675", "'c', 3.0", "'d', 1e20", "'e', 0.1 + 0.2", "'f', 1e-5"},
         false,
         "",
         false,
         {"text:'a'|text:'0.1'", "text:'b'|text:'2.675'", "text:'c'|text:'3.0'",
          "text:'d'|text:'1.0e+20'", "text:'e'|text:'0.30000000000000004'",
          "text:'f'|text:'1.0e-05'"},
         ""},
        {"texts of as many characters as the column holds go inside the engine",
         "Chave VARCHAR(10), Nome VARCHAR(10), Sigla CHAR(2), Sincronizacao DATETIME",
         "Chave VARCHAR(10), Nome VARCHAR(4), Sigla CHAR(2), Sincronizacao DATETIME",
         {"'a', 'ação', 'çã'", "'b', 'abcd', 'ab'", "'c', '€€€€', '€'"},
         false,
         "",
         true,
         {"text:'a'|text:'ação'|text:'çã'", "text:'b'|text:'abcd'|text:'ab'",
          "text:'c'|text:'€€€€'|text:'€'"},
         ""},
        {"older bytes one past the column's length are refused",
         "Chave VARCHAR(10), Nome VARCHAR(10), Sincronizacao DATETIME",
         "Chave VARCHAR(10), Nome VARCHAR(4), Sincronizacao DATETIME",
         {"'a', CAST(x'4A6FE36F' AS TEXT)", "'b', CAST(x'4A6FE36F73' AS TEXT)"},
         false,
         "",
         false,
         {},
         "Invalid value for field 'Nome'"},
        {"numbers within a NUMERIC column's magnitude go inside the engine",
         "Chave VARCHAR(10), Valor NUMERIC(15,2), Inteiro NUMERIC(15,2), Sincronizacao DATETIME",
         "Chave VARCHAR(10), Valor NUMERIC(3,1), Inteiro NUMERIC(3,1), Sincronizacao DATETIME",
         {"'a', 99.9, 99", "'b', -99.9, -99"},
         false,
         "",
         true,
         {"text:'a'|real:99.9|integer:99", "text:'b'|real:-99.9|integer:-99"},
         ""},
        {"a number past a NUMERIC column's magnitude is refused",
         "Chave VARCHAR(10), Valor NUMERIC(15,2), Sincronizacao DATETIME",
         "Chave VARCHAR(10), Valor NUMERIC(3,1), Sincronizacao DATETIME",
         {"'a', 99.9", "'b', 100"},
         false,
         "",
         false,
         {},
         "Invalid value for field 'Valor'"},
        {"a boolean column's number goes the general way",
         "Chave VARCHAR(10), Ativo BOOLEAN, Sincronizacao DATETIME",
         "Chave VARCHAR(10), Ativo INTEGER, Sincronizacao DATETIME",
         {"'a', 1", "'b', 0"},
         false,
         "",
         false,
         {"text:'a'|integer:1", "text:'b'|integer:0"},
         ""},
        {"keys equal as numbers row by row go the general way, removed by the exact key",
         "Chave VARCHAR(10), Nome VARCHAR(5), Sincronizacao DATETIME",
         "Chave VARCHAR(10), Nome VARCHAR(5), Sincronizacao DATETIME",
         {"'007', 'a'", "'7', 'b'", "' 7', 'c'", "7, 'd'"},
         true,
         "",
         false,
         {"text:'007'|text:'a'", "text:' 7'|text:'c'", "text:'7'|text:'d'"},
         ""},
        {"a digit key and the same number with a blank row by row go the general way",
         "Chave VARCHAR(10), Nome VARCHAR(5), Sincronizacao DATETIME",
         "Chave VARCHAR(10), Nome VARCHAR(5), Sincronizacao DATETIME",
         {"' 7', 'a'", "'007', 'b'"},
         true,
         "",
         false,
         {"text:' 7'|text:'a'", "text:'007'|text:'b'"},
         ""},
        {"an integer key and the same number as text row by row go the general way",
         "Chave, Nome VARCHAR(5), Sincronizacao DATETIME",
         "Chave, Nome VARCHAR(5), Sincronizacao DATETIME",
         {"7, 'a'", "'7.0', 'b'"},
         true,
         "",
         false,
         {"integer:7|text:'a'", "text:'7.0'|text:'b'"},
         ""},
        {"keys out of order row by row, none repeated, go inside the engine",
         "Chave VARCHAR(10), Nome VARCHAR(5), Sincronizacao DATETIME",
         "Chave VARCHAR(10), Nome VARCHAR(5), Sincronizacao DATETIME",
         {"'3', 'a'", "'1', 'b'", "'2', 'c'", "'x', 'd'", "'4', 'e'"},
         true,
         "",
         true,
         {"text:'3'|text:'a'", "text:'1'|text:'b'", "text:'2'|text:'c'", "text:'x'|text:'d'",
          "text:'4'|text:'e'"},
         ""},
        {"a key repeating one of an increasing run row by row goes the general way",
         "Chave VARCHAR(10), Nome VARCHAR(5), Sincronizacao DATETIME",
         "Chave VARCHAR(10), Nome VARCHAR(5), Sincronizacao DATETIME",
         {"'1', 'a'", "'2', 'b'", "'x', 'c'", "'01', 'd'"},
         true,
         "",
         false,
         {"text:'1'|text:'a'", "text:'2'|text:'b'", "text:'x'|text:'c'", "text:'01'|text:'d'"},
         ""},
        {"digit keys that differ as numbers row by row go inside the engine",
         "Chave VARCHAR(20), Nome VARCHAR(5), Sincronizacao DATETIME",
         "Chave VARCHAR(20), Nome VARCHAR(5), Sincronizacao DATETIME",
         {"'000000000000001', 'a'", "'10', 'b'", "'1234567890123456', 'c'", "'1e3', 'd'",
          "'A1', 'e'", "NULL, 'f'"},
         true,
         "",
         true,
         {"text:'000000000000001'|text:'a'", "text:'10'|text:'b'",
          "text:'1234567890123456'|text:'c'", "text:'1e3'|text:'d'", "text:'A1'|text:'e'",
          "null:NULL|text:'f'"},
         ""},
        {"a blob goes the general way",
         "Chave VARCHAR(10), Dados BLOB, Sincronizacao DATETIME",
         "Chave VARCHAR(10), Dados BLOB, Sincronizacao DATETIME",
         {"'a', x'00FF41'"},
         false,
         "",
         false,
         {"text:'a'|blob:X'00FF41'"},
         ""},
    };
    // A new entry needs a name of its own to be told apart in the test's output, and its values in
    // the order of the fields of Case.
    return all;
  }
};

// Runs under a QCoreApplication, so the test needs no display.
QTEST_GUILESS_MAIN(TestCopyInEngine)
#include "tst_copy_in_engine.moc"
