// Values copied through every pair of engines, both ways, and compared exactly; values the branch
// cannot hold as they are must stop the copy with an error naming the table and the column.
#include "TwoDatabases.h"

#include "comparison/Comparison.h"
#include "db/DbError.h"
#include "db/Query.h"
#include "db/Table.h"
#include "db/Values.h"
#include "db/odbc/OdbcDialect.h"
#include "passes/masterdata/CopyPass.h"
#include "passes/presales/PreSalesTransfer.h"

#include <QProcess>
#include <QtTest>

#include <functional>

using testing::Engine;
using testing::TwoDatabases;

// QFETCH and QTest::addColumn carry table cells by their meta type, so the engine enumeration must
// be declared here, ahead of the first test that has an Engine column; without it those templates
// do not compile.
Q_DECLARE_METATYPE(Engine)

namespace {

// The shared table. Several statements below spell Fidelidade out inside their SQL instead of
// using this constant, so a new name has to be changed in those strings as well.
const QString kTable = QStringLiteral("Fidelidade");

// One table with every kind of column the passes meet, in each engine's own types.
void createFidelityTable(TwoDatabases& pair) {
  // The three column lists are for the embedded kind, Firebird and ODBC, in that order. Rows are
  // filled and read back by column name, so a column added to one list must be added to the other
  // two under the same name, even where its type differs.
  pair.createOnBoth(
      kTable,
      QStringLiteral("Chave VARCHAR(20) NOT NULL PRIMARY KEY, Sincronizacao DATETIME, "
                     "Momento DATETIME, Dia DATE, Valor NUMERIC(15,4), Inteiro INTEGER, "
                     "Grande BIGINT, Texto VARCHAR(60), Sigla CHAR(3), Memo TEXT, Dados BLOB, "
                     "Hora TIME, Ativo BOOLEAN, Livre NUMERIC, Longo VARCHAR(10000)"),
      // Firebird has no NUMERIC without a precision: a double takes any number there too.
      QStringLiteral("Chave VARCHAR(20) NOT NULL PRIMARY KEY, Sincronizacao TIMESTAMP, "
                     "Momento TIMESTAMP, Dia DATE, Valor NUMERIC(15,4), Inteiro INTEGER, "
                     "Grande BIGINT, Texto VARCHAR(60), Sigla CHAR(3), "
                     "Memo BLOB SUB_TYPE TEXT, Dados BLOB SUB_TYPE BINARY, "
                     "Hora TIME, Ativo BOOLEAN, Livre DOUBLE PRECISION, Longo VARCHAR(10000)"),
      QStringLiteral("Chave VARCHAR(20) NOT NULL PRIMARY KEY, Sincronizacao TIMESTAMP(3), "
                     "Momento TIMESTAMP(3), Dia DATE, Valor NUMERIC(15,4), Inteiro INTEGER, "
                     "Grande BIGINT, Texto VARCHAR(60), Sigla CHAR(3), Memo TEXT, Dados BYTEA, "
                     "Hora TIME(3), Ativo BOOLEAN, Livre NUMERIC, Longo VARCHAR(10000)"));
}

// Gives 73 letters: the 64 code points from C0 to FF without the multiplication and division signs
// make 62, and 11 more follow that sit elsewhere in Unicode. The count matters to fidelityRows,
// which cuts this string at 60 to fit Texto and repeats it to fill Longo.
QString windows1252Letters() {
  QString letters;
  for (char16_t c = 0xC0; c <= 0xFF; ++c)
    if (c != 0xD7 && c != 0xF7) letters += QChar(c);
  letters += QStringLiteral("ŠšŽžŒœŸƒªºµ");
  return letters;
}

// The bytes run from 0 to 255 in order, so a path that stops at a zero byte, or takes the data for
// text and converts it, changes the result.
QByteArray everyByte() {
  QByteArray bytes;
  // The counter is an int because an 8-bit one could never reach 256 and the loop would not end.
  for (int i = 0; i < 256; ++i) bytes.append(static_cast<char>(i));
  return bytes;
}

// One row to be written and later checked. Only the columns named in values are set by
// fillHeadOffice and compared one by one afterwards; the key goes into Chave separately.
struct Row {
  QString key;
  std::vector<std::pair<QString, QVariant>> values;
};

// Builds the rows that must survive a copy, most of them at an edge of their column. Keys must
// differ, Chave being the primary key, and stay within its 20 characters: "numero livre grande"
// already takes 19. A row added here is picked up by valuesArriveExactly with no other change.
std::vector<Row> fidelityRows() {
  const QString letters = windows1252Letters();
  auto dt = [](int y, int m, int d, int h, int mi, int s, int ms) {
    return db::makeDateTime(QDate(y, m, d), QTime(h, mi, s, ms));
  };
  QString memo;
  // Each round adds the 73 letters and a numbered line with both kinds of quotes and a CR LF,
  // which comes to about 17,900 characters after 200 rounds. The number in each line shows where a
  // text was cut or a piece was lost.
  for (int i = 0; i < 200; ++i) memo += letters + QStringLiteral("; 'linha' \"%1\"\r\n").arg(i);
  // The numbers sit on the limits: 12345678901.2345 uses all 11 digits before the point and 4
  // after it that NUMERIC(15,4) has, and -2147483647 - 1 is written so because 2147483648 does not
  // fit an int literal. The letters are split 60 and 13 to fit Texto. For Longo, 10000 / 73 gives
  // 136 repeats, so 9928 characters, within the declared 10000.
  return {
      {QStringLiteral("datas"),
       {{QStringLiteral("Momento"), dt(2024, 2, 29, 23, 59, 59, 999)},
        {QStringLiteral("Dia"), QDate(2024, 2, 29)}}},
      {QStringLiteral("dia zero"),
       {{QStringLiteral("Momento"), dt(1899, 12, 30, 0, 0, 0, 0)},
        {QStringLiteral("Dia"), QDate(1899, 12, 30)}}},
      {QStringLiteral("hora zero"), {{QStringLiteral("Momento"), dt(1899, 12, 30, 13, 14, 15, 1)}}},
      {QStringLiteral("15 digitos"),
       {{QStringLiteral("Valor"), 12345678901.2345},
        {QStringLiteral("Inteiro"), 2147483647},
        {QStringLiteral("Grande"), std::numeric_limits<qlonglong>::max()}}},
      {QStringLiteral("negativos"),
       {{QStringLiteral("Valor"), -98765432109.8765},
        {QStringLiteral("Inteiro"), -2147483647 - 1},
        {QStringLiteral("Grande"), std::numeric_limits<qlonglong>::min()}}},
      {QStringLiteral("um decimo"),
       {{QStringLiteral("Valor"), 0.1},
        {QStringLiteral("Inteiro"), 0},
        {QStringLiteral("Grande"), 0}}},
      {QStringLiteral("decimos mil"), {{QStringLiteral("Valor"), -0.0001}}},
      {QStringLiteral("letras 1"), {{QStringLiteral("Texto"), letters.left(60)}}},
      {QStringLiteral("letras 2"), {{QStringLiteral("Texto"), letters.mid(60)}}},
      {QStringLiteral("aspas"),
       {{QStringLiteral("Texto"), QStringLiteral("D'Ávila; \"aspas\"; '' ; --")},
        {QStringLiteral("Sigla"), QStringLiteral("';\"")}}},
      {QStringLiteral("vazio"),
       {{QStringLiteral("Texto"), QString(QLatin1String(""))},
        {QStringLiteral("Sigla"), QString(QLatin1String(""))},
        {QStringLiteral("Memo"), QString(QLatin1String(""))}}},
      {QStringLiteral("nulos"), {}},
      {QStringLiteral("cheio"),
       {{QStringLiteral("Texto"), QString(60, QChar(0x00C7))},
        {QStringLiteral("Sigla"), QStringLiteral("ÇÃO")}}},
      {QStringLiteral("sigla"), {{QStringLiteral("Sigla"), QStringLiteral("UN")}}},
      {QStringLiteral("memo"),
       {{QStringLiteral("Memo"), memo}, {QStringLiteral("Dados"), everyByte()}}},
      // Empty bytes are not NULL.
      {QStringLiteral("bytes vazios"), {{QStringLiteral("Dados"), QByteArray("", 0)}}},
      {QStringLiteral("hora"), {{QStringLiteral("Hora"), QTime(23, 59, 59, 999)}}},
      {QStringLiteral("hora inteira"), {{QStringLiteral("Hora"), QTime(8, 0)}}},
      {QStringLiteral("verdadeiro"), {{QStringLiteral("Ativo"), true}}},
      {QStringLiteral("falso"), {{QStringLiteral("Ativo"), false}}},
      // A column without a precision takes any number.
      {QStringLiteral("numero livre"),
       {{QStringLiteral("Livre"), 1234.56789}, {QStringLiteral("Valor"), 1.5}}},
      {QStringLiteral("numero livre grande"), {{QStringLiteral("Livre"), -98765432.123456}}},
      // Longer than a Firebird row carries on a UTF-8 connection.
      {QStringLiteral("texto longo"),
       {{QStringLiteral("Longo"), letters.repeated(10000 / letters.size()).left(9990)}}},
  };
}

// Writes the rows through db::Table, the layer's own way of writing, and not through SQL text, so
// each value goes through the head office's conversion too. A DbError is left to the caller.
void fillHeadOffice(TwoDatabases& pair, const std::vector<Row>& rows) {
  for (const Row& row : rows) {
    db::Table table(pair.matriz(), kTable, kTable);
    table.insert();
    table.setValue(table.fieldByName(QStringLiteral("Chave")), row.key);
    // Every row gets the same fixed moment, so a run does not depend on the clock.
    table.setValue(table.fieldByName(QStringLiteral("Sincronizacao")),
                   db::makeDateTime(QDate(2024, 5, 1), QTime(8, 0)));
    // Columns the row does not name are left alone; the row "nulos" therefore sends only its key
    // and Sincronizacao.
    for (const auto& [name, value] : row.values) table.setValue(table.fieldByName(name), value);
    table.post();
  }
}

// Runs the master-data pass on the shared table, from the head office to the branch. It catches
// nothing: refusedValues depends on the DbError coming out of here, and the other tests turn it
// into a failure with its text.
void copy(TwoDatabases& pair) {
  passes::PassContext context(pair.session());
  passes::copyTable(context, {.table = kTable,
                              .key = QStringLiteral("Chave"),
                              .tableObject = QStringLiteral("TFidelidadeFilial")});
}

// What the comparison of the two sides says right after the copy: nothing, when every value is
// compared as the copy stored it.
QString differencesAfterCopy(TwoDatabases& pair) {
  const comparison::TableComparison compared = comparison::compareTable(
      pair.session(), {.table = kTable, .key = {QStringLiteral("Chave")}, .tableObject = kTable},
      -1);
  // The two conditions are both needed for "no difference" here: a row found only at the branch is
  // reported even when the comparison calls the table in step. The empty string returned is what
  // callers compare with QString(), so on a failure the differences themselves appear in the test
  // output.
  if (compared.inStep() && compared.count(comparison::DifferenceKind::OnlyAtBranch) == 0) return {};
  return testing::shownOf(compared);
}

}  // namespace

