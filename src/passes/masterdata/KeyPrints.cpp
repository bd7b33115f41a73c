#include "passes/masterdata/KeyPrints.h"

#include "db/Values.h"

#include <QString>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

namespace passes {

namespace {

// The key a selected row is known by: a null key counts as the empty text, which its removal
// matches too on a text column.
QVariant removalKey(const QVariant& key) {
  return db::isNull(key) ? QVariant(QStringLiteral("")) : key;
}

// A number's fingerprint: each step can be undone (numberOf), so two different numbers never
// share one.
KeyPrint numberPrint(double number) {
  if (number == 0) number = 0.0;  // -0 is 0
  quint64 bits = 0;
  std::memcpy(&bits, &number, sizeof bits);
  bits = (bits ^ (bits >> 30)) * 0xbf58476d1ce4e5b9ULL;
  bits = (bits ^ (bits >> 27)) * 0x94d049bb133111ebULL;
  return {bits ^ (bits >> 31), number};
}

// The number whose fingerprint this is, as its bits.
quint64 numberOf(quint64 fingerprint) {
  quint64 bits = fingerprint ^ (fingerprint >> 31) ^ (fingerprint >> 62);
  bits *= 0x319642b2d24d8ec3ULL;
  bits ^= (bits >> 27) ^ (bits >> 54);
  bits *= 0x96de1b173f119089ULL;
  return bits ^ (bits >> 30) ^ (bits >> 60);
}

bool asciiLetter(char16_t c) { return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z'); }

// What QString::trimmed takes away at either end, among the ASCII characters.
bool asciiBlank(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

KeyPrint textPrint(QStringView folded) { return {qHash(folded, 2U), std::nullopt}; }

// The fingerprint valuePrint gives an ASCII text whose first character, blanks aside, is a
// letter, made from its bytes: such a text never reads as a finite number (only as "inf" or
// "nan"), and its case folding is that of A to Z. Nothing for any other text.
std::optional<KeyPrint> letterTextPrint(const char* text, int bytes) {
  int from = 0, to = bytes;
  while (from < to && asciiBlank(text[from])) ++from;
  while (to > from && asciiBlank(text[to - 1])) --to;
  constexpr int kLongest = 64;
  if (from == to || to - from > kLongest || !asciiLetter(static_cast<unsigned char>(text[from])))
    return std::nullopt;
  char16_t folded[kLongest];
  for (int i = from; i < to; ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c > 0x7f) return std::nullopt;
    folded[i - from] = c >= 'A' && c <= 'Z' ? char16_t(c + ('a' - 'A')) : char16_t(c);
  }
  return textPrint(QStringView(folded, to - from));
}

KeyPrint valuePrint(const QVariant& key) {
  QString text = db::asString(key).trimmed();
  // Numbers by their value; whole numbers of up to 15 digits, the usual keys, are read here.
  std::optional<double> number;
  if (!text.isEmpty() && text.size() <= 15) {
    qint64 whole = 0;
    bool digits = true;
    for (QChar c : std::as_const(text)) {
      if (c < u'0' || c > u'9') {
        digits = false;
        break;
      }
      whole = whole * 10 + (c.unicode() - u'0');
    }
    if (digits) number = static_cast<double>(whole);
  }
  if (!number && !text.isEmpty() && !asciiLetter(text.front().unicode())) {
    bool ok = false;
    const double value = text.toDouble(&ok);
    if (ok && std::isfinite(value)) number = value;
  }
  if (number) return numberPrint(*number);
  bool ascii = true;
  for (QChar c : std::as_const(text)) {
    if (c.unicode() > 0x7f) {
      ascii = false;
      break;
    }
  }
  if (!ascii) {
    QString plain;
    for (QChar c : text.normalized(QString::NormalizationForm_D))
      if (c.category() != QChar::Mark_NonSpacing) plain.append(c);
    text = plain;
  }
  return textPrint(text.toCaseFolded());
}

}  // namespace

KeyPrint keyPrint(const QVariant& key) { return valuePrint(removalKey(key)); }

KeyPrint keyPrint(const db::AttachedSource::RowKey& key) {
  const db::EngineCell& cell = key.cell;
  const bool plain =
      key.sourceType != db::ColumnType::Boolean && key.sourceType != db::ColumnType::Date &&
      key.sourceType != db::ColumnType::DateTime && key.sourceType != db::ColumnType::Time;
  constexpr qint64 kDigits15 = 999'999'999'999'999;
  if (plain && cell.storage == db::EngineCell::Storage::Integer && cell.integer >= -kDigits15 &&
      cell.integer <= kDigits15)
    return numberPrint(static_cast<double>(cell.integer));
  if (plain && cell.storage == db::EngineCell::Storage::Text && cell.bytes >= 1 &&
      cell.bytes <= 15) {
    qint64 whole = 0;
    bool digits = true;
    for (int i = 0; i < cell.bytes && digits; ++i) {
      digits = cell.text[i] >= '0' && cell.text[i] <= '9';
      whole = whole * 10 + (cell.text[i] - '0');
    }
    if (digits) return numberPrint(static_cast<double>(whole));
  }
  if (plain && cell.storage == db::EngineCell::Storage::Text)
    if (const std::optional<KeyPrint> print = letterTextPrint(cell.text, cell.bytes)) return *print;
  return valuePrint(removalKey(key.value()));
}

bool FingerprintSet::insert(quint64 value) {
  if (value == 0) value = 1;
  if ((m_size + 1) * 2 > m_slots.size()) grow();
  const size_t mask = m_slots.size() - 1;
  for (size_t i = value & mask;; i = (i + 1) & mask) {
    if (m_slots[i] == value) return true;
    if (m_slots[i] == 0) {
      m_slots[i] = value;
      ++m_size;
      return false;
    }
  }
}

bool FingerprintSet::contains(quint64 value) const {
  if (value == 0) value = 1;
  if (m_slots.empty()) return false;
  const size_t mask = m_slots.size() - 1;
  for (size_t i = value & mask;; i = (i + 1) & mask) {
    if (m_slots[i] == value) return true;
    if (m_slots[i] == 0) return false;
  }
}

void FingerprintSet::grow() {
  const size_t capacity = std::max<size_t>(1024, m_slots.size() * 2);
  std::vector<quint64> old = std::exchange(m_slots, std::vector<quint64>(capacity));
  m_size = 0;
  for (quint64 value : old)
    if (value) insert(value);
}

InsertedKeys::InsertedKeys(qint64 expected) { m_numbers.reserve(std::max<qint64>(expected, 0)); }

bool InsertedKeys::insert(const KeyPrint& key) {
  // The set takes 0 for 1: those two go into it.
  if (key.number && key.fingerprint > 1 && (m_numbers.empty() || *key.number > m_numbers.back())) {
    // Nothing in the set can be this key: the numbers there are no larger than one listed
    // before (or have the fingerprints 0 and 1), and a key that is not a number is never
    // equal to one. Only a chance likeness of fingerprints could be found there.
    m_numbers.push_back(*key.number);
    return false;
  }
  const bool repeated = m_others.insert(key.fingerprint);
  return repeated || listed(key.fingerprint);
}

bool InsertedKeys::listed(quint64 fingerprint) const {
  const quint64 bits = numberOf(fingerprint);
  double number = 0;
  std::memcpy(&number, &bits, sizeof number);
  if (std::isnan(number)) return false;
  const auto at = std::lower_bound(m_numbers.begin(), m_numbers.end(), number);
  if (at == m_numbers.end()) return false;
  quint64 found = 0;
  std::memcpy(&found, &*at, sizeof found);
  return found == bits;
}

}  // namespace passes
