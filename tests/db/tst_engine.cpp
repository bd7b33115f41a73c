/*
 * Exercises the database layer and checks the values, refusals and error texts that come out of
 * it. Tests that need stored data build their own TwoDatabases and rely on its tables starting
 * empty; they write through db::Table or plain SQL and read back with SQL. Expected failures pass
 * through errorOf, which turns an exception into text, so a refusal and a success are compared in
 * the same way and empty text means nothing was thrown. A function ending in _data fills a table
 * of rows, and Qt Test then runs the function of the same name once per row. The number and date
 * checks are called directly, without a database.
 */
#include "TwoDatabases.h"

#include "db/ColumnChecks.h"
#include "db/DbError.h"
#include "db/Query.h"
#include "db/Table.h"
#include "db/Transaction.h"
#include "db/Values.h"
#include "db/embedded/SqliteDialect.h"

#include <QDir>
#include <QTemporaryDir>
#include <QTest>

#include <cmath>
#include <limits>

using testing::TwoDatabases;

namespace {

// Runs the action and gives back the text of the DbError it threw, or empty text when it finished.
// The action stops at the call that throws, so a refused setValue also skips the post after it.
// Other exception types are not caught here.
QString errorOf(const std::function<void()>& action) {
  try {
    action();
  } catch (const db::DbError& error) {
    return error.text();
  }
  return {};
}

}  // namespace

// Qt Test finds these functions through the meta-object, so a test has to be a private slot, and a
// _data function is tied to its test by name alone.
class TestEngine : public QObject {
  Q_OBJECT

 private slots:
  // MAX and >= are worked out by the engine on the stored form, so that form has to sort in the
  // same order as the moments it stands for.
  void dateTimesOrderAndReadBack() {
    TwoDatabases dbs;
    // The order is mixed on purpose, with the latest last and the earliest third. The values cover
    // milliseconds, a whole hour, a date given without a time and the last millisecond of a year.
    const QList<QDateTime> stamps{
        db::makeDateTime(QDate(2024, 5, 17), QTime(13, 45, 30, 123)),
        db::makeDateTime(QDate(2024, 5, 17), QTime(9, 0)),
        db::makeDateTime(QDate(1899, 12, 30)),
        db::makeDateTime(QDate(2024, 12, 31), QTime(23, 59, 59, 999)),
    };
    // The index becomes the Vendedor key, so '0' below finds stamps[0].
    for (int i = 0; i < stamps.size(); ++i)
      dbs.insert(dbs.filial(), "Cad_Vendedor",
                 {{"Vendedor", QString::number(i)}, {"Sincronizacao", stamps[i]}});
    QCOMPARE(
        db::asDateTime(dbs.scalar(dbs.filial(), "SELECT MAX(Sincronizacao) FROM Cad_Vendedor")),
        stamps[3]);
    // No asDateTime here: the value as read must already equal a date-time, with its 123
    // milliseconds intact.
    QCOMPARE(
        dbs.scalar(dbs.filial(), "SELECT Sincronizacao FROM Cad_Vendedor WHERE Vendedor = '0'"),
        QVariant(stamps[0]));
    // The bound equals stamps[1] exactly, so that row must be counted. With 13:45:30.123 of the
    // same day and 31 December that makes 3, and the 1899 row stays out.
    QCOMPARE(dbs.scalar(dbs.filial(), "SELECT COUNT(*) FROM Cad_Vendedor WHERE Sincronizacao >= :s",
                        {{":s", db::makeDateTime(QDate(2024, 5, 17), QTime(9, 0))}})
                 .toInt(),
             3);
  }

  // The error column holds the first line of the expected text; an empty one means that the row
  // must be written.
  void postChecksEachValue_data() {
    QTest::addColumn<QString>("column");
    QTest::addColumn<QVariant>("value");
    QTest::addColumn<QString>("error");
    // The message begins with the third argument of the Table constructor, not with the name of
    // the SQL table.
    QTest::newRow("unknown column")
        << "NaoExiste" << QVariant(1) << "TVendedoresFilial: Field 'NaoExiste' not found";
    // Seven characters are refused here and six are taken further down, which pins the limit from
    // both sides.
    QTest::newRow("text too long") << "Vendedor" << QVariant(QStringLiteral("1234567"))
                                   << "Invalid value for field 'Vendedor'";
    QTest::newRow("text into a number")
        << "Comissao" << QVariant(QStringLiteral("muito")) << "Invalid value for field 'Comissao'";
    QTest::newRow("text into a date-time") << "Sincronizacao" << QVariant(QStringLiteral("ontem"))
                                           << "Invalid value for field 'Sincronizacao'";
    QTest::newRow("text at full length fits")
        << "Vendedor" << QVariant(QStringLiteral("123456")) << "";
    // U+1F600 takes two UTF-16 units, so QString::size() gives 7 for this text although it has 6
    // characters. A check based on size() would wrongly refuse it.
    QTest::newRow("character outside the basic plane counted once")
        << "Vendedor" << QVariant(QStringLiteral("12345\U0001F600")) << "";
    // Six digits and the extra character make 7 characters, one over the limit, however the last
    // one is encoded.
    QTest::newRow("one too many with a character outside the basic plane")
        << "Vendedor" << QVariant(QStringLiteral("123456\U0001F600"))
        << "Invalid value for field 'Vendedor'";
  }

