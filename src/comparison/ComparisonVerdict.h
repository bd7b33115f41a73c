#pragma once

#include "comparison/Comparison.h"

#include <QString>

namespace comparison {

// What "conferir" found over every table compared, said in one closing line. Rows the head
// office has that no pass will ever bring (values the branch refuses) are counted apart from
// the differences a pass or a repair can mend.
struct ComparisonVerdict {
  qint64 differences = 0;  // missing, duplicated and different rows
  int tablesBehind = 0;    // tables with any of those
  qint64 neverCarried = 0;
  int tablesCompared = 0;
  bool failed = false;     // a table could not be compared
  bool repairable = true;  // every table behind can be mended by "conferir --reparar"

  // repairable: whether "conferir --reparar" mends the table's differences.
  void add(const TableComparison& table, bool repairable);
  // "Filial em dia com a matriz." or "3 diferenças em 2 tabelas; conferir --reparar corrige."
  // with what else is to know.
  QString line() const;
};

}  // namespace comparison
