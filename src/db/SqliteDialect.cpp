/*
 * Maps SQLite's loosely typed storage to the program's column types and back, and writes rows on
 * the engine's own connection handle. One classifier reads declared type names and serves both
 * table columns and result columns. The type it gives tells fromDriver how to read a raw value
 * back, while toDriver turns dates, times and booleans into the forms stored. prepareRow compiles
 * a statement on the handle the Qt driver holds, and the object it returns binds, steps and resets
 * that statement for each row. Such an object has to be destroyed before its connection closes.
 */
#include "db/SqliteDialect.h"

#include "db/DbError.h"
#include "db/NamedDatabase.h"
#include "db/Values.h"

#include <QRegularExpression>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QSqlResult>

#include <sqlite3.h>

#include <list>

namespace db {

// Classifies by substring, first match wins, so the order of the tests matters. "VARCHAR(40)"
// gives Text with length 40 and not fixed, while "CHAR(2)" gives fixed Text of length 2.
ColumnInfo SqliteDialect::describeDeclaredType(const QString& declared) {
  ColumnInfo info;
  info.declaredType = declared;
  const QString t = declared.toUpper();
  static const QRegularExpression sizeRe(QStringLiteral(R"(\(\s*(\d+)\s*(?:,\s*(\d+)\s*)?\))"));
  const auto size = sizeRe.match(t);
  // Tested before DATE and TIME because both names contain one of those: "DATETIME" would
  // otherwise be taken for a plain date and "TIMESTAMP" for a time.
  if (t.contains(u"DATETIME") || t.contains(u"TIMESTAMP")) {
    info.type = ColumnType::DateTime;
  } else if (t.contains(u"DATE")) {
    info.type = ColumnType::Date;
  } else if (t.contains(u"TIME")) {
    info.type = ColumnType::Time;
  } else if (t.contains(u"BOOL")) {
    info.type = ColumnType::Boolean;
  } else if (t.contains(u"INT")) {
    info.type = ColumnType::Integer;
  } else if (t.contains(u"CHAR") || t.contains(u"CLOB") || t.contains(u"TEXT")) {
    info.type = ColumnType::Text;
    info.fixedLength = t.startsWith(u"CHAR") || t.startsWith(u"NCHAR");
    if (size.hasMatch()) info.length = size.captured(1).toInt();
  } else if (t.contains(u"NUMERIC") || t.contains(u"DECIMAL")) {
    info.type = ColumnType::Numeric;
    if (size.hasMatch()) {
      info.precision = size.captured(1).toInt();
      // The second number is optional: NUMERIC(10,2) gives precision 10 and scale 2, and
      // NUMERIC(10) leaves the capture empty, which toInt reads as scale 0.
      info.scale = size.captured(2).toInt();
    }
  } else if (t.contains(u"REAL") || t.contains(u"FLOA") || t.contains(u"DOUB")) {
    info.type = ColumnType::Float;
  } else if (t.contains(u"BLOB") || t.isEmpty()) {
    // A column declared without a type counts as Blob, as in SQLite's own affinity rules; a name
    // that matches nothing falls to Numeric below, again as SQLite does.
    info.type = ColumnType::Blob;
  } else {
    info.type = ColumnType::Numeric;
  }
  return info;
}

QList<ColumnInfo> SqliteDialect::tableColumns(QSqlDatabase& db, const QString& databaseName,
                                              const QString& table) const {
  QSqlQuery q(db);
  q.setForwardOnly(true);
  if (!q.prepare(QStringLiteral("SELECT name, type, \"notnull\", dflt_value, pk "
                                "FROM pragma_table_info(?)"))) {
    throw DbError(QStringLiteral("%1: %2").arg(databaseName, engineFullText(q.lastError())));
  }
  q.addBindValue(table);
  if (!q.exec())
    throw DbError(QStringLiteral("%1: %2").arg(databaseName, engineFullText(q.lastError())));
  QList<ColumnInfo> columns;
  while (q.next()) {
    ColumnInfo info = describeDeclaredType(q.value(1).toString());
    info.name = q.value(0).toString();
    info.required = q.value(2).toInt() != 0;
    // dflt_value holds the text of the default expression and is null when the column declares
    // none.
    info.hasDefault = !q.value(3).isNull();
    // An INTEGER PRIMARY KEY is the row id: SQLite numbers a new row by itself.
    if (q.value(4).toInt() == 1 && info.declaredType.compare(u"INTEGER", Qt::CaseInsensitive) == 0)
      info.hasDefault = true;
    columns.append(info);
  }
  if (columns.isEmpty()) {
    throw DbError(texts::tableMissing(databaseName, table));
  }
  return columns;
}

// Gives one type for each result column, in order. Without a statement handle every column is
// Unknown.
QList<ColumnType> SqliteDialect::resultTypes(const QSqlQuery& query) const {
  QList<ColumnType> types;
  const QVariant handle = query.result() ? query.result()->handle() : QVariant();
  // The variant holds the pointer itself, so constData() is the address of a pointer and is
  // dereferenced once to reach the statement.
  auto* stmt = handle.isValid() ? *static_cast<sqlite3_stmt* const*>(handle.constData()) : nullptr;
  const int count = query.record().count();
  types.reserve(count);
  for (int i = 0; i < count; ++i) {
    // SQLite knows a declared type only for a result column that comes straight from a table
    // column. An expression such as COUNT(*) gives null and becomes Unknown.
    const char* declared = stmt ? sqlite3_column_decltype(stmt, i) : nullptr;
    types.append(declared ? describeDeclaredType(QString::fromUtf8(declared)).type
                          : ColumnType::Unknown);
  }
  return types;
}

QVariant SqliteDialect::fromDriver(const QVariant& raw, ColumnType type) const {
  if (isNull(raw)) return QVariant();
  switch (type) {
    case ColumnType::DateTime:
    case ColumnType::Date:
    case ColumnType::Time: {
      // SQLite lets a date column hold numbers too; whatever is not text goes through unchanged.
      if (raw.typeId() != QMetaType::QString) return raw;
      const QString text = raw.toString();
      if (type == ColumnType::Time) {
        // The formats run from the most to the least precise and each must match the whole text:
        // "08:30" fails the first two and is read by the third.
        for (const auto* format : {"HH:mm:ss.zzz", "HH:mm:ss", "HH:mm"}) {
          const QTime time = QTime::fromString(text, QLatin1String(format));
          if (time.isValid()) return time;
        }
        return raw;
      }
      const auto parsed = parseDateTime(text);
      if (!parsed) return raw;  // not ours: handed on as the text it is
      // A date column may hold a time of day as well. "2024-03-05 00:00:00.000" comes back as a
      // date, but "2024-03-05 14:30:00.000" stays a date-time so that the hour is not lost.
      if (type == ColumnType::Date && parsed->time() == QTime(0, 0)) return parsed->date();
      return *parsed;
    }
    case ColumnType::Boolean:
      // Any integer but 0 reads as true; a value stored as text or a real number is handed on as
      // it is.
      if (raw.typeId() == QMetaType::LongLong || raw.typeId() == QMetaType::Int)
        return raw.toLongLong() != 0;
      return raw;
    default:
      return raw;
  }
}

// The counterpart of fromDriver for values about to be bound. Nulls and types without a special
// stored form pass unchanged.
QVariant SqliteDialect::toDriver(const QVariant& value) const {
  if (isNull(value)) return value;
  switch (value.typeId()) {
    case QMetaType::QDateTime:
      return canonicalDateTime(wallClock(value.toDateTime()));
    case QMetaType::QDate:
      return canonicalDate(value.toDate());
    case QMetaType::QTime:
      return canonicalTime(value.toTime());
    case QMetaType::Bool:
      return value.toBool() ? 1 : 0;
    default:
      return value;
  }
}

}  // namespace db

