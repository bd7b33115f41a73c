#pragma once

#include "db/Query.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QStringList>
#include <QVariant>

#include <memory>
#include <optional>
#include <vector>

namespace db {
class NamedDatabase;
}

namespace passes {

// The outgoing lines of the selected orders, read from the head office.
//
// The lines are read on first use, under the read snapshot of the head office the pass holds.
//
// Where statements run inside the program (the embedded kind), MovimentoPedidos has no index on
// Chave1: the lines of all the selected orders are located once, by one pass over the table, in
// a temporary table of the head office's connection indexed by the order's key; each order then
// reads its own lines in the table's order, under the same conditions as ever. An order found
// nowhere there (one added since, or one without lines) is searched for in the table itself.
//
// Where each statement is a round trip to a server, the lines of a batch of selected orders come
// in one statement, each line with the key of the order it equals as the server compares them,
// and are held until their orders are copied. Orders the batches do not cover are searched for
// one by one.
class OrderLines {
 public:
  OrderLines(db::NamedDatabase& matriz, const QDateTime& from);
  ~OrderLines();
  OrderLines(const OrderLines&) = delete;
  OrderLines& operator=(const OrderLines&) = delete;

  // Hands each outgoing line of the order to copyLine, as a query on the line or as the names and
  // values of a line held.
  template <typename CopyLine>
  void forEach(const QVariant& key, CopyLine&& copyLine) {
    ready();
    if (const QList<QVariantList>* lines = held(key)) {
      for (const QVariantList& values : *lines) copyLine(m_heldNames, values);
      return;
    }
    db::Query& lines = find(key);
    while (next(lines)) copyLine(lines);
    lines.close();
  }

 private:
  // Locates or gathers the lines on first use: the in-engine way may need none of them.
  void ready();
  static QString keyCondition(db::NamedDatabase& matriz, const QString& column);
  static QString identity(const QVariant& key);
  void locate(const QDateTime& from);
  void readKeys(const QDateTime& from);
  const QList<QVariantList>* held(const QVariant& key);
  void readBatch(int batch);
  db::Query& find(const QVariant& key);
  bool next(db::Query& lines);
  void run(db::Query& query, const QVariant& key);

  db::NamedDatabase& m_matriz;
  const QDateTime m_from;
  bool m_ready = false;
  const bool m_roundTrips;
  const bool m_legacyBytes;
  // What the head office's lines are read as: every column, bytes as bytes.
  QString m_columns;
  db::Query m_search;
  std::unique_ptr<db::Query> m_located;
  bool m_pending = false;
  std::vector<QVariant> m_keys;
  std::vector<QVariant> m_stamps;  // of m_keys, in their order
  QHash<QString, int> m_position;
  std::unique_ptr<db::Query> m_batchSearch;
  int m_batch = -1;
  std::vector<std::optional<QList<QVariantList>>> m_batchLines;
  QStringList m_heldNames;
};

}  // namespace passes
