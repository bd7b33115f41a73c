/*
 * Turns what an ODBC server says of its tables, values and collations into the program's own
 * terms, and back into SQL the server takes. tableColumns reads the catalogue and passes each row
 * to describe, whose lower-case declaredType later decides which limits toColumn applies. Times of
 * day cross the driver as text, so selectAll, toDriver and placeholder have to change together.
 * The server is told by m_dbms, set at construction; much of what needs no special form goes on to
 * Dialect.
 */
#include "db/odbc/OdbcDialect.h"

#include "db/ColumnChecks.h"
#include "db/DbError.h"
#include "db/KeySameness.h"
#include "db/NamedDatabase.h"
#include "db/Query.h"
#include "db/ServerCancel.h"
#include "db/Values.h"

#include <QSqlError>
#include <QSqlField>
#include <QSqlQuery>
#include <QSqlRecord>

namespace db {

namespace {

// ODBC SQL type codes, as QODBC reports them in the record's type id.
enum SqlType {
  kChar = 1,
  kNumeric = 2,
  kDecimal = 3,
  kWChar = -8,
  kVarChar = 12,
  kLongVarChar = -1,
  kWVarChar = -9,
  kWLongVarChar = -10,
};

// A name not listed, bigint among them, counts as 64 bits; toColumn checks tinyint before it gets
// here.
int integerBits(const QString& declared) {
  if (declared == u"smallint") return 16;
  if (declared == u"integer" || declared == u"int") return 32;
  return 64;
}

}  // namespace

// The first matching test wins, so their order is part of the result. Integer, date and time types
// keep the bare name in declaredType, which lets toColumn compare it whole; texts and numerics may
// gain a suffix, as in varchar(40) or numeric(10,2). A name that matches nothing keeps the type a
// new ColumnInfo starts with.
ColumnInfo OdbcDialect::describe(const QString& dataType, int length, int precision,
                                 int scale) const {
  ColumnInfo info;
  const QString t = dataType.toLower();
  info.declaredType = t;
  if (t.contains(u"char") || t.contains(u"text") || t == u"clob") {
    info.type = ColumnType::Text;
    info.fixedLength = t == u"char" || t == u"nchar" || t == u"character" || t == u"bpchar";
    // MS SQL Server gives -1 for the max types and a NULL length arrives as 0; both end as 0, with
    // no suffix.
    info.length = length > 0 ? length : 0;
    if (info.length > 0) info.declaredType += QStringLiteral("(%1)").arg(info.length);
  } else if (t == u"bigint" || t == u"integer" || t == u"int" || t == u"smallint" ||
             t == u"tinyint") {
    info.type = ColumnType::Integer;
  } else if (t == u"numeric" || t == u"decimal" || t == u"money" || t == u"smallmoney") {
    info.type = ColumnType::Numeric;
    info.precision = precision;
    info.scale = scale;
    // Without a precision (PostgreSQL's plain numeric) the column takes any number.
    if (precision > 0) info.declaredType += QStringLiteral("(%1,%2)").arg(precision).arg(scale);
  } else if (t == u"real" || t == u"float" || t == u"double precision") {
    info.type = ColumnType::Float;
  } else if (t == u"bit" || t == u"boolean") {
    info.type = ColumnType::Boolean;
  } else if (t == u"date") {
    info.type = ColumnType::Date;
  } else if (t.startsWith(u"time") && !t.startsWith(u"timestamp")) {
    // The prefix also takes PostgreSQL's time without time zone; timestamp begins with the same
    // letters and has to be kept out to reach the tests below.
    info.type = ColumnType::Time;
  } else if (isSqlServer() && (t == u"timestamp" || t == u"rowversion")) {
    info.type = ColumnType::Blob;  // a row version, not a date-time
  } else if (t.startsWith(u"timestamp") || t.startsWith(u"datetime") || t == u"smalldatetime") {
    info.type = ColumnType::DateTime;
  } else if (t == u"bytea" || t.contains(u"binary") || t == u"image" || t == u"blob") {
    info.type = ColumnType::Blob;
  }
  return info;
}

QList<ColumnInfo> OdbcDialect::tableColumns(QSqlDatabase& db, const QString& databaseName,
                                            const QString& table) const {
  QSqlQuery q(db);
  q.setForwardOnly(true);
  // sys.columns counts max_length in bytes, so an nvarchar(50) shows 100 and is halved, while the
  // -1 of nvarchar(max) stays. Identity, computed and row version columns are marked as having a
  // default, since the server fills them itself. All three queries return the same seven values in
  // the same order, because the loop below reads them by position.
  const QString sql =
      isSqlServer()
          ? QStringLiteral(
                "SELECT c.name, t.name, "
                "CASE WHEN t.name IN ('nchar', 'nvarchar') AND c.max_length > 0 "
                "THEN c.max_length / 2 ELSE c.max_length END, c.precision, c.scale, "
                "CASE WHEN c.is_nullable = 1 THEN 'YES' ELSE 'NO' END, "
                "CASE WHEN c.default_object_id <> 0 OR c.is_identity = 1 OR c.is_computed = 1 "
                "OR t.name IN ('timestamp', 'rowversion') THEN 'default' END "
                "FROM sys.columns c JOIN sys.types t ON t.user_type_id = c.user_type_id "
                "WHERE c.object_id = OBJECT_ID(?) ORDER BY c.column_id")
      : m_dbms == QSqlDriver::PostgreSQL
          // The table the statements find: the first of that name on the search path.
          ? QStringLiteral(
                "SELECT column_name, data_type, character_maximum_length, numeric_precision, "
                "numeric_scale, is_nullable, column_default FROM information_schema.columns "
                "WHERE LOWER(table_name) = LOWER(?) AND table_schema = ("
                "SELECT n.nspname FROM pg_catalog.pg_class t "
                "JOIN pg_catalog.pg_namespace n ON n.oid = t.relnamespace "
                "WHERE t.oid = to_regclass(LOWER(?))) "
                "ORDER BY ordinal_position")
          : QStringLiteral(
                "SELECT column_name, data_type, character_maximum_length, numeric_precision, "
                "numeric_scale, is_nullable, column_default FROM information_schema.columns "
                "WHERE LOWER(table_name) = LOWER(?) "
                "AND table_schema NOT IN ('information_schema', 'pg_catalog') "
                "ORDER BY ordinal_position");
  if (!q.prepare(sql))
    throw DbError(QStringLiteral("%1: %2").arg(databaseName, q.lastError().text()));
  q.addBindValue(table);
  // PostgreSQL's query has two markers, one for the name and one for the search path lookup, so
  // the table is bound twice.
  if (!isSqlServer() && m_dbms == QSqlDriver::PostgreSQL) q.addBindValue(table);
  {
    // Watched like the pass's own statements: what was waited for is the table.
    const RunningStatement running(db, &q, QStringLiteral("SELECT * FROM %1").arg(table));
    if (!q.exec()) throw DbError(QStringLiteral("%1: %2").arg(databaseName, q.lastError().text()));
  }
  QList<ColumnInfo> columns;
  while (q.next()) {
    ColumnInfo info =
        describe(q.value(1).toString(), q.value(2).toInt(), q.value(3).toInt(), q.value(4).toInt());
    info.name = q.value(0).toString();
    info.required = q.value(5).toString().compare(u"NO", Qt::CaseInsensitive) == 0;
    info.hasDefault = !isNull(q.value(6));
    columns.append(info);
  }
  if (columns.isEmpty()) {
    throw DbError(texts::tableMissing(databaseName, table));
  }
  return columns;
}

// Works from the result alone, without the catalogue. CHAR and NCHAR are told apart from the
// varying types because fromDriver strips the padding of FixedText only; a code not listed goes by
// Qt's own type for the field.
ColumnType OdbcDialect::resultFieldType(const QSqlField& field) const {
  switch (field.typeID()) {
    case kChar:
    case kWChar:
      return ColumnType::FixedText;
    case kVarChar:
    case kLongVarChar:
    case kWVarChar:
    case kWLongVarChar:
      return ColumnType::Text;
    case kNumeric:
    case kDecimal:
      return ColumnType::Numeric;
    default:
      return columnTypeOfMeta(field.metaType().id());
  }
}

void OdbcDialect::prepareSession(QSqlDatabase& db, int lockWaitSeconds) const {
  // Without it the servers wait for a locked row as long as its holder keeps it.
  QSqlQuery setting(db);
  // Both settings are in milliseconds, so 5 seconds are sent as 5000. Zero differs: MS SQL Server
  // then fails at once on a locked row, PostgreSQL waits without limit.
  if (isSqlServer())
    setting.exec(QStringLiteral("SET LOCK_TIMEOUT %1").arg(lockWaitSeconds * 1000));
  else if (m_dbms == QSqlDriver::PostgreSQL)
    setting.exec(QStringLiteral("SET lock_timeout = %1").arg(lockWaitSeconds * 1000));
}

QString OdbcDialect::dateTimeTypeName() const {
  return isSqlServer() ? QStringLiteral("DATETIME2(3)") : QStringLiteral("TIMESTAMP(3)");
}

QVariant OdbcDialect::fromDriver(const QVariant& raw, ColumnType type) const {
  if (isNull(raw)) return QVariant();
  if (type == ColumnType::FixedText) return checks::withoutPadding(raw.toString());
  return Dialect::fromDriver(raw, type);
}

// Builds the list of columns to select, casting each time to text under its own name. With no time
// column, or when the catalogue cannot be read, the base class's answer serves.
QString OdbcDialect::selectAll(QSqlDatabase& db, const QString& table) const {
  QList<ColumnInfo> columns;
  try {
    columns = tableColumns(db, QString(), table);
  } catch (const DbError&) {
    return Dialect::selectAll(db, table);
  }
  QStringList selected;
  bool times = false;
  for (const ColumnInfo& column : columns) {
    const QString name = quotedName(column.name);
    if (column.type == ColumnType::Time) {
      times = true;
      selected.append(QStringLiteral("CAST(%1 AS VARCHAR(32)) AS %1").arg(name));
    } else {
      selected.append(name);
    }
  }
  return times ? selected.join(QStringLiteral(", ")) : Dialect::selectAll(db, table);
}

// Matches toDriver, which sends a time as text: the cast makes a TIME of it again on the server.
QString OdbcDialect::placeholder(const ColumnInfo& column) const {
  if (column.type == ColumnType::Time) return QStringLiteral("CAST(? AS TIME)");
  return Dialect::placeholder(column);
}

QVariant OdbcDialect::toDriver(const QVariant& value) const {
  if (value.typeId() == QMetaType::QTime && !isNull(value))
    return QVariant(canonicalTime(value.toTime()));
  return Dialect::toDriver(value);
}

// Rounds to the nearest tick of 1/300 s, then turns the ticks back into whole milliseconds. 5 ms
// give (15 + 5) / 10 = 2 ticks and (20 + 1) / 3 = 7 ms; 4 ms give 1 tick and 3 ms. 999 ms give 300
// ticks, a full second, which addMSecs carries on, past midnight if need be.
QDateTime OdbcDialect::sqlServerDateTime(const QDateTime& value) {
  const qint64 ms = value.time().msecsSinceStartOfDay();
  const qint64 ticks = (ms * 3 + 5) / 10;
  return makeDateTime(value.date()).addMSecs((ticks * 10 + 1) / 3);
}

qsizetype OdbcDialect::textLength(const QString& text) const {
  return isSqlServer() ? text.size() : Dialect::textLength(text);
}

// MS SQL Server spells savepoints its own way and has no release: they end with the transaction.
QString OdbcDialect::savepointSql(const QString& name) const {
  return isSqlServer() ? QStringLiteral("SAVE TRANSACTION ") + name : Dialect::savepointSql(name);
}

QString OdbcDialect::rollbackToSavepointSql(const QString& name) const {
  return isSqlServer() ? QStringLiteral("ROLLBACK TRANSACTION ") + name
                       : Dialect::rollbackToSavepointSql(name);
}

QString OdbcDialect::releaseSavepointSql(const QString& name) const {
  return isSqlServer() ? QString() : Dialect::releaseSavepointSql(name);
}

// An empty optional means that the column cannot hold the value. The base class converts first,
// then the declared type's limits are checked on the converted value; for datetime and
// smalldatetime it comes back rounded, to equal what the server will keep.
std::optional<QVariant> OdbcDialect::toColumn(const QVariant& value,
                                              const ColumnInfo& column) const {
  if (isNull(value)) return checks::typedNull(column.type);
  auto converted = Dialect::toColumn(value, column);
  if (!converted) return std::nullopt;
  const QString& declared = column.declaredType;
  switch (column.type) {
    case ColumnType::Integer:
      // tinyint is unsigned, unlike the types integerBits knows.
      if (declared == u"tinyint") {
        const qlonglong n = converted->toLongLong();
        if (n < 0 || n > 255) return std::nullopt;
      } else if (!checks::fitsInteger(*converted, integerBits(declared))) {
        return std::nullopt;
      }
      break;
    case ColumnType::Numeric:
      if (column.precision == 0) break;
      if (!checks::fitsNumeric(*converted, column.precision, column.scale)) return std::nullopt;
      // A column of more than 15 digits is still held to 15: numeric(18,2) takes only what
      // numeric(15,2) would.
      if (column.precision > 15 && !checks::fitsNumeric(*converted, 15, column.scale))
        return std::nullopt;
      break;
    case ColumnType::Text:
      // Single-byte columns of MS SQL Server; the n-types and PostgreSQL's hold any text.
      if (isSqlServer() && !declared.startsWith(u'n') &&
          !checks::fitsWindows1252(converted->toString()))
        return std::nullopt;
      break;
    case ColumnType::DateTime:
      if (isSqlServer() && declared == u"datetime") {
        const QDateTime dt = converted->toDateTime();
        if (dt.date() < QDate(1753, 1, 1)) return std::nullopt;
        return QVariant(sqlServerDateTime(dt));
      }
      if (isSqlServer() && declared == u"smalldatetime") {
        const QDateTime dt = converted->toDateTime();
        // The seconds are dropped first and a minute is added back from 29.999 s on: 12:35:29.998
        // becomes 12:35 and 12:35:29.999 becomes 12:36. addSecs carries into the next hour or day.
        const QDateTime minute =
            makeDateTime(dt.date(), QTime(dt.time().hour(), dt.time().minute()));
        const QDateTime rounded =
            dt.time().second() * 1000 + dt.time().msec() >= 29999 ? minute.addSecs(60) : minute;
        // Checked after the rounding, so 1899-12-31 23:59:30 passes as the first minute of 1900.
        if (rounded < makeDateTime(QDate(1900, 1, 1)) || rounded > makeDateTime(QDate(2079, 6, 6)))
          return std::nullopt;
        return QVariant(rounded);
      }
      break;
    default:
      break;
  }
  return converted;
}

namespace {

// MS SQL Server takes 2100 parameters and 1000 rows of values in one statement; PostgreSQL takes
// more of both. Beyond a few dozen rows a statement, larger batches gain little.
constexpr int kBatchParameters = 2000;
constexpr int kBatchRows = 1000;

}  // namespace

// The tighter of the two limits decides: 8 columns give 2000 / 8 = 250 rows, while 2 columns or
// fewer reach the cap of 1000. std::max keeps an empty column list from dividing by zero.
int OdbcDialect::rowsPerInsert(const QString&, const QList<ColumnInfo>& columns) const {
  return std::min(kBatchRows, kBatchParameters / std::max<int>(1, columns.size()));
}

// Holds one placeholder for each column of each row, so values are bound row after row in the
// order of columns. rows has to be at least 1, or nothing follows VALUES.
QString OdbcDialect::batchedInsertSql(const QString& table, const QList<ColumnInfo>& columns,
                                      int rows) const {
  QStringList names, marks;
  for (const ColumnInfo& column : columns) {
    names.append(quotedName(column.name));
    marks.append(placeholder(column));
  }
  const QString row = u'(' + marks.join(u", ") + u')';
  QStringList values;
  for (int r = 0; r < rows; ++r) values.append(row);
  return QStringLiteral("INSERT INTO %1 (%2) VALUES ").arg(table, names.join(u", ")) +
         values.join(u", ");
}

KeyCollation OdbcDialect::keyCollation(NamedDatabase& filial, const QString& table,
                                       const ColumnInfo& column) const {
  if (isSqlServer()) {
    // The server compares texts without their trailing blanks, whatever the collation.
    Query collation(filial, QStringLiteral("SELECT collation_name FROM sys.columns WHERE "
                                           "object_id = OBJECT_ID(:table) AND name = :column"));
    collation.bind(QStringLiteral(":table"), table);
    collation.bind(QStringLiteral(":column"), column.name);
    collation.exec();
    KeyCollation rule{.trailingBlanks = true};
    // Columns that are not text have a NULL collation_name and keep the rule as it stands.
    if (!collation.next() || isNull(collation.value(0))) return rule;
    const QString name = asString(collation.value(0)).toUpper();
    // Latin1_General_CI_AS gets past this test and sets anyCase below; Latin1_General_CI_AI is
    // refused because it ignores accents.
    if (name.contains(u"_AI") || name.contains(u"_KI") || name.contains(u"_WI"))
      refuseKeyCollation(table, column.name, asString(collation.value(0)));
    rule.anyCase = name.contains(u"_CI");
    return rule;
  }
  // PostgreSQL: a deterministic collation finds equal only the same characters; a
  // nondeterministic one (case or accents ignored, by its locale's rules) cannot be reproduced.
  Query collation(
      filial, QStringLiteral(
                  "SELECT co.collname, CASE WHEN co.collisdeterministic THEN 1 ELSE 0 END "
                  "FROM pg_catalog.pg_attribute a JOIN pg_catalog.pg_class c ON c.oid = a.attrelid "
                  "JOIN pg_catalog.pg_collation co ON co.oid = a.attcollation "
                  "WHERE lower(c.relname) = lower(CAST(:table AS text)) AND "
                  "lower(a.attname) = lower(CAST(:column AS text)) AND "
                  "pg_catalog.pg_table_is_visible(c.oid)"));
  collation.bind(QStringLiteral(":table"), table);
  collation.bind(QStringLiteral(":column"), column.name);
  collation.exec();
  // PostgreSQL ignores trailing blanks when it compares char(n) values; in varchar and text they
  // count.
  const KeyCollation rule{.trailingBlanks = column.fixedLength};
  if (collation.next() && asInteger(collation.value(1)) == 0)
    refuseKeyCollation(table, column.name, asString(collation.value(0)));
  return rule;
}

}  // namespace db
