/*
 * Translates between SQLite's loosely typed cells and typed values, and runs statements directly
 * on the sqlite3 handle under a Qt connection. The text of a column's declared type becomes a
 * ColumnInfo or ColumnType, which steers how cells are read and whether one may be copied
 * unchanged. prepareDirect and prepareRow compile on the handle and give the statement to
 * m_statements, which finalizes it if its last holder has not done so before. A read goes exec,
 * next, value; a write binds a whole row, steps once and resets. Key collations are read from the
 * stored CREATE TABLE text.
 */
#include "db/embedded/SqliteDialect.h"

#include "db/DbError.h"
#include "db/KeySameness.h"
#include "db/NamedDatabase.h"
#include "db/Query.h"
#include "db/Values.h"
#include "db/embedded/EmbeddedEngine.h"

#include <QRegularExpression>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QSqlResult>

#include <sqlite3.h>

#include <QHash>

#include <cstring>
#include <deque>
#include <limits>
#include <string>
#include <vector>

namespace db {

// Matches by substring, so the order of the tests decides. VARCHAR(30) becomes Text with length
// 30, DECIMAL(10,2) becomes Numeric with precision 10 and scale 2, and a name that matches
// nothing, such as MONEY, becomes Numeric, as in SQLite's own affinity rules.
ColumnInfo SqliteDialect::describeDeclaredType(const QString& declared) {
  ColumnInfo info;
  info.declaredType = declared;
  const QString t = declared.toUpper();
  static const QRegularExpression sizeRe(QStringLiteral(R"(\(\s*(\d+)\s*(?:,\s*(\d+)\s*)?\))"));
  const auto size = sizeRe.match(t);
  // Must come before DATE and TIME: DATETIME contains both words and TIMESTAMP contains TIME, so a
  // later test would lose the date or the time of day.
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
    // VARCHAR contains CHAR but does not start with it, so it is not marked as fixed. The type
    // stays Text in both cases; only this flag tells them apart.
    info.fixedLength = t.startsWith(u"CHAR") || t.startsWith(u"NCHAR");
    if (size.hasMatch()) info.length = size.captured(1).toInt();
  } else if (t.contains(u"NUMERIC") || t.contains(u"DECIMAL")) {
    info.type = ColumnType::Numeric;
    if (size.hasMatch()) {
      info.precision = size.captured(1).toInt();
      // With a single number the second capture is empty and toInt gives 0, so NUMERIC(8) has
      // scale 0.
      info.scale = size.captured(2).toInt();
    }
  } else if (t.contains(u"REAL") || t.contains(u"FLOA") || t.contains(u"DOUB")) {
    info.type = ColumnType::Float;
  } else if (t.contains(u"BLOB")) {
    info.type = ColumnType::Blob;
  } else if (t.trimmed().isEmpty()) {
    // No declared type: the engine keeps each value as it comes, and so do we.
    info.type = ColumnType::Unknown;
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
    throw DbError(QStringLiteral("%1: %2").arg(databaseName, embeddedErrorText(q.lastError())));
  }
  q.addBindValue(table);
  if (!q.exec())
    throw DbError(QStringLiteral("%1: %2").arg(databaseName, embeddedErrorText(q.lastError())));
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
    throw DbError(texts::tableMissing(databaseName, table));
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
    // The engine has a declared type only for a result column that comes straight from a table
    // column. An expression such as COUNT(*) gives null here and becomes Unknown, as does every
    // column when the query has no statement handle.
    const char* declared = stmt ? sqlite3_column_decltype(stmt, i) : nullptr;
    types.append(declared ? describeDeclaredType(QString::fromUtf8(declared)).type
                          : ColumnType::Unknown);
  }
  return types;
}

// Converts by the declared type but never drops what it cannot read: a number in a date column, or
// a text that does not parse, is returned as it came. Null of any type becomes an invalid
// QVariant.
QVariant SqliteDialect::fromDriver(const QVariant& raw, ColumnType type) const {
  if (isNull(raw)) return QVariant();
  switch (type) {
    case ColumnType::DateTime:
    case ColumnType::Date:
    case ColumnType::Time: {
      if (raw.typeId() != QMetaType::QString) return raw;
      const QString text = raw.toString();
      if (type == ColumnType::Time) {
        // Each format must match the whole text: "14:30" fails the first two and is read by the
        // third as 14:30:00.
        for (const auto* format : {"HH:mm:ss.zzz", "HH:mm:ss", "HH:mm"}) {
          const QTime time = QTime::fromString(text, QLatin1String(format));
          if (time.isValid()) return time;
        }
        return raw;
      }
      const auto parsed = parseDateTime(text);
      if (!parsed) return raw;  // not ours: handed on as the text it is
      // A Date column may still hold a time of day. Only midnight is reduced to a QDate; a value
      // parsed as 13:45 stays a QDateTime, so the time is not lost.
      if (type == ColumnType::Date && parsed->time() == QTime(0, 0)) return parsed->date();
      return *parsed;
    }
    case ColumnType::Boolean:
      if (raw.typeId() == QMetaType::LongLong || raw.typeId() == QMetaType::Int)
        return raw.toLongLong() != 0;
      return raw;
    default:
      return presentBytes(raw);
  }
}

