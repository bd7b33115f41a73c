/*
 * Holds the steps that commands share before their work starts: checking the settings, opening the
 * session and saying why a start failed. What it says goes to standard error, which leaves
 * standard output to the results. A failed step gives an empty optional, which the caller turns
 * into an exit status, while startFailed answers the status itself.
 */
#include "cli/SessionStart.h"

#include "cli/Output.h"
#include "db/DbError.h"
#include "run/ErrorText.h"

namespace app {

std::optional<config::Settings> checkedSettings(bool branchOnly) {
  config::Settings settings = config::Settings::find();
  config::Settings checked = settings;
  // Any location will do: the head office is not opened.
  if (branchOnly) checked.matriz = QStringLiteral("-");
  const config::StartupNotice notice = config::checkSettings(checked);
  for (const QString& message : notice.messages) print(stderr, message);
  if (!notice.messages.isEmpty()) print(stderr, notice.where);
  // Messages alone do not end the command: they have been said, and the settings are still
  // returned.
  if (notice.endRequested) return std::nullopt;
  return settings;
}

int startFailed(const db::DbError& error, const RunnerStop& stop) {
  if (stop.requested()) {
    print(stderr, cancellationText(db::PassCancelled()));
    return stop.exitStatus();
  }
  print(stderr, errorBoxText(error.text()));
  return 1;
}

std::optional<int> openSession(config::Session& session, const config::Settings& settings, bool all,
                               std::vector<const PassEntry*>& asked, const RunnerStop& stop) {
  int ecfNumber = 0;
  try {
    session.configure(settings);
    ecfNumber = session.readEcfNumber();
  } catch (const db::DbError& error) {
    // Called for what it prints; passesCommand works the exit status out again from the stop.
    startFailed(error, stop);
    return std::nullopt;
  }
  if (all) {
    asked.clear();
    for (const PassEntry& entry : passCatalog()) {
      if (passEnabled(entry, ecfNumber))
        asked.push_back(&entry);
      else
        print(stderr, QStringLiteral("todos: %1 não será executado. %2")
                          .arg(entry.commandName, disabledReason(entry, ecfNumber)));
    }
  }
  return ecfNumber;
}

bool disabledHere(const PassEntry& entry, int ecfNumber) {
  if (passEnabled(entry, ecfNumber)) return false;
  print(stderr, QStringLiteral("%1: %2").arg(entry.commandName, disabledReason(entry, ecfNumber)));
  return true;
}

}  // namespace app
