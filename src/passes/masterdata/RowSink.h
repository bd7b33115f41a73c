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
//
// When the pass sets refused rows aside, a row with a value its branch column refuses (by the
// checks the row's post makes) is not written but counted and listed in the stats, the first
// kListedRefusals of a table by key, column and reason; otherwise its post fails the table.
class RowSink {
 public:
  static constexpr qsizetype kListedRefusals = 100;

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
  // Whether the row was set aside; values are read through `read` (a head-office field index).
  template <typename Refusal, typename Read>
  bool setAside(const Refusal& refusal, const Read& read);

  PassContext& m_context;
  TableStats& m_stats;
  db::Table m_target;
  RowCopy m_copy;
  int m_keyField = -1;
  QString m_keyName;
  bool m_setAside = false;
};

}  // namespace passes
