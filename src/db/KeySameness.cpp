/*
 * Reduces key values to strings that are equal exactly when the keys count as the same, and keeps
 * sets of those strings. A KeyRule first converts a key to the column's type through the dialect,
 * then formOf tags it by type and applies the collation; values read from the column skip the
 * conversion. KeySet relies on the rule for every insertion and lookup, so its answers cannot
 * differ from the rule's. Finding a text stored by an older program is a separate matter, handled
 * by legacyBytes.
 */
#include "db/KeySameness.h"

#include "db/DbError.h"
#include "db/NamedDatabase.h"
#include "db/Values.h"

#include <QStringDecoder>

#include <cmath>

namespace db {

// Always throws. The message promises that nothing of the table was copied, so it must be called
// before the first write.
void refuseKeyCollation(const QString& table, const QString& column, const QString& collation) {
  throw DbError(QStringLiteral("%1.%2: a chave da filial usa a ordenação %3, que o programa não "
                               "sabe comparar como a filial compara. Nada foi copiado desta "
                               "tabela; use na chave da filial uma ordenação binária ou que "
                               "ignore só maiúsculas e minúsculas.")
                    .arg(table, column, collation));
}

namespace {

// An unknown type counts as text, so its collation is read too and its null key equals the empty
// text.
bool isTextType(ColumnType type) {
  return type == ColumnType::Text || type == ColumnType::FixedText || type == ColumnType::Unknown;
}

}  // namespace

// Only a pointer to the dialect is kept, so the dialect must outlive the rule; NamedDatabase
// resets its own when it closes.
KeyRule::KeyRule(const Dialect& dialect, const ColumnInfo& column, KeyCollation collation)
    : m_dialect(&dialect),
      m_column(column),
      m_collation(collation),
      m_text(isTextType(column.type)),
      m_lengthFunction(dialect.keyLengthFunction(column)) {}

KeyRule KeyRule::ofBranch(NamedDatabase& filial, const QString& table, const ColumnInfo& column) {
  KeyCollation collation;
  // Other columns keep the default collation and cost no catalogue query.
  if (isTextType(column.type)) collation = filial.dialect().keyCollation(filial, table, column);
  return KeyRule(filial.dialect(), column, collation);
}

std::optional<QString> KeyRule::canonical(const QVariant& key) const {
  // A null is not converted, and a default-built rule has no dialect to convert with.
  if (isNull(key) || !m_dialect) return formOf(key);
  const std::optional<QVariant> stored = m_dialect->toColumn(key, m_column);
  if (!stored) return std::nullopt;
  return formOf(*stored);
}

QString KeyRule::canonicalHeld(const QVariant& value) const { return formOf(value); }

// The leading letter keeps types apart: the number 1 gives "n1" and the text "1" gives "t1". A
// null on a text column gives "t", just as an empty text does; elsewhere it gives "z", which no
// other value produces.
QString KeyRule::formOf(const QVariant& value) const {
  if (isNull(value)) return m_text ? QStringLiteral("t") : QStringLiteral("z");
  if (holdsNumber(value)) {
    // A whole number is one key whether an integer or a real carries it.
    if (const std::optional<qint64> whole = wholeNumber(value))
      return u'n' + QString::number(*whole);
    // Reached by reals with a fraction and by numbers wholeNumber declines, such as very large
    // reals.
    return u'n' + realText(value.toDouble());
  }
  switch (value.typeId()) {
    // holdsNumber leaves booleans out, yet true shares its form with the number 1 and false with
    // 0.
    case QMetaType::Bool:
      return value.toBool() ? QStringLiteral("n1") : QStringLiteral("n0");
    case QMetaType::QDateTime:
      return u'd' + canonicalDateTime(wallClock(value.toDateTime()));
    case QMetaType::QDate:
      return u'd' + canonicalDate(value.toDate());
    case QMetaType::QTime:
      return u'h' + canonicalTime(value.toTime());
    case QMetaType::QByteArray:
      return u'b' + QString::fromLatin1(value.toByteArray().toHex());
    default:
      break;
  }
  QString text = asString(value);
  // Only plain spaces at the end are dropped; leading ones and tabs still count.
  if (m_collation.trailingBlanks) {
    qsizetype end = text.size();
    while (end > 0 && text[end - 1] == u' ') --end;
    text.truncate(end);
  }
  // anyCase wins when both flags are set. "ÉA" becomes "éa" under it, but "Éa" under asciiCase,
  // which leaves accented letters alone.
  if (m_collation.anyCase) {
    text = text.toCaseFolded();
  } else if (m_collation.asciiCase) {
    for (QChar& c : text)
      if (c >= u'A' && c <= u'Z') c = QChar(c.unicode() + (u'a' - u'A'));
  }
  return u't' + text;
}

QString mayBeSameForm(const QString& key) { return key.trimmed().toCaseFolded(); }

bool holdsNumber(const QVariant& value) {
  switch (value.typeId()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Long:
    case QMetaType::LongLong:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Char:
    case QMetaType::SChar:
    case QMetaType::UChar:
    case QMetaType::ULong:
    case QMetaType::ULongLong:
    case QMetaType::Double:
    case QMetaType::Float:
      return true;
    default:
      return false;
  }
}

std::optional<qint64> wholeNumber(const QVariant& value) {
  if (!holdsNumber(value)) return std::nullopt;
  // Unsigned 64-bit values go through the double overload, whose limit refuses those that would
  // not fit a qint64.
  switch (value.typeId()) {
    case QMetaType::ULong:
    case QMetaType::ULongLong:
    case QMetaType::Double:
    case QMetaType::Float:
      return wholeNumber(value.toDouble());
    default:
      return value.toLongLong();
  }
}

std::optional<qint64> wholeNumber(double number) {
  // The limit lies just below 2^53, up to which a double holds every whole number exactly, so the
  // cast neither rounds nor overflows. 3.0 gives 3, -0.0 gives 0, and 3.5 or NaN gives nothing.
  if (std::isfinite(number) && number == std::trunc(number) && std::fabs(number) < 9.0e15)
    return static_cast<qint64>(number);
  return std::nullopt;
}

bool KeySet::insert(const QVariant& key) {
  const std::optional<QString> form = m_rule.canonical(key);
  // False also covers a key the column cannot hold, which is not added.
  return form && insertForm(*form);
}

bool KeySet::insertHeld(const QVariant& value) { return insertForm(m_rule.canonicalHeld(value)); }

bool KeySet::insertForm(const QString& form) {
  const qsizetype before = m_forms.size();
  m_forms.insert(form);
  // An unchanged size means an equal form was already there.
  return m_forms.size() == before;
}

bool KeySet::contains(const QVariant& key) const {
  const std::optional<QString> form = m_rule.canonical(key);
  return form && m_forms.contains(*form);
}

std::optional<QByteArray> legacyBytes(const QVariant& value) {
  if (value.typeId() != QMetaType::QString) return std::nullopt;
  // The characters of bytes 0x80 to 0x9F in order, so a character's index plus 0x80 is its byte:
  // the euro sign is at 0 and gives 0x80.
  static const QString high = decodeWindows1252(
      QByteArray::fromHex("808182838485868788898a8b8c8d8e8f909192939495969798999a9b9c9d9e9f"));
  const QString text = value.toString();
  QByteArray bytes;
  bytes.reserve(text.size());
  bool beyondAscii = false;
  for (const QChar c : text) {
    const char16_t u = c.unicode();
    // In these ranges Windows-1252 bytes equal the Unicode code points.
    if (u < 0x80 || (u >= 0xA0 && u <= 0xFF)) {
      bytes.append(static_cast<char>(u));
    } else if (const qsizetype at = high.indexOf(c); at >= 0) {
      bytes.append(static_cast<char>(0x80 + at));
    } else {
      return std::nullopt;
    }
    beyondAscii = beyondAscii || u >= 0x80;
  }
  if (!beyondAscii) return std::nullopt;
  QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
  // The decoder works lazily: building this string is what runs it, so hasError means nothing
  // before this line.
  const QString asUtf8 = utf8(bytes);
  // "é" gives the lone byte E9, which is malformed UTF-8, and is returned. "Ã©" gives C3 A9, which
  // would read as "é", so nothing is returned.
  if (!utf8.hasError()) return std::nullopt;
  return bytes;
}

}  // namespace db