namespace db {

namespace {

// Binds straight on the connection's own handle: the driver's positional binding builds a
// placeholder name for every value, which costs more than the insert itself. Values are bound
// the way the driver binds them.
class SqliteRowStatement : public RowStatement {
 public:
  // Takes over the statement, which the destructor finalizes. The connection is only borrowed, for
  // its error messages, and must outlive this object.
  SqliteRowStatement(sqlite3* db, sqlite3_stmt* statement) : m_db(db), m_statement(statement) {}
  ~SqliteRowStatement() override { sqlite3_finalize(m_statement); }
  // A copy would finalize the same statement twice.
  SqliteRowStatement(const SqliteRowStatement&) = delete;
  SqliteRowStatement& operator=(const SqliteRowStatement&) = delete;

  // Runs the statement once with one value for each parameter, in order. On failure it returns
  // false with the reason in error, and the statement can be used again for the next row.
  bool exec(const std::vector<QVariant>& values, QString& error) override {
    // SQLite refuses to bind on a statement that has been stepped and not reset.
    sqlite3_reset(m_statement);
    if (sqlite3_bind_parameter_count(m_statement) != static_cast<int>(values.size())) {
      error = QStringLiteral("Parameter count mismatch");
      return false;
    }
    // The old bindings still point into these buffers, so they may be emptied only because every
    // parameter is bound anew before the next step.
    m_texts.clear();
    m_bytes.clear();
    for (int i = 0; i < static_cast<int>(values.size()); ++i) {
      // SQLite numbers parameters from 1, the vector from 0.
      if (bind(i + 1, values[i]) != SQLITE_OK) return fail(error);
    }
    const int result = sqlite3_step(m_statement);
    // A row is a success as well: a statement with a RETURNING clause makes all its changes before
    // it gives its first row.
    if (result != SQLITE_DONE && result != SQLITE_ROW) return fail(error);
    sqlite3_reset(m_statement);
    return true;
  }

