#pragma once

#include "db/KeySameness.h"

#include <QDateTime>
#include <QList>
#include <QSet>
#include <QString>
#include <QVariantList>

#include <memory>
#include <utility>

namespace db {
class NamedDatabase;
class Query;
}  // namespace db

namespace passes {

// The head-office keys whose rows are given back: a key whose branch rows a removal took holds
// all of the head office's rows again, so the rows of it that the selection did not take (an
// older stamp) are copied too. Which head-office rows those are is decided by the branch's rule,
// never by the head office's own comparison: their keys are read and judged here, and the rows
// are then read by their exact head-office keys. Where the engine keeps tables of keys, those
// keys are in a temporary table of the connection the head office is read through, and one read
// finds the rows of them all; elsewhere they go in batches of bound values, each key once.
class KeysGivenBack {
 public:
  explicit KeysGivenBack(db::NamedDatabase& reader, const QString& key);
  ~KeysGivenBack();
  KeysGivenBack(const KeysGivenBack&) = delete;
  KeysGivenBack& operator=(const KeysGivenBack&) = delete;

  // Reads the keys of the rows the selection left out (keySql, bound to from), and keeps those
  // that `keys` holds by the branch's rule, as the head office holds them.
  void findLeftOut(const QString& keySql, const QDateTime& from, const db::KeySet& keys);

  bool any() const;

  // One read's condition on the key and its bound values, with the key texts it may find (empty:
  // any the condition finds). Each key is matched exactly: a server that compares texts
  // ignoring case or trailing blanks finds other keys too, which the texts leave out.
  struct Read {
    QString condition;
    QList<std::pair<QString, QVariant>> bindings;
    QSet<QString> texts;
  };
  QList<Read> reads() const;

 private:
  void add(const QVariant& key);

  db::NamedDatabase& m_reader;
  const QString m_key;
  const bool m_keyTable;
  std::unique_ptr<db::Query> m_insert;
  std::unique_ptr<db::Query> m_legacyInsert;
  bool m_tableKeys = false;
  bool m_nullKey = false;
  db::KeySet m_listed;  // each key once, exactly as the head office holds it
  QVariantList m_keys;
};

}  // namespace passes