  void postChecksEachValue() {
    QFETCH(QString, column);
    QFETCH(QVariant, value);
    QFETCH(QString, error);
    TwoDatabases dbs;
    db::Table table(dbs.filial(), "Cad_Vendedor", "TVendedoresFilial");
    // The three calls share one action because the refusal may come from any of them: an unknown
    // name fails in the lookup, a bad value later.
    const QString text = errorOf([&] {
      table.insert();
      table.setValue(table.fieldByName(column), value);
      table.post();
    });
    // Later lines of the text are left out of the comparison. Empty text has an empty first line,
    // so the accepted rows pass through the same check.
    QCOMPARE(text.section(u'\n', 0, 0), error);
    // A refused value must leave no row behind, and an accepted one exactly one.
    QCOMPARE(dbs.scalar(dbs.filial(), "SELECT COUNT(*) FROM Cad_Vendedor").toInt(),
             error.isEmpty() ? 1 : 0);
  }

  void requiredColumn() {
    TwoDatabases dbs;
    // Codigo and Ativo are both required, but only Ativo has a default; that difference is what
    // the three cases below turn on.
    dbs.exec(dbs.filial(),
             "CREATE TABLE Exigente (Codigo VARCHAR(5) NOT NULL, "
             "Nome VARCHAR(10), Ativo CHAR(1) NOT NULL DEFAULT 'S')");
    db::Table table(dbs.filial(), "Exigente", "TExigente");
    // Left out: the column has no default, so the row cannot be written.
    QCOMPARE(errorOf([&] {
               table.insert();
               table.setValue(table.fieldByName("Nome"), QStringLiteral("x"));
               table.post();
             }).section(u'\n', 0, 0),
             QStringLiteral("Field 'Codigo' must have a value"));
    // Given a null: the same.
    QCOMPARE(errorOf([&] {
               // This is the same Table object whose last post was refused, so insert() must be
               // able to start a new row from that state.
               table.insert();
               table.setValue(table.fieldByName("Codigo"), QVariant());
               table.post();
             }).section(u'\n', 0, 0),
             QStringLiteral("Field 'Codigo' must have a value"));
    // A required column with a default may be left out.
    table.insert();
    // The name is written in lower case while the column is Codigo: the field lookup has to ignore
    // case.
    table.setValue(table.fieldByName("codigo"), QStringLiteral("A1"));
    table.post();
    // The 'S' can come only from the column's default. Ativo is NOT NULL, so the INSERT has to
    // leave the column out; sending a null for it would be refused.
    QCOMPARE(dbs.scalar(dbs.filial(), "SELECT Ativo FROM Exigente").toString(),
             QStringLiteral("S"));
  }

  // The inner braces matter. The transaction ends when its object is destroyed, and the count must
  // be read after that, since the same connection would still see its own uncommitted row.
  void transactionRollsBackUnlessCommitted() {
    TwoDatabases dbs;
    {
      db::Transaction transaction(dbs.filial());
      dbs.exec(dbs.filial(), "INSERT INTO ECF (NF) VALUES (1)");
    }
    QCOMPARE(dbs.scalar(dbs.filial(), "SELECT COUNT(*) FROM ECF").toInt(), 0);
    {
      db::Transaction transaction(dbs.filial());
      dbs.exec(dbs.filial(), "INSERT INTO ECF (NF) VALUES (1)");
      // After a commit, the destructor at the end of the block must not undo the row.
      transaction.commit();
    }
    QCOMPARE(dbs.scalar(dbs.filial(), "SELECT COUNT(*) FROM ECF").toInt(), 1);
  }

