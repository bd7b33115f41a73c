#pragma once

#include <QByteArray>
#include <QDate>
#include <QDateTime>
#include <QString>
#include <QTime>
#include <QVariant>

#include <optional>

namespace db {

// Date-times carry no time zone in these databases: they are wall-clock values. We hold them as
// UTC QDateTimes so that no daylight-saving gap or shift can alter them on the way through.
QDateTime makeDateTime(QDate date, QTime time = QTime(0, 0));

// The drivers hand date-times over as local ones, and the C library reads the time-zone file
// again at each such conversion unless TZ names it. When TZ is unset this names the same file
// the library reads by default, so the zone stays what it was; the process is spared a file
// lookup for every date value. Call first in main, before any thread starts.
void pinLocalTimeZone();
QDateTime wallClock(const QDateTime& value);

// The one form in which the embedded kind stores a date-time: sortable as text.
QString canonicalDateTime(const QDateTime& value);
QString canonicalDate(QDate value);
QString canonicalTime(QTime value);

// Reads the canonical forms and the usual ISO variants ("T" separator, no seconds, no
// milliseconds, a date alone).
std::optional<QDateTime> parseDateTime(const QString& text);
// A time of day as the servers write it as text: "HH:mm", "HH:mm:ss" or with a fraction of any
// length, of which milliseconds are kept.
std::optional<QTime> parseTime(const QString& text);

// A real as text: the shortest that reads back as the same number, in the engine's layout
// ("0.1", "3.0", "1.0e+20").
QString realText(double value);

// Windows-1252 bytes as text; the five undefined codes stay the C1 controls, as Windows reads
// them.
QString decodeWindows1252(const QByteArray& bytes);

// A text as the embedded kind holds it: UTF-8, or, when it is not well-formed UTF-8, the
// Windows-1252 bytes of an older program. No letter becomes a replacement character.
QString textOfEngine(const char* text, int bytes);

// The class library's AsString / AsDateTime / AsInteger readings of a field value.
QString asString(const QVariant& value);
QDateTime asDateTime(const QVariant& value);  // throws DbError for text that is no date
qlonglong asInteger(const QVariant& value);   // throws DbError "'x' is not a valid integer value"

bool isNull(const QVariant& value);

}  // namespace db