// Qt Test runs each private slot once for every row of the _data slot with the same name, so the
// column names given there must match those in QFETCH. Tests that need databases open their own
// pair, fill the head office, run a pass and then read the branch; the last few call the ODBC
// dialect directly and need no server.
class ValueFidelity : public QObject {
  Q_OBJECT

 private:
  // Reads the engines from the current data row, so it can be called only by a test whose _data
  // slot has columns "matriz" and "filial" of type Engine. It can return null, and callers must
  // leave at once when it does.
  std::unique_ptr<TwoDatabases> open() {
    QFETCH(Engine, matriz);
    QFETCH(Engine, filial);
    return testing::openPairForTest(matriz, filial, createFidelityTable);
  }

  // Every pair of the given engines, each way.
  static void pairs(std::initializer_list<Engine> engines = {Engine::Embedded, Engine::Firebird,
                                                             Engine::Odbc}) {
    QTest::addColumn<Engine>("matriz");
    QTest::addColumn<Engine>("filial");
    // The two loops also pair an engine with itself: three engines give nine rows and two give
    // four. The row name shows the direction, head office first.
    for (Engine m : engines)
      for (Engine f : engines)
        QTest::newRow(
            qPrintable(testing::engineName(m) + QStringLiteral(" -> ") + testing::engineName(f)))
            << m << f;
  }

