#include "db/Values.h"

#include "db/DbError.h"

namespace db {

QDateTime makeDateTime(QDate date, QTime time) { return QDateTime(date, time, Qt::UTC); }

QDateTime wallClock(const QDateTime& value) {
  if (!value.isValid() || value.timeSpec() == Qt::UTC) return value;
  return makeDateTime(value.date(), value.time());
}

QString canonicalDateTime(const QDateTime& value) {
  return value.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"));
}

QString canonicalDate(QDate value) { return value.toString(QStringLiteral("yyyy-MM-dd")); }

QString canonicalTime(QTime value) { return value.toString(QStringLiteral("HH:mm:ss.zzz")); }

std::optional<QDateTime> parseDateTime(const QString& text) {
  const QString t = text.trimmed();
  if (t.size() < 10) return std::nullopt;
  const QDate date = QDate::fromString(t.left(10), QStringLiteral("yyyy-MM-dd"));
  if (!date.isValid()) return std::nullopt;
  if (t.size() == 10) return makeDateTime(date);
  if (t[10] != u' ' && t[10] != u'T') return std::nullopt;
  QString rest = t.mid(11);
  if (rest.endsWith(u'Z')) rest.chop(1);
  QTime time;
  for (const auto* format : {"HH:mm:ss.zzz", "HH:mm:ss", "HH:mm"}) {
    time = QTime::fromString(rest, QLatin1String(format));
    if (time.isValid()) break;
  }
  if (!time.isValid()) {
    // More than three digits of fractions (some engines keep microseconds): keep milliseconds.
    const qsizetype dot = rest.indexOf(u'.');
    if (dot == 8) time = QTime::fromString(rest.left(12), QStringLiteral("HH:mm:ss.zzz"));
  }
  if (!time.isValid()) return std::nullopt;
  return makeDateTime(date, time);
}

bool isNull(const QVariant& value) { return value.isNull() || !value.isValid(); }

QString asString(const QVariant& value) {
  if (isNull(value)) return {};
  switch (value.typeId()) {
    case QMetaType::QDateTime:
      return canonicalDateTime(wallClock(value.toDateTime()));
    case QMetaType::QDate:
      return canonicalDate(value.toDate());
    case QMetaType::QTime:
      return canonicalTime(value.toTime());
    case QMetaType::Double:
      return QString::number(value.toDouble(), 'g', 17);
    default:
      return value.toString();
  }
}

QDateTime asDateTime(const QVariant& value) {
  if (isNull(value)) return {};
  switch (value.typeId()) {
    case QMetaType::QDateTime:
      return wallClock(value.toDateTime());
    case QMetaType::QDate:
      return makeDateTime(value.toDate());
    default:
      break;
  }
  if (auto parsed = parseDateTime(value.toString())) return *parsed;
  throw DbError(texts::notValidDate(value.toString()));
}

qlonglong asInteger(const QVariant& value) {
  if (isNull(value)) return 0;
  bool ok = false;
  qlonglong result = 0;
  if (value.typeId() == QMetaType::QString || value.typeId() == QMetaType::QByteArray) {
    result = value.toString().trimmed().toLongLong(&ok);
  } else if (value.typeId() == QMetaType::Double) {
    const double d = value.toDouble();
    ok = d == static_cast<double>(static_cast<qlonglong>(d));
    result = static_cast<qlonglong>(d);
  } else {
    result = value.toLongLong(&ok);
  }
  if (!ok) throw DbError(texts::notValidInteger(value.toString()));
  return result;
}

}  // namespace db
