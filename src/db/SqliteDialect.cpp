#include "db/SqliteDialect.h"

#include "db/DbError.h"
#include "db/NamedDatabase.h"
#include "db/Values.h"

#include <QRegularExpression>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QSqlResult>

#include <sqlite3.h>

namespace db {

ColumnInfo SqliteDialect::describeDeclaredType(const QString& declared) {
  ColumnInfo info;
  info.declaredType = declared;
  const QString t = declared.toUpper();
  static const QRegularExpression sizeRe(QStringLiteral(R"(\(\s*(\d+)\s*(?:,\s*(\d+)\s*)?\))"));
  const auto size = sizeRe.match(t);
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
      info.scale = size.captured(2).toInt();
    }
  } else if (t.contains(u"REAL") || t.contains(u"FLOA") || t.contains(u"DOUB")) {
    info.type = ColumnType::Float;
  } else if (t.contains(u"BLOB") || t.isEmpty()) {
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
    info.hasDefault = !q.value(3).isNull();
    // An INTEGER PRIMARY KEY is the row id: SQLite numbers a new row by itself.
    if (q.value(4).toInt() == 1 && info.declaredType.compare(u"INTEGER", Qt::CaseInsensitive) == 0)
      info.hasDefault = true;
    columns.append(info);
  }
  if (columns.isEmpty()) {
    throw DbError(
        QStringLiteral("%1: a tabela '%2' não existe no banco de dados.").arg(databaseName, table));
  }
  return columns;
}

QList<ColumnType> SqliteDialect::resultTypes(const QSqlQuery& query) const {
  QList<ColumnType> types;
  const QVariant handle = query.result() ? query.result()->handle() : QVariant();
  auto* stmt = handle.isValid() ? *static_cast<sqlite3_stmt* const*>(handle.constData()) : nullptr;
  const int count = query.record().count();
  types.reserve(count);
  for (int i = 0; i < count; ++i) {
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
      if (raw.typeId() != QMetaType::QString) return raw;
      const QString text = raw.toString();
      if (type == ColumnType::Time) {
        for (const auto* format : {"HH:mm:ss.zzz", "HH:mm:ss", "HH:mm"}) {
          const QTime time = QTime::fromString(text, QLatin1String(format));
          if (time.isValid()) return time;
        }
        return raw;
      }
      const auto parsed = parseDateTime(text);
      if (!parsed) return raw;  // not ours: handed on as the text it is
      if (type == ColumnType::Date && parsed->time() == QTime(0, 0)) return parsed->date();
      return *parsed;
    }
    case ColumnType::Boolean:
      if (raw.typeId() == QMetaType::LongLong || raw.typeId() == QMetaType::Int)
        return raw.toLongLong() != 0;
      return raw;
    default:
      return raw;
  }
}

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
