/*
 * Compares the tables of the passes asked for and turns the outcome into printed lines and an exit
 * status. The arguments are all read before the session opens, so a wrong one ends the command
 * without touching a database. Each table then goes both to the printed report and to the verdict,
 * which closes the text output. A stop request is looked at after opening and again when a
 * database error arrives.
 */
#include "cli/CompareCommand.h"

#include "cli/ComparisonReport.h"
#include "cli/JsonReports.h"
#include "cli/Output.h"
#include "cli/SessionStart.h"
#include "cli/Usage.h"
#include "comparison/ComparisonVerdict.h"
#include "comparison/Repair.h"
#include "config/Session.h"
#include "db/DbError.h"
#include "run/ErrorText.h"
#include "run/PassCatalog.h"

#include <vector>

namespace app {

int compareCommand(const QStringList& arguments, const config::Settings& settings,
                   const RunnerStop& stop) {
  int limit = kDifferencesDefault;
  bool allPasses = false;
  bool json = false;
  std::vector<const PassEntry*> asked;
  for (qsizetype i = 0; i < arguments.size(); ++i) {
    const QString& argument = arguments[i];
    if (argument == u"--todos") {
      // A negative limit means no limit.
      limit = -1;
    } else if (argument == u"--json") {
      json = true;
    } else if (argument == u"--limite") {
      bool isNumber = false;
      // A missing value and one that is not a number both leave isNumber false and are refused; 0
      // is accepted.
      const int n = i + 1 < arguments.size() ? arguments[i + 1].toInt(&isNumber) : -1;
      if (!isNumber || n < 0) {
        print(stderr, QStringLiteral("--limite pede um número (0 ou mais).\n") + usage());
        return 2;
      }
      if (limit >= 0) limit = n;
      ++i;
    } else if (argument == u"todos") {
      allPasses = true;
    } else if (const PassEntry* entry = findPass(argument)) {
      asked.push_back(entry);
    } else {
      print(stderr, QStringLiteral("Argumento desconhecido: '%1'.\n").arg(argument) + usage());
      return 2;
    }
  }
  if (asked.empty() && !allPasses) {
    print(stderr, QStringLiteral("Diga que passos conferir.\n") + usage());
    return 2;
  }

  config::Session session;
  const std::optional<int> ecfNumber = openSession(session, settings, allPasses, asked, stop);
  // Without an ECF number the session did not open: a stop gives its own exit status, any other
  // cause gives 1.
  if (!ecfNumber) return stop.requested() ? stop.exitStatus() : 1;
  if (stop.requested()) {
    print(stderr, cancellationText(db::PassCancelled()));
    return stop.exitStatus();
  }

  int status = 0;
  comparison::ComparisonVerdict verdict;
  for (const PassEntry* entry : asked) {
    if (disabledHere(*entry, *ecfNumber)) {
      // A pass disabled at this branch is skipped but still keeps the status from being 0.
      status = 1;
      continue;
    }
    try {
      for (const comparison::TableComparison& table : entry->compare(session, limit)) {
        // The second argument tells whether this pass has a repair plan, which decides if the
        // closing line may offer "--reparar".
        verdict.add(table, !comparison::repairPlans(entry->commandName).isEmpty());
        if (!table.inStep()) status = 1;
        if (json) {
          printLine(stdout, QString::fromUtf8(jsonLine(comparisonJson(entry->commandName, table))));
          continue;
        }
        printLine(stdout, summaryLine(table));
        for (const QString& line : differenceLines(table)) printLine(stdout, line);
      }
    } catch (const db::DbError& error) {
      // The statement the server was running was cancelled: nothing more is compared.
      if (stop.requested()) {
        print(stderr, QStringLiteral("%1: %2").arg(entry->commandName,
                                                   cancellationText(db::PassCancelled())));
        return stop.exitStatus();
      }
      // An error without a stop request ends only this pass. The failed flag keeps the verdict
      // from calling the branch up to date, and the next pass is still compared.
      print(stderr, QStringLiteral("%1: %2").arg(entry->commandName, errorBoxText(error.text())));
      verdict.failed = true;
      status = 1;
    }
  }
  // Left out with "--json", so that stdout holds nothing but one object per table.
  if (!json) print(stdout, verdictLine(verdict));
  return status;
}

}  // namespace app