 private slots:
  // Every value arrives as it left, on every pair each way.
  void valuesArriveExactly_data() { pairs(); }
  // Checks twice: first branch against head office, through the comparison and through snapshots,
  // then branch against the values in fidelityRows. The second check catches a value that was
  // already changed on its way into the head office, where both sides would agree on the wrong
  // one.
  void valuesArriveExactly() {
    auto pair = open();
    if (!pair) return;
    try {
      const auto rows = fidelityRows();
      fillHeadOffice(*pair, rows);
      copy(*pair);
      QCOMPARE(differencesAfterCopy(*pair), QString());
      const QStringList branch = pair->snapshot(pair->filial(), kTable);
      const QStringList headOffice = pair->snapshot(pair->matriz(), kTable);
      // Must come before the loop. QCOMPARE leaves the test on failure, so the loop is not run
      // over a branch that lacks rows, which could otherwise pass with nothing compared.
      QCOMPARE(branch.size(), qsizetype(rows.size()));
      for (qsizetype i = 0; i < branch.size(); ++i) QCOMPARE(branch[i], headOffice[i]);
      // What was written is what the test meant, not only what the head office kept.
      for (const Row& row : rows) {
        // The key is looked up by itself first, so a lost row or a changed key fails here and is
        // not mistaken for a wrong value.
        const auto got = pair->rows(pair->filial(),
                                    QStringLiteral("SELECT Chave FROM Fidelidade WHERE Chave = :k"),
                                    {{QStringLiteral(":k"), row.key}});
        QCOMPARE(got.size(), 1);
        // Opened only for its column descriptions: asHeld needs the declared column along with the
        // raw value to bring it to the form in which it can be compared.
        db::Table columns(pair->filial(), kTable, kTable);
        columns.open();
        // The dialect supplies the select list, so the columns are read in the way the layer
        // itself reads this table and not as a bare SELECT * would give them.
        db::Query names(pair->filial(), QStringLiteral("SELECT %1 FROM Fidelidade WHERE Chave = :k")
                                            .arg(pair->filial().dialect().selectAll(
                                                pair->filial().connection(), kTable)));
        names.bind(QStringLiteral(":k"), row.key);
        names.exec();
        QVERIFY(names.next());
        for (const auto& [name, value] : row.values) {
          const QVariant held = testing::asHeld(
              pair->filial(), columns.columns()[columns.fieldByName(name)], names.value(name));
          QCOMPARE(testing::canonical(held), testing::canonical(value));
        }
      }
    } catch (const db::DbError& error) {
      QFAIL(qPrintable(error.text()));
    }
  }

