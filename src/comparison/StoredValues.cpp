#include "comparison/StoredValues.h"

#include "db/KeySameness.h"
#include "db/Values.h"

#include <cmath>

namespace comparison {

QString storedText(const QVariant& value, const db::ColumnInfo& column) {
  // A NUMERIC(p,s) column holds its scale's digits, whatever binary digits the double that
  // carries the value has beyond them (the branch server rounds them away, or reads them back).
  if (column.type == db::ColumnType::Numeric && column.scale > 0 && !db::isNull(value)) {
    bool number = false;
    const double carried = value.toDouble(&number);
    if (number && std::isfinite(carried)) {
      QString text = QString::number(carried, 'f', column.scale);
      if (text.startsWith(u'-') && text.count(u'0') == text.size() - 2) text.remove(0, 1);
      return text;
    }
  }
  switch (value.typeId()) {
    case QMetaType::Bool:
      return value.toBool() ? QStringLiteral("1") : QStringLiteral("0");
    case QMetaType::Double:
    case QMetaType::Float:
      // A whole number reads the same from an integer or a real column.
      if (const std::optional<qint64> whole = db::wholeNumber(value))
        return QString::number(*whole);
      return db::realText(value.toDouble());
    case QMetaType::QDateTime:
      return db::canonicalDateTime(db::wallClock(value.toDateTime()));
    case QMetaType::QDate:
      return db::canonicalDate(value.toDate());
    case QMetaType::QTime:
      return db::canonicalTime(value.toTime());
    case QMetaType::QByteArray:
      return QStringLiteral("0x") + QString::fromLatin1(value.toByteArray().toHex());
    default:
      return db::asString(value);
  }
}

QString shownValue(const QVariant& value, const db::ColumnInfo& column) {
  if (db::isNull(value)) return QStringLiteral("NULL");
  const QString text = storedText(value, column);
  constexpr int kShown = 60;
  const QString cut = text.size() > kShown ? text.left(kShown) + QStringLiteral("…") : text;
  switch (value.typeId()) {
    case QMetaType::QString:
      return u'\'' + cut + u'\'';
    default:
      return cut;
  }
}

}  // namespace comparison