// SQLite has no date, time or boolean storage, so these become canonical texts and 1 or 0. Dates
// must pass through here before Binder::bind, whose own date-time branch writes another form.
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

namespace {

// The number of characters (code points) of a text that QString::fromUtf8 and toUtf8 give
// back byte for byte: well-formed UTF-8 without a leading byte order mark (fromUtf8
// drops one). Nothing for any other text.
std::optional<qsizetype> characterCountOfExactUtf8(const char* text, int bytes) {
  const auto* p = reinterpret_cast<const unsigned char*>(text);
  const unsigned char* end = p + bytes;
  if (bytes >= 3 && p[0] == 0xEF && p[1] == 0xBB && p[2] == 0xBF) return std::nullopt;
  qsizetype characters = 0;
  // Plain ASCII eight bytes at a time.
  while (end - p >= 8) {
    // Copied rather than read through a cast pointer, because the text may start at an address
    // that is not aligned for a 64-bit read.
    quint64 chunk;
    std::memcpy(&chunk, p, 8);
    // The mask tests the high bit of all eight bytes at once. The first chunk with a non-ASCII
    // byte ends this loop for good, and the loop below goes through that chunk and the rest byte
    // by byte.
    if (chunk & 0x8080808080808080ULL) break;
    p += 8;
    characters += 8;
  }
  while (p < end) {
    const unsigned char c = *p;
    if (c < 0x80) {
      ++p;
      ++characters;
      continue;
    }
    int follow = 0;
    unsigned char low = 0x80, high = 0xBF;  // the allowed range of the second byte
    // C0 and C1 are left out because they could only begin overlong forms of ASCII. They, a stray
    // continuation byte (80 to BF) and F5 to FF reach the final else, so the text is not counted
    // as UTF-8.
    if (c >= 0xC2 && c <= 0xDF) {
      follow = 1;
    } else if (c >= 0xE0 && c <= 0xEF) {
      follow = 2;
      if (c == 0xE0) low = 0xA0;   // no overlong forms
      if (c == 0xED) high = 0x9F;  // no surrogates
    } else if (c >= 0xF0 && c <= 0xF4) {
      follow = 3;
      if (c == 0xF0) low = 0x90;
      if (c == 0xF4) high = 0x8F;  // nothing past U+10FFFF
    } else {
      return std::nullopt;
    }
    // The sequence needs follow + 1 bytes. For E2 82 at the end of the text, follow is 2 and 2
    // bytes are left, so it is refused before p[2] would be read past the end.
    if (end - p <= follow) return std::nullopt;
    if (p[1] < low || p[1] > high) return std::nullopt;
    for (int i = 2; i <= follow; ++i)
      if (p[i] < 0x80 || p[i] > 0xBF) return std::nullopt;
    p += follow + 1;
    ++characters;
  }
  return characters;
}

// Does not check the length: the caller must already know that at + count lies within the text.
bool digitsAt(const char* text, int at, int count) {
  for (int i = at; i < at + count; ++i)
    if (text[i] < '0' || text[i] > '9') return false;
  return true;
}

// Expects digits only, so callers test the same range with digitsAt first.
int numberAt(const char* text, int at, int count) {
  int value = 0;
  for (int i = at; i < at + count; ++i) value = value * 10 + (text[i] - '0');
  return value;
}

// Whether a text begins with "yyyy-MM-dd" in digits, a real day or not.
bool startsLikeDate(const char* text, int bytes) {
  // The length test stands first because every later test reads a fixed position up to index 9.
  return bytes >= 10 && digitsAt(text, 0, 4) && text[4] == '-' && digitsAt(text, 5, 2) &&
         text[7] == '-' && digitsAt(text, 8, 2);
}

// "yyyy-MM-dd", or "yyyy-MM-dd HH:mm:ss.zzz" when withTime, naming a real day (year 1000 and
// later) and time: the form the column's value is written in, so it goes in as it is.
bool isCanonicalForm(const char* text, int bytes, bool withTime) {
  // The length must match exactly. "2024-02-29 13:45:07.250" has 23 bytes and can pass with
  // withTime; "2024-02-29 13:45:07" has 19 and is refused, although it names a real moment.
  if (bytes != (withTime ? 23 : 10) || !startsLikeDate(text, bytes)) return false;
  const int year = numberAt(text, 0, 4);
  const int month = numberAt(text, 5, 2);
  const int day = numberAt(text, 8, 2);
  // The Gregorian calendar's days in a month, as QDate counts them.
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
  // The month is checked before it indexes kDays, so the order of these tests matters. 2024-02-29
  // passes with 28 + 1 days; 1900-02-29 fails, since 1900 is divisible by 100 but not by 400.
  if (year < 1000 || month < 1 || month > 12 || day < 1 ||
      day > kDays[month - 1] + (month == 2 && leap ? 1 : 0))
    return false;
  if (!withTime) return true;
  // numberAt comes after the digitsAt tests for the same positions. A seconds value of 60 is
  // refused, while the milliseconds may be any three digits.
  return text[10] == ' ' && digitsAt(text, 11, 2) && text[13] == ':' && digitsAt(text, 14, 2) &&
         text[16] == ':' && digitsAt(text, 17, 2) && text[19] == '.' && digitsAt(text, 20, 3) &&
         numberAt(text, 11, 2) < 24 && numberAt(text, 14, 2) < 60 && numberAt(text, 17, 2) < 60;
}

bool isDateType(ColumnType type) {
  return type == ColumnType::Date || type == ColumnType::DateTime || type == ColumnType::Time;
}

}  // namespace

