#pragma once

#include "db/Query.h"
#include "db/Table.h"

#include <QDateTime>
#include <QSet>
#include <QString>
#include <QVariant>

#include <optional>

namespace db {
class NamedDatabase;
}

namespace passes {

// The branch's record of every order transferred (the table kTransferLog, created when missing).
// A dry run creates no table: a server may not let a transaction use a table it created. Without
// the record table, the orders the run would transfer are remembered in memory instead.
class TransferRecord {
 public:
  TransferRecord(db::NamedDatabase& filial, bool dryRun);

  // Whether the record is the branch's table, not memory.
  bool inTable() const { return m_inTable; }
  db::Table& table() { return m_table; }

  // Whether the head-office order of the key went before. Asked inside the group's transaction,
  // under the branch's write lock: another run on this branch has then either committed the
  // order or not begun it. Throws when a record differs from the key only by trailing blanks
  // that the branch does not tell apart.
  bool done(const QString& key);
  // Records the transferred order; into `into` instead of table() where given (a table object
  // of the same table, its rows held back).
  void record(const QString& key, const QVariant& stamp, const QString& number,
              db::Table* into = nullptr);

  // Whether the record's key column takes the key as it is.
  bool recordable(const QString& key);

 private:
  db::NamedDatabase& m_filial;
  const bool m_inTable;
  std::optional<db::Query> m_lookup;
  db::Table m_table;
  QSet<QString> m_inMemory;
};

}  // namespace passes
