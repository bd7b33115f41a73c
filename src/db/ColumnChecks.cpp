#include "db/ColumnChecks.h"

#include "db/Values.h"

#include <QDateTime>
#include <QLocale>

#include <cmath>
#include <limits>

namespace db::checks {

bool fitsWindows1252(const QString& text) {
  // The characters Windows-1252 places at 0x80-0x9F instead of the C1 controls.
  static const char16_t extra[] = {0x20AC, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                   0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x017D, 0x2018,
                                   0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014, 0x02DC,
                                   0x2122, 0x0161, 0x203A, 0x0153, 0x017E, 0x0178};
  for (QChar c : text) {
    const char16_t u = c.unicode();
    if (u < 0x80 || (u >= 0xA0 && u <= 0xFF)) continue;
    if (std::find(std::begin(extra), std::end(extra), u) == std::end(extra)) return false;
  }
  return true;
}

bool isAscii(const QString& text) {
  for (QChar c : text)
    if (c.unicode() >= 0x80) return false;
  return true;
}

qsizetype characterCount(const QString& text) {
  qsizetype count = text.size();
  for (qsizetype i = 1; i < text.size(); ++i)
    if (text[i].isLowSurrogate() && text[i - 1].isHighSurrogate()) --count;
  return count;
}

bool fitsInteger(const QVariant& value, int bits) {
  bool ok = false;
  const qlonglong n = value.toLongLong(&ok);
  if (!ok) return false;
  if (bits >= 64) return true;
  const qlonglong limit = qlonglong(1) << (bits - 1);
  return n >= -limit && n < limit;
}

bool fitsNumeric(const QVariant& value, int precision, int scale) {
  QString text;
  if (value.typeId() == QMetaType::Double || value.typeId() == QMetaType::Float) {
    const double d = value.toDouble();
    if (!std::isfinite(d)) return false;
    // A double carries 15 significant digits; what lies beyond them is noise of arithmetic.
    const double carried = QString::number(d, 'g', 15).toDouble();
    text = QString::number(carried, 'f', QLocale::FloatingPointShortest);
  } else {
    bool ok = false;
    text = QString::number(value.toLongLong(&ok));
    if (!ok) return false;
  }
  if (text.startsWith(u'-')) text.remove(0, 1);
  const qsizetype point = text.indexOf(u'.');
  QString whole = point < 0 ? text : text.left(point);
  const qsizetype decimals = point < 0 ? 0 : text.size() - point - 1;
  while (whole.startsWith(u'0')) whole.remove(0, 1);
  if (decimals > scale) return false;
  return precision <= 0 || whole.size() <= precision - scale;
}

QVariant typedNull(ColumnType type) {
  switch (type) {
    case ColumnType::Text:
    case ColumnType::FixedText:
      return QVariant(QMetaType(QMetaType::QString));
    case ColumnType::Integer:
      return QVariant(QMetaType(QMetaType::LongLong));
    case ColumnType::Float:
    case ColumnType::Numeric:
      return QVariant(QMetaType(QMetaType::Double));
    case ColumnType::Date:
      return QVariant(QMetaType(QMetaType::QDate));
    case ColumnType::Time:
      return QVariant(QMetaType(QMetaType::QTime));
    case ColumnType::DateTime:
      return QVariant(QMetaType(QMetaType::QDateTime));
    case ColumnType::Blob:
      return QVariant(QMetaType(QMetaType::QByteArray));
    case ColumnType::Boolean:
      return QVariant(QMetaType(QMetaType::Bool));
    case ColumnType::Unknown:
      break;
  }
  return QVariant();
}

QString withoutPadding(const QString& text) {
  qsizetype end = text.size();
  while (end > 0 && text[end - 1] == u' ') --end;
  return text.left(end);
}

}  // namespace db::checks
