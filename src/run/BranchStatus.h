#pragma once

#include "run/RunHistory.h"

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

namespace app {

struct PassEntry;

// Runs older than this many hours leave a pass behind, unless asked otherwise.
inline constexpr int kStatusHoursDefault = 24;

// No run takes this long: one still marked as running after so many hours was cut off (the
// machine went down, the process was killed) and never ended.
inline constexpr int kHangingHours = 6;

// Where one enabled pass stands at the branch, from its history alone.
struct PassStatus {
  QString pass;
  std::optional<RunRecord> lastEnded;    // its latest run that ended well
  std::optional<RunRecord> lastFailure;  // its latest failed run, when later than lastEnded
  std::optional<RunRecord> unfinished;   // its latest run, when still marked as running
  double hoursSinceEnded = -1;           // negative when it never ended well here
  // Ended well within the hours asked, with no failure since and no run since left running
  // longer than kHangingHours.
  bool upToDate = false;
};

// The status of each pass named, in the order given; throws DbError.
std::vector<PassStatus> branchStatus(RunHistory& history, const QStringList& passes, int maxHours,
                                     const QDateTime& now);

// "produtos: em dia — última conclusão 16/12/2026 07:10 (há 2 h), 1 234 inseridos", then an
// indented line for a failure since or a run that never ended.
QStringList statusLines(const PassStatus& status);

}  // namespace app
