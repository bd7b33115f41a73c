#pragma once

#include "db/KeySameness.h"

#include <QString>
#include <QVariant>
#include <QVariantList>

#include <memory>
#include <optional>

namespace db {
class NamedDatabase;
class Query;
}  // namespace db

namespace passes {

struct CopyPlan;

// How a removal finds the branch rows of a selected key: by the key as the branch column holds
// it, bound with the column's type. A null key finds the rows whose key is null (and, on a text
// column, the empty text, which finds the null ones too: one key by the branch's rule); never a
// row with another key. Where the branch's "=" ignores trailing blanks that the column keeps,
// the key's length is asked too, so that 'X' and 'X ' stay two keys.
class KeyMatch {
 public:
  KeyMatch(db::NamedDatabase& filial, const CopyPlan& plan, const db::ColumnInfo* column);

  const db::KeyRule& rule() const { return m_rule; }

  // The key as the branch column would hold it; nothing when the column cannot hold it, so
  // that no branch row has it.
  std::optional<QVariant> branchValue(const QVariant& key) const;

  // Whether the key is the null key to the branch: null, or on a text column the empty text
  // (blanks alone, where they are no part of a key).
  bool nullKey(const QVariant& value) const;

  // The condition for one key, its values bound under ":<mark>" (and ":<mark>n", ":<mark>b").
  QString condition(const QString& mark) const;
  void bind(db::Query& statement, const QString& mark, const QVariant& value) const;
  // Whether a text key is also looked for as an older program's bytes.
  bool legacyBytes() const { return m_legacy; }

  // Removes the branch rows a null key finds; answers how many.
  qint64 removeNullKeys(bool emptyTextOnly) const;
  // Removes the branch rows of one key; answers how many.
  qint64 removeOne(const QVariant& key);

 private:
  db::NamedDatabase& m_filial;
  const QString m_table;
  const QString m_key;
  const db::ColumnInfo* m_column;
  db::KeyRule m_rule;
  bool m_text = true;
  bool m_legacy = false;
  std::unique_ptr<db::Query> m_one;
};

// Beside a text key in a temporary table of keys, the same text as an older program's bytes,
// where the engine keeps those as they came and reads them as the same text.
void insertLegacyKey(db::NamedDatabase& database, std::unique_ptr<db::Query>& insert,
                     const QString& table, const QVariant& key);

// Removes the branch rows whose key is one of a set of keys without searching the branch table
// once per key. Where the engine keeps tables of keys, the keys go into a temporary table of the
// connection and one statement removes them all: one pass over the branch table (or its index)
// whatever the number of keys. Elsewhere they go in batches of bound values.
class KeySetRemoval {
 public:
  // removed, when given, is told the keys whose removal took branch rows: those of a batch that
  // removed any, or all of them when the one removal did.
  KeySetRemoval(db::NamedDatabase& filial, const CopyPlan& plan, const KeyMatch& match,
                db::KeySet* removed);
  ~KeySetRemoval();
  KeySetRemoval(const KeySetRemoval&) = delete;
  KeySetRemoval& operator=(const KeySetRemoval&) = delete;

  void add(const QVariant& key);
  // Runs what is left; answers how many branch rows were removed in all.
  qint64 flush();

 private:
  QString batchSql(qsizetype count) const;
  void flushBatch();
  // Counts the rows the removal of the keys held took, and lets their keys go.
  void taken(qint64 removed);

  db::NamedDatabase& m_filial;
  const QString m_table;
  const QString m_key;
  const KeyMatch& m_match;
  db::KeySet* m_removedKeys;
  const bool m_keyTable;
  QVariantList m_held;  // the keys of the batch, as the branch holds them, for m_removedKeys
  std::unique_ptr<db::Query> m_insert;
  std::unique_ptr<db::Query> m_legacy;
  qint64 m_count = 0;
  bool m_nullKey = false;
  QVariantList m_keys;
  std::unique_ptr<db::Query> m_full;
  qint64 m_removed = 0;
};

}  // namespace passes
