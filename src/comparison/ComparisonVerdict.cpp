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
    repairable = repairable && canRepair;
  }
  neverCarried += table.count(DifferenceKind::Refused);
}

QString ComparisonVerdict::line() const {
  QString text;
  if (differences == 0 && neverCarried == 0 && !failed) {
    text = QStringLiteral("Filial em dia com a matriz.");
  } else if (differences == 0) {
    text = failed ? QStringLiteral("Nenhuma diferença nas tabelas conferidas")
                  : QStringLiteral("Nenhuma diferença que um passo corrija");
  } else {
    text = QStringLiteral("%1 %2 em %3 %4")
               .arg(groupedCount(differences),
                    differences == 1 ? QStringLiteral("diferença") : QStringLiteral("diferenças"))
               .arg(tablesBehind)
               .arg(tablesBehind == 1 ? QStringLiteral("tabela") : QStringLiteral("tabelas"));
    if (repairable) text += QStringLiteral("; conferir --reparar corrige");
  }
  if (neverCarried > 0) {
    text += QStringLiteral("; %1 %2 da matriz que nenhum passo trará (a filial recusa um valor)")
                .arg(groupedCount(neverCarried),
                     neverCarried == 1 ? QStringLiteral("linha") : QStringLiteral("linhas"));
  }
  if (failed) text += QStringLiteral("; alguma tabela não pôde ser conferida");
  if (!text.endsWith(u'.')) text += u'.';
  return text;
}

}  // namespace comparison