  // A missing folder and a missing file in an existing folder must give different messages, so
  // that the user knows which of the two to look for.
  void openingFailsClearly_data() {
    QTest::addColumn<QString>("subfolder");
    QTest::addColumn<bool>("createFolder");
    QTest::addColumn<QString>("expected");
    QTest::newRow("folder missing") << "nao-existe" << false << "Filial: a pasta";
    QTest::newRow("database file missing") << "vazia" << true << "Filial: o banco de dados";
  }

  void openingFailsClearly() {
    QFETCH(QString, subfolder);
    QFETCH(bool, createFolder);
    QFETCH(QString, expected);
    QTemporaryDir dir;
    const QString path = QDir(dir.path()).filePath(subfolder);
    // Without this step the path names a folder that does not exist inside the temporary one.
    if (createFolder) QDir().mkpath(path);
    db::NamedDatabase filial(QStringLiteral("Filial"));
    filial.addParam(QStringLiteral("PATH=") + path);
    const QString text = errorOf([&] { filial.open(); });
    QVERIFY2(text.startsWith(expected), qPrintable(text));
    QVERIFY(!filial.connected());
    // SQLite normally creates a missing file when it opens one. An empty database left there would
    // hide the wrong path on the next start, so the failed open must leave no file.
    QVERIFY2(!QFileInfo::exists(QDir(path).filePath("vereveda.db")), "no database is created");
  }

  // The text must carry both the side, as its prefix, and the missing table's name, because the
  // same table name can be used on both sides.
  void missingTableNamesIt() {
    TwoDatabases dbs;
    db::Table table(dbs.filial(), "Cad_Inexistente", "TInexistente");
    const QString text = errorOf([&] { table.open(); });
    QVERIFY2(text.contains("Cad_Inexistente") && text.startsWith("Filial:"), qPrintable(text));
  }

  // The driver name and the alias exclude each other: setting one blanks the other, and kind()
  // follows the latest setting.
  void driverAndAliasClearEachOther() {
    db::NamedDatabase database(QStringLiteral("Matriz"));
    // The driver passed along with an alias decides the kind, yet driverName() still reads as
    // empty.
    database.setAliasName(QStringLiteral("Dadiza"), QLatin1String(db::kInterbaseDriver));
    QCOMPARE(database.driverName(), QString());
    QCOMPARE(database.kind(), db::Kind::Interbase);
    database.setDriverName(QStringLiteral("STANDARD"));
    QCOMPARE(database.aliasName(), QString());
    QCOMPARE(database.kind(), db::Kind::Standard);
    // With no driver argument, this alias gives the MSSQL kind.
    database.setAliasName(QStringLiteral("LojaSQL"));
    QCOMPARE(database.kind(), db::Kind::MSSQL);
  }

  // Leading zeros are accepted, while empty text is an error and is not read as zero. The message
  // quotes the text as it was given.
  void integerReadings_data() {
    QTest::addColumn<QVariant>("value");
    QTest::addColumn<QString>("error");
    QTest::newRow("digits") << QVariant(QStringLiteral("00041")) << "";
    QTest::newRow("empty text") << QVariant(QStringLiteral(""))
                                << "'' is not a valid integer value";
    QTest::newRow("letters") << QVariant(QStringLiteral("A12"))
                             << "'A12' is not a valid integer value";
  }

  void integerReadings() {
    QFETCH(QVariant, value);
    QFETCH(QString, error);
    QCOMPARE(errorOf([&] { db::asInteger(value); }), error);
  }

