#pragma once

#include "cli/RunnerStop.h"

#include <QStringList>

namespace app {

// The runner's "[--simular] PASSO... | todos": runs the passes named, in the order given, or every
// pass enabled at the branch; with --simular writes nothing and says what the passes would do.
// Progress goes to standard error, each pass's confirmation and lines to standard output.
// Answers the exit status: 0 when every pass asked for ended normally, 1 when one failed or is
// disabled here or a database cannot be opened, 2 for arguments or settings it does not take,
// 128 plus the signal's number when it was stopped (what it stopped is said).
int passesCommand(const QStringList& arguments, const RunnerStop& stop);

}  // namespace app
