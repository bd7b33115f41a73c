#pragma once

#include "cli/RunnerStop.h"
#include "config/Settings.h"

#include <QStringList>

namespace app {

// The runner's "estado [--max-horas H] [--json]": one line (or JSON object) per pass enabled at
// the branch, read from the branch alone. Answers the exit status: 0 when every enabled pass
// ended well within H hours with no failure since and no run left hanging, 1 otherwise, 2 for
// arguments it does not take.
int statusCommand(const QStringList& arguments, const config::Settings& settings,
                  const RunnerStop& stop);

}  // namespace app