// Decides for one cell whether its stored value may go into the column unchanged. False does not
// mean the value is bad, only that it needs conversion or a closer check first. sourceType is the
// type the cell is read as; column describes where it goes.
bool SqliteDialect::takesAsIs(const EngineCell& cell, ColumnType sourceType,
                              const ColumnInfo& column) const {
  switch (cell.storage) {
    case EngineCell::Storage::Null:
      return true;
    case EngineCell::Storage::Integer:
    case EngineCell::Storage::Float: {
      const bool integer = cell.storage == EngineCell::Storage::Integer;
      // A boolean column reads as true or false, not as its number.
      if (integer && sourceType == ColumnType::Boolean) return false;
      // An integer may enter Integer, Float and Unknown columns, a real only the last two, and
      // either enters Numeric if its magnitude fits. A number for a text or date column is not
      // taken, because its stored class would differ from the column's.
      switch (column.type) {
        case ColumnType::Integer:
          return integer;  // a real is made whole, or refused, the general way
        case ColumnType::Float:
        case ColumnType::Unknown:
          return true;
        case ColumnType::Numeric:
          return fitsNumericMagnitude(integer ? static_cast<double>(cell.integer) : cell.real,
                                      column);
        default:
          return false;
      }
    }
    case EngineCell::Storage::Text:
      switch (column.type) {
        case ColumnType::Text:
        case ColumnType::FixedText:
        case ColumnType::Unknown: {
          // A dated column reads as a date-time, written back in its own form.
          if (isDateType(sourceType)) return false;
          // Text that is not UTF-8 is an older program's Windows-1252, a character a byte: its
          // bytes go in as they are, as any other program of the branch would find them.
          const qsizetype length = characterCountOfExactUtf8(cell.text, cell.bytes)
                                       .value_or(static_cast<qsizetype>(cell.bytes));
          // The limit counts characters, not bytes. "café" fits a length of 4 both as UTF-8 (5
          // bytes, counted as 4 characters) and as Windows-1252, where the lone E9 at the end is
          // not UTF-8 and the 4 bytes are counted. A length of 0 or less means no limit.
          return column.type == ColumnType::Unknown || column.length <= 0 ||
                 length <= column.length;
        }
        case ColumnType::DateTime:
        case ColumnType::Date:
          // The column's type chooses the form: a 10-byte date is not taken for a DateTime column,
          // nor a 23-byte date-time for a Date column.
          return sourceType != ColumnType::Time &&
                 isCanonicalForm(cell.text, cell.bytes, column.type == ColumnType::DateTime);
        default:
          return false;
      }
  }
  return false;
}

namespace {

// The body of a one-argument SQL function: 0 for null and for text that starts like a date, 1 for
// other text, numbers and blobs. Only the shape is tested, so "2024-13-45" also gives 0.
void outOfStoredForm(sqlite3_context* context, int, sqlite3_value** values) {
  sqlite3_value* value = values[0];
  int outside = 0;
  switch (sqlite3_value_type(value)) {
    case SQLITE_NULL:
      break;
    case SQLITE_TEXT: {
      // sqlite3_value_text comes before sqlite3_value_bytes, so that the length is that of the
      // UTF-8 text returned here.
      const auto* text = reinterpret_cast<const char*>(sqlite3_value_text(value));
      outside = !startsLikeDate(text, sqlite3_value_bytes(value));
      break;
    }
    default:
      outside = 1;
  }
  sqlite3_result_int(context, outside);
}

}  // namespace

void SqliteDialect::prepareSession(QSqlDatabase& db, int lockWaitSeconds) const {
  (void)lockWaitSeconds;
  // SQL functions belong to one connection, so each session must register them again before a
  // statement that names them is prepared. BackgroundCount does the same for the handle it opens
  // itself.
  if (sqlite3* handle = handleOf(db)) registerFunctions(handle);
}

void SqliteDialect::registerFunctions(sqlite3* handle) {
  // Marked deterministic because the result depends on the argument alone. The name and the
  // argument count of 1 are what SQL texts must match, and the count is why outOfStoredForm may
  // read values[0] unchecked.
  sqlite3_create_function_v2(handle, "vereveda_data_fora_da_forma", 1,
                             SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr, outOfStoredForm, nullptr,
                             nullptr, nullptr);
}

