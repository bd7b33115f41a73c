/*
 * Repairs the tables of the passes asked for, or with --simular works out what a repair would do,
 * and records each real repair in the history. Once the arguments are parsed and the session is
 * open, each pass gets its own PassContext and its plans go through comparison::repairTable in the
 * order repairPlans gives them. The record is begun before the first plan and finished, under the
 * same start time, after the last one or in the error handler. A pass that fails sets the status
 * to 1 and the loop goes on.
 */
#include "cli/RepairCommand.h"

#include "cli/ComparisonReport.h"
#include "cli/SessionStart.h"
#include "comparison/Repair.h"
#include "config/Session.h"
#include "db/DbError.h"
#include "db/SequenceValues.h"
#include "db/ShownText.h"
#include "run/ErrorText.h"
#include "run/PassCatalog.h"
#include "run/RunHistory.h"

#include <QCoreApplication>

#include <cstdio>
#include <optional>
#include <vector>

namespace app {

namespace {

void print(FILE* stream, const QString& text) {
  std::fputs(text.toUtf8().constData(), stream);
  std::fputc('\n', stream);
  std::fflush(stream);
}

// The history names a repair apart from its pass, so that the pass's own last run still says
// when its copy last ran.
QString repairName(const PassEntry& entry) { return QStringLiteral("reparo ") + entry.commandName; }

}  // namespace

int repairCommand(const QStringList& arguments, const config::Settings& settings,
                  const RunnerStop& stop) {
  bool removeOnlyAtBranch = false;
  bool dryRun = false;
  bool all = false;
  std::vector<const PassEntry*> asked;
  for (const QString& argument : arguments) {
    // This switch is what made main choose this command, and it is still among the arguments, so
    // it is accepted and skipped.
    if (argument == u"--reparar") continue;
    if (argument == u"--remover-so-filial") {
      removeOnlyAtBranch = true;
    } else if (argument == u"--simular") {
      dryRun = true;
    } else if (argument == u"todos") {
      all = true;
    } else if (const PassEntry* entry = findPass(argument)) {
      asked.push_back(entry);
    } else {
      print(stderr, QStringLiteral("Argumento desconhecido: '%1'.").arg(argument));
      return 2;
    }
  }
  if (!all && asked.empty()) {
    print(stderr, QStringLiteral("Diga que passos reparar: conferir --reparar PASSO..."));
    return 2;
  }

  config::Session session;
  int ecfNumber = 0;
  try {
    session.configure(settings);
    ecfNumber = session.readEcfNumber();
  } catch (const db::DbError& error) {
    return startFailed(error, stop);
  }
  // A stop can also arrive without the opening failing, in which case no exception reports it;
  // this ends the command before any pass starts.
  if (stop.requested()) {
    print(stderr, cancellationText(db::PassCancelled()));
    return stop.exitStatus();
  }
  if (all) {
    asked.clear();
    for (const PassEntry& entry : passCatalog())
      if (passEnabled(entry, ecfNumber) && !comparison::repairPlans(entry.commandName).isEmpty())
        asked.push_back(&entry);
  }

  if (dryRun)
    print(stdout, QStringLiteral("Simulação: nada será gravado na matriz nem na filial."));
  int status = 0;
  for (const PassEntry* entry : asked) {
    if (!passEnabled(*entry, ecfNumber)) {
      print(stderr, QStringLiteral("%1: o botão \"%2\" está desativado nesta filial (ECF %3).")
                        .arg(entry->commandName, entry->caption)
                        .arg(ecfNumber));
      status = 1;
      continue;
    }
    const QList<passes::CopyPlan> plans = comparison::repairPlans(entry->commandName);
    if (plans.isEmpty()) {
      print(stderr, QStringLiteral("%1: o reparo não se aplica a este passo (seus registros não "
                                   "são copiados chave a chave); rode o passo.")
                        .arg(entry->commandName));
      status = 1;
      continue;
    }

    RunHistory history(session.filial());
    RunRecord record;
    record.pass = repairName(*entry);
    record.origin = thisOrigin(QCoreApplication::applicationName());
    QStringList lines;
    // Declared outside the try so that the handler can still read its totals and details. It is
    // empty there when the construction itself threw.
    std::optional<passes::PassContext> context;
    try {
      // Refused before it starts when both sides are one database: nothing recorded.
      context.emplace(session);
      context->setDryRun(dryRun);
      // To the hundredth of a second, which every engine keeps exactly: the record written now
      // is found again by it when the repair ends.
      record.started = QDateTime::currentDateTime();
      // Takes off the last digit of the milliseconds: for 12:00:00.347, 347 % 10 is 7, which
      // leaves 12:00:00.340.
      record.started = record.started.addMSecs(-(record.started.time().msec() % 10));
      if (!dryRun) history.begin(record);
      // Sequence numbers do not come back when the work is undone, so even a simulation can use
      // some up. Comparing the values before and after the plans shows which sequences moved.
      const db::SequenceValues before = db::readSequences(session.filial());
      for (const passes::CopyPlan& plan : plans)
        lines.append(
            repairLine(comparison::repairTable(*context, plan, removeOnlyAtBranch), dryRun));
      const QStringList moved = db::movedSequences(before, db::readSequences(session.filial()));
      if (dryRun && !moved.isEmpty()) {
        lines.append(QStringLiteral("Números usados na filial pela simulação, que não voltam "
                                    "atrás: %1")
                         .arg(moved.join(QStringLiteral(", "))));
      }
      // Reached only when every plan has returned. If a later plan throws, the lines gathered for
      // the earlier ones are not printed.
      print(stdout, dryRun ? QStringLiteral("%1: o reparo faria:").arg(entry->caption)
                           : QStringLiteral("%1: reparo concluído.").arg(entry->caption));
      for (const QString& line : lines)
        print(stdout, QStringLiteral("  ") + db::escapeControls(line));
      if (!dryRun) {
        record.ended = QDateTime::currentDateTime();
        record.outcome = RunOutcome::Ended;
        addTotals(record, context->finished());
        record.details = lines.join(u'\n');
        history.finish(record);
      }
    } catch (const db::DbError& error) {
      // Only a real repair that got as far as its start time has a record to close. With a
      // simulation, or when the context was refused, history.begin was never called.
      if (!dryRun && context && record.started.isValid()) {
        record.ended = QDateTime::currentDateTime();
        record.outcome = RunOutcome::Failed;
        addTotals(record, context->finished());
        // Taken from the context, not from lines, which is local to the loop's success path and
        // lacks the plan that threw.
        record.details = context->details().join(u'\n');
        record.error = error.text();
        history.finish(record);
      }
      print(stderr, QStringLiteral("%1: %2").arg(entry->commandName, errorBoxText(error.text())));
      status = 1;
    }
  }
  return status;
}

}  // namespace app
