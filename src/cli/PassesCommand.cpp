/*
 * Runs the passes asked for one after another in a single session. The arguments are parsed first,
 * then the settings are read and the session opened, and only then does the loop send each pass
 * through runWithProgress, which turns the database exceptions into a PassEnd. The loop sorts that
 * into ended, stopped or failed: a failure sets the status to 1 and lets the next pass run, while
 * a stop returns at once.
 */
#include "cli/PassesCommand.h"

#include "cli/Output.h"
#include "cli/SessionStart.h"
#include "cli/StreamProgress.h"
#include "cli/Usage.h"
#include "db/DbError.h"
#include "db/ShownText.h"
#include "run/ErrorText.h"
#include "run/PassCatalog.h"

#include <optional>
#include <vector>

namespace app {

namespace {

// How one pass ended, its progress already cleared from the stream.
struct PassEnd {
  // At most one of these two is set: result is assigned only when the pass returns, cancelled only
  // when it throws.
  std::optional<passes::PassResult> result;
  std::optional<db::PassCancelled> cancelled;
  // The engine's error, when the pass neither ended nor took up the stop.
  QString error;
  QString tableInProgress;
};

PassEnd runWithProgress(const PassEntry& entry, config::Session& session, bool dryRun,
                        const RunnerStop& stop) {
  PassEnd end;
  StreamProgress progress(stderr, stop);
  try {
    end.result =
        dryRun ? dryRunPass(entry, session, &progress) : runPass(entry, session, &progress);
  } catch (const db::PassCancelled& cancelled) {
    end.cancelled = cancelled;
  } catch (const db::DbError& error) {
    end.error = error.text();
  }
  // Copied out while progress still exists. Its destructor clears the rewritten line as this
  // function returns, before the caller prints how the pass ended.
  end.tableInProgress = progress.tableInProgress();
  return end;
}

}  // namespace

int passesCommand(const QStringList& arguments, const RunnerStop& stop) {
  // Every name is checked before anything runs.
  bool all = false;
  bool dryRun = false;
  std::vector<const PassEntry*> asked;
  for (const QString& argument : arguments) {
    if (argument == u"--simular") {
      dryRun = true;
    } else if (argument == u"todos") {
      all = true;
    } else if (const PassEntry* entry = findPass(argument)) {
      asked.push_back(entry);
    } else {
      print(stderr, QStringLiteral("Passo desconhecido: '%1'.\n").arg(argument) + usage());
      return 2;
    }
  }
  if (!all && asked.empty()) {
    print(stderr, usage());
    return 2;
  }

  const std::optional<config::Settings> settings = checkedSettings();
  if (!settings) return 2;
  config::Session session;
  const std::optional<int> ecfNumber = openSession(session, *settings, all, asked, stop);
  // A stop asked while connecting ends the opening; the status says the stop.
  if (!ecfNumber) return stop.requested() ? stop.exitStatus() : 1;

  if (stop.requested()) {
    print(stderr, cancellationText(db::PassCancelled()));
    return stop.exitStatus();
  }
  int status = 0;
  if (dryRun)
    print(stdout, QStringLiteral("Simulação: nada será gravado na matriz nem na filial."));
  const auto stopped = [&](const db::PassCancelled& cancelled) {
    return dryRun ? QStringLiteral("Simulação interrompida; nada foi gravado.")
                  : cancellationText(cancelled);
  };
  for (const PassEntry* entry : asked) {
    // Looked at between passes too, so a stop that arrives just after one pass has ended does not
    // let the next one start.
    if (stop.requested()) return stop.exitStatus();
    if (disabledHere(*entry, *ecfNumber)) {
      status = 1;
      continue;
    }
    const PassEnd end = runWithProgress(*entry, session, dryRun, stop);
    if (end.result) {
      // The confirmation may span several lines and keeps its breaks. Each detail goes through
      // printLine instead, and so stays on one line.
      print(stdout, db::escapeControls(end.result->confirmation, db::LineBreaks::Keep));
      for (const QString& line : end.result->details)
        printLine(stdout, QStringLiteral("  ") + line);
    } else if (end.cancelled) {
      print(stderr, QStringLiteral("%1: %2").arg(entry->commandName, stopped(*end.cancelled)));
      return stop.exitStatus();
    } else if (stop.requested()) {
      // The statement the server was running was cancelled: what was in progress is undone.
      print(stderr,
            QStringLiteral("%1: %2\n(%3)")
                .arg(entry->commandName, stopped(db::PassCancelled({}, end.tableInProgress)),
                     db::escapeControls(end.error, db::LineBreaks::Keep)));
      return stop.exitStatus();
    } else {
      print(stderr, QStringLiteral("%1: %2").arg(entry->commandName, errorBoxText(end.error)));
      status = 1;
    }
  }
  return status;
}

}  // namespace app