// Puts the rules of takesAsIs into limits that depend on the column and not on the cell, so that
// they can be worked out once. The limits may be stricter than takesAsIs but must not be looser,
// or a cell would skip a conversion it needs.
SqliteDialect::AsIsShortcut SqliteDialect::shortcutFor(ColumnType sourceType,
                                                       const ColumnInfo& column) {
  AsIsShortcut shortcut;
  // A boolean column's integers read as true or false, not as their numbers.
  const bool numbers = sourceType != ColumnType::Boolean;
  // The cases fall through from the most open column to the narrowest: Unknown takes texts, reals
  // and integers, Float takes reals and integers, Integer only integers.
  switch (column.type) {
    case ColumnType::Unknown:
      if (!isDateType(sourceType)) shortcut.textBytes = std::numeric_limits<int>::max();
      [[fallthrough]];
    case ColumnType::Float:
      shortcut.reals = true;
      [[fallthrough]];
    case ColumnType::Integer:
      shortcut.integers = numbers;
      break;
    case ColumnType::Numeric:
      shortcut.numbersThatFit = numbers;
      break;
    case ColumnType::Text:
    // The limit is in bytes, so it can miss a text that would fit: "café" in UTF-8 has 5 bytes and
    // exceeds a limit of 4, while takesAsIs counts 4 characters and accepts it.
    case ColumnType::FixedText:
      // A text has no more characters than bytes, whether UTF-8 or a byte a character.
      if (!isDateType(sourceType))
        shortcut.textBytes = column.length <= 0 ? std::numeric_limits<int>::max() : column.length;
      break;
    case ColumnType::DateTime:
    case ColumnType::Date:
      if (sourceType != ColumnType::Time)
        shortcut.storedFormBytes = column.type == ColumnType::DateTime ? 23 : 10;
      break;
    default:
      break;
  }
  return shortcut;
}

bool SqliteDialect::inStoredForm(const char* text, int bytes) {
  // The length picks the form: 23 bytes are tested as a date-time, any other length as a date,
  // which passes only at 10. Either form gives true, so the caller must also compare the length
  // with storedFormBytes to know that it suits the column.
  return isCanonicalForm(text, bytes, bytes == 23);
}

}  // namespace db

namespace db {

// A statement on the connection's own handle; the dialect finalizes it first if it goes first.
struct StatementHandle {
  // Becomes null when Statements finalizes it first, so a holder must test it before running the
  // statement again.
  sqlite3_stmt* statement = nullptr;
};

// Tracks the statements without keeping them alive. The last holder of a handle finalizes its
// statement; if this record goes first, its destructor finalizes what is left, since an
// unfinalized statement keeps the engine from fully closing the connection.
struct SqliteDialect::Statements {
  std::vector<std::weak_ptr<StatementHandle>> live;

  std::shared_ptr<StatementHandle> adopt(sqlite3_stmt* statement) {
    // Expired entries are cleared only once the list has 64 entries, so that most calls do not
    // scan it. Entries still in use stay, and the list may grow beyond 64.
    if (live.size() >= 64) {
      std::erase_if(live, [](const auto& handle) { return handle.expired(); });
    }
    auto handle =
        std::shared_ptr<StatementHandle>(new StatementHandle{statement}, [](StatementHandle* h) {
          // If Statements went first the pointer is null by now, and sqlite3_finalize does nothing
          // with null, so the statement is not finalized twice.
          sqlite3_finalize(h->statement);
          delete h;
        });
    live.push_back(handle);
    return handle;
  }

