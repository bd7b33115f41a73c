/*
 * Converts between field values, as drivers or the engine deliver them, and plain Qt values or one
 * canonical text. Date-times are built through makeDateTime, so they are labelled UTC, and
 * wallClock brings a driver's local one to that form before it is written or returned. Writing and
 * parsing each try a hand-written path first and fall back on Qt's format strings. The parsers
 * answer nullopt for text they can't read, and asDateTime and asInteger turn a failed reading into
 * a DbError. Apart from pinLocalTimeZone, which changes the process environment, the functions
 * keep no state.
 */
#include "db/Values.h"

#include "db/DbError.h"

#include <QStringDecoder>

#include <cmath>
#include <cstdlib>
#include <ctime>

namespace db {

QDateTime makeDateTime(QDate date, QTime time) { return QDateTime(date, time, Qt::UTC); }

void pinLocalTimeZone() {
  // A TZ already set is left alone, even when it is empty.
  if (qEnvironmentVariableIsSet("TZ")) return;
  // The leading colon makes the C library take the rest as the path of a zone file.
  qputenv("TZ", ":/etc/localtime");
  tzset();
}

QDateTime wallClock(const QDateTime& value) {
  // An invalid value passes through unchanged, so callers still see it as invalid.
  if (!value.isValid() || value.timeSpec() == Qt::UTC) return value;
  // Relabels the clock reading instead of converting it: a local 02:30 becomes 02:30 UTC, where
  // toUTC() would shift the hour.
  return makeDateTime(value.date(), value.time());
}

namespace {

// Every date-time of a copied row goes through these forms twice, so the common shapes are
// written and read by hand; anything else takes Qt's general (and slower) way.

void putDigits(QChar*& out, int value, int width) {
  // Fills from the right so that leading zeros come out by themselves: 7 in width 3 gives "007". A
  // value wider than the field would lose its leading digits, hence the year check in plainYear.
  for (int i = width - 1; i >= 0; --i) {
    out[i] = QChar(u'0' + value % 10);
    value /= 10;
  }
  out += width;
}

bool plainYear(QDate date) { return date.isValid() && date.year() >= 1000 && date.year() <= 9999; }

void putDate(QChar*& out, QDate date) {
  putDigits(out, date.year(), 4);
  *out++ = u'-';
  putDigits(out, date.month(), 2);
  *out++ = u'-';
  putDigits(out, date.day(), 2);
}

void putTime(QChar*& out, QTime time) {
  putDigits(out, time.hour(), 2);
  *out++ = u':';
  putDigits(out, time.minute(), 2);
  *out++ = u':';
  putDigits(out, time.second(), 2);
  *out++ = u'.';
  putDigits(out, time.msec(), 3);
}

// The value of count digits at text[at], or -1.
int digitsAt(const QString& text, qsizetype at, int count) {
  // The caller must have checked that the text is long enough; there is no bounds check here.
  int value = 0;
  for (qsizetype i = at; i < at + count; ++i) {
    const char16_t c = text[i].unicode();
    if (c < u'0' || c > u'9') return -1;
    value = value * 10 + (c - u'0');
  }
  return value;
}

// "yyyy-MM-dd", "yyyy-MM-dd HH:mm:ss" and "yyyy-MM-dd HH:mm:ss.zzz" (or with "T"), when valid.
std::optional<QDateTime> parseCommonForm(const QString& t) {
  const qsizetype size = t.size();
  // The three lengths are those of the three forms, and they make every fixed index below valid.
  if (size != 10 && size != 19 && size != 23) return std::nullopt;
  if (t[4] != u'-' || t[7] != u'-') return std::nullopt;
  const QDate date(digitsAt(t, 0, 4), digitsAt(t, 5, 2), digitsAt(t, 8, 2));
  // The year check also catches a year that was not digits: digitsAt gives -1, which QDate accepts
  // as a year before the common era.
  if (!date.isValid() || date.year() < 1000) return std::nullopt;
  if (size == 10) return makeDateTime(date);
  if ((t[10] != u' ' && t[10] != u'T') || t[13] != u':' || t[16] != u':') return std::nullopt;
  int msec = 0;
  if (size == 23) {
    if (t[19] != u'.') return std::nullopt;
    msec = digitsAt(t, 20, 3);
  }
  // A part that was not digits arrives as -1 and makes the time invalid, so the one check below
  // covers all four.
  const QTime time(digitsAt(t, 11, 2), digitsAt(t, 14, 2), digitsAt(t, 17, 2), msec);
  if (!time.isValid()) return std::nullopt;
  return makeDateTime(date, time);
}

}  // namespace

QString canonicalDateTime(const QDateTime& value) {
  const QDate date = value.date();
  const QTime time = value.time();
  if (!plainYear(date) || !time.isValid())
    return value.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"));
  // 10 characters of date, a blank and 12 of time fill the 23 exactly; the buffer starts
  // uninitialized, so each position must be written.
  QString text(23, Qt::Uninitialized);
  QChar* out = text.data();
  putDate(out, date);
  *out++ = u' ';
  putTime(out, time);
  return text;
}

QString canonicalDate(QDate value) {
  if (!plainYear(value)) return value.toString(QStringLiteral("yyyy-MM-dd"));
  QString text(10, Qt::Uninitialized);
  QChar* out = text.data();
  putDate(out, value);
  return text;
}

QString canonicalTime(QTime value) {
  if (!value.isValid()) return value.toString(QStringLiteral("HH:mm:ss.zzz"));
  QString text(12, Qt::Uninitialized);
  QChar* out = text.data();
  putTime(out, value);
  return text;
}

std::optional<QDateTime> parseDateTime(const QString& text) {
  const QString t = text.trimmed();
  // Failure here is not final: "2024-01-05 10:30" has 16 characters and is read by the slower
  // steps below.
  if (auto common = parseCommonForm(t)) return common;
  if (t.size() < 10) return std::nullopt;
  const QDate date = QDate::fromString(t.left(10), QStringLiteral("yyyy-MM-dd"));
  if (!date.isValid()) return std::nullopt;
  if (t.size() == 10) return makeDateTime(date);
  if (t[10] != u' ' && t[10] != u'T') return std::nullopt;
  QString rest = t.mid(11);
  // The Z is dropped without any shift, the value being UTC-labelled already.
  if (rest.endsWith(u'Z')) rest.chop(1);
  QTime time;
  for (const auto* format : {"HH:mm:ss.zzz", "HH:mm:ss", "HH:mm"}) {
    time = QTime::fromString(rest, QLatin1String(format));
    if (time.isValid()) break;
  }
  if (!time.isValid()) {
    // More than three digits of fractions (some engines keep microseconds): keep milliseconds.
    const qsizetype dot = rest.indexOf(u'.');
    // A dot at 8 follows a full "HH:mm:ss"; the first 12 characters then cut "12:34:56.123987" to
    // "12:34:56.123", without rounding.
    if (dot == 8) time = QTime::fromString(rest.left(12), QStringLiteral("HH:mm:ss.zzz"));
  }
  if (!time.isValid()) return std::nullopt;
  return makeDateTime(date, time);
}

std::optional<QTime> parseTime(const QString& text) {
  const QString t = text.trimmed();
  // Lets through 5 characters, or 8 and more with both colons in place, so the fixed positions
  // read below exist.
  if (t.size() != 5 && (t.size() < 8 || t[2] != u':' || t[5] != u':')) return std::nullopt;
  if (t[2] != u':') return std::nullopt;
  const int hour = digitsAt(t, 0, 2);
  const int minute = digitsAt(t, 3, 2);
  const int second = t.size() == 5 ? 0 : digitsAt(t, 6, 2);
  int msec = 0;
  if (t.size() > 8) {
    if (t[8] != u'.' || t.size() == 9) return std::nullopt;
    for (qsizetype i = 9; i < t.size(); ++i)
      if (t[i] < u'0' || t[i] > u'9') return std::nullopt;
    // Padding on the right keeps the fraction's weight: ".5" becomes "500", not 5 milliseconds,
    // and ".123987" is cut to 123.
    msec = digitsAt(t.mid(9, 3).leftJustified(3, u'0'), 0, 3);
  }
  const QTime time(hour, minute, second, msec);
  if (hour < 0 || minute < 0 || second < 0 || !time.isValid()) return std::nullopt;
  return time;
}

QString realText(double value) {
  if (!std::isfinite(value)) return QString::number(value);
  // Negative zero compares equal to 0 too, so it loses its sign here.
  if (value == 0) return QStringLiteral("0.0");
  // The fewest digits that read back as the same double, laid out as the engine lays out a real:
  // a whole number keeps ".0", and exponents from 15 on or below -4 are written out.
  const QString scientific = QString::number(value, 'e', QLocale::FloatingPointShortest);
  const qsizetype e = scientific.indexOf(u'e');
  // The exponent picks the layout: 1e20 gives mantissa "1" and exponent 20, hence "1.0e+20", while
  // 0.1 has exponent -1 and is written in fixed form.
  const int exponent = scientific.mid(e + 1).toInt();
  if (exponent < -4 || exponent >= 15) {
    QString mantissa = scientific.left(e);
    if (!mantissa.contains(u'.')) mantissa += QStringLiteral(".0");
    return QStringLiteral("%1e%2%3")
        .arg(mantissa, exponent < 0 ? QStringLiteral("-") : QStringLiteral("+"))
        .arg(std::abs(exponent), 2, 10, QLatin1Char('0'));
  }
  QString fixed = QString::number(value, 'f', QLocale::FloatingPointShortest);
  if (!fixed.contains(u'.')) fixed += QStringLiteral(".0");
  return fixed;
}

QString decodeWindows1252(const QByteArray& bytes) {
  // 0x80..0x9F differ from Latin-1; the five undefined codes map to the C1 controls as Windows
  // does.
  static constexpr char16_t high[32] = {
      0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
      0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
      0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};
  QString text(bytes.size(), Qt::Uninitialized);
  QChar* out = text.data();
  for (const char c : bytes) {
    // A plain char may be signed, so 0xE9 could compare as negative and miss the range test. Byte
    // 0x80 takes high[0], the euro sign.
    const auto b = static_cast<unsigned char>(c);
    *out++ = QChar(b >= 0x80 && b < 0xA0 ? high[b - 0x80] : char16_t(b));
  }
  return text;
}

QString textOfEngine(const char* text, int bytes) {
  // Stateless makes a sequence cut off at the end count as an error instead of being held for a
  // next call.
  QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
  // Storing the result in a QString is what runs the decoder, so hasError() means something only
  // after this line.
  QString decoded = utf8(QByteArrayView(text, bytes));
  if (!utf8.hasError()) return decoded;
  // Not UTF-8: bytes an older program wrote in its code page.
  return decodeWindows1252(QByteArray::fromRawData(text, bytes));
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
      return realText(value.toDouble());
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
  // Text that is empty but not null reaches this point and throws, whereas a null gave an invalid
  // date-time above.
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
    // Only a whole number survives the round trip: 2.0 gives 2, while 2.5 comes back as 2 and is
    // refused.
    ok = d == static_cast<double>(static_cast<qlonglong>(d));
    result = static_cast<qlonglong>(d);
  } else {
    result = value.toLongLong(&ok);
  }
  if (!ok) throw DbError(texts::notValidInteger(value.toString()));
  return result;
}

}  // namespace db
