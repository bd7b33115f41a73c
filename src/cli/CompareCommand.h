#pragma once

#include "cli/RunnerStop.h"
#include "config/Settings.h"

#include <QStringList>

namespace app {

// The runner's "conferir [--limite N] [--todos] [--json] PASSO... | todos": compares the tables
// of the passes asked, branch against head office, writing nothing in either, and ends with the
// verdict. Answers the exit status: 0 when nothing is missing, duplicated, different or refused,
// 1 otherwise, 2 for arguments it does not take.
int compareCommand(const QStringList& arguments, const config::Settings& settings,
                   const RunnerStop& stop);

}  // namespace app
