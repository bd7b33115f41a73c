/*
 * Judges from the run history alone whether each pass is current at the branch, then words that
 * judgement in Portuguese. branchStatus takes the last run that ended well, scans the later ones
 * for a failure or a run still marked as running, and sets upToDate from what it found.
 * statusLines only formats a finished PassStatus and reads no history.
 */
#include "run/BranchStatus.h"

#include "passes/Counts.h"

namespace app {

namespace {

QString when(const QDateTime& value) { return value.toString(QStringLiteral("dd/MM/yyyy HH:mm")); }

// Fractions are cut, not rounded: 0.5 gives "há 30 min", 1.9 gives "há 1 h", and 48 is the first
// value told in days, as "há 2 dias".
QString age(double hours) {
  if (hours < 1) return QStringLiteral("há %1 min").arg(static_cast<int>(hours * 60));
  if (hours < 48) return QStringLiteral("há %1 h").arg(static_cast<int>(hours));
  return QStringLiteral("há %1 dias").arg(static_cast<int>(hours / 24));
}

QDateTime endOf(const RunRecord& record) {
  return record.ended.isValid() ? record.ended : record.started;
}

double hoursBetween(const QDateTime& from, const QDateTime& to) {
  return static_cast<double>(from.msecsTo(to)) / 3'600'000.0;
}

}  // namespace

std::vector<PassStatus> branchStatus(RunHistory& history, const QStringList& passes, int maxHours,
                                     const QDateTime& now) {
  std::vector<PassStatus> statuses;
  for (const QString& pass : passes) {
    PassStatus status;
    status.pass = pass;
    status.lastEnded = history.lastEnded(pass);
    if (status.lastEnded) status.hoursSinceEnded = hoursBetween(endOf(*status.lastEnded), now);
    // The runs since the last that ended well, newest first: the first failure and the first
    // run still marked as running are what support needs to see.
    for (const RunRecord& record : history.latest(50, pass)) {
      // Relies on the newest-first order: the last good run has an equal start and so ends the
      // scan itself, which keeps failures before it from counting.
      if (status.lastEnded && record.started <= status.lastEnded->started) break;
      if (record.outcome == RunOutcome::Failed && !status.lastFailure) status.lastFailure = record;
      if (record.outcome == RunOutcome::Running && !status.unfinished) status.unfinished = record;
    }
    const bool hanging =
        status.unfinished && hoursBetween(status.unfinished->started, now) > kHangingHours;
    // lastEnded is tested first because hoursSinceEnded stays -1 without it and would satisfy the
    // limit. The limit is inclusive: with maxHours 24, 24.0 is still up to date and 24.5 is not.
    status.upToDate =
        status.lastEnded && status.hoursSinceEnded <= maxHours && !status.lastFailure && !hanging;
    statuses.push_back(std::move(status));
  }
  return statuses;
}

QStringList statusLines(const PassStatus& status) {
  QStringList lines;
  QString first = status.pass + QStringLiteral(": ") +
                  (status.upToDate ? QStringLiteral("em dia") : QStringLiteral("ATENÇÃO"));
  if (status.lastEnded) {
    first += QStringLiteral(" — última conclusão %1 (%2), %3 inseridos")
                 .arg(when(endOf(*status.lastEnded)), age(status.hoursSinceEnded),
                      passes::countText(status.lastEnded->inserted));
  } else {
    first += QStringLiteral(" — nenhuma execução concluída nesta filial");
  }
  lines.append(first);
  if (status.lastFailure) {
    lines.append(QStringLiteral("    falhou em %1: %2")
                     .arg(when(status.lastFailure->started),
                          status.lastFailure->error.section(u'\n', 0, 0)));
  }
  // Also shown for a run younger than kHangingHours, so a pass reported "em dia" can carry this
  // line.
  if (status.unfinished) {
    lines.append(QStringLiteral("    começou em %1 e não terminou (%2)")
                     .arg(when(status.unfinished->started), status.unfinished->origin));
  }
  return lines;
}

}  // namespace app
