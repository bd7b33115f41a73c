/*
 * Reads the latest recorded runs from the branch and prints them as JSON lines or as an aligned
 * table. The arguments settle how many runs, which pass and which format before the session opens.
 * The records are all loaded before the first line is printed, so a database error while reading
 * leaves no partial listing.
 */
#include "cli/HistoryCommand.h"

#include "cli/JsonReports.h"
#include "cli/Output.h"
#include "cli/SessionStart.h"
#include "cli/Usage.h"
#include "config/Session.h"
#include "db/DbError.h"
#include "passes/Counts.h"
#include "run/ErrorText.h"
#include "run/PassCatalog.h"
#include "run/RunHistory.h"

namespace app {

namespace {

QString stamp(const QDateTime& value) {
  // A date that is not valid shows as "-", which keeps its column filled.
  return value.isValid() ? value.toString(QStringLiteral("dd/MM/yyyy HH:mm:ss")) : QString(u'-');
}

}  // namespace

int historyCommand(const QStringList& arguments, const config::Settings& settings,
                   const RunnerStop& stop) {
  int count = kHistoryDefault;
  QString pass;
  bool json = false;
  for (const QString& argument : arguments) {
    if (argument == u"--json") {
      json = true;
      continue;
    }
    bool isNumber = false;
    const int n = argument.toInt(&isNumber);
    // A positive number is the count and anything else must be a pass name, so "0" and "-3" are
    // refused unless a pass is called that. The order is free, and a repeated count or pass
    // replaces the earlier one.
    if (isNumber && n > 0) {
      count = n;
    } else if (findPass(argument)) {
      pass = argument;
    } else {
      print(stderr, QStringLiteral("Argumento desconhecido: '%1'.\n").arg(argument) + usage());
      return 2;
    }
  }
  config::Session session;
  QList<RunRecord> records;
  try {
    // Only the branch is configured, so the history can be read without the head office's settings
    // being applied to a connection.
    session.configureBranch(settings);
    records = RunHistory(session.filial()).latest(count, pass);
  } catch (const db::DbError& error) {
    return startFailed(error, stop);
  }
  // Comes before the check for an empty history: in JSON no runs means no output at all, with
  // status 0, rather than a sentence a script could not parse.
  if (json) {
    for (const RunRecord& record : records)
      print(stdout, QString::fromUtf8(jsonLine(runJson(record))));
    return 0;
  }
  if (records.isEmpty()) {
    print(stdout, pass.isEmpty() ? QStringLiteral("Nenhuma execução registrada nesta filial.")
                                 : QStringLiteral("Nenhuma execução de '%1' registrada nesta "
                                                  "filial.")
                                       .arg(pass));
    return 0;
  }
  const auto row = [](const QStringList& cells) {
    // Negative widths align to the left.
    static const int widths[] = {-13, -19, -19, -12, 9, 9, 9};
    QString padded;
    for (int i = 0; i < cells.size(); ++i) {
      // The eighth cell, the origin, has no width and ends the line unpadded. A cell longer than
      // its width is not cut; it pushes the rest of its row to the right.
      const int width = i < 7 ? widths[i] : 0;
      if (i) padded += QStringLiteral("  ");
      padded += width < 0 ? cells[i].leftJustified(-width) : cells[i].rightJustified(width);
    }
    return padded.trimmed();
  };
  print(stdout,
        row({QStringLiteral("Passo"), QStringLiteral("Início"), QStringLiteral("Fim"),
             QStringLiteral("Resultado"), QStringLiteral("Selecion."), QStringLiteral("Removidos"),
             QStringLiteral("Inseridos"), QStringLiteral("Origem")}));
  for (const RunRecord& record : records) {
    // The history is a table of the branch, which other programs can write too.
    printLine(stdout, row({record.pass, stamp(record.started), stamp(record.ended),
                           outcomeText(record.outcome), passes::countText(record.selected),
                           passes::countText(record.removed), passes::countText(record.inserted),
                           record.origin}));
    for (const QString& line : record.details.split(u'\n', Qt::SkipEmptyParts))
      printLine(stdout, QStringLiteral("    ") + line);
    if (!record.error.isEmpty()) {
      // For a stopped run the text is introduced as undone work, for other outcomes as an error.
      // The label goes on the first line only; the following lines get a deeper indent, and blank
      // lines inside the text are kept.
      QString label = record.outcome == RunOutcome::Stopped ? QStringLiteral("    Desfeito: ")
                                                            : QStringLiteral("    Erro: ");
      for (const QString& line : record.error.split(u'\n')) {
        printLine(stdout, label + line);
        label = QStringLiteral("      ");
      }
    }
  }
  return 0;
}

}  // namespace app
