/*
 * Reports whether each pass enabled at the branch is up to date, and sums that up in the exit
 * status. It opens only the branch's side of the session, gathers the enabled passes' names and
 * asks branchStatus for all their statuses together. They are collected inside the try and printed
 * after it, so a database error leaves no half-printed report.
 */
#include "cli/StatusCommand.h"
#include "cli/SessionStart.h"

#include "cli/JsonReports.h"
#include "cli/Output.h"
#include "config/Session.h"
#include "db/DbError.h"
#include "db/ShownText.h"
#include "run/BranchStatus.h"
#include "run/ErrorText.h"
#include "run/PassCatalog.h"

namespace app {

int statusCommand(const QStringList& arguments, const config::Settings& settings,
                  const RunnerStop& stop) {
  int maxHours = kStatusHoursDefault;
  bool json = false;
  for (qsizetype i = 0; i < arguments.size(); ++i) {
    const QString& argument = arguments[i];
    if (argument == u"--json") {
      json = true;
    } else if (argument == u"--max-horas") {
      bool isNumber = false;
      // isNumber stays false when the option comes last, and toInt leaves it false for text that
      // is no number or does not fit an int. Zero and negative values are caught by n <= 0. With
      // "--max-horas 48", maxHours becomes 48 and the extra ++i skips the value.
      const int n = i + 1 < arguments.size() ? arguments[i + 1].toInt(&isNumber) : 0;
      if (!isNumber || n <= 0) {
        print(stderr, QStringLiteral("--max-horas pede um número de horas (1 ou mais)."));
        return 2;
      }
      maxHours = n;
      ++i;
    } else {
      print(stderr, QStringLiteral("Argumento desconhecido: '%1'.").arg(argument));
      return 2;
    }
  }

  config::Session session;
  std::vector<PassStatus> statuses;
  try {
    session.configureBranch(settings);
    const int ecfNumber = session.readEcfNumber();
    QStringList passes;
    for (const PassEntry& entry : passCatalog())
      if (passEnabled(entry, ecfNumber)) passes.append(entry.commandName);
    RunHistory history(session.filial());
    statuses = branchStatus(history, passes, maxHours, QDateTime::currentDateTime());
  } catch (const db::DbError& error) {
    return startFailed(error, stop);
  }

  int behind = 0;
  for (const PassStatus& status : statuses) {
    // Counted for both forms of output, since the exit status depends on it as well.
    if (!status.upToDate) ++behind;
    if (json) {
      print(stdout, jsonLine(statusJson(status, maxHours)));
    } else {
      // The reasons come from the history, a table other programs can write too.
      for (const QString& line : statusLines(status)) print(stdout, db::escapeControls(line));
    }
  }
  // The closing sentence belongs to the text form alone; with --json it would break the rule of
  // one object per line.
  if (!json) {
    print(stdout,
          behind == 0
              ? QStringLiteral("Filial em dia: cada passo concluído nas últimas "
                               "%1 horas.")
                    .arg(maxHours)
              : QStringLiteral("%1 de %2 passos pedem atenção.").arg(behind).arg(statuses.size()));
  }
  return behind == 0 ? 0 : 1;
}

}  // namespace app