 private:
  // Null as the driver sees it: a null text or byte array and an invalid date count too.
  static bool boundAsNull(const QVariant& value) {
    if (isNull(value)) return true;
    switch (value.typeId()) {
      case QMetaType::QString:
        return static_cast<const QString*>(value.constData())->isNull();
      case QMetaType::QByteArray:
        return static_cast<const QByteArray*>(value.constData())->isNull();
      case QMetaType::QDateTime:
        return !static_cast<const QDateTime*>(value.constData())->isValid();
      case QMetaType::QDate:
        return static_cast<const QDate*>(value.constData())->isNull();
      case QMetaType::QTime:
        return !static_cast<const QTime*>(value.constData())->isValid();
      default:
        return false;
    }
  }

  int bind(int position, const QVariant& value) {
    if (boundAsNull(value)) return sqlite3_bind_null(m_statement, position);
    switch (value.typeId()) {
      case QMetaType::QByteArray: {
        const auto* bytes = static_cast<const QByteArray*>(value.constData());
        // SQLITE_STATIC makes SQLite keep the pointer without copying, so the caller's values have
        // to stay unchanged until the step is done; exec holds them by reference for that long.
        return sqlite3_bind_blob(m_statement, position, bytes->constData(),
                                 static_cast<int>(bytes->size()), SQLITE_STATIC);
      }
      case QMetaType::Int:
      case QMetaType::Bool:
        return sqlite3_bind_int(m_statement, position, value.toInt());
      case QMetaType::Double:
        return sqlite3_bind_double(m_statement, position, value.toDouble());
      case QMetaType::UInt:
      case QMetaType::LongLong:
        // Unsigned 32-bit values go through the 64-bit call because 3000000000 would not fit a
        // signed 32-bit integer.
        return sqlite3_bind_int64(m_statement, position, value.toLongLong());
      case QMetaType::QDateTime:
        return bindText(position, value.toDateTime().toString(Qt::ISODateWithMs));
      case QMetaType::QTime:
        return bindText(position, value.toTime().toString(QStringLiteral("hh:mm:ss.zzz")));
      case QMetaType::QString: {
        // Handed over as UTF-8, the database's own encoding: Qt converts faster than SQLite.
        m_bytes.push_back(static_cast<const QString*>(value.constData())->toUtf8());
        const QByteArray& bytes = m_bytes.back();
        // The length is in bytes, not characters: "ação" has 4 characters and takes 6 bytes.
        return sqlite3_bind_text(m_statement, position, bytes.constData(),
                                 static_cast<int>(bytes.size()), SQLITE_STATIC);
      }
      default:
        return bindText(position, value.toString());
    }
  }

  // Keeps the text in m_texts, since SQLite is given only a pointer to it. The size is again in
  // bytes: "08:30:00.000" has 12 characters and is passed as 24.
  int bindText(int position, QString text) {
    m_texts.push_back(std::move(text));
    const QString& kept = m_texts.back();
    return sqlite3_bind_text16(m_statement, position, kept.utf16(),
                               static_cast<int>(kept.size() * sizeof(QChar)), SQLITE_STATIC);
  }

  bool fail(QString& error) {
    // The message belongs to the connection and later calls may replace it, so it is copied before
    // the reset.
    error = QString::fromUtf8(sqlite3_errmsg(m_db)).trimmed();
    sqlite3_reset(m_statement);
    return false;
  }

  sqlite3* m_db;
  sqlite3_stmt* m_statement;
  std::list<QString> m_texts;  // converted values stay put until the step
  std::list<QByteArray> m_bytes;
};

}  // namespace

// Returns null with error filled when the SQL does not compile; otherwise the caller owns the
// statement.
std::unique_ptr<RowStatement> SqliteDialect::prepareRow(QSqlDatabase& db, const QString& sql,
                                                        QString& error) const {
  const QVariant handle = db.driver() ? db.driver()->handle() : QVariant();
  auto* connection = handle.isValid() ? *static_cast<sqlite3* const*>(handle.constData()) : nullptr;
  // Without an open native handle, the general implementation takes over.
  if (!connection) return Dialect::prepareRow(db, sql, error);
  sqlite3_stmt* statement = nullptr;
  const QByteArray text = sql.toUtf8();
  if (sqlite3_prepare_v2(connection, text.constData(), static_cast<int>(text.size()), &statement,
                         nullptr) != SQLITE_OK) {
    // As the driver words it.
    error = QString::fromUtf8(sqlite3_errmsg(connection)) +
            QStringLiteral(" Unable to execute statement");
    // Finalizing a null statement does nothing, so this holds whether or not SQLite left one.
    sqlite3_finalize(statement);
    return nullptr;
  }
  return std::make_unique<SqliteRowStatement>(connection, statement);
}

}  // namespace db
