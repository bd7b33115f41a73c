#pragma once

#include "db/Table.h"
#include "passes/masterdata/RowCopy.h"

#include <QStringList>
#include <QVariantList>

namespace db {
class Query;
}

namespace passes {

class PassContext;
struct CopyPlan;
struct TableStats;

// The branch table a copy writes its rows into, counting them and telling the progress of each.
// Rows are held back and written several to a statement where the engine saves round trips
// that way (a server branch); flush() writes them before anything that must see them.
class RowSink {
 public:
  RowSink(PassContext& context, const CopyPlan& plan, TableStats& stats);

  db::Table& table() { return m_target; }
  // The branch's key column, or null when the branch table has none of that name.
  const db::ColumnInfo* keyColumn() const;

  // The current row of a head-office result.
  void insert(const db::Query& source);
  // A row read ahead: values[i] of the column names[i].
  void insert(const QStringList& names, const QVariantList& values);
  void flush() { m_target.flush(); }

 private:
  void posted();

  PassContext& m_context;
  TableStats& m_stats;
  db::Table m_target;
  RowCopy m_copy;
  int m_keyField = -1;
};

}  // namespace passes
