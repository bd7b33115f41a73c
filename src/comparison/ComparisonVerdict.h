#pragma once

#include "comparison/Comparison.h"

namespace comparison {

// What "conferir" found over every table compared. Rows the head office has that no pass will
// ever bring (values the branch refuses, orders no pass selects) are counted apart from the
// differences a pass or a repair can mend.
struct ComparisonVerdict {
  qint64 differences = 0;    // missing, duplicated and different rows
  int tablesBehind = 0;      // tables with any of those
  qint64 neverCarried = 0;   // rows the branch would refuse
  qint64 neverSelected = 0;  // rows no pass selects
  int tablesCompared = 0;
  bool failed = false;     // a table could not be compared
  bool repairable = true;  // every table behind can be mended by "conferir --reparar"

  // repairable: whether "conferir --reparar" mends the table's differences.
  void add(const TableComparison& table, bool repairable);
};

}  // namespace comparison