  // Whether a number goes into NUMERIC(precision, scale) as it is, a double read as its 15
  // significant digits; both the usual values and the ones the quick reading cannot settle.
  void numericFits_data() {
    QTest::addColumn<QVariant>("value");
    QTest::addColumn<int>("precision");
    QTest::addColumn<int>("scale");
    QTest::addColumn<bool>("fits");
    // NUMERIC(15,4) leaves 15 - 4 = 11 digits before the decimal point, the limit that most of the
    // rows work around.
    QTest::newRow("price") << QVariant(214.6095) << 15 << 4 << true;
    // The sum is 0.30000000000000004 as a double. Its 15 significant digits read 0.3, which needs
    // one decimal place.
    QTest::newRow("noise of arithmetic") << QVariant(0.1 + 0.2) << 15 << 4 << true;
    QTest::newRow("noise past 15 digits") << QVariant(214.60950000000003) << 15 << 4 << true;
    // nextafter gives the very next double above 214.6095. It differs past the 15th digit, so it
    // must still count as 214.6095.
    QTest::newRow("a driver's scaling, a place off")
        << QVariant(std::nextafter(214.6095, 1e9)) << 15 << 4 << true;
    // The product stands for 99999999999.9999: 11 whole digits and 4 decimals, exactly at the
    // limit, with any rounding left by the multiplication.
    QTest::newRow("scaled integer of 15 digits")
        << QVariant(double(999999999999999LL) * std::pow(10.0, -4)) << 15 << 4 << true;
    QTest::newRow("one decimal too many") << QVariant(1.23456) << 15 << 4 << false;
    QTest::newRow("largest whole part") << QVariant(99999999999.9999) << 15 << 4 << true;
    // This has 12 whole digits where 11 are allowed.
    QTest::newRow("whole part too long") << QVariant(100000000000.0) << 15 << 4 << false;
    QTest::newRow("negative at the limit") << QVariant(-99999999999.0) << 15 << 4 << true;
    // With precision equal to scale no whole digit is left, so 0.5 fits and 1.0 does not.
    QTest::newRow("all decimals, below one") << QVariant(0.5) << 4 << 4 << true;
    QTest::newRow("all decimals, one") << QVariant(1.0) << 4 << 4 << false;
    QTest::newRow("negative zero") << QVariant(-0.0) << 4 << 4 << true;
    QTest::newRow("half at scale 0") << QVariant(2.5) << 9 << 0 << false;
    // A tiny value is not zero: its first digit stands far past the fourth decimal, so storing it
    // would lose it.
    QTest::newRow("tiny") << QVariant(1e-20) << 15 << 4 << false;
    QTest::newRow("huge") << QVariant(1e300) << 18 << 2 << false;
    // Precision 0 means that no limit was declared, and even 1e300 passes.
    QTest::newRow("no precision given") << QVariant(1e300) << 0 << 0 << true;
    QTest::newRow("not a number") << QVariant(std::nan("")) << 15 << 4 << false;
    // Read as 15 significant digits this becomes 1234567890123460, still a whole number of 16
    // digits, within the 18 allowed.
    QTest::newRow("16 digits of a double") << QVariant(1234567890123456.0) << 18 << 0 << true;
    QTest::newRow("integer at the limit") << QVariant(qlonglong(99999999999)) << 15 << 4 << true;
    QTest::newRow("integer too long") << QVariant(qlonglong(100000000000)) << 15 << 4 << false;
    // The smallest qlonglong has 19 digits, one too many. Its magnitude does not fit in a
    // qlonglong either, so it cannot simply be negated to count them.
    QTest::newRow("smallest integer")
        << QVariant(std::numeric_limits<qlonglong>::min()) << 18 << 0 << false;
    QTest::newRow("integer zero, all decimals") << QVariant(qlonglong(0)) << 4 << 4 << true;
    // NUMERIC(3,1) leaves two whole digits, just enough for 42; text is judged by the number it
    // spells.
    QTest::newRow("integer text") << QVariant(QStringLiteral("42")) << 3 << 1 << true;
    QTest::newRow("letters") << QVariant(QStringLiteral("4a")) << 15 << 4 << false;
  }

  void numericFits() {
    QFETCH(QVariant, value);
    QFETCH(int, precision);
    QFETCH(int, scale);
    QFETCH(bool, fits);
    QCOMPARE(db::checks::fitsNumeric(value, precision, scale), fits);
  }

  // A date goes into a date column as it is only when it names a real day, the same days the
  // general way's reading accepts: every month's end, the leap years of the Gregorian calendar.
  void storedDatesNameRealDays() {
    const db::SqliteDialect dialect;
    db::ColumnInfo date;
    date.type = db::ColumnType::Date;
    int mismatches = 0;
    // 1700, 1900 and 2100 divide by 100 but not by 400 and have no 29 February, while 1600, 2000
    // and 2400 do. Months 0 and 13 and days 0 and 32 step just outside the valid ranges.
    for (const int year : {1000, 1582, 1600, 1700, 1900, 1999, 2000, 2023, 2024, 2100, 2400, 9999})
      for (int month = 0; month <= 13; ++month)
        for (int day = 0; day <= 32; ++day) {
          const QByteArray text = QStringLiteral("%1-%2-%3")
                                      .arg(year, 4, 10, QLatin1Char('0'))
                                      .arg(month, 2, 10, QLatin1Char('0'))
                                      .arg(day, 2, 10, QLatin1Char('0'))
                                      .toLatin1();
          // The cell is given a pointer to the bytes of text and their length, so text has to stay
          // alive until takesAsIs returns.
          db::EngineCell cell;
          cell.storage = db::EngineCell::Storage::Text;
          cell.text = text.constData();
          cell.bytes = int(text.size());
          const bool taken = dialect.takesAsIs(cell, db::ColumnType::Date, date);
          // QDate is the reference for which days are real.
          if (taken != QDate(year, month, day).isValid()) {
            // Mismatches are logged and counted instead of ending the test, so one run lists all
            // the wrong days.
            qWarning("%s: %s", text.constData(), taken ? "taken" : "refused");
            ++mismatches;
          }
        }
    QCOMPARE(mismatches, 0);
  }

