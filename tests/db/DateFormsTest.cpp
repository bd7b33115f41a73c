// The hand-written readers and writers of the stored date-time forms must agree with Qt's
// general ones on every input, the unusual ones included.

#include "db/Values.h"

#include <QTest>

// Qt Test runs each _data slot first, then the slot of the same name once per row. The column
// names must match the QFETCH names exactly.
class DateFormsTest : public QObject {
  Q_OBJECT

 private slots:
  void parse_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QDateTime>("expected");  // invalid: no date-time
    // Time parts left out are zero, so a text with only a date is expected as midnight.
    const auto at = [](int y, int mo, int d, int h = 0, int mi = 0, int s = 0, int ms = 0) {
      return db::makeDateTime(QDate(y, mo, d), QTime(h, mi, s, ms));
    };
    QTest::newRow("with milliseconds")
        << "2024-02-29 23:59:58.123" << at(2024, 2, 29, 23, 59, 58, 123);
    QTest::newRow("without milliseconds") << "2024-02-29 07:08:09" << at(2024, 2, 29, 7, 8, 9);
    QTest::newRow("T separator") << "1999-12-31T00:00:00.000" << at(1999, 12, 31);
    QTest::newRow("date alone") << "1980-01-01" << at(1980, 1, 1);
    QTest::newRow("blanks around") << "  1980-01-01 10:00:00.500 " << at(1980, 1, 1, 10, 0, 0, 500);
    QTest::newRow("minutes only") << "2025-03-04 05:06" << at(2025, 3, 4, 5, 6);
    QTest::newRow("Z suffix") << "2025-03-04T05:06:07Z" << at(2025, 3, 4, 5, 6, 7);
    // Six decimals must read as 123 ms. Cutting and rounding agree on .123456, so this row does
    // not tell them apart.
    QTest::newRow("microseconds") << "2025-03-04 05:06:07.123456" << at(2025, 3, 4, 5, 6, 7, 123);
    QTest::newRow("year before 1000") << "0999-05-06" << at(999, 5, 6);
    QTest::newRow("month 13") << "2025-13-01" << QDateTime();
    QTest::newRow("30 February") << "2023-02-30 10:00:00.000" << QDateTime();
    // Must be refused, not carried over to midnight of the next day.
    QTest::newRow("hour 24") << "2023-02-03 24:00:00.000" << QDateTime();
    QTest::newRow("letters in the time") << "2023-02-03 1a:00:00.000" << QDateTime();
    QTest::newRow("slashes") << "2023/02/03" << QDateTime();
    QTest::newRow("day first") << "03/02/2023" << QDateTime();
    QTest::newRow("empty") << "" << QDateTime();
  }

  void parse() {
    QFETCH(QString, text);
    QFETCH(QDateTime, expected);
    const auto parsed = db::parseDateTime(text);
    // An invalid QDateTime stands for an empty optional. QCOMPARE leaves the slot on a mismatch,
    // so the next line only compares values that both exist.
    QCOMPARE(parsed.has_value(), expected.isValid());
    if (parsed) QCOMPARE(*parsed, expected);
  }

  void format_data() {
    QTest::addColumn<QDateTime>("value");
    QTest::newRow("ordinary") << db::makeDateTime(QDate(2024, 7, 1), QTime(9, 5, 3, 7));
    QTest::newRow("midnight") << db::makeDateTime(QDate(1980, 1, 1));
    QTest::newRow("last instant") << db::makeDateTime(QDate(9999, 12, 31), QTime(23, 59, 59, 999));
    // Years 999 and 10000 sit just outside the range where a year has exactly four digits.
    QTest::newRow("year 999") << db::makeDateTime(QDate(999, 1, 2), QTime(3, 4, 5));
    QTest::newRow("year 10000") << db::makeDateTime(QDate(10000, 1, 2));
    QTest::newRow("invalid") << QDateTime();
  }

  void format() {
    QFETCH(QDateTime, value);
    // Qt's own formatting is the expected text, also for the invalid value, where toString gives
    // an empty string.
    QCOMPARE(db::canonicalDateTime(value),
             value.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz")));
    QCOMPARE(db::canonicalDate(value.date()), value.date().toString(QStringLiteral("yyyy-MM-dd")));
    QCOMPARE(db::canonicalTime(value.time()),
             value.time().toString(QStringLiteral("HH:mm:ss.zzz")));
    // The way back through the reader is asked only for years 1000 to 9999. The other rows check
    // the written text alone.
    if (value.isValid() && value.date().year() >= 1000 && value.date().year() <= 9999)
      QCOMPARE(db::parseDateTime(db::canonicalDateTime(value)), std::optional<QDateTime>(value));
  }
};

QTEST_GUILESS_MAIN(DateFormsTest)
#include "DateFormsTest.moc"
