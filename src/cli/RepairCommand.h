#pragma once

#include "cli/RunnerStop.h"
#include "config/Settings.h"

#include <QStringList>

namespace app {

// The runner's "conferir --reparar [--remover-so-filial] [--simular] PASSO...": brings the
// tables of the passes named in step with the head office and says what it changed (or would
// change). Answers the exit status: 0 when every pass named was repaired, 1 when one could not
// be, 2 for arguments it does not take.
int repairCommand(const QStringList& arguments, const config::Settings& settings,
                  const RunnerStop& stop);

}  // namespace app
