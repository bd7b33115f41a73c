// A key the engine holds is fingerprinted from its bytes where it can be: the fingerprint and
// the number must be those of the same key read as a value, or the products' row-by-row copy
// would miss a repeated key (or remove one that is not there).

#include "db/embedded/SqliteDialect.h"
#include "passes/masterdata/KeyPrints.h"

#include <QTest>

// Builds the print of a key by two routes, from a QVariant and from the engine's cell with its
// column type and dialect, and requires both to agree. The first test runs one text through both
// routes; the second takes two spellings of one key and requires one fingerprint for them. No
// fingerprint is written down as expected, so the tests pin agreement between the routes and not a
// particular result. No database is opened: the cells are built by hand over byte arrays.
class KeyPrintsTest : public QObject {
  Q_OBJECT

 private slots:
  void engineBytesAgreeWithValue_data() {
    QTest::addColumn<QByteArray>("text");  // UTF-8, as the engine holds it
    const auto row = [](const char* name, QByteArray text) {
      QTest::newRow(name) << std::move(text);
    };
    row("letters and digits", "P0000001");
    row("lower case", "p0000001");
    row("letters only", "ABC");
    row("one letter", "x");
    row("blanks around", "  P01  ");
    row("tab and newline around", "\tP01\r\n");
    row("blanks inside", "P 01");
    row("blanks only", "   ");
    row("empty", "");
    row("accented letter first", "\xc3\x81gua");
    row("accent after letters", "Caf\xc3\xa9");
    row("non-breaking blank at the end", "P01\xc2\xa0");
    row("digits", "0000001");
    // Twenty digits pass the largest signed 64-bit integer, 9223372036854775807, and are more than
    // a double keeps.
    row("digits beyond fifteen", "12345678901234567890");
    row("digits then a letter", "12A");
    row("number in text", "12.50");
    row("number with blanks", " 42 ");
    row("negative", "-7");
    row("positive sign", "+7");
    row("exponent", "1e5");
    row("exponent alone", "e5");
    row("capital exponent", "1E-3");
    row("infinity", "inf");
    row("infinity spelled", "Infinity");
    row("not a number", "NaN");
    row("hexadecimal", "0x1F");
    row("sign then letter", "-P01");
    row("quote in key", "12'A");
    row("punctuation first", "#P01");
    row("long letters", QByteArray(80, 'Q'));
    row("sixty-four letters", QByteArray(64, 'q'));
    // The literal is split because a hex escape takes all the hex digits after it: unsplit, the
    // digit 1 would become part of the escape. The length 3 counts P, the control byte and 1.
    row("letter and control", QByteArray("P\x01"
                                         "1",
                                         3));
    // Without the length the QByteArray would end at the zero byte and hold P alone. The split
    // keeps the 1 out of the octal escape.
    row("embedded null", QByteArray("P\0"
                                    "1",
                                    3));
  }

  void engineBytesAgreeWithValue() {
    QFETCH(QByteArray, text);
    const db::SqliteDialect dialect;
    const QVariant value = db::EngineCell{.storage = db::EngineCell::Storage::Text,
                                          .text = text.constData(),
                                          .bytes = int(text.size())}
                               .toVariant();
    const passes::KeyPrint general = passes::keyPrint(value);
    // The value carries no column type, so its one print is the reference for all three types.
    for (const db::ColumnType type :
         {db::ColumnType::Text, db::ColumnType::FixedText, db::ColumnType::Unknown}) {
      const db::EngineCell cell{.storage = db::EngineCell::Storage::Text,
                                .text = text.constData(),
                                .bytes = int(text.size())};
      const passes::KeyPrint fast =
          passes::keyPrint(db::AttachedSource::RowKey{cell, type, dialect});
      QCOMPARE(fast.fingerprint, general.fingerprint);
      QCOMPARE(fast.number, general.number);
    }
  }

  // Keys that differ only by case or surrounding blanks are one fingerprint, and numbers in
  // text are their numbers, whichever way they are read.
  void sameKeysShareOne_data() {
    QTest::addColumn<QString>("one");
    QTest::addColumn<QString>("other");
    QTest::newRow("case") << "P0000001"
                          << "p0000001";
    QTest::newRow("blanks") << " P01"
                            << "P01 ";
    QTest::newRow("accents") << "Agua"
                             << "\u00c1gua";
    // Both spellings are the number 7, so leading zeros must not tell them apart.
    QTest::newRow("number and text") << "7"
                                     << "007";
    QTest::newRow("decimal and whole") << "12.0"
                                       << "12";
  }

  void sameKeysShareOne() {
    QFETCH(QString, one);
    QFETCH(QString, other);
    QCOMPARE(passes::keyPrint(QVariant(one)).fingerprint,
             passes::keyPrint(QVariant(other)).fingerprint);
    const db::SqliteDialect dialect;
    // The cell points into these bytes, so they need a variable that outlives it; a temporary
    // would leave the pointer dangling.
    const QByteArray bytes = one.toUtf8();
    const db::EngineCell cell{.storage = db::EngineCell::Storage::Text,
                              .text = bytes.constData(),
                              .bytes = int(bytes.size())};
    // Spelling and route are crossed here: the first key is read from bytes, the second as a
    // value.
    QCOMPARE(passes::keyPrint(db::AttachedSource::RowKey{cell, db::ColumnType::Text, dialect})
                 .fingerprint,
             passes::keyPrint(QVariant(other)).fingerprint);
  }
};

QTEST_GUILESS_MAIN(KeyPrintsTest)
#include "KeyPrintsTest.moc"