  // A head-office value the branch column cannot hold stops the copy and names the column.
  void refusedValues_data() {
    // The head office is embedded in each row, since the value must first get past it. The result
    // is 13 rows: two text lengths for three branches, three numbers for two branches, and one
    // letter for Firebird.
    QTest::addColumn<Engine>("matriz");
    QTest::addColumn<Engine>("filial");
    QTest::addColumn<QString>("column");
    QTest::addColumn<QVariant>("value");
    const Engine branches[] = {Engine::Embedded, Engine::Firebird, Engine::Odbc};
    for (Engine f : branches) {
      const QString to = QStringLiteral("embedded -> ") + testing::engineName(f) + u' ';
      QTest::newRow(qPrintable(to + "text too long"))
          << Engine::Embedded << f << QStringLiteral("Texto") << QVariant(QString(61, u'a'));
      QTest::newRow(qPrintable(to + "CHAR too long"))
          << Engine::Embedded << f << QStringLiteral("Sigla") << QVariant(QStringLiteral("ABCD"));
      // Against an embedded branch only the two length cases run, because that kind does not
      // enforce the range or the decimals of a declared number.
      if (f == Engine::Embedded) continue;
      // 1 << 31 is 2147483648, one more than a 32-bit integer holds. The shift is done in
      // qlonglong, as in an int it would not give that value.
      QTest::newRow(qPrintable(to + "integer beyond 32 bits"))
          << Engine::Embedded << f << QStringLiteral("Inteiro") << QVariant(qlonglong(1) << 31);
      QTest::newRow(qPrintable(to + "five decimals"))
          << Engine::Embedded << f << QStringLiteral("Valor") << QVariant(0.12345);
      // NUMERIC(15,4) leaves 15 - 4 = 11 digits before the point, so twelve are one too many
      // although the number has no decimals at all.
      QTest::newRow(qPrintable(to + "twelve digits before the point"))
          << Engine::Embedded << f << QStringLiteral("Valor") << QVariant(123456789012.0);
    }
    QTest::newRow("embedded -> Firebird letter outside Windows-1252")
        << Engine::Embedded << Engine::Firebird << QStringLiteral("Texto")
        << QVariant(QStringLiteral("Ωmega"));
  }
  void refusedValues() {
    QFETCH(QString, column);
    QFETCH(QVariant, value);
    auto pair = open();
    if (!pair) return;
    // Filling has a try block of its own, so an error while preparing the head office is a plain
    // failure and cannot pass for the refusal expected from the copy.
    try {
      // The embedded kind keeps whatever it is given, as an older head office may have.
      pair->exec(pair->matriz(),
                 QStringLiteral("INSERT INTO Fidelidade (Chave, Sincronizacao, %1) VALUES "
                                "('x', :s, :v)")
                     .arg(column),
                 {{QStringLiteral(":s"), db::makeDateTime(QDate(2024, 5, 1))},
                  {QStringLiteral(":v"), value}});
    } catch (const db::DbError& error) {
      QFAIL(qPrintable(error.text()));
    }
    try {
      copy(*pair);
      // QFAIL returns from the test, so a copy that wrongly succeeds ends here and does not go on
      // to the count below.
      QFAIL("the copy went through");
    } catch (const db::DbError& error) {
      // Case is ignored because engines fold unquoted names: Firebird knows the column Texto as
      // TEXTO.
      QVERIFY2(error.text().contains(QStringLiteral("Fidelidade.") + column, Qt::CaseInsensitive),
               qPrintable(error.text()));
    }
    // The refused row must leave nothing behind, neither a shortened value nor a row with the
    // column left out.
    QCOMPARE(
        pair->scalar(pair->filial(), QStringLiteral("SELECT COUNT(*) FROM Fidelidade")).toInt(), 0);
  }

  // A Firebird column in CHARACTER SET OCTETS holds bytes: they arrive exactly where the branch
  // column holds bytes and are refused where it holds text. A text memo in CHARACTER SET NONE
  // (the default of databases made without one) is text.
  void firebirdBytesAndMemos_data() {
    QTest::addColumn<Engine>("filial");
    QTest::addColumn<QString>("headOfficeType");
    QTest::addColumn<QString>("branchType");  // for a branch other than Firebird
    QTest::addColumn<QString>("literal");
    QTest::addColumn<QString>("expected");  // canonical value, or "!" when refused
    const QString octets = QStringLiteral("VARCHAR(8) CHARACTER SET OCTETS");
    // The value starts with a zero byte and goes on with FF, which never occurs in UTF-8, so
    // treating it as text on the way would show.
    const QString bytes = QStringLiteral("X'00FF80C32041'");
    const QString memo = QStringLiteral("BLOB SUB_TYPE TEXT CHARACTER SET NONE");
    const QString text = QStringLiteral("'entregar pela manha'");
    // With a Firebird branch both sides are made from the head-office type, so the branch type
    // stays empty and is not used.
    QTest::newRow("OCTETS -> Firebird OCTETS")
        << Engine::Firebird << octets << QString() << bytes << QStringLiteral("0x00ff80c32041");
    QTest::newRow("OCTETS -> embedded BLOB") << Engine::Embedded << octets << QStringLiteral("BLOB")
                                             << bytes << QStringLiteral("0x00ff80c32041");
    QTest::newRow("OCTETS -> ODBC bytea") << Engine::Odbc << octets << QStringLiteral("BYTEA")
                                          << bytes << QStringLiteral("0x00ff80c32041");
    QTest::newRow("OCTETS -> embedded text refused")
        << Engine::Embedded << octets << QStringLiteral("VARCHAR(8)") << bytes
        << QStringLiteral("!");
    QTest::newRow("OCTETS -> ODBC text refused")
        << Engine::Odbc << octets << QStringLiteral("VARCHAR(8)") << bytes << QStringLiteral("!");
    QTest::newRow("NONE memo -> Firebird NONE memo")
        << Engine::Firebird << memo << QString() << text << QStringLiteral("'entregar pela manha'");
    QTest::newRow("NONE memo -> embedded TEXT")
        << Engine::Embedded << memo << QStringLiteral("TEXT") << text
        << QStringLiteral("'entregar pela manha'");
    QTest::newRow("NONE memo -> ODBC TEXT") << Engine::Odbc << memo << QStringLiteral("TEXT")
                                            << text << QStringLiteral("'entregar pela manha'");
  }
  void firebirdBytesAndMemos() {
    QFETCH(Engine, filial);
    QFETCH(QString, headOfficeType);
    QFETCH(QString, branchType);
    QFETCH(QString, literal);
    QFETCH(QString, expected);
    const QString table = QStringLiteral("Octetos");
    // The first placeholder takes each engine's date-time type and the second the type under test.
    // Only the Firebird list gets headOfficeType, because the head office is Firebird in every
    // row.
    const QString columns = QStringLiteral("Chave VARCHAR(10), Sincronizacao %1, Dados %2");
    auto pair = testing::openPairForTest(Engine::Firebird, filial, [&](TwoDatabases& p) {
      p.createOnBoth(table, columns.arg(QStringLiteral("DATETIME"), branchType),
                     columns.arg(QStringLiteral("TIMESTAMP"), headOfficeType),
                     columns.arg(QStringLiteral("TIMESTAMP(3)"), branchType));
      // The literal is put into the statement as SQL text, since X'...' is syntax and would arrive
      // as ordinary characters if it were bound. Only the date is bound.
      p.exec(
          p.matriz(),
          QStringLiteral("INSERT INTO Octetos (Chave, Sincronizacao, Dados) VALUES ('a', :s, %1)")
              .arg(literal),
          {{QStringLiteral(":s"), db::makeDateTime(QDate(2024, 5, 1))}});
    });
    if (!pair) return;
    QString outcome;
    try {
      passes::PassContext context(pair->session());
      passes::copyTable(context, {.table = table,
                                  .key = QStringLiteral("Chave"),
                                  .tableObject = QStringLiteral("TOctetosFilial")});
      // Read as the layer reads any table, so that bytes come back as bytes.
      db::Query got(pair->filial(), QStringLiteral("SELECT %1 FROM Octetos")
                                        .arg(pair->filial().dialect().selectAll(
                                            pair->filial().connection(), table)));
      got.exec();
      QVERIFY(got.next());
      outcome = testing::canonical(got.value(QStringLiteral("Dados")));
    } catch (const db::DbError& error) {
      // An error is accepted only where "!" is expected; anywhere else its text becomes the
      // failure message. The opposite case is caught at the end: a copy that should be refused but
      // goes through leaves a canonical value, which does not equal "!".
      QVERIFY2(expected == u"!", qPrintable(error.text()));
      QVERIFY2(error.text().contains(QStringLiteral("Octetos.Dados"), Qt::CaseInsensitive),
               qPrintable(error.text()));
      outcome = QStringLiteral("!");
    }
    QCOMPARE(outcome, expected);
  }

