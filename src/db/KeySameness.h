#pragma once

#include "db/Dialect.h"

#include <QByteArray>
#include <QSet>
#include <QString>
#include <QVariant>

#include <optional>
#include <utility>

namespace db {

class NamedDatabase;

// How a branch key column tells texts apart beyond their letters.
struct KeyCollation {
  bool asciiCase = false;       // A-Z equal a-z, nothing else (the embedded kind's NOCASE)
  bool anyCase = false;         // letters of any alphabet equal without regard to case
  bool trailingBlanks = false;  // blanks at the end are no part of the key
};

// The one rule by which two keys are the same key of a branch column: both as the copy would
// store them in the column (converted to its type), then compared under its collation and blank
// rule. Every step that decides whether a head-office key and a branch row, or two head-office
// keys, are one key asks it, so that the branch's removal and every step after it agree.
class KeyRule {
 public:
  // Exact sameness, with no conversion: for a key no branch column describes.
  KeyRule() = default;
  KeyRule(const Dialect& dialect, const ColumnInfo& column, KeyCollation collation);

  // Reads the collation of the branch table's key column from the branch's catalogue. A
  // collation whose comparison cannot be reproduced here is refused before anything is written,
  // naming the table and the column.
  static KeyRule ofBranch(NamedDatabase& filial, const QString& table, const ColumnInfo& column);

  // The key in its canonical form: two keys are the same exactly when their forms are equal.
  // Nothing when the column cannot hold the key (the copy would refuse its row): no branch row
  // has it. On a text column a null key is the empty text, as the removal finds them both.
  std::optional<QString> canonical(const QVariant& key) const;
  // The same for a value the branch column already holds.
  QString canonicalHeld(const QVariant& value) const;

  // Whether the null key and the empty text are one key.
  bool textKey() const { return m_text; }
  const KeyCollation& collation() const { return m_collation; }
  // The function by which a key is matched by its length too, where the branch's "=" finds
  // texts equal without the trailing blanks its column keeps; empty where "=" is enough.
  const QString& lengthFunction() const { return m_lengthFunction; }

 private:
  QString formOf(const QVariant& value) const;

  const Dialect* m_dialect = nullptr;
  ColumnInfo m_column;
  KeyCollation m_collation;
  bool m_text = false;
  QString m_lengthFunction;
};

// Keys of one branch column told apart by its rule: a key is in the set when the rule finds it
// the same as one put in. A key the column cannot hold is in no set.
class KeySet {
 public:
  explicit KeySet(KeyRule rule = {}) : m_rule(std::move(rule)) {}

  // Answers whether the same key was there already.
  bool insert(const QVariant& key);
  // The same for a value the branch column already holds.
  bool insertHeld(const QVariant& value);
  bool contains(const QVariant& key) const;

  bool isEmpty() const { return m_forms.isEmpty(); }
  const KeyRule& rule() const { return m_rule; }

 private:
  bool insertForm(const QString& form);

  KeyRule m_rule;
  QSet<QString> m_forms;
};

// Refuses a branch key column whose collation compares texts in a way that cannot be reproduced
// here, before anything is written, naming the table, the column and the collation: for the
// engines as they read a key's collation (Dialect::keyCollation).
[[noreturn]] void refuseKeyCollation(const QString& table, const QString& column,
                                     const QString& collation);

// The bytes an older program stored a text as (Windows-1252), which the embedded kind keeps
// byte for byte and reads as the same text: a lookup there must find those bytes too. Nothing
// when the text is all ASCII, when Windows-1252 cannot hold it, or when its bytes would read as
// other letters (well-formed UTF-8).
std::optional<QByteArray> legacyBytes(const QVariant& value);

// The whole number a value holds, as the engines compare numbers: a value of an integer type, or
// a real with no fraction that a double carries exactly. Nothing for any other value (a boolean,
// a text, a real with a fraction).
std::optional<qint64> wholeNumber(const QVariant& value);
std::optional<qint64> wholeNumber(double number);
// A text key with its case and its blanks at either end folded away: two keys any engine's
// comparison of texts may find the same always share it (other keys may too), so that keys
// which do not share it are surely different. A hint where asking the rule costs more; the rule
// decides.
QString mayBeSameForm(const QString& key);

// Whether a value is of a number type (an integer or a real, not a boolean).
bool holdsNumber(const QVariant& value);

}  // namespace db