  // A value copied from a head-office row as the engine holds it must land exactly as the same
  // value read, checked and converted field by field would: same stored type and bytes, or the
  // same refusal. Text that is not well-formed UTF-8 is the exception: from the row its bytes go
  // in exactly, where the value read is Windows-1252 letters.
  void copyFromRowMatchesCopyOfValue_data() {
    QTest::addColumn<QString>("source");  // declared type at the head office
    QTest::addColumn<QString>("stored");  // the value, as SQL
    QTest::addColumn<QString>("target");  // declared type at the branch
    // The value is raw SQL so that a row can hold what its declared type would not suggest, such
    // as broken bytes or 5 in a BOOLEAN column. Some values sit on a limit: 'ação' has 4
    // characters but 6 UTF-8 bytes, 9007199254740993 is 2^53 + 1 and would change if it passed
    // through a double, and NUMERIC(5,2) takes 999 but not 1000.
    const struct {
      const char *name, *source, *stored, *target;
    } cases[] = {
        {"text that fits", "VARCHAR(10)", "'Caf\u00e9 7'", "VARCHAR(10)"},
        {"text one too long", "VARCHAR(20)", "'12345678901'", "VARCHAR(10)"},
        {"accents counted as characters", "VARCHAR(10)", "'a\u00e7\u00e3o'", "VARCHAR(4)"},
        {"character outside the basic plane", "VARCHAR(10)", "'\U0001F600'", "VARCHAR(1)"},
        {"two characters outside the basic plane", "VARCHAR(10)", "'\U0001F600\U0001F600'",
         "VARCHAR(1)"},
        {"broken UTF-8", "VARCHAR(10)", "CAST(x'41C328' AS TEXT)", "VARCHAR(10)"},
        {"byte order mark", "VARCHAR(10)", "CAST(x'EFBBBF41' AS TEXT)", "VARCHAR(10)"},
        {"encoded surrogate", "VARCHAR(10)", "CAST(x'EDA080' AS TEXT)", "VARCHAR(10)"},
        {"NUL inside a text", "VARCHAR(10)", "CAST(x'410042' AS TEXT)", "VARCHAR(10)"},
        {"text into a column without type", "VARCHAR(10)", "'abc'", ""},
        {"integer into INTEGER", "INTEGER", "9007199254740993", "INTEGER"},
        {"integer into text", "INTEGER", "123", "VARCHAR(10)"},
        {"integer from a boolean column", "BOOLEAN", "5", "INTEGER"},
        {"integer into REAL", "INTEGER", "7", "REAL"},
        {"integer that fits NUMERIC(5,2)", "INTEGER", "999", "NUMERIC(5,2)"},
        {"integer too large for NUMERIC(5,2)", "INTEGER", "1000", "NUMERIC(5,2)"},
        {"decimal into NUMERIC(15,2)", "NUMERIC(15,2)", "12.5", "NUMERIC(15,2)"},
        {"decimal too large for NUMERIC(5,2)", "REAL", "-1000.5", "NUMERIC(5,2)"},
        {"whole decimal into INTEGER", "REAL", "12.0", "INTEGER"},
        {"decimal into text", "REAL", "0.1", "VARCHAR(20)"},
        {"date-time as written", "DATETIME", "'2024-05-17 13:45:30.123'", "DATETIME"},
        {"date-time with T", "DATETIME", "'2024-05-17T13:45:30.123'", "DATETIME"},
        {"date-time without milliseconds", "DATETIME", "'2024-05-17 13:45:30'", "DATETIME"},
        {"date-time into a date", "DATETIME", "'2024-05-17 13:45:30.123'", "DATE"},
        {"date alone in a date-time column", "DATETIME", "'2024-05-17'", "DATETIME"},
        {"date into a date", "DATE", "'2024-05-17'", "DATE"},
        {"date into a date-time", "DATE", "'2024-05-17'", "TIMESTAMP"},
        {"midnight from a date column", "DATE", "'2024-05-17 00:00:00.000'", "DATETIME"},
        {"date-time from a text column", "VARCHAR(30)", "'2024-05-17 13:45:30.123'", "DATETIME"},
        {"date-time into text", "DATETIME", "'2024-05-17 13:45:30.123'", "VARCHAR(30)"},
        {"day that does not exist", "VARCHAR(30)", "'2024-02-30 00:00:00.000'", "DATETIME"},
        {"hour that does not exist", "VARCHAR(30)", "'2024-05-17 24:00:00.000'", "DATETIME"},
        {"year before 1000", "VARCHAR(30)", "'0999-01-01'", "DATE"},
        {"blank before a date", "VARCHAR(30)", "' 2024-05-17'", "DATE"},
        {"null", "VARCHAR(10)", "NULL", "VARCHAR(10)"},
        {"null into a required column", "VARCHAR(10)", "NULL", "VARCHAR(10) NOT NULL"},
        {"blob into text", "BLOB", "x'4142'", "VARCHAR(10)"},
    };
    for (const auto& c : cases)
      QTest::newRow(c.name) << QString::fromUtf8(c.source) << QString::fromUtf8(c.stored)
                            << QString::fromUtf8(c.target);
  }