  // Order lines come from the head office through the same column list as any table, so a
  // Firebird OCTETS column arrives as its bytes.
  void firebirdBytesInOrderLines() {
    // No set-up function is passed, as the test works on the standard order tables and alters them
    // itself.
    auto pair = testing::openPairForTest(Engine::Firebird, Engine::Firebird);
    if (!pair) return;
    const QString add =
        QStringLiteral("ALTER TABLE MovimentoPedidos ADD Codigo VARCHAR(8) CHARACTER SET OCTETS");
    const QString drop = QStringLiteral("ALTER TABLE MovimentoPedidos DROP Codigo");
    // The standard table serves the other tests too: the column goes whatever way this one ends.
    struct Mend {
      // Stays empty until a column has been added, so a test that fails earlier drops nothing.
      std::function<void()> undo;
      // Runs on every way out, including the returns hidden in QVERIFY and QFAIL. The guard is
      // declared after the pair and is therefore destroyed before it, while both connections are
      // still open; the query and the pass context live inside the try block and are gone by then.
      ~Mend() {
        if (undo) undo();
      }
    } mended;
    QString outcome;
    try {
      for (db::NamedDatabase* side : {&pair->matriz(), &pair->filial()}) {
        pair->exec(*side, add);
        // Set inside the loop, right after each ALTER: if the second one fails, the column already
        // added on the first side is still dropped. Dropping it where it was never added only
        // raises an error that is ignored.
        mended.undo = [&] {
          for (db::NamedDatabase* each : {&pair->matriz(), &pair->filial()}) {
            // Each side has its own try, so a failure on one does not keep the other from being
            // mended, and no DbError leaves the destructor, which would end the program.
            try {
              pair->exec(*each, drop);
            } catch (const db::DbError&) {
            }
          }
        };
      }
      pair->insert(pair->filial(), QStringLiteral("Numeracao"),
                   {{QStringLiteral("Chave"), QStringLiteral("1")},
                    {QStringLiteral("Vendas"), QStringLiteral("00000")}});
      pair->insert(pair->matriz(), QStringLiteral("Pedidos"),
                   {{QStringLiteral("Chave"), QStringLiteral("M1")},
                    {QStringLiteral("Cliente"), QStringLiteral("C1")},
                    {QStringLiteral("Sincronizacao"), db::makeDateTime(QDate(2024, 5, 1))}});
      // Chave1 holds M1, the key of the order inserted above, which ties the line to it. Tipo is
      // bound because it has an accented letter, while the bytes stay a literal.
      pair->exec(pair->matriz(),
                 QStringLiteral("INSERT INTO MovimentoPedidos (Chave1, Tipo, Produto, Codigo) "
                                "VALUES ('M1', :t, 'P', X'00FF80C32041')"),
                 {{QStringLiteral(":t"), QStringLiteral("Saída2")}});
      passes::PassContext context(pair->session());
      passes::preSalesTransfer(context);
      db::Query got(pair->filial(),
                    QStringLiteral("SELECT %1 FROM MovimentoPedidos")
                        .arg(pair->filial().dialect().selectAll(
                            pair->filial().connection(), QStringLiteral("MovimentoPedidos"))));
      got.exec();
      QVERIFY(got.next());
      outcome = testing::canonical(got.value(QStringLiteral("Codigo")));
    } catch (const db::DbError& error) {
      QFAIL(qPrintable(error.text()));
    }
    QCOMPARE(outcome, QStringLiteral("0x00ff80c32041"));
  }

