#pragma once

#include "cli/RunnerStop.h"
#include "config/Settings.h"

#include <QStringList>

namespace app {

// The runner's "historico [N] [PASSO] [--json]": the latest N runs recorded in the branch (of
// one pass, when named), newest first, as a table or one JSON object per line; read from the
// branch alone. Answers the exit status: 0 when the history was read, 1 when the branch cannot
// be, 2 for arguments it does not take.
int historyCommand(const QStringList& arguments, const config::Settings& settings,
                   const RunnerStop& stop);

}  // namespace app
