// Runs passes without a window, for scheduled runs at branches and for scripts:
//   vereveda-cli produtos clientes ...   or   vereveda-cli todos
//   vereveda-cli --simular PASSO...      the same, writing nothing: what the passes would do
// and support's commands: historico, estado, conferir (and conferir --reparar). Reads
// Vadedudu.ini in the working directory, or else in /etc/vereveda, like the window. Each command
// is a unit of its own (cli/*Command.h) that answers the exit status.

#include "cli/CompareCommand.h"
#include "cli/HistoryCommand.h"
#include "cli/Output.h"
#include "cli/PassesCommand.h"
#include "cli/RepairCommand.h"
#include "cli/RunnerStop.h"
#include "cli/SessionStart.h"
#include "cli/StatusCommand.h"
#include "cli/Usage.h"
#include "db/Values.h"

#include <QCoreApplication>
#include <QStringList>

#include <optional>

namespace {

int compareOrRepair(const QStringList& arguments, const config::Settings& settings,
                    const app::RunnerStop& stop) {
  return arguments.contains(QStringLiteral("--reparar"))
             ? app::repairCommand(arguments, settings, stop)
             : app::compareCommand(arguments, settings, stop);
}

// Support's commands, which read Vadedudu.ini before they look at their own arguments; any other
// first argument names passes.
struct SupportCommand {
  const char16_t* name;
  // Reads the branch alone (see checkedSettings).
  bool branchOnly;
  int (*run)(const QStringList& arguments, const config::Settings& settings,
             const app::RunnerStop& stop);
};

constexpr SupportCommand kSupportCommands[] = {
    {u"historico", true, app::historyCommand},
    {u"estado", true, app::statusCommand},
    {u"conferir", false, compareOrRepair},
};

}  // namespace

int main(int argc, char* argv[]) {
  // Before anything else starts a thread.
  const app::RunnerStop stop;
  db::pinLocalTimeZone();
  QCoreApplication application(argc, argv);
  const QStringList arguments = application.arguments().mid(1);
  if (arguments.isEmpty() || arguments.contains(QStringLiteral("--help")) ||
      arguments.contains(QStringLiteral("-h"))) {
    app::print(arguments.isEmpty() ? stderr : stdout, app::usage());
    return arguments.isEmpty() ? 2 : 0;
  }
  for (const SupportCommand& command : kSupportCommands) {
    if (arguments.first() != QStringView(command.name)) continue;
    const std::optional<config::Settings> settings = app::checkedSettings(command.branchOnly);
    if (!settings) return 2;
    return command.run(arguments.mid(1), *settings, stop);
  }
  return app::passesCommand(arguments, stop);
}