  // An older (dialect 1) Firebird branch keeps NUMERIC(15,2) as a double with a scale: it is
  // given no more decimals than declared, as a dialect-3 branch.
  void dialectOneNumeric_data() {
    QTest::addColumn<double>("value");
    QTest::addColumn<bool>("refused");
    // The column has two decimals: 1.25 fits as it is, 1.23456 does not. A double could hold both,
    // so the refusal has to come from the declared scale and not from the storage.
    QTest::newRow("two decimals") << 1.25 << false;
    QTest::newRow("five decimals") << 1.23456 << true;
  }
  void dialectOneNumeric() {
    QFETCH(double, value);
    QFETCH(bool, refused);
    const QString table = QStringLiteral("Valores");
    // The pair supplies the embedded head office and the settings. Its own Firebird branch does
    // not receive the copy, which goes to a dialect 1 database made below.
    auto pair = testing::openPairForTest(Engine::Embedded, Engine::Firebird, [&](TwoDatabases& p) {
      p.exec(p.matriz(), QStringLiteral("DROP TABLE IF EXISTS Valores"));
      p.exec(p.matriz(), QStringLiteral("CREATE TABLE Valores (Chave VARCHAR(10), "
                                        "Sincronizacao DATETIME, Valor NUMERIC(15,2))"));
      p.exec(p.matriz(),
             QStringLiteral("INSERT INTO Valores VALUES ('a', '2024-05-01 00:00:00.000', :v)"),
             {{QStringLiteral(":v"), value}});
    });
    if (!pair) return;
    // Kept between data rows so that each gets a new file; the process id keeps simultaneous runs
    // apart. The rows of one run end in -1.fdb and -2.fdb.
    static int made = 0;
    const QString location =
        QStringLiteral("%1:%2/dialeto1-%3-%4.fdb")
            .arg(qEnvironmentVariable("VEREVEDA_FB_HOST"), qEnvironmentVariable("VEREVEDA_FB_DIR"))
            .arg(QCoreApplication::applicationPid())
            .arg(++made);
    QProcess isql;
    isql.start(QStringLiteral("isql-fb"), {QStringLiteral("-q")});
    QVERIFY(isql.waitForStarted());
    // The dialect has to be set before CREATE DATABASE, since a database takes it on when it is
    // made. Sincronizacao is a DATE here because in dialect 1 that type holds the time of day too.
    isql.write(
        QStringLiteral("SET SQL DIALECT 1;\nCREATE DATABASE '%1' USER 'SYSDBA' PASSWORD '%2';\n"
                       "CREATE TABLE Valores (Chave VARCHAR(10), Sincronizacao DATE, "
                       "Valor NUMERIC(15,2));\nCOMMIT;\n")
            .arg(location, qEnvironmentVariable("VEREVEDA_FB_PASSWORD"))
            .toUtf8());
    // Ends the input, which is what makes isql finish; left open, the tool would go on waiting for
    // statements and the next line would run into its 60-second limit.
    isql.closeWriteChannel();
    QVERIFY(isql.waitForFinished(60000));
    const QString isqlErrors = QString::fromLocal8Bit(isql.readAllStandardError());
    // Dialect 1 warns that such a NUMERIC is kept as a double.
    QVERIFY2(!isqlErrors.contains(QStringLiteral("Statement failed")), qPrintable(isqlErrors));

    // A copy of the pair's settings in which only the path changes, so the second session keeps
    // the same head office and gets the new database as its branch.
    config::Settings settings = pair->settings();
    settings.caminho = location;
    config::Session session;
    QString outcome;
    try {
      session.configure(settings);
      passes::PassContext context(session);
      passes::copyTable(context, {.table = table,
                                  .key = QStringLiteral("Chave"),
                                  .tableObject = QStringLiteral("TValoresFilial")});
      // Counting with the value in the condition checks both that the row arrived and that it
      // equals what was sent: 1.25 gives "1", and a rounded or missing value gives "0".
      outcome = QString::number(db::asInteger(testing::selectScalar(
          session.filial(), QStringLiteral("SELECT COUNT(*) FROM Valores WHERE Valor = :v"),
          {{QStringLiteral(":v"), value}})));
    } catch (const db::DbError& error) {
      outcome = error.text();
    }
    if (refused) {
      // This check is case-sensitive and expects VALOR in capitals, the way Firebird stores a name
      // that was written without quotes. On an unexpected success the outcome is a count, so it
      // fails as well.
      QVERIFY2(outcome.contains(QStringLiteral("Invalid value for field")) &&
                   outcome.contains(QStringLiteral("Valores.VALOR")),
               qPrintable(outcome));
      QCOMPARE(db::asInteger(testing::selectScalar(session.filial(),
                                                   QStringLiteral("SELECT COUNT(*) FROM Valores"))),
               0);
    } else {
      QCOMPARE(outcome, QStringLiteral("1"));
    }
  }

  // A date-time with a time of day keeps its date in a DATE column, on every engine.
  void dateColumnKeepsTheDate_data() {
    QTest::addColumn<Engine>("matriz");
    QTest::addColumn<Engine>("filial");
    for (Engine f : {Engine::Embedded, Engine::Firebird, Engine::Odbc})
      QTest::newRow(qPrintable(QStringLiteral("embedded -> ") + testing::engineName(f)))
          << Engine::Embedded << f;
  }
  void dateColumnKeepsTheDate() {
    auto pair = open();
    if (!pair) return;
    try {
      // The embedded kind keeps whatever it is given, as an older head office may have.
      pair->exec(pair->matriz(),
                 QStringLiteral("INSERT INTO Fidelidade (Chave, Sincronizacao, Dia) VALUES "
                                "('x', :s, '2024-01-02 10:00:00.000')"),
                 {{QStringLiteral(":s"), db::makeDateTime(QDate(2024, 5, 1))}});
      copy(*pair);
      // The head office still has 10:00 in its value while the branch has the date alone; the
      // comparison must not report that as a difference, or every later run would show the row as
      // out of step.
      QCOMPARE(differencesAfterCopy(*pair), QString());
      const QVariant day =
          pair->scalar(pair->filial(), QStringLiteral("SELECT Dia FROM Fidelidade"));
      QCOMPARE(testing::canonical(day), testing::canonical(QDate(2024, 1, 2)));
    } catch (const db::DbError& error) {
      QFAIL(qPrintable(error.text()));
    }
  }

