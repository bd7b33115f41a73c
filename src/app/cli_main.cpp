// Runs passes without a window, for scheduled runs at branches and for scripts:
//   vereveda-cli produtos clientes ...   or   vereveda-cli todos
// Reads Vadedudu.ini in the working directory, like the window. Exit status 0 only when every
// pass asked for ended normally.

#include "app/ErrorText.h"
#include "app/PassCatalog.h"
#include "config/Session.h"
#include "db/DbError.h"

#include <QCoreApplication>
#include <QStringList>

#include <cstdio>
#include <vector>

namespace {

void print(FILE* stream, const QString& text) {
  std::fputs(text.toUtf8().constData(), stream);
  // The flush after each line keeps stdout and stderr in the order written when both go to the
  // same log.
  std::fputc('\n', stream);
  std::fflush(stream);
}

QString usage() {
  QStringList names;
  for (const app::PassEntry& entry : app::passCatalog()) names.append(entry.commandName);
  return QStringLiteral(
             "Uso: vereveda-cli PASSO...\nPassos: %1, todos (todos os habilitados, na "
             "ordem dos botões).")
      .arg(names.join(QStringLiteral(", ")));
}

}  // namespace

int main(int argc, char* argv[]) {
  QCoreApplication application(argc, argv);
  const QStringList arguments = application.arguments().mid(1);
  if (arguments.isEmpty() || arguments.contains(QStringLiteral("--help")) ||
      arguments.contains(QStringLiteral("-h"))) {
    // Asking for help is a success and goes to stdout; a call without arguments is a mistake, so
    // the same text goes to stderr with status 2.
    print(arguments.isEmpty() ? stderr : stdout, usage());
    return arguments.isEmpty() ? 2 : 0;
  }

  // Every name is checked before anything runs.
  bool all = false;
  // Points into the static catalog, which outlives this list. Names keep the order given, and a
  // name given twice runs twice.
  std::vector<const app::PassEntry*> asked;
  for (const QString& argument : arguments) {
    if (argument == u"todos") {
      all = true;
    } else if (const app::PassEntry* entry = app::findPass(argument)) {
      asked.push_back(entry);
    } else {
      print(stderr, QStringLiteral("Passo desconhecido: '%1'.\n").arg(argument) + usage());
      return 2;
    }
  }

  const config::Settings settings = config::Settings::read(QLatin1String(config::kIniFileName));
  const config::StartupNotice notice = config::checkSettings(settings);
  for (const QString& message : notice.messages) print(stderr, message);
  // The messages are printed even when the run goes on; only endRequested stops it, before a
  // connection is configured.
  if (notice.endRequested) return 2;

  config::Session session;
  int ecfNumber = 0;
  // The ECF number has to be known before passEnabled can be asked. A database error here ends the
  // run with status 1 and no pass started.
  try {
    session.configure(settings);
    ecfNumber = session.readEcfNumber();
  } catch (const db::DbError& error) {
    print(stderr, app::errorBoxText(error.text()));
    return 1;
  }

  if (all) {
    asked.clear();
    for (const app::PassEntry& entry : app::passCatalog())
      if (app::passEnabled(entry, ecfNumber)) asked.push_back(&entry);
  }

  int status = 0;
  for (const app::PassEntry* entry : asked) {
    if (!app::passEnabled(*entry, ecfNumber)) {
      print(stderr, QStringLiteral("%1: o botão \"%2\" está desativado nesta filial (ECF %3).")
                        .arg(entry->commandName, entry->caption)
                        .arg(ecfNumber));
      status = 1;
      continue;
    }
    // Each pass has its own try block: one that fails prints its error and sets the status to 1,
    // and the next still runs. With three passes and the second failing, the first and third are
    // copied and the exit status is 1.
    try {
      const copying::PassResult result = app::runPass(*entry, session);
      print(stdout, result.confirmation);
      for (const QString& line : result.details) print(stdout, QStringLiteral("  ") + line);
    } catch (const db::DbError& error) {
      print(stderr,
            QStringLiteral("%1: %2").arg(entry->commandName, app::errorBoxText(error.text())));
      status = 1;
    }
  }
  return status;
}
