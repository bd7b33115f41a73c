/*
 * Turns comparison and repair results into Portuguese sentences. The functions only read the
 * structures they are given and return text, so printing is left to the caller. For one table,
 * summaryLine gives the counts and differenceLines the details under them; verdictLine closes a
 * whole comparison, and repairLine describes what a repair did or would do. Singular and plural
 * are chosen from each count, and most optional clauses appear only when their count is above
 * zero.
 */
#include "cli/ComparisonReport.h"

#include "passes/Counts.h"

namespace app {

using comparison::DifferenceKind;

namespace {

// A count with its noun and participle in agreement, in the dry run's conditional where asked:
// "1 linha removida", "3 linhas seriam removidas".
QString agreeing(qint64 count, const QString& noun, const QString& nouns, const QString& participle,
                 const QString& participles, bool dryRun) {
  // Only 1 is singular, so 0 takes the plural: "0 linhas removidas". An empty noun is left out
  // together with its space, which gives "3 inseridas", or "3 seriam inseridas" in a dry run.
  const bool one = count == 1;
  QString text = passes::countText(count);
  if (!noun.isEmpty()) text += u' ' + (one ? noun : nouns);
  if (dryRun) text += one ? QStringLiteral(" seria") : QStringLiteral(" seriam");
  return text + u' ' + (one ? participle : participles);
}

}  // namespace

QString summaryLine(const comparison::TableComparison& comparison) {
  // These counts are shown even when they are 0, so the line has the same shape for every table;
  // the clauses added below appear only when there is something to tell.
  QString line =
      QStringLiteral("%1: %2 na matriz, %3 na filial; %4 faltando, %5, %6, %7 só na filial")
          .arg(comparison.table, passes::countText(comparison.matrizRows),
               passes::countText(comparison.filialRows),
               passes::countText(comparison.count(DifferenceKind::Missing)),
               passes::counted(comparison.count(DifferenceKind::Duplicated),
                               QStringLiteral("duplicado"), QStringLiteral("duplicados")),
               passes::counted(comparison.count(DifferenceKind::Different),
                               QStringLiteral("diferente"), QStringLiteral("diferentes")),
               passes::countText(comparison.count(DifferenceKind::OnlyAtBranch)));
  if (const qint64 refused = comparison.count(DifferenceKind::Refused); refused > 0)
    line += QStringLiteral("; %1 que a filial recusaria").arg(passes::countText(refused));
  // These rows are held in a field of their own, not among the counts by kind, so they do not
  // enter the total that differenceLines works with.
  if (comparison.neverSelected > 0) {
    line += QStringLiteral("; %1 sem Sincronizacao na matriz, que nenhum passo trará")
                .arg(passes::countText(comparison.neverSelected));
  }
  return line;
}

QStringList differenceLines(const comparison::TableComparison& comparison) {
  // Indexed by the numeric value of DifferenceKind, so the names must stay in the order of that
  // enum, and a new kind needs its name at the same position.
  static const char* const kNames[] = {"faltando", "duplicado", "diferente", "recusado",
                                       "só na filial"};
  QStringList lines;
  for (const QString& reason : comparison.passFails)
    lines.append(QStringLiteral("  a passagem falha nesta tabela: %1").arg(reason));
  for (const comparison::Difference& difference : comparison.listed) {
    QString line =
        QStringLiteral("  %1: %2")
            .arg(QString::fromUtf8(kNames[static_cast<size_t>(difference.kind)]), difference.key);
    if (!difference.note.isEmpty()) line += QStringLiteral(" (%1)").arg(difference.note);
    lines.append(line);
    for (const comparison::ColumnDifference& column : difference.columns) {
      // For a refused row only the head office's value is shown, without a branch value beside it.
      lines.append(difference.kind == DifferenceKind::Refused
                       ? QStringLiteral("    %1: matriz %2").arg(column.column, column.matriz)
                       : QStringLiteral("    %1: matriz %2, filial %3")
                             .arg(column.column, column.matriz, column.filial));
    }
  }
  qint64 total = 0;
  for (qint64 count : comparison.counts) total += count;
  // The counts cover every difference found, while the list holds only those kept under the limit.
  // With counts adding up to 12 and 10 listed, the last line says "… e mais 2"; when all are
  // listed it is left out.
  const qint64 left = total - static_cast<qint64>(comparison.listed.size());
  if (left > 0) {
    lines.append(
        QStringLiteral("  … e mais %1 (--todos mostra todas)").arg(passes::countText(left)));
  }
  return lines;
}

QString verdictLine(const comparison::ComparisonVerdict& verdict) {
  // Rows no pass selects keep no branch from being in step: they are said first, apart from the
  // verdict.
  QString text;
  if (verdict.neverSelected > 0) {
    text =
        QStringLiteral("%1 %2 da matriz sem Sincronizacao, que nenhum passo trará. ")
            .arg(passes::countText(verdict.neverSelected),
                 verdict.neverSelected == 1 ? QStringLiteral("linha") : QStringLiteral("linhas"));
  }
  const qint64 differences = verdict.differences;
  const qint64 neverCarried = verdict.neverCarried;
  // All three conditions are needed to declare the branch up to date: a table that could not be
  // compared, or a row that no pass can carry, leads to the more careful wording below.
  if (differences == 0 && neverCarried == 0 && !verdict.failed) {
    text += QStringLiteral("Filial em dia com a matriz.");
  } else if (differences == 0) {
    // With a failure the sentence speaks only for the tables that were compared. Without one,
    // neverCarried must be above zero here, so the text limits itself to differences a pass can
    // correct, and the clause on refused rows follows.
    text += verdict.failed ? QStringLiteral("Nenhuma diferença nas tabelas conferidas")
                           : QStringLiteral("Nenhuma diferença que um passo corrija");
  } else {
    // With 3 differences in 2 tables this gives "3 diferenças em 2 tabelas"; the two nouns agree
    // with their own counts, so "3 diferenças em 1 tabela" is possible too.
    text +=
        QStringLiteral("%1 %2 em %3 %4")
            .arg(passes::countText(differences),
                 differences == 1 ? QStringLiteral("diferença") : QStringLiteral("diferenças"))
            .arg(verdict.tablesBehind)
            .arg(verdict.tablesBehind == 1 ? QStringLiteral("tabela") : QStringLiteral("tabelas"));
    if (verdict.repairable) text += QStringLiteral("; conferir --reparar corrige");
  }
  if (neverCarried > 0) {
    text += QStringLiteral("; %1 %2 da matriz que nenhum passo trará (a filial recusa um valor)")
                .arg(passes::countText(neverCarried),
                     neverCarried == 1 ? QStringLiteral("linha") : QStringLiteral("linhas"));
  }
  if (verdict.failed) text += QStringLiteral("; alguma tabela não pôde ser conferida");
  // The up-to-date sentence brings its own full stop; the other forms are built from clauses and
  // get theirs here, after the last one.
  if (!text.endsWith(u'.')) text += u'.';
  return text;
}

QString repairLine(const comparison::TableRepair& repair, bool dryRun) {
  // Refused rows and those only at the branch are not part of this sum; they have their own
  // clauses below. With 2 missing, 1 different and 0 duplicated the line starts with 3 keys. Rows
  // removed and inserted are counted separately from keys.
  const qint64 keys = repair.missing + repair.different + repair.duplicated;
  QString line =
      QStringLiteral("%1: %2 da matriz (%3 faltando, %4, %5); %6, %7")
          .arg(repair.table,
               agreeing(keys, QStringLiteral("chave"), QStringLiteral("chaves"),
                        QStringLiteral("copiada de novo"), QStringLiteral("copiadas de novo"),
                        dryRun),
               passes::countText(repair.missing),
               passes::counted(repair.different, QStringLiteral("diferente"),
                               QStringLiteral("diferentes")),
               passes::counted(repair.duplicated, QStringLiteral("duplicado"),
                               QStringLiteral("duplicados")),
               agreeing(repair.removed, QStringLiteral("linha"), QStringLiteral("linhas"),
                        QStringLiteral("removida"), QStringLiteral("removidas"), dryRun),
               agreeing(repair.inserted, QString(), QString(), QStringLiteral("inserida"),
                        QStringLiteral("inseridas"), dryRun));
  if (repair.onlyAtBranch > 0) {
    const bool one = repair.onlyAtBranch == 1;
    // Removed rows are worded through agreeing, so a dry run says "seria" or "seriam". Kept rows
    // read the same in both modes, and the last argument is the pronoun in the hint: "a remove"
    // for one row, "as remove" for several.
    line += repair.onlyAtBranchRemoved
                ? QStringLiteral("; ") +
                      agreeing(repair.onlyAtBranch, QStringLiteral("só na filial"),
                               QStringLiteral("só na filial"), QStringLiteral("removida"),
                               QStringLiteral("removidas"), dryRun)
                : QStringLiteral("; %1 só na filial %2 (--remover-so-filial %3 remove)")
                      .arg(passes::countText(repair.onlyAtBranch),
                           one ? QStringLiteral("mantida") : QStringLiteral("mantidas"),
                           one ? QStringLiteral("a") : QStringLiteral("as"));
  }
  if (repair.refused > 0) {
    line += QStringLiteral("; %1 que a filial recusa, não %2")
                .arg(passes::countText(repair.refused),
                     repair.refused == 1 ? QStringLiteral("copiada") : QStringLiteral("copiadas"));
  }
  return line;
}

}  // namespace app