  // Text an older program wrote in Windows-1252 into an embedded head office reads as the letters
  // it meant wherever it must become text.
  void windows1252FromEmbedded_data() {
    QTest::addColumn<Engine>("matriz");
    QTest::addColumn<Engine>("filial");
    // An embedded branch is left out because only the other two engines force the stored bytes to
    // be turned into real text.
    for (Engine f : {Engine::Firebird, Engine::Odbc})
      QTest::newRow(qPrintable(QStringLiteral("embedded -> ") + testing::engineName(f)))
          << Engine::Embedded << f;
  }
  void windows1252FromEmbedded() {
    auto pair = open();
    if (!pair) return;
    try {
      // The cast marks the bytes as text without converting them, which is how invalid UTF-8 gets
      // into a text column. Read as Windows-1252, E3 is ã and 80 is the euro sign, hence "João €"
      // below.
      pair->exec(pair->matriz(),
                 QStringLiteral("INSERT INTO Fidelidade (Chave, Sincronizacao, Texto) VALUES "
                                "('x', :s, CAST(x'4A6FE36F2080' AS TEXT))"),
                 {{QStringLiteral(":s"), db::makeDateTime(QDate(2024, 5, 1))}});
      copy(*pair);
      QCOMPARE(differencesAfterCopy(*pair), QString());
      QCOMPARE(
          pair->scalar(pair->filial(), QStringLiteral("SELECT Texto FROM Fidelidade")).toString(),
          QStringLiteral("João €"));
    } catch (const db::DbError& error) {
      QFAIL(qPrintable(error.text()));
    }
  }

  // Column names that only quoted stand in a statement (a reserved word, a blank) copy on every
  // pair, beside a name the engine folds to its own case.
  void quotedColumnNames_data() { pairs(); }
  void quotedColumnNames() {
    QFETCH(Engine, matriz);
    QFETCH(Engine, filial);
    auto pair = testing::openPairForTest(matriz, filial, [](TwoDatabases& p) {
      // "Order" and "Preco Venda" are quoted, so they keep their case, while Preco is not and is
      // folded. Preco is also the beginning of the other name, so a search that matched only part
      // of a name would take the wrong column.
      p.createOnBoth(
          QStringLiteral("Nomes"),
          QStringLiteral("Chave VARCHAR(20) NOT NULL PRIMARY KEY, Sincronizacao DATETIME, "
                         "\"Order\" INTEGER, \"Preco Venda\" NUMERIC(15,2), Preco INTEGER"),
          QStringLiteral("Chave VARCHAR(20) NOT NULL PRIMARY KEY, Sincronizacao TIMESTAMP, "
                         "\"Order\" INTEGER, \"Preco Venda\" NUMERIC(15,2), Preco INTEGER"),
          QStringLiteral("Chave VARCHAR(20) NOT NULL PRIMARY KEY, Sincronizacao TIMESTAMP(3), "
                         "\"Order\" INTEGER, \"Preco Venda\" NUMERIC(15,2), Preco INTEGER"));
    });
    if (!pair) return;
    try {
      db::Table table(pair->matriz(), QStringLiteral("Nomes"), QStringLiteral("Nomes"));
      table.insert();
      table.setValue(table.fieldByName(QStringLiteral("Chave")), QStringLiteral("a"));
      table.setValue(table.fieldByName(QStringLiteral("Sincronizacao")),
                     db::makeDateTime(QDate(2024, 5, 1), QTime(8, 0)));
      // The three values differ from one another, so columns exchanged during the copy cannot go
      // unnoticed.
      table.setValue(table.fieldByName(QStringLiteral("Order")), 7);
      table.setValue(table.fieldByName(QStringLiteral("Preco Venda")), 2.5);
      table.setValue(table.fieldByName(QStringLiteral("Preco")), 3);
      table.post();
      passes::PassContext context(pair->session());
      passes::copyTable(context, {.table = QStringLiteral("Nomes"),
                                  .key = QStringLiteral("Chave"),
                                  .tableObject = QStringLiteral("TNomesFilial")});
      db::Query got(pair->filial(), QStringLiteral("SELECT * FROM Nomes"));
      got.exec();
      QVERIFY(got.next());
      QCOMPARE(got.value(QStringLiteral("Order")).toInt(), 7);
      QCOMPARE(got.value(QStringLiteral("Preco Venda")).toDouble(), 2.5);
      QCOMPARE(got.value(QStringLiteral("Preco")).toInt(), 3);
    } catch (const db::DbError& error) {
      QFAIL(qPrintable(error.text()));
    }
  }

