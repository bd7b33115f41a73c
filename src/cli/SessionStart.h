#pragma once

#include "cli/RunnerStop.h"
#include "config/Session.h"
#include "config/Settings.h"
#include "db/DbError.h"
#include "run/PassCatalog.h"

#include <optional>
#include <vector>

namespace app {

// Vadedudu.ini as read, its notices said; nothing when one of them ends the program. Commands
// that read only the branch (its history) check only the branch's setting: the head office's,
// unset or wrong, must not keep support from them.
std::optional<config::Settings> checkedSettings(bool branchOnly = false);

// Opens the session and reads the branch's ECF number; with all, `asked` becomes every pass
// enabled at it, each one left out said. Nothing when a database cannot be opened, which is
// said (see startFailed).
std::optional<int> openSession(config::Session& session, const config::Settings& settings, bool all,
                               std::vector<const PassEntry*>& asked, const RunnerStop& stop);
// Says why a command could not start, and answers its exit status: a stop asked meanwhile ends
// the opening of a database, and is what is said, rather than how the client library saw its
// connection end.
int startFailed(const db::DbError& error, const RunnerStop& stop);

// A pass named but disabled at this branch is said, and not run.
bool disabledHere(const PassEntry& entry, int ecfNumber);

}  // namespace app
