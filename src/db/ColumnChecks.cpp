/*
 * Tests whether a converted value survives storage in a server column unchanged, and supplies the
 * typed nulls and unpadded texts that go with such columns. The functions share no state and throw
 * nothing themselves; a value that does not fit is answered with false. The numeric check is the
 * involved one: whole numbers go by their digit count, doubles first through a cheap arithmetic
 * test and, where that is not conclusive, through their text of 15 significant digits.
 */
#include "db/ColumnChecks.h"

#include "db/Values.h"

#include <QDateTime>
#include <QLocale>

#include <cmath>
#include <iterator>
#include <limits>

namespace db::checks {

// The test runs on UTF-16 units, so a character outside the basic plane is refused: its surrogates
// lie in neither the direct ranges nor the table. The controls 0x80 to 0x9F are refused too, while
// the euro sign (0x20AC) passes by the table.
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
  // Starts at 1 because each step looks back one unit. A lone surrogate still counts as one
  // character; "a" followed by an emoji is three units and gives 2.
  for (qsizetype i = 1; i < text.size(); ++i)
    if (text[i].isLowSurrogate() && text[i - 1].isHighSurrogate()) --count;
  return count;
}

bool fitsInteger(const QVariant& value, int bits) {
  bool ok = false;
  const qlonglong n = value.toLongLong(&ok);
  if (!ok) return false;
  // Returns before the shift below, which for 64 bits would leave no room for the limit in a
  // signed 64-bit number. For 16 bits the limit is 32768, so -32768 to 32767 pass.
  if (bits >= 64) return true;
  const qlonglong limit = qlonglong(1) << (bits - 1);
  return n >= -limit && n < limit;
}

namespace {

constexpr double kPowersOfTen[] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                   1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};

// The decimal digits before the point, without leading zeros (none for 0).
int wholeDigits(unsigned long long whole) {
  int digits = 0;
  for (; whole != 0; whole /= 10) ++digits;
  return digits;
}

bool wholeFits(int digits, int precision, int scale) {
  // NUMERIC(5,2) leaves 3 digits before the point: 999 passes, 1000 does not. A precision of 0 or
  // less means no limit.
  return precision <= 0 || digits <= precision - scale;
}

}  // namespace

bool fitsNumeric(const QVariant& value, int precision, int scale) {
  if (value.typeId() != QMetaType::Double && value.typeId() != QMetaType::Float) {
    bool ok = false;
    const qlonglong n = value.toLongLong(&ok);
    if (!ok) return false;
    // Negated as unsigned, since the lowest 64-bit integer has no positive counterpart in the
    // signed type.
    const unsigned long long magnitude =
        n < 0 ? 0ULL - static_cast<unsigned long long>(n) : static_cast<unsigned long long>(n);
    return wholeFits(wholeDigits(magnitude), precision, scale);
  }
  const double d = value.toDouble();
  if (!std::isfinite(d)) return false;
  // Most values lie within a unit of the last place of a decimal of at most 15 digits with at
  // most `scale` decimals (a driver scaling a NUMERIC's integer may miss the nearest double by
  // one): that decimal is then what the 15 significant digits read, found without formatting.
  if (scale >= 0 && scale < static_cast<int>(std::size(kPowersOfTen))) {
    // With 12.34 and scale 2, digits is 1234 and decimal 12.34, so the whole part is 1234 / 100 =
    // 12, two digits. With 12.345 the nearest two-decimal number is too far off, and the text
    // below decides.
    const double unit = kPowersOfTen[scale];
    const double digits = std::nearbyint(d * unit);
    const double decimal = digits / unit;
    if (std::fabs(digits) < 1e15 &&
        std::fabs(d - decimal) <= std::numeric_limits<double>::epsilon() * std::fabs(decimal)) {
      const auto whole = static_cast<unsigned long long>(std::fabs(digits)) /
                         static_cast<unsigned long long>(unit);
      return wholeFits(wholeDigits(whole), precision, scale);
    }
  }
  // A double carries 15 significant digits; what lies beyond them is noise of arithmetic.
  const double carried = QString::number(d, 'g', 15).toDouble();
  // Written without an exponent, so that the digits on both sides of the point can be counted. The
  // zero of "0.5" is dropped further down, so it counts as no whole digit, as in wholeDigits, and
  // NUMERIC(2,2) can take it.
  QString text = QString::number(carried, 'f', QLocale::FloatingPointShortest);
  if (text.startsWith(u'-')) text.remove(0, 1);
  const qsizetype point = text.indexOf(u'.');
  QString whole = point < 0 ? text : text.left(point);
  const qsizetype decimals = point < 0 ? 0 : text.size() - point - 1;
  while (whole.startsWith(u'0')) whole.remove(0, 1);
  if (decimals > scale) return false;
  return wholeFits(static_cast<int>(whole.size()), precision, scale);
}

// A QVariant made from a meta type alone is null yet keeps its type id. Unknown gives an invalid
// QVariant, which carries no type at all.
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
