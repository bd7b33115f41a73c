#include "db/firebird/FirebirdDialect.h"

#include "db/ColumnChecks.h"
#include "db/DbError.h"
#include "db/KeySameness.h"
#include "db/NamedDatabase.h"
#include "db/Query.h"
#include "db/ServerCancel.h"
#include "db/Values.h"
#include "db/firebird/FirebirdLockWait.h"

#include <QRegularExpression>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlField>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QSqlResult>

#include <dlfcn.h>
#include <ibase.h>

namespace db {

namespace {

// RDB$FIELDS.RDB$FIELD_TYPE
enum FieldType {
  kSmallint = 7,
  kInteger = 8,
  kFloat = 10,
  kDate = 12,
  kTime = 13,
  kChar = 14,
  kBigint = 16,
  kBoolean = 23,
  kDouble = 27,
  kTimestamp = 35,
  kVarchar = 37,
  kBlob = 261,
};

// XSQLVAR.sqltype without its null bit, as QIBASE reports it in the record's type id.
enum SqlType {
  kSqlText = 452,
  kSqlVarying = 448,
  kSqlShort = 500,
  kSqlLong = 496,
  kSqlInt64 = 580,
  kSqlFloat = 482,
  kSqlDouble = 480,
  kSqlTimestamp = 510,
  kSqlBlob = 520,
  kSqlTime = 560,
  kSqlDate = 570,
  kSqlBoolean = 32764,
};

int integerBits(const QString& declared) {
  if (declared.startsWith(u"SMALLINT")) return 16;
  if (declared.startsWith(u"INTEGER")) return 32;
  return 64;
}

}  // namespace

ColumnInfo FirebirdDialect::describe(int fieldType, int subType, int scale, int precision,
                                     int charLength, const QString& charset) {
  ColumnInfo info;
  const bool scaled = scale < 0 || subType == 1 || subType == 2;
  switch (fieldType) {
    case kSmallint:
    case kInteger:
    case kBigint:
      if (scaled) {
        info.type = ColumnType::Numeric;
        info.precision = precision;
        info.scale = -scale;
        info.declaredType = QStringLiteral("%1(%2,%3)")
                                .arg(subType == 2 ? u"DECIMAL" : u"NUMERIC")
                                .arg(precision)
                                .arg(-scale);
      } else {
        info.type = ColumnType::Integer;
        info.declaredType = fieldType == kSmallint  ? QStringLiteral("SMALLINT")
                            : fieldType == kInteger ? QStringLiteral("INTEGER")
                                                    : QStringLiteral("BIGINT");
      }
      break;
    case kFloat:
    case kDouble:
      if (scale < 0) {
        // A dialect-1 database keeps NUMERIC(p>9,s) as a double with a scale: the same values
        // as in dialect 3 are refused, so that no more decimals are stored than declared.
        info.type = ColumnType::Numeric;
        info.precision = precision;
        info.scale = -scale;
        info.declaredType = QStringLiteral("NUMERIC(%1,%2)").arg(precision).arg(-scale);
        break;
      }
      info.type = ColumnType::Float;
      info.declaredType = fieldType == kFloat ? QStringLiteral("FLOAT") : QStringLiteral("DOUBLE");
      break;
    case kDate:
      info.type = ColumnType::Date;
      info.declaredType = QStringLiteral("DATE");
      break;
    case kTime:
      info.type = ColumnType::Time;
      info.declaredType = QStringLiteral("TIME");
      break;
    case kTimestamp:
      info.type = ColumnType::DateTime;
      info.declaredType = QStringLiteral("TIMESTAMP");
      break;
    case kBoolean:
      info.type = ColumnType::Boolean;
      info.declaredType = QStringLiteral("BOOLEAN");
      break;
    case kChar:
    case kVarchar:
      // Bytes, not text: the server neither checks nor transliterates them.
      info.type = charset == u"OCTETS" ? ColumnType::Blob : ColumnType::Text;
      info.fixedLength = fieldType == kChar;
      info.length = charLength;
      info.declaredType = QStringLiteral("%1(%2) CHARACTER SET %3")
                              .arg(fieldType == kChar ? u"CHAR" : u"VARCHAR")
                              .arg(charLength)
                              .arg(charset);
      break;
    case kBlob:
      if (subType == 1) {
        info.type = ColumnType::Text;
        info.declaredType = QStringLiteral("BLOB SUB_TYPE TEXT CHARACTER SET %1").arg(charset);
      } else {
        info.type = ColumnType::Blob;
        info.declaredType = QStringLiteral("BLOB SUB_TYPE %1").arg(subType);
      }
      break;
    default:
      info.declaredType = QStringLiteral("tipo %1").arg(fieldType);
      break;
  }
  return info;
}

QList<ColumnInfo> FirebirdDialect::tableColumns(QSqlDatabase& db, const QString& databaseName,
                                                const QString& table) const {
  QSqlQuery q(db);
  q.setForwardOnly(true);
  // Names that were not quoted when the table was made are kept in upper case.
  const bool ok = q.prepare(QStringLiteral(
      "SELECT TRIM(rf.RDB$FIELD_NAME), f.RDB$FIELD_TYPE, COALESCE(f.RDB$FIELD_SUB_TYPE, 0), "
      "COALESCE(f.RDB$FIELD_SCALE, 0), COALESCE(f.RDB$FIELD_PRECISION, 0), "
      "COALESCE(f.RDB$CHARACTER_LENGTH, 0), COALESCE(TRIM(cs.RDB$CHARACTER_SET_NAME), 'NONE'), "
      "COALESCE(rf.RDB$NULL_FLAG, f.RDB$NULL_FLAG, 0), "
      "CASE WHEN rf.RDB$DEFAULT_SOURCE IS NOT NULL OR f.RDB$DEFAULT_SOURCE IS NOT NULL "
      "OR rf.RDB$IDENTITY_TYPE IS NOT NULL OR f.RDB$COMPUTED_SOURCE IS NOT NULL "
      "THEN 1 ELSE 0 END "
      "FROM RDB$RELATION_FIELDS rf "
      "JOIN RDB$FIELDS f ON f.RDB$FIELD_NAME = rf.RDB$FIELD_SOURCE "
      "LEFT JOIN RDB$CHARACTER_SETS cs ON cs.RDB$CHARACTER_SET_ID = f.RDB$CHARACTER_SET_ID "
      "WHERE rf.RDB$RELATION_NAME = ? ORDER BY rf.RDB$FIELD_POSITION"));
  if (!ok) throw DbError(QStringLiteral("%1: %2").arg(databaseName, q.lastError().text()));
  q.addBindValue(table.toUpper());
  {
    // Watched like the pass's own statements: what was waited for is the table.
    const RunningStatement running(db, &q, QStringLiteral("SELECT * FROM %1").arg(table));
    if (!q.exec()) throw DbError(QStringLiteral("%1: %2").arg(databaseName, q.lastError().text()));
  }
  QList<ColumnInfo> columns;
  while (q.next()) {
    ColumnInfo info = describe(q.value(1).toInt(), q.value(2).toInt(), q.value(3).toInt(),
                               q.value(4).toInt(), q.value(5).toInt(), q.value(6).toString());
    info.name = q.value(0).toString();
    info.required = q.value(7).toInt() != 0;
    info.hasDefault = q.value(8).toInt() != 0;
    columns.append(info);
  }
  if (columns.isEmpty()) {
    throw DbError(texts::tableMissing(databaseName, table));
  }
  return columns;
}

QList<ColumnType> FirebirdDialect::resultTypes(const QSqlQuery& query) const {
  QList<ColumnType> types = Dialect::resultTypes(query);
  const QSqlRecord record = query.record();
  for (int i = 0; i < types.size(); ++i) {
    const QSqlField field = record.field(i);
    // The driver tells a text blob by its character set, which NONE lacks: the column's own
    // description tells it then.
    if (types[i] != ColumnType::Blob || (field.typeID() & ~1) != kSqlBlob ||
        field.tableName().isEmpty())
      continue;
    const QString key = field.tableName().trimmed() + u'.' + field.name();
    auto known = m_textBlobs.constFind(key);
    if (known == m_textBlobs.cend()) {
      QSqlQuery subType(query.driver()->createResult());
      subType.setForwardOnly(true);
      subType.prepare(
          QStringLiteral("SELECT f.RDB$FIELD_SUB_TYPE FROM RDB$RELATION_FIELDS rf "
                         "JOIN RDB$FIELDS f ON f.RDB$FIELD_NAME = rf.RDB$FIELD_SOURCE "
                         "WHERE rf.RDB$RELATION_NAME = ? AND rf.RDB$FIELD_NAME = ?"));
      subType.addBindValue(field.tableName().trimmed());
      subType.addBindValue(field.name());
      const bool text = subType.exec() && subType.next() && subType.value(0).toInt() == 1;
      known = m_textBlobs.insert(key, text);
    }
    if (*known) types[i] = ColumnType::Text;
  }
  return types;
}

QString FirebirdDialect::selectAll(QSqlDatabase& db, const QString& table) const {
  // The driver reads every CHAR and VARCHAR as UTF-8 text; bytes are read as a binary blob, and
  // texts too long for a UTF-8 row as a text blob.
  QSqlQuery q(db);
  q.setForwardOnly(true);
  q.prepare(QStringLiteral(
      "SELECT TRIM(rf.RDB$FIELD_NAME), COALESCE(TRIM(cs.RDB$CHARACTER_SET_NAME), ''), "
      "f.RDB$FIELD_TYPE, COALESCE(f.RDB$CHARACTER_LENGTH, 0) "
      "FROM RDB$RELATION_FIELDS rf "
      "JOIN RDB$FIELDS f ON f.RDB$FIELD_NAME = rf.RDB$FIELD_SOURCE "
      "LEFT JOIN RDB$CHARACTER_SETS cs ON cs.RDB$CHARACTER_SET_ID = f.RDB$CHARACTER_SET_ID "
      "AND f.RDB$FIELD_TYPE IN (14, 37) "
      "WHERE rf.RDB$RELATION_NAME = ? ORDER BY rf.RDB$FIELD_POSITION"));
  q.addBindValue(table.toUpper());
  {
    const RunningStatement running(db, &q, QStringLiteral("SELECT * FROM %1").arg(table));
    if (!q.exec()) return Dialect::selectAll(db, table);
  }
  QStringList columns;
  bool cast = false;
  while (q.next()) {
    QString name = q.value(0).toString();
    static const QRegularExpression plain(QStringLiteral("^[A-Z][A-Z0-9_$]*$"));
    if (!plain.match(name).hasMatch()) name = u'"' + name + u'"';
    const QString charset = q.value(1).toString();
    if (charset == u"OCTETS") {
      cast = true;
      columns.append(QStringLiteral("CAST(%1 AS BLOB SUB_TYPE BINARY) AS %1").arg(name));
    } else if (!charset.isEmpty() && q.value(2).toInt() == kVarchar &&
               q.value(3).toInt() > kLongestCarriedText) {
      cast = true;
      columns.append(
          QStringLiteral("CAST(%1 AS BLOB SUB_TYPE TEXT CHARACTER SET UTF8) AS %1").arg(name));
    } else {
      columns.append(name);
    }
  }
  return cast ? columns.join(QStringLiteral(", ")) : Dialect::selectAll(db, table);
}

bool FirebirdDialect::carriedAsBlob(const ColumnInfo& column) {
  return column.type == ColumnType::Text && !column.fixedLength &&
         column.length > kLongestCarriedText && column.declaredType.startsWith(u"VARCHAR");
}

QString FirebirdDialect::placeholder(const ColumnInfo& column) const {
  // The driver sends every CHAR and VARCHAR value as UTF-8 text; bytes go as a binary blob.
  if (column.type == ColumnType::Blob && column.declaredType.endsWith(u" OCTETS"))
    return QStringLiteral("CAST(CAST(? AS BLOB SUB_TYPE BINARY) AS %1)").arg(column.declaredType);
  if (carriedAsBlob(column))
    return QStringLiteral("CAST(? AS BLOB SUB_TYPE TEXT CHARACTER SET UTF8)");
  return Dialect::placeholder(column);
}

ColumnType FirebirdDialect::resultFieldType(const QSqlField& field) const {
  switch (field.typeID() & ~1) {
    case kSqlText:
      return ColumnType::FixedText;
    case kSqlVarying:
      return ColumnType::Text;
    case kSqlShort:
    case kSqlLong:
    case kSqlInt64:
      // QIBASE reports the scale as the field's precision.
      return field.precision() != 0 ? ColumnType::Numeric : ColumnType::Integer;
    case kSqlFloat:
    case kSqlDouble:
      return ColumnType::Float;
    case kSqlTimestamp:
      return ColumnType::DateTime;
    case kSqlDate:
      return ColumnType::Date;
    case kSqlTime:
      return ColumnType::Time;
    case kSqlBlob:
      // For a blob the driver reports the character set there: text blobs have one (the
      // connection's); binary blobs and text in CHARACTER SET NONE do not.
      return field.precision() != 0 ? ColumnType::Text : ColumnType::Blob;
    case kSqlBoolean:
      return ColumnType::Boolean;
    default:
      return columnTypeOfMeta(field.metaType().id());
  }
}

QVariant FirebirdDialect::fromDriver(const QVariant& raw, ColumnType type) const {
  if (isNull(raw)) return QVariant();
  switch (type) {
    case ColumnType::FixedText:
      return checks::withoutPadding(raw.toString());
    case ColumnType::Text:
      if (raw.typeId() == QMetaType::QByteArray) return QString::fromUtf8(raw.toByteArray());
      return raw;
    default:
      return Dialect::fromDriver(raw, type);
  }
}

std::optional<QVariant> FirebirdDialect::toColumn(const QVariant& value,
                                                  const ColumnInfo& column) const {
  if (isNull(value)) return checks::typedNull(column.type);
  auto converted = Dialect::toColumn(value, column);
  if (!converted) return std::nullopt;
  switch (column.type) {
    case ColumnType::Integer:
      if (!checks::fitsInteger(*converted, integerBits(column.declaredType))) return std::nullopt;
      break;
    case ColumnType::Numeric:
      // Beyond 15 significant digits the driver's double would round the value.
      if (!checks::fitsNumeric(*converted, column.precision, column.scale)) return std::nullopt;
      if (column.precision > 15 && !checks::fitsNumeric(*converted, 15, column.scale))
        return std::nullopt;
      break;
    case ColumnType::Text: {
      const QString text = converted->toString();
      if (column.declaredType.endsWith(u" NONE")) {
        // Without a character set the server stores the bytes it is sent (UTF-8 here), which
        // other programs would read as different letters.
        if (!checks::isAscii(text)) return std::nullopt;
      } else if (column.declaredType.endsWith(u" ASCII")) {
        if (!checks::isAscii(text)) return std::nullopt;
      } else if (column.declaredType.endsWith(u" ISO8859_1")) {
        for (QChar c : text)
          if (c.unicode() > 0xFF) return std::nullopt;
      } else if (column.declaredType.endsWith(u" WIN1252")) {
        if (!checks::fitsWindows1252(text)) return std::nullopt;
      }
      break;
    }
    case ColumnType::Blob:
      if (column.length > 0 && converted->toByteArray().size() > column.length) return std::nullopt;
      break;
    default:
      break;
  }
  return converted;
}

void FirebirdDialect::prepareSession(QSqlDatabase& db, int lockWaitSeconds) const {
  (void)db;
  // The driver gives no way to set a transaction's parameters: they are set where it starts them.
  setFirebirdLockWait(lockWaitSeconds);
}

namespace {

using StatementInfo = ISC_STATUS (*)(ISC_STATUS*, isc_stmt_handle*, short, const ISC_SCHAR*, short,
                                     ISC_SCHAR*);

StatementInfo clientStatementInfo() {
  static const StatementInfo found = []() -> StatementInfo {
    for (const char* library : {"libfbclient.so.2", "libfbclient.so"}) {
      if (void* loaded = ::dlopen(library, RTLD_NOW | RTLD_NOLOAD))
        if (void* symbol = ::dlsym(loaded, "isc_dsql_sql_info"))
          return reinterpret_cast<StatementInfo>(symbol);
    }
    return nullptr;
  }();
  return found;
}

// The statement's type as the server describes it; 0 when it cannot be asked.
int statementType(const QSqlQuery& query) {
  const StatementInfo info = clientStatementInfo();
  const QVariant handle = query.result() ? query.result()->handle() : QVariant();
  if (!info || !handle.isValid() || handle.metaType().sizeOf() != sizeof(isc_stmt_handle)) return 0;
  isc_stmt_handle statement = *static_cast<const isc_stmt_handle*>(handle.constData());
  if (!statement) return 0;
  ISC_STATUS_ARRAY status{};
  const ISC_SCHAR items[] = {isc_info_sql_stmt_type};
  ISC_SCHAR answer[16] = {};
  if (info(status, &statement, sizeof(items), items, sizeof(answer), answer) != 0) return 0;
  if (answer[0] != isc_info_sql_stmt_type) return 0;
  // Little-endian numbers: a length of two bytes, then the value.
  const auto byte = [&](int at) {
    return static_cast<int>(static_cast<unsigned char>(answer[at]));
  };
  const int length = byte(1) | byte(2) << 8;
  int type = 0;
  for (int i = length - 1; i >= 0 && 3 + i < static_cast<int>(sizeof(answer)); --i)
    type = type << 8 | byte(3 + i);
  return type;
}

}  // namespace

int FirebirdDialect::rowsTouched(const QSqlQuery& query) const {
  switch (statementType(query)) {
    case isc_info_sql_stmt_select:
    case isc_info_sql_stmt_insert:
    case isc_info_sql_stmt_update:
    case isc_info_sql_stmt_delete:
    case isc_info_sql_stmt_exec_procedure:
    case isc_info_sql_stmt_select_for_upd:
      return query.numRowsAffected();
    default:
      // The driver asks only about the kinds above, and complains of any other.
      return 0;
  }
}

namespace {

// Firebird 2.5 takes statement texts and input messages of up to 64 KB and 255 tables named in
// one request (Firebird 3 takes more); a server that refuses the statement gets the rows one at
// a time. Beyond a few dozen rows a statement, larger batches gain little.
constexpr int kBatchMessageBytes = 48 * 1024;
constexpr int kBatchTextBytes = 60 * 1024;
constexpr int kBatchRows = 255;

// The bytes a column's value takes in the input message, at most: texts travel in the
// connection's UTF-8, up to four bytes a character; each value has a null flag and is aligned.
int messageBytes(const ColumnInfo& column) {
  int bytes = 8;
  if ((column.type == ColumnType::Text || column.type == ColumnType::FixedText) &&
      column.length > 0 && !column.declaredType.startsWith(u"BLOB"))
    bytes = column.length * 4 + 2;
  return (bytes + 2 + 7) / 8 * 8;
}

QString batchParameter(int row, int column) {
  return QStringLiteral("p%1_%2").arg(row).arg(column);
}

}  // namespace

int FirebirdDialect::rowsPerInsert(const QString& table, const QList<ColumnInfo>& columns) const {
  int bytes = 0;
  for (const ColumnInfo& column : columns) bytes += messageBytes(column);
  const qsizetype textBytes = batchedInsertSql(table, columns, 1).toUtf8().size();
  return std::min({kBatchRows, kBatchMessageBytes / std::max(1, bytes),
                   static_cast<int>(kBatchTextBytes / std::max<qsizetype>(1, textBytes))});
}

QString FirebirdDialect::batchedInsertSql(const QString& table, const QList<ColumnInfo>& columns,
                                          int rows) const {
  QStringList names;
  for (const ColumnInfo& column : columns) names.append(quotedName(column.name));
  const QString into = QStringLiteral("INSERT INTO %1 (%2) VALUES ").arg(table, names.join(u", "));
  // Each parameter takes the type of its column, character set included, so that the value
  // reaches the column as a single insert's parameter would.
  QStringList parameters;
  QString body;
  for (int r = 0; r < rows; ++r) {
    QStringList marks;
    for (qsizetype c = 0; c < columns.size(); ++c) {
      const QString parameter = batchParameter(r, static_cast<int>(c));
      const ColumnInfo& column = columns[c];
      if (column.type == ColumnType::Blob && column.declaredType.endsWith(u" OCTETS")) {
        // The driver sends CHAR and VARCHAR values as UTF-8 text; bytes go as a binary blob.
        parameters.append(QStringLiteral("%1 BLOB SUB_TYPE BINARY = ?").arg(parameter));
        marks.append(QStringLiteral("CAST(:%1 AS %2)").arg(parameter, column.declaredType));
        continue;
      }
      if (carriedAsBlob(column)) {
        parameters.append(
            QStringLiteral("%1 BLOB SUB_TYPE TEXT CHARACTER SET UTF8 = ?").arg(parameter));
        marks.append(u':' + parameter);
        continue;
      }
      parameters.append(
          QStringLiteral("%1 TYPE OF COLUMN %2.%3 = ?").arg(parameter, table, names[c]));
      marks.append(u':' + parameter);
    }
    body += into + u'(' + marks.join(u", ") + QStringLiteral(");\n");
  }
  return QStringLiteral("EXECUTE BLOCK (%1)\nAS BEGIN\n%2END")
      .arg(parameters.join(QStringLiteral(", ")), body);
}

KeyCollation FirebirdDialect::keyCollation(NamedDatabase& filial, const QString& table,
                                           const ColumnInfo& column) const {
  Query collation(
      filial,
      QStringLiteral(
          "SELECT TRIM(c.RDB$COLLATION_NAME), c.RDB$COLLATION_ATTRIBUTES "
          "FROM RDB$RELATION_FIELDS rf JOIN RDB$FIELDS f ON f.RDB$FIELD_NAME = rf.RDB$FIELD_SOURCE "
          "JOIN RDB$COLLATIONS c ON c.RDB$CHARACTER_SET_ID = f.RDB$CHARACTER_SET_ID AND "
          "c.RDB$COLLATION_ID = COALESCE(rf.RDB$COLLATION_ID, f.RDB$COLLATION_ID, 0) "
          "WHERE UPPER(TRIM(rf.RDB$RELATION_NAME)) = UPPER(:table) AND "
          "UPPER(TRIM(rf.RDB$FIELD_NAME)) = UPPER(:column)"));
  collation.bind(QStringLiteral(":table"), table);
  collation.bind(QStringLiteral(":column"), column.name);
  collation.exec();
  // CHAR keeps its values padded: blanks at the end are no part of them.
  KeyCollation rule{.trailingBlanks = column.fixedLength};
  if (!collation.next()) return rule;
  const qlonglong attributes = isNull(collation.value(1)) ? 0 : asInteger(collation.value(1));
  constexpr qlonglong kCaseInsensitive = 2;
  constexpr qlonglong kAccentInsensitive = 4;
  if (attributes & kAccentInsensitive)
    refuseKeyCollation(table, column.name, asString(collation.value(0)));
  rule.anyCase = (attributes & kCaseInsensitive) != 0;
  return rule;
}

}  // namespace db