  ~Statements() {
    for (const auto& weak : live) {
      if (auto handle = weak.lock()) {
        sqlite3_finalize(handle->statement);
        handle->statement = nullptr;
      }
    }
  }
};

SqliteDialect::SqliteDialect() : m_statements(std::make_shared<Statements>()) {}

SqliteDialect::~SqliteDialect() = default;

// The variant holds an sqlite3* by value, hence the pointer to a pointer. Its type is not checked,
// so db must be a QSQLITE connection. Null comes back when there is no driver or no valid handle.
sqlite3* SqliteDialect::handleOf(QSqlDatabase& db) {
  const QVariant handle = db.driver() ? db.driver()->handle() : QVariant();
  return handle.isValid() ? *static_cast<sqlite3* const*>(handle.constData()) : nullptr;
}

// A QVariant that holds a null QString or an invalid date is not itself null in Qt 6, so the held
// value is asked too. QString() is bound as NULL, while an empty but not null string is bound as
// empty text.
bool SqliteDialect::Binder::boundAsNull(const QVariant& value) {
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

// position counts from 1, and the result is the engine's code. Byte arrays are bound in place, so
// value must stay alive and unchanged until the statement has run or the parameter is bound again.
int SqliteDialect::Binder::bind(sqlite3_stmt* statement, int position, const QVariant& value) {
  if (boundAsNull(value)) return sqlite3_bind_null(statement, position);
  switch (value.typeId()) {
    case QMetaType::QByteArray: {
      const auto* bytes = static_cast<const QByteArray*>(value.constData());
      return sqlite3_bind_blob(statement, position, bytes->constData(),
                               static_cast<int>(bytes->size()), SQLITE_STATIC);
    }
    case QMetaType::Int:
    case QMetaType::Bool:
      return sqlite3_bind_int(statement, position, value.toInt());
    case QMetaType::Double:
      return sqlite3_bind_double(statement, position, value.toDouble());
    // Bound as 64 bits because an unsigned value above 2147483647 does not fit sqlite3_bind_int.
    case QMetaType::UInt:
    case QMetaType::LongLong:
      return sqlite3_bind_int64(statement, position, value.toLongLong());
    case QMetaType::QDateTime:
      // This form has a "T" between date and time, where isCanonicalForm requires a blank. A value
      // first passed through toDriver arrives as text and does not reach this branch.
      return bindText(statement, position, value.toDateTime().toString(Qt::ISODateWithMs));
    case QMetaType::QTime:
      return bindText(statement, position, value.toTime().toString(QStringLiteral("hh:mm:ss.zzz")));
    case QMetaType::QString:
      return bindText(statement, position, *static_cast<const QString*>(value.constData()));
    default:
      // Types without a case of their own, such as an unsigned 64-bit integer, go in as text.
      return bindText(statement, position, value.toString());
  }
}

// SQLITE_STATIC makes the engine read the buffer itself, so every text of one execution needs its
// own, and m_buffers must not move earlier strings when it grows. m_used counts the buffers taken;
// those already there are filled again, which saves allocations.
int SqliteDialect::Binder::bindText(sqlite3_stmt* statement, int position, const QString& text) {
  if (m_used == m_buffers.size()) m_buffers.emplace_back();
  std::string& bytes = m_buffers[m_used++];
  toUtf8(text, bytes);
  return sqlite3_bind_text(statement, position, bytes.data(), static_cast<int>(bytes.size()),
                           SQLITE_STATIC);
}

void SqliteDialect::Binder::toUtf8(const QString& text, std::string& out) {
  // Three bytes are the most that one UTF-16 unit needs here: "€" (20AC) becomes E2 82 AC. A
  // surrogate pair needs four bytes for two units, so the loop cannot write past the end.
  out.resize(static_cast<size_t>(text.size()) * 3);
  char* p = out.data();
  for (QChar qc : text) {
    const char16_t c = qc.unicode();
    if (c < 0x80) {
      *p++ = static_cast<char>(c);
    } else if (c < 0x800) {
      *p++ = static_cast<char>(0xC0 | (c >> 6));
      *p++ = static_cast<char>(0x80 | (c & 0x3F));
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      // A character outside the basic plane takes two units, which this loop does not join. Qt
      // converts the whole text from its start and the bytes written so far are replaced.
      const QByteArray qt = text.toUtf8();
      out.assign(qt.constData(), static_cast<size_t>(qt.size()));
      return;
    } else {
      *p++ = static_cast<char>(0xE0 | (c >> 12));
      *p++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      *p++ = static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  // Cuts the worst-case size back to what was written: "é" reserves 3 bytes and keeps C3 A9.
  out.resize(static_cast<size_t>(p - out.data()));
}

namespace {

// Binds straight on the connection's own handle: the driver's positional binding builds a
// placeholder name for every value, which costs more than the insert itself.
class SqliteRowStatement : public RowStatement {
 public:
  SqliteRowStatement(sqlite3* db, std::shared_ptr<StatementHandle> handle)
      : m_db(db), m_handle(std::move(handle)) {}

  bool exec(const std::vector<QVariant>& values, QString& error) override {
    return execCells(values, {}, error);
  }

  QSqlError lastError() const override { return m_lastError; }

  // Binds one row and runs it. Where cells has an entry that is not null it replaces the value at
  // that position; cells may be shorter than values or empty. values must still have one entry for
  // each parameter, because its size is what is checked.
  bool execCells(const std::vector<QVariant>& values, const std::vector<const EngineCell*>& cells,
                 QString& error) override {
    m_lastError = QSqlError();
    sqlite3_stmt* statement = m_handle->statement;
    if (!statement) {
      error = QStringLiteral("Driver not loaded");
      return false;
    }
    // The engine refuses to bind to a statement that has been stepped and not reset.
    sqlite3_reset(statement);
    if (sqlite3_bind_parameter_count(statement) != static_cast<int>(values.size())) {
      error = QStringLiteral("Parameter count mismatch");
      return false;
    }
    // The buffers may be reused only now that the statement is reset. Each parameter is bound
    // again below, so by the time of the step none still points at the previous row's text.
    m_binder.clear();
    for (int i = 0; i < static_cast<int>(values.size()); ++i) {
      const EngineCell* cell = static_cast<size_t>(i) < cells.size() ? cells[i] : nullptr;
      const int result =
          cell ? bindCell(statement, i + 1, *cell) : m_binder.bind(statement, i + 1, values[i]);
      if (result != SQLITE_OK) return fail(error);
    }
    return step(error);
  }

 private:
  static int bindCell(sqlite3_stmt* statement, int position, const EngineCell& cell) {
    switch (cell.storage) {
      case EngineCell::Storage::Integer:
        return sqlite3_bind_int64(statement, position, cell.integer);
      case EngineCell::Storage::Float:
        return sqlite3_bind_double(statement, position, cell.real);
      case EngineCell::Storage::Text:
        // Bound without a copy. A cell filled by engineCell points into the current row of the
        // reading statement, so that statement must not move on until this row has been written.
        return sqlite3_bind_text(statement, position, cell.text, cell.bytes, SQLITE_STATIC);
      case EngineCell::Storage::Null:
        break;
    }
    return sqlite3_bind_null(statement, position);
  }

  bool step(QString& error) {
    sqlite3_stmt* statement = m_handle->statement;
    const int result = sqlite3_step(statement);
    // A row also counts as success, as from an INSERT with RETURNING; it is not read. The reset
    // that follows ends the statement at once, so it does not stay open on the connection between
    // rows.
    if (result != SQLITE_DONE && result != SQLITE_ROW) return fail(error);
    sqlite3_reset(statement);
    return true;
  }

  bool fail(QString& error) {
    // The message and code are those of the connection's latest call, so they are taken before the
    // reset. The code goes into the QSqlError as a number in text, the form
    // EmbeddedEngine::failureKind reads.
    error = QString::fromUtf8(sqlite3_errmsg(m_db)).trimmed();
    m_lastError = QSqlError(QString(), error, QSqlError::StatementError,
                            QString::number(sqlite3_errcode(m_db)));
    sqlite3_reset(m_handle->statement);
    return false;
  }

  sqlite3* m_db;
  std::shared_ptr<StatementHandle> m_handle;
  SqliteDialect::Binder m_binder;
  QSqlError m_lastError;
};

// Reads rows straight from the engine: the driver turns every value of a row into UTF-16 text
// and caches it before the first is asked for. Values come out as the driver's would after
// fromDriver, the column types being known once per statement.
class SqliteDirectStatement : public DirectStatement {
 public:
  SqliteDirectStatement(sqlite3* db, std::shared_ptr<StatementHandle> handle,
                        const SqliteDialect& dialect)
      : m_db(db), m_handle(std::move(handle)), m_dialect(dialect) {
    sqlite3_stmt* statement = m_handle->statement;
    const int columns = sqlite3_column_count(statement);
    for (int i = 0; i < columns; ++i) {
      // As the driver names them.
      m_names.append(QString::fromUtf8(sqlite3_column_name(statement, i)).remove(u'"'));
      // Null for an expression, whose values then come out by their storage class alone.
      const char* declared = sqlite3_column_decltype(statement, i);
      m_types.push_back(declared
                            ? SqliteDialect::describeDeclaredType(QString::fromUtf8(declared)).type
                            : ColumnType::Unknown);
    }
    // A parameter that is never bound keeps an invalid QVariant and goes in as NULL. Values stay
    // from one exec to the next, so a caller need only bind again what changes.
    m_values.resize(sqlite3_bind_parameter_count(statement));
  }

  // The placeholder must include its prefix, as in ":table", because the engine looks it up that
  // way. The index is remembered, also when it is 0 for an unknown name, so a repeated bind needs
  // no new lookup.
  void bind(const QString& placeholder, const QVariant& value) override {
    auto found = m_indexes.constFind(placeholder);
    if (found == m_indexes.cend()) {
      const int index = m_handle->statement ? sqlite3_bind_parameter_index(m_handle->statement,
                                                                           placeholder.toUtf8())
                                            : 0;
      found = m_indexes.insert(placeholder, index);
    }
    // The driver ignores a name the statement lacks.
    if (*found > 0) m_values[*found - 1] = value;
  }

  bool exec() override {
    m_error = QSqlError();
    m_pending = m_active = m_onRow = false;
    // Taken before the first step, which may already change rows; numRowsAffected compares against
    // it.
    m_changesBefore = sqlite3_total_changes(m_db);
    sqlite3_stmt* statement = m_handle->statement;
    if (!statement)
      return failWith(
          QSqlError(QStringLiteral("Driver not loaded"), QString(), QSqlError::ConnectionError));
    sqlite3_reset(statement);
    m_binder.clear();
    for (int i = 0; i < static_cast<int>(m_values.size()); ++i) {
      const int result = m_binder.bind(statement, i + 1, m_values[i]);
      if (result != SQLITE_OK)
        return failWith(engineError(QStringLiteral("Unable to bind parameters"),
                                    QSqlError::StatementError, result));
    }
    // The first row is fetched here, as the driver does: its errors are the statement's.
    const int result = sqlite3_step(statement);
    if (result == SQLITE_ROW) {
      // The engine already stands on the first row, so next must hand it out without stepping, or
      // that row would be skipped.
      m_pending = m_active = true;
      return true;
    }
    if (result == SQLITE_DONE) {
      sqlite3_reset(statement);
      return true;
    }
    return fetchFailed(result);
  }

  // For two rows, exec steps to the first, the first call here hands it out, the second steps to
  // the next row, and the third meets the end, resets and returns false.
  bool next() override {
    m_onRow = false;
    if (!m_active) return false;
    if (m_pending) {
      m_pending = false;
      m_onRow = true;
      return true;
    }
    const int result = sqlite3_step(m_handle->statement);
    if (result == SQLITE_ROW) {
      m_onRow = true;
      return true;
    }
    // Cleared before the result is judged, so that later calls return false. Another sqlite3_step
    // after the end would run the statement again from its start.
    m_active = false;
    if (result == SQLITE_DONE) {
      sqlite3_reset(m_handle->statement);
      return false;
    }
    fetchFailed(result);
    return false;
  }

  void close() override {
    m_pending = m_active = m_onRow = false;
    // Ends the read and lets go of its hold on the database. The statement stays prepared and its
    // values stay bound, so exec may run it again.
    if (m_handle->statement) sqlite3_reset(m_handle->statement);
  }

  const QSqlError& lastError() const override { return m_error; }
  int columnCount() const override { return static_cast<int>(m_names.size()); }
  QString columnName(int index) const override { return m_names.value(index); }
  ColumnType columnType(int index) const override {
    return index >= 0 && index < static_cast<int>(m_types.size()) ? m_types[index]
                                                                  : ColumnType::Unknown;
  }

  // Follows the storage class of this very cell, not the declared type, since SQLite lets them
  // differ from row to row. The class is asked before the cell is read, because reading may
  // convert it. An index out of range, or no current row, gives an invalid QVariant.
  QVariant value(int index) const override {
    if (!m_onRow || index < 0 || index >= static_cast<int>(m_types.size())) return QVariant();
    sqlite3_stmt* statement = m_handle->statement;
    const ColumnType type = m_types[index];
    switch (sqlite3_column_type(statement, index)) {
      case SQLITE_NULL:
        return QVariant();
      case SQLITE_INTEGER: {
        const qlonglong n = sqlite3_column_int64(statement, index);
        if (type == ColumnType::Boolean) return QVariant(n != 0);
        return QVariant(n);
      }
      case SQLITE_FLOAT:
        return QVariant(sqlite3_column_double(statement, index));
      case SQLITE_BLOB:
        return presentBytes(
            QVariant(QByteArray(static_cast<const char*>(sqlite3_column_blob(statement, index)),
                                sqlite3_column_bytes(statement, index))));
      default: {
        const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, index));
        QVariant raw(textOfEngine(text, sqlite3_column_bytes(statement, index)));
        switch (type) {
          case ColumnType::DateTime:
          case ColumnType::Date:
          case ColumnType::Time:
            // The same conversion as for rows read through the driver, so both ways of reading
            // give equal dates.
            return m_dialect.fromDriver(raw, type);
          default:
            return raw;
        }
      }
    }
  }

  // The engine keeps the count of the last statement that changed rows: a statement that changed
  // none (a definition, a selection) touched none.
  int numRowsAffected() const override {
    // Both counters belong to the connection, so the answer holds only until another statement on
    // it changes rows.
    return sqlite3_total_changes(m_db) == m_changesBefore ? 0 : sqlite3_changes(m_db);
  }

  // Gives the cell without conversion, for takesAsIs and bindCell. Text is not copied: the pointer
  // is good only until the next call of next, exec or close. A blob gives false, and the caller
  // must read it with value.
  bool engineCell(int index, EngineCell& cell) const override {
    if (!m_onRow || index < 0 || index >= static_cast<int>(m_types.size())) return false;
    sqlite3_stmt* statement = m_handle->statement;
    switch (sqlite3_column_type(statement, index)) {
      case SQLITE_NULL:
        cell.storage = EngineCell::Storage::Null;
        return true;
      case SQLITE_INTEGER:
        cell.storage = EngineCell::Storage::Integer;
        cell.integer = sqlite3_column_int64(statement, index);
        return true;
      case SQLITE_FLOAT:
        cell.storage = EngineCell::Storage::Float;
        cell.real = sqlite3_column_double(statement, index);
        return true;
      case SQLITE_TEXT:
        cell.storage = EngineCell::Storage::Text;
        cell.text = reinterpret_cast<const char*>(sqlite3_column_text(statement, index));
        cell.bytes = sqlite3_column_bytes(statement, index);
        return true;
      default:
        return false;
    }
  }

 private:
  QSqlError engineError(const QString& what, QSqlError::ErrorType type, int code) const {
    return QSqlError(what, QString::fromUtf8(sqlite3_errmsg(m_db)), type, QString::number(code));
  }

  bool failWith(const QSqlError& error) {
    m_error = error;
    m_pending = m_active = m_onRow = false;
    return false;
  }

  bool fetchFailed(int result) {
    // engineError reads the connection's message here, before the reset below.
    failWith(
        engineError(QStringLiteral("Unable to fetch row"), QSqlError::ConnectionError, result));
    sqlite3_reset(m_handle->statement);
    return false;
  }

  int m_changesBefore = 0;
  sqlite3* m_db;
  std::shared_ptr<StatementHandle> m_handle;
  // Only a reference, so the dialect must outlive the reading of rows.
  const SqliteDialect& m_dialect;
  QStringList m_names;
  std::vector<ColumnType> m_types;
  std::vector<QVariant> m_values;
  QHash<QString, int> m_indexes;
  SqliteDialect::Binder m_binder;
  QSqlError m_error;
  bool m_pending = false;  // the row exec fetched, not handed out yet
  bool m_active = false;   // rows may follow
  bool m_onRow = false;
};

// Prepares on the connection's handle; the driver's words for a failure.
sqlite3_stmt* prepareOn(sqlite3* connection, const QString& sql, QSqlError& error) {
  sqlite3_stmt* statement = nullptr;
  const QByteArray text = sql.toUtf8();
  const char* tail = nullptr;
  const int result = sqlite3_prepare_v2(connection, text.constData(), static_cast<int>(text.size()),
                                        &statement, &tail);
  if (result != SQLITE_OK) {
    error = QSqlError(QStringLiteral("Unable to execute statement"),
                      QString::fromUtf8(sqlite3_errmsg(connection)), QSqlError::StatementError,
                      QString::number(result));
    sqlite3_finalize(statement);
    return nullptr;
  }
  // The engine compiles the first statement and points tail at what follows it. "SELECT 1; "
  // leaves only a blank and passes; "SELECT 1; SELECT 2" is refused, since the second would
  // otherwise be ignored without a word.
  if (tail && !QByteArray(tail).trimmed().isEmpty()) {
    sqlite3_finalize(statement);
    error = QSqlError(QStringLiteral("Unable to execute multiple statements at a time"), QString(),
                      QSqlError::StatementError, QString::number(SQLITE_MISUSE));
    return nullptr;
  }
  return statement;
}

}  // namespace

std::unique_ptr<DirectStatement> SqliteDialect::prepareDirect(QSqlDatabase& db, const QString& sql,
                                                              QSqlError& error) const {
  sqlite3* connection = SqliteDialect::handleOf(db);
  // Returns null and leaves error untouched, so a caller can tell a connection without a handle
  // from SQL that the engine refused.
  if (!connection) return nullptr;
  sqlite3_stmt* statement = prepareOn(connection, sql, error);
  if (!statement) return nullptr;
  return std::make_unique<SqliteDirectStatement>(connection, m_statements->adopt(statement), *this);
}

std::unique_ptr<RowStatement> SqliteDialect::prepareRow(QSqlDatabase& db, const QString& sql,
                                                        QString& error) const {
  sqlite3* connection = SqliteDialect::handleOf(db);
  // Without a handle the row is prepared in the way common to all dialects, not refused.
  if (!connection) return Dialect::prepareRow(db, sql, error);
  QSqlError failure;
  sqlite3_stmt* statement = prepareOn(connection, sql, failure);
  if (!statement) {
    // As the driver words it.
    error = failure.databaseText() + QStringLiteral(" ") + failure.driverText();
    return nullptr;
  }
  return std::make_unique<SqliteRowStatement>(connection, m_statements->adopt(statement));
}

namespace {

// The column definitions of a CREATE TABLE, split at the commas outside parentheses and quotes.
QStringList definitionsOf(const QString& sql) {
  // From "CREATE TABLE T (A NUMERIC(8,2), B TEXT DEFAULT 'x,y')" it gives "A NUMERIC(8,2)" and "B
  // TEXT DEFAULT 'x,y'": the first inner comma is at depth 1, the second inside quotes. Table
  // constraints come out as parts too, and what follows the last parenthesis is left out.
  QStringList parts;
  const qsizetype open = sql.indexOf(u'(');
  const qsizetype close = sql.lastIndexOf(u')');
  if (open < 0 || close <= open) return parts;
  int depth = 0;
  QChar quote;
  QString part;
  for (qsizetype i = open + 1; i < close; ++i) {
    const QChar c = sql[i];
    if (!quote.isNull()) {
      // A doubled quote inside a quoted text closes it and opens it again at once, so 'a''b,c' is
      // still kept whole.
      if (c == quote) quote = QChar();
    } else if (c == u'"' || c == u'\'' || c == u'`') {
      quote = c;
    } else if (c == u'[') {
      quote = u']';
    } else if (c == u'(') {
      ++depth;
    } else if (c == u')') {
      --depth;
    } else if (c == u',' && depth == 0) {
      parts.append(part.trimmed());
      part.clear();
      continue;
    }
    part.append(c);
  }
  parts.append(part.trimmed());
  return parts;
}

}  // namespace

KeyCollation SqliteDialect::keyCollation(NamedDatabase& filial, const QString& table,
                                         const ColumnInfo& key) const {
  const QString& name = key.name;
  Query schema(filial, QStringLiteral("SELECT sql FROM sqlite_master WHERE type = 'table' AND "
                                      "name = :table COLLATE NOCASE"));
  schema.bind(QStringLiteral(":table"), table);
  schema.exec();
  if (!schema.next()) return {};
  static const QRegularExpression firstWord(
      QStringLiteral(R"re(^\s*(?:"([^"]+)"|\[([^\]]+)\]|`([^`]+)`|(\S+)))re"));
  static const QRegularExpression collate(QStringLiteral(R"re(\bCOLLATE\s+["'`\[]?(\w+))re"),
                                          QRegularExpression::CaseInsensitiveOption);
  for (const QString& part : definitionsOf(asString(schema.value(0)))) {
    const QRegularExpressionMatch word = firstWord.match(part);
    if (!word.hasMatch()) continue;
    QString column;
    // Only one of the four groups matches, depending on how the name is quoted, so the first that
    // is not empty is the bare name: "CODE", [CODE] and CODE all give CODE.
    for (int i = 1; i <= 4 && column.isEmpty(); ++i) column = word.captured(i);
    if (column.compare(name, Qt::CaseInsensitive) != 0) continue;
    const QRegularExpressionMatch named = collate.match(part);
    if (!named.hasMatch()) return {};
    const QString collation = named.captured(1).toUpper();
    if (collation == u"BINARY") return {};
    // NOCASE treats only the 26 ASCII letters as equal in both cases, so "É" and "é" remain
    // different keys.
    if (collation == u"NOCASE") return {.asciiCase = true};
    if (collation == u"RTRIM") return {.trailingBlanks = true};
    // Only the three collations built into SQLite have rules known here. Any other name goes to
    // refuseKeyCollation, spelled as in the definition.
    refuseKeyCollation(table, name, named.captured(1));
  }
  return {};
}

}  // namespace db