  void copyFromRowMatchesCopyOfValue() {
    QFETCH(QString, source);
    QFETCH(QString, stored);
    QFETCH(QString, target);
    TwoDatabases dbs;
    dbs.exec(dbs.matriz(), QStringLiteral("CREATE TABLE Origem (c %1)").arg(source));
    dbs.exec(dbs.matriz(), QStringLiteral("INSERT INTO Origem VALUES (%1)").arg(stored));
    // Two branch tables with the same column type let each way of copying have its own row to
    // compare.
    for (const char* table : {"PorLinha", "PorValor"})
      dbs.exec(dbs.filial(), QStringLiteral("CREATE TABLE %1 (c %2)").arg(table, target));

    db::Query selection(dbs.matriz(), QStringLiteral("SELECT c FROM Origem"));
    selection.exec();
    // The query must stand on a row before either copy reads from it. Neither copy moves it, so
    // both see the same one.
    QVERIFY(selection.next());
    // The same row, once from the row and once from its value.
    const auto copy = [&](const QString& table, bool fromRow) {
      return errorOf([&] {
        // The table's name also serves as the object's name, so error texts from the two copies
        // differ in that name alone.
        db::Table branch(dbs.filial(), table, table);
        branch.open();
        branch.insert();
        if (fromRow)
          branch.setFrom(0, selection, 0);
        else
          branch.setValue(0, selection.value(0));
        branch.post();
      });
    };
    const QString fromRow = copy(QStringLiteral("PorLinha"), true);
    const QString fromValue = copy(QStringLiteral("PorValor"), false);
    // The name is replaced before comparing. Where both copies succeed, both texts are empty.
    QCOMPARE(fromRow,
             QString(fromValue).replace(QStringLiteral("PorValor"), QStringLiteral("PorLinha")));
    // An equality test in SQL would treat 1 and 1.0 as the same. typeof shows the storage class
    // and hex the stored bytes, so such a difference is caught.
    const QString read = QStringLiteral("SELECT typeof(c), hex(c) FROM %1");
    // These names must match the rows of the data function. For them the branch is compared with
    // the head office's bytes, and the comparison with the copy by value is skipped.
    if (QString(QTest::currentDataTag()) == u"broken UTF-8" ||
        QString(QTest::currentDataTag()) == u"byte order mark" ||
        QString(QTest::currentDataTag()) == u"encoded surrogate") {
      QCOMPARE(dbs.rows(dbs.filial(), read.arg(QStringLiteral("PorLinha"))),
               dbs.rows(dbs.matriz(), read.arg(QStringLiteral("Origem"))));
      return;
    }
    // When both copies were refused, both tables are empty and this still holds.
    QCOMPARE(dbs.rows(dbs.filial(), read.arg(QStringLiteral("PorLinha"))),
             dbs.rows(dbs.filial(), read.arg(QStringLiteral("PorValor"))));
  }
};

// No GUI application is created. The moc output is included below because a Q_OBJECT class defined
// in a .cpp file needs it in the same file.
QTEST_GUILESS_MAIN(TestEngine)
#include "tst_engine.moc"
