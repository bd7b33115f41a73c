#pragma once

#include "passes/PassContext.h"
#include "passes/masterdata/CopyPass.h"

#include <QList>
#include <QString>

namespace comparison {

// What repairing one table changed (or, in a dry run, would change).
struct TableRepair {
  QString table;
  qint64 missing = 0;     // keys the branch lacked rows of
  qint64 different = 0;   // keys whose branch copy differed
  qint64 duplicated = 0;  // keys the branch held too many rows of
  qint64 onlyAtBranch = 0;
  bool onlyAtBranchRemoved = false;
  qint64 refused = 0;  // head-office rows the branch refuses: left as they are
  qint64 removed = 0;  // branch rows removed
  qint64 inserted = 0;
};

// Brings one table of a master-data pass in step with the head office: compares it, then
// removes the branch rows of each key found missing, different or duplicated and copies the
// head office's rows of those keys again, field by field as the pass does (one row, the latest
// by stamp, where the pass keeps one copy per key). Which rows of either side have a key is
// decided by the branch's key rule, as in the comparison. Rows of keys only at the branch are
// removed when asked, kept otherwise. Everything in one branch transaction: all or nothing; a
// row the branch refuses fails the table with the pass's own message. A dry run rolls the table
// back.
TableRepair repairTable(passes::PassContext& context, const passes::CopyPlan& plan,
                        bool removeOnlyAtBranch);

// The tables a repair of the pass brings in step, in the pass's order; empty for a pass whose
// rows are not copied key by key (pre-sales renumbered, receivables marked as copies).
QList<passes::CopyPlan> repairPlans(const QString& pass);

}  // namespace comparison
