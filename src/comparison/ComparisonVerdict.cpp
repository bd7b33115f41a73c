/*
 * Sums each compared table's counts into one running verdict; keys found only at the branch enter
 * no total.
 */
#include "comparison/ComparisonVerdict.h"

namespace comparison {

void ComparisonVerdict::add(const TableComparison& table, bool canRepair) {
  ++tablesCompared;
  const qint64 found = table.count(DifferenceKind::Missing) +
                       table.count(DifferenceKind::Duplicated) +
                       table.count(DifferenceKind::Different);
  differences += found;
  if (found > 0) {
    ++tablesBehind;
    // Stays false once one table behind cannot be mended; tables without differences never change
    // it.
    repairable = repairable && canRepair;
  }
  neverCarried += table.count(DifferenceKind::Refused);
  neverSelected += table.neverSelected;
}

}  // namespace comparison