  // A character outside the basic plane is one character of a VARCHAR(n), as the embedded kind
  // and PostgreSQL count; MS SQL Server's NVARCHAR(n) counts it twice.
  void textLengthCountsCharacters_data() { pairs({Engine::Embedded, Engine::Odbc}); }
  void textLengthCountsCharacters() {
    auto pair = open();
    if (!pair) return;
    const QString smile = QStringLiteral("\U0001F600");
    // Each smile takes two UTF-16 units in a QString. Texto thus has 56 + 4 = 60 characters but 64
    // units, and Sigla 3 characters but 6 units: both fill their columns exactly, and a check
    // based on QString::size() would refuse them.
    const Row row{QStringLiteral("fora do plano"),
                  {{QStringLiteral("Texto"), QString(56, u'a') + smile.repeated(4)},
                   {QStringLiteral("Sigla"), smile.repeated(3)}}};
    try {
      fillHeadOffice(*pair, {row});
      copy(*pair);
      db::Query got(pair->filial(), QStringLiteral("SELECT Texto, Sigla FROM Fidelidade"));
      got.exec();
      QVERIFY(got.next());
      QCOMPARE(got.value(QStringLiteral("Texto")).toString(), row.values[0].second.toString());
      QCOMPARE(got.value(QStringLiteral("Sigla")).toString(), row.values[1].second.toString());
    } catch (const db::DbError& error) {
      QFAIL(qPrintable(error.text()));
    }
  }
  void sqlServerCountsUtf16Units() {
    db::ColumnInfo column;
    column.type = db::ColumnType::Text;
    column.declaredType = QStringLiteral("nvarchar(3)");
    column.length = 3;
    const QVariant two(QStringLiteral("\U0001F600\U0001F600"));
    // Two smiles are 4 units, more than the 3 that nvarchar(3) holds, so SQL Server's dialect
    // returns no value. PostgreSQL counts 2 characters and accepts the same text for the same
    // column description.
    QVERIFY(!db::OdbcDialect(QSqlDriver::MSSqlServer).toColumn(two, column));
    QVERIFY(db::OdbcDialect(QSqlDriver::PostgreSQL).toColumn(two, column));
  }

  // A server's time of day read as its text (the ODBC time structure has no fractions) goes
  // into a TIME column with its milliseconds; what is no time of day is refused.
  void timeOfDayText_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QTime>("expected");  // invalid: refused
    QTest::newRow("milliseconds") << QStringLiteral("23:59:59.999") << QTime(23, 59, 59, 999);
    QTest::newRow("whole second") << QStringLiteral("08:00:00") << QTime(8, 0);
    QTest::newRow("tenths") << QStringLiteral("13:14:15.5") << QTime(13, 14, 15, 500);
    // Digits past the third are cut, not rounded: .0019999 is nearly 2 ms and still gives 1. With
    // rounding, 23:59:59.9999 would run into the next day.
    QTest::newRow("100 ns kept to the millisecond")
        << QStringLiteral("13:14:15.0019999") << QTime(13, 14, 15, 1);
    QTest::newRow("minutes only") << QStringLiteral("07:30") << QTime(7, 30);
    QTest::newRow("hour 24") << QStringLiteral("24:00:00") << QTime();
    QTest::newRow("one-digit hour") << QStringLiteral("8:00:00") << QTime();
    QTest::newRow("point without digits") << QStringLiteral("08:00:00.") << QTime();
    QTest::newRow("letters") << QStringLiteral("08:00:0a") << QTime();
  }
  void timeOfDayText() {
    QFETCH(QString, text);
    QFETCH(QTime, expected);
    db::ColumnInfo column;
    column.type = db::ColumnType::Time;
    column.declaredType = QStringLiteral("time");
    const auto held = db::OdbcDialect(QSqlDriver::PostgreSQL).toColumn(text, column);
    if (!expected.isValid()) {
      // toColumn reports a refusal by returning no value, so held may be read only after this
      // check; the message shows what came out if the text was wrongly accepted.
      QVERIFY2(!held, qPrintable(held ? held->toString() : QString()));
      return;
    }
    QVERIFY(held);
    // The type is checked first because a QVariant that still held the text could also be
    // converted by toTime() and so pass the next line.
    QCOMPARE(held->typeId(), QMetaType::QTime);
    QCOMPARE(held->toTime(), expected);
  }

  // MS SQL Server's DATETIME keeps 1/300 s; the layer writes what the server would keep.
  void sqlServerDateTimeRounding_data() {
    QTest::addColumn<int>("ms");
    QTest::addColumn<int>("kept");
    // The milliseconds go to the nearest 1/300 s and back: 5 ms is 1.5 ticks, taken as 2, which is
    // 6.67 ms and so 7. 678 ms is 203.4 ticks, taken as 203, which gives 677. 999 ms is 299.7
    // ticks, taken as 300, a whole second.
    QTest::newRow(".000") << 0 << 0;
    QTest::newRow(".001") << 1 << 0;
    QTest::newRow(".002") << 2 << 3;
    QTest::newRow(".005") << 5 << 7;
    QTest::newRow(".678") << 678 << 677;
    QTest::newRow(".998") << 998 << 997;
    QTest::newRow(".999 to the next second") << 999 << 1000;
  }
  void sqlServerDateTimeRounding() {
    QFETCH(int, ms);
    QFETCH(int, kept);
    const QDateTime base = db::makeDateTime(QDate(2024, 12, 31), QTime(23, 59, 58));
    // kept is an offset from the base, not a millisecond field, so 1000 can stand for the next
    // second: 23:59:58.999 must become 23:59:59.000, with the seconds carried.
    QCOMPARE(db::OdbcDialect::sqlServerDateTime(base.addMSecs(ms)), base.addMSecs(kept));
  }
};

// Creates a QCoreApplication without a GUI, enough for the process id and the QProcess used above.
// The class is declared in a .cpp file, so its moc output has to be included after it.
QTEST_GUILESS_MAIN(ValueFidelity)
#include "tst_value_fidelity.moc"
