#pragma once

#include "comparison/Comparison.h"
#include "comparison/ComparisonVerdict.h"
#include "comparison/Repair.h"

#include <QString>
#include <QStringList>

namespace app {

// "conferir"'s words for what the comparison found.

// "Cad_Produtos: 120.345 na matriz, 120.340 na filial; 5 faltando, 0 duplicados, 2 diferentes,
// 0 só na filial", with the rows the branch would refuse and those no pass selects when any.
QString summaryLine(const comparison::TableComparison& comparison);

// Why the table's pass fails, one line per difference kept, then how many more there are.
QStringList differenceLines(const comparison::TableComparison& comparison);

// The closing line: "Filial em dia com a matriz." or "3 diferenças em 2 tabelas; conferir
// --reparar corrige.", with what else is to know.
QString verdictLine(const comparison::ComparisonVerdict& verdict);

// What a repair of one table changed, or in a dry run would change: "Cad_Produtos: 3 chaves
// copiadas de novo da matriz (2 faltando, 1 diferente, 0 duplicados); 3 linhas removidas, 3
// inseridas; 1 só na filial mantida (--remover-so-filial a remove)".
QString repairLine(const comparison::TableRepair& repair, bool dryRun);

}  // namespace app
