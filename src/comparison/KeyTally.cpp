/*
 * Reads the counts and value sum packed in a key's slot, to judge the key and to word its row
 * counts for display.
 */
#include "comparison/KeyTally.h"

#include "passes/Counts.h"

namespace comparison {

std::optional<DifferenceKind> verdictOf(const BranchKeys::Slot& slot, bool oneCopyKept) {
  const int branch = slot.branchRows();
  if (branch == 0) return DifferenceKind::Missing;
  if (oneCopyKept) {
    if (branch > 1) return DifferenceKind::Duplicated;
    // The match bit compares against the sum, which is one row's fingerprint only with a single
    // branch row.
    return slot.anyMatched() ? std::nullopt : std::optional(DifferenceKind::Different);
  }
  if (branch > slot.headRows()) return DifferenceKind::Duplicated;
  if (branch < slot.headRows()) return DifferenceKind::Missing;
  // With equal counts, fingerprints 5 and 9 less 9 and 5 leave 0, whatever the order.
  return slot.values() == 0 ? std::nullopt : std::optional(DifferenceKind::Different);
}

QString rowCounts(const BranchKeys::Slot& slot, bool oneCopyKept) {
  QString text =
      passes::counted(slot.branchRows(), QStringLiteral("linha"), QStringLiteral("linhas")) +
      QStringLiteral(" na filial");
  if (!oneCopyKept && slot.headRows() > 1)
    text += QStringLiteral(", %1 na matriz").arg(passes::countText(slot.headRows()));
  return text;
}

}  // namespace comparison
