/*
 * Supplies the engine-neutral half of value handling, which a dialect can override piece by piece.
 * Values read from a result pass through fromDriver. Values to be written pass through toColumn,
 * which converts them to the column's type or refuses them, and then through toDriver. Inserts run
 * on a row statement over the Qt driver, prepared once and then executed per row with new
 * positional values. Nothing here converts silently with loss of magnitude or length: a value that
 * does not fit comes back as an empty optional.
 */
#include "db/Dialect.h"

#include "db/ColumnChecks.h"
#include "db/EngineFailure.h"
#include "db/ServerCancel.h"
#include "db/Values.h"

#include <QSqlError>
#include <QSqlField>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QSqlResult>

#include <algorithm>
#include <cmath>
#include <limits>

namespace db {

// Folds Qt's value types into the coarser column types. FixedText and Numeric never come from
// here, because a meta type says nothing of blank padding or of precision and scale; a dialect
// that needs them has to override resultFieldType.
ColumnType columnTypeOfMeta(int metaTypeId) {
  switch (metaTypeId) {
    case QMetaType::QString:
    case QMetaType::QChar:
      return ColumnType::Text;
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Short:
    case QMetaType::UShort:
      return ColumnType::Integer;
    case QMetaType::Double:
    case QMetaType::Float:
      return ColumnType::Float;
    case QMetaType::QDate:
      return ColumnType::Date;
    case QMetaType::QTime:
      return ColumnType::Time;
    case QMetaType::QDateTime:
      return ColumnType::DateTime;
    case QMetaType::QByteArray:
      return ColumnType::Blob;
    case QMetaType::Bool:
      return ColumnType::Boolean;
    default:
      return ColumnType::Unknown;
  }
}

// Works from the query's record, so the list has one entry per result column in result order, and
// overriding resultFieldType alone is enough to change the typing.
QList<ColumnType> Dialect::resultTypes(const QSqlQuery& query) const {
  const QSqlRecord record = query.record();
  QList<ColumnType> types;
  types.reserve(record.count());
  for (int i = 0; i < record.count(); ++i) types.append(resultFieldType(record.field(i)));
  return types;
}

ColumnType Dialect::resultFieldType(const QSqlField& field) const {
  return columnTypeOfMeta(field.metaType().id());
}

QVariant Dialect::fromDriver(const QVariant& raw, ColumnType type) const {
  // Nulls of every declared type become the one invalid QVariant, so later code has a single form
  // of null to deal with.
  if (isNull(raw)) return QVariant();
  if (raw.typeId() == QMetaType::QDateTime) return wallClock(raw.toDateTime());
  (void)type;
  return presentBytes(raw);
}

// A null variant stays null; only a byte array that is present but internally null is replaced.
// QByteArray("", 0) has no bytes either, yet its isNull() is false, which keeps the value distinct
// from NULL when it is bound again.
QVariant presentBytes(const QVariant& raw) {
  // The drivers read an empty binary value as a null byte array, which they bind as NULL.
  if (raw.typeId() == QMetaType::QByteArray && !isNull(raw) &&
      static_cast<const QByteArray*>(raw.constData())->isNull())
    return QVariant(QByteArray("", 0));
  return raw;
}

QVariant Dialect::toDriver(const QVariant& value) const { return value; }

// A quote inside the name is doubled so that it cannot end the identifier early: a"b becomes
// "a""b".
QString Dialect::quotedName(const QString& name) const {
  // Double quotes are the standard's, and every engine here reads them (MS SQL Server with
  // QUOTED_IDENTIFIER on, as its ODBC driver sets it).
  return u'"' + QString(name).replace(u'"', QStringLiteral("\"\"")) + u'"';
}

namespace {

// The values a prepared statement of the driver executes with, in their positions.
struct BoundValues : QSqlResult {
  // boundValues is a protected member of QSqlResult. Named through this derived struct, it yields
  // a pointer to a member of the base, which can be applied to the driver's own result without a
  // cast. The reference returned is the live list, so writing to it changes what the next exec
  // sends.
  static QList<QVariant>& of(const QSqlResult* result) {
    return (result->*(&BoundValues::boundValues))();
  }
};

class DriverRowStatement : public RowStatement {
 public:
  explicit DriverRowStatement(QSqlDatabase& db) : m_db(db), m_query(db) {
    // Has to be set before the statement is executed; it spares the driver from keeping rows for
    // scrolling back.
    m_query.setForwardOnly(true);
  }
  bool prepare(const QString& sql) {
    // A server may be asked already (Firebird prepares on the server).
    const RunningStatement running(m_db, nullptr, sql);
    return m_query.prepare(sql);
  }
  QString prepareErrorText() const { return m_query.lastError().text(); }
  QString errorText() const {
    // The engine's own words are preferred; the combined driver text is used only when the engine
    // gave none.
    QString text = m_query.lastError().databaseText();
    if (text.isEmpty()) text = m_query.lastError().text();
    return text.trimmed();
  }
  bool exec(const std::vector<QVariant>& values, QString& error) override {
    // The list does not have the row's size before the first binding, so the first row goes
    // through bindValue and later rows with the same number of values are copied straight in.
    QList<QVariant>& bound = BoundValues::of(m_query.result());
    if (bound.size() == static_cast<qsizetype>(values.size())) {
      // Every position was bound once: the new values take the old ones' places. Binding by
      // position names each placeholder anew first, which costs more than the value itself.
      std::copy(values.begin(), values.end(), bound.begin());
    } else {
      for (int i = 0; i < static_cast<int>(values.size()); ++i) m_query.bindValue(i, values[i]);
    }
    {
      // Stopped like any statement; one ended at the wait limit is told by the database's fail.
      const RunningStatement running(m_db, &m_query, m_query.lastQuery());
      if (m_query.exec()) return true;
    }
    error = errorText();
    return false;
  }
  QSqlError lastError() const override { return withEngineCodes(m_query, m_query.lastError()); }

 private:
  // Declared before the query, so that the query is destroyed first and the connection handle
  // outlives it.
  QSqlDatabase m_db;
  QSqlQuery m_query;
};

}  // namespace

// The text pointer is borrowed, so this must be called while whoever filled the cell still keeps
// those bytes.
QVariant EngineCell::toVariant() const {
  switch (storage) {
    case Storage::Null:
      return QVariant();
    case Storage::Integer:
      return QVariant(integer);
    case Storage::Float:
      return QVariant(real);
    case Storage::Text:
      return QVariant(textOfEngine(text, bytes));
  }
  return QVariant();
}

bool RowStatement::execCells(const std::vector<QVariant>& values,
                             const std::vector<const EngineCell*>& cells, QString& error) {
  // With no cell set, which includes an empty list, the values go on without being copied.
  if (std::none_of(cells.begin(), cells.end(), [](const EngineCell* cell) { return cell; }))
    return exec(values, error);
  std::vector<QVariant> merged = values;
  // The cell list may be shorter than the values: positions past its end keep their value. With
  // values {1, 2, 3} and cells {null, c}, the row bound is {1, c, 3}.
  for (size_t i = 0; i < merged.size() && i < cells.size(); ++i)
    if (cells[i]) merged[i] = cells[i]->toVariant();
  return exec(merged, error);
}

QSqlError RowStatement::lastError() const { return {}; }

// Leaves the error untouched, which is how a caller tells "no such interface" from a failed
// preparation.
std::unique_ptr<DirectStatement> Dialect::prepareDirect(QSqlDatabase&, const QString&,
                                                        QSqlError&) const {
  return nullptr;
}

int Dialect::rowsTouched(const QSqlQuery& query) const {
  // A driver that cannot count (a definition) answers -1.
  return std::max(query.numRowsAffected(), 0);
}

std::unique_ptr<RowStatement> Dialect::prepareRow(QSqlDatabase& db, const QString& sql,
                                                  QString& error) const {
  auto statement = std::make_unique<DriverRowStatement>(db);
  if (statement->prepare(sql)) return statement;
  error = statement->prepareErrorText();
  return nullptr;
}

namespace {

// Accepts a value only if it is a whole number: 12.0 gives 12, while 12.5 gives nothing.
std::optional<qlonglong> integerOf(const QVariant& value) {
  bool ok = false;
  switch (value.typeId()) {
    case QMetaType::Double:
    case QMetaType::Float: {
      const double d = value.toDouble();
      // The limit lies just under 2^63 (about 9.223e18), so the cast below cannot overflow;
      // infinities and NaN are turned away first.
      if (!std::isfinite(d) || std::trunc(d) != d || std::fabs(d) > 9.2e18) return std::nullopt;
      return static_cast<qlonglong>(d);
    }
    case QMetaType::Bool:
      return value.toBool() ? 1 : 0;
    case QMetaType::QString:
    case QMetaType::QByteArray: {
      // Read as an integer first, since a double would lose digits above 2^53. The second reading
      // takes texts such as "12.0" or "1e3", which become 12 and 1000.
      const qlonglong n = value.toString().trimmed().toLongLong(&ok);
      if (ok) return n;
      const double d = value.toString().trimmed().toDouble(&ok);
      if (ok && std::isfinite(d) && std::trunc(d) == d && std::fabs(d) < 9.2e18)
        return static_cast<qlonglong>(d);
      return std::nullopt;
    }
    default: {
      const qlonglong n = value.toLongLong(&ok);
      if (ok) return n;
      return std::nullopt;
    }
  }
}

// Numbers keep the type they came with. Text turns into an integer where it can and a double
// otherwise: " 12 " gives 12, "12.5" gives 12.5, and text that is no finite number gives nothing.
std::optional<QVariant> numberOf(const QVariant& value) {
  switch (value.typeId()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Double:
    case QMetaType::Float:
      return value;
    case QMetaType::Bool:
      return QVariant(value.toBool() ? 1 : 0);
    case QMetaType::QString:
    case QMetaType::QByteArray: {
      bool ok = false;
      const QString text = value.toString().trimmed();
      const qlonglong n = text.toLongLong(&ok);
      if (ok) return QVariant(n);
      const double d = text.toDouble(&ok);
      if (ok && std::isfinite(d)) return QVariant(d);
      return std::nullopt;
    }
    default:
      return std::nullopt;
  }
}

// 10^n; exact up to 10^22, as pow gives it.
double powerOfTen(int n) {
  static constexpr double exact[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                     1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                     1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
  return n >= 0 && n <= 22 ? exact[n] : std::pow(10.0, n);
}

}  // namespace

// For NUMERIC(5,2) the bound is 10^3, so 999.99 fits and 1000 does not. The check is skipped when
// the precision is 0 or smaller than the scale.
bool fitsNumericMagnitude(double number, const ColumnInfo& column) {
  // NUMERIC(p,s) holds fewer than 10^(p-s) in magnitude; the servers refuse more.
  return !(column.precision > 0 && column.precision >= column.scale &&
           std::fabs(number) >= powerOfTen(column.precision - column.scale));
}

qsizetype Dialect::textLength(const QString& text) const { return checks::characterCount(text); }

// The result has two kinds of emptiness: no optional value means the column cannot take it, while
// an optional holding an invalid QVariant means NULL. NULL is accepted here even for a required
// column.
std::optional<QVariant> Dialect::toColumn(const QVariant& value, const ColumnInfo& column) const {
  if (isNull(value)) return QVariant();
  switch (column.type) {
    case ColumnType::Text:
    case ColumnType::FixedText: {
      // Bytes are refused rather than decoded, as nothing here tells their encoding.
      if (value.typeId() == QMetaType::QByteArray) return std::nullopt;
      QString text = asString(value);
      // The length is measured through the virtual textLength, so a dialect that counts
      // differently changes this check too. A length of 0 sets no limit.
      if (column.length > 0 && textLength(text) > column.length) return std::nullopt;
      return QVariant(text);
    }
    case ColumnType::Integer: {
      if (auto n = integerOf(value)) return QVariant(*n);
      return std::nullopt;
    }
    case ColumnType::Float:
      return numberOf(value);
    case ColumnType::Numeric: {
      auto number = numberOf(value);
      if (number && !fitsNumericMagnitude(number->toDouble(), column)) return std::nullopt;
      return number;
    }
    case ColumnType::Boolean: {
      if (value.typeId() == QMetaType::Bool) return value;
      // Only 0 and 1 count as truth values, also as text: "1" gives true, while 2 and "true" are
      // refused.
      if (auto n = integerOf(value); n && (*n == 0 || *n == 1)) return QVariant(*n == 1);
      return std::nullopt;
    }
    case ColumnType::DateTime:
    case ColumnType::Date:
    case ColumnType::Time: {
      QDateTime dt;
      if (value.typeId() == QMetaType::QDateTime) {
        dt = wallClock(value.toDateTime());
      } else if (value.typeId() == QMetaType::QDate) {
        dt = makeDateTime(value.toDate());
      } else if (value.typeId() == QMetaType::QTime) {
        // A time of day alone has no date to give, so only a Time column takes it.
        if (column.type != ColumnType::Time) return std::nullopt;
        return value;
      } else if (value.typeId() == QMetaType::QString) {
        // A server's time of day may arrive as its text, for the milliseconds a driver drops.
        if (column.type == ColumnType::Time)
          if (auto time = parseTime(value.toString())) return QVariant(*time);
        // Reached for Time columns too when the text was no plain time, so a full date-time text
        // still yields its time part below.
        auto parsed = parseDateTime(value.toString());
        if (!parsed) return std::nullopt;
        dt = *parsed;
      } else {
        return std::nullopt;
      }
      // The part the column has no room for is dropped: 2024-03-05 14:30 is stored as the date in
      // a Date column and as 14:30 in a Time column.
      if (column.type == ColumnType::Date) return QVariant(dt.date());
      if (column.type == ColumnType::Time) return QVariant(dt.time());
      return QVariant(dt);
    }
    case ColumnType::Blob:
      // Text goes into a binary column as its UTF-8 bytes; other values pass unchanged.
      if (value.typeId() == QMetaType::QString) return QVariant(value.toString().toUtf8());
      return value;
    case ColumnType::Unknown:
      return value;
  }
  return value;
}

}  // namespace db
