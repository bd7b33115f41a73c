// Runs passes without a window, for scheduled runs at branches and for scripts:
//   vereveda-cli produtos clientes ...   or   vereveda-cli todos
//   vereveda-cli --simular PASSO...      the same, writing nothing: what the passes would do
// Reads Vadedudu.ini in the working directory, or else in /etc/vereveda, like the window. Exit
// status 0 only when every pass asked for ended normally. Progress goes to standard error; Ctrl+C
// or SIGTERM stops the running pass (its table in progress is rolled back) and runs no further
// ones.

#include "cli/JsonReports.h"
#include "cli/RepairCommand.h"
#include "cli/StatusCommand.h"
#include "comparison/ComparisonVerdict.h"
#include "comparison/Repair.h"
#include "config/Session.h"
#include "db/DbError.h"
#include "db/ServerCancel.h"
#include "db/ShownText.h"
#include "db/Values.h"
#include "passes/Counts.h"
#include "run/ErrorText.h"
#include "run/PassCatalog.h"
#include "run/RunHistory.h"
#include "run/StopSignals.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QStringList>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <optional>
#include <vector>

namespace {

// Runs listed by "historico" when no number is given.
constexpr int kHistoryDefault = 20;

// Differences listed per table by "conferir" when no limit is given.
constexpr int kDifferencesDefault = 20;

// Set from the signals' thread; the first signal taken (SIGINT or SIGTERM).
std::atomic<int> interrupted{0};

QString tableInProgress;

// Progress on standard error: one line that keeps being rewritten on a terminal, plain lines
// (one when a table starts and one when it ends) otherwise.
class StreamProgress : public passes::PassObserver {
 public:
  explicit StreamProgress(FILE* stream) : m_stream(stream), m_terminal(isatty(fileno(stream))) {}
  ~StreamProgress() override { clearLine(); }
  StreamProgress(const StreamProgress&) = delete;
  StreamProgress& operator=(const StreamProgress&) = delete;

  bool wantsTotals() const override { return true; }

  void tableStarted(const QString& table, qint64 total) override {
    m_table = table;
    tableInProgress = table;
    m_total = total;
    if (m_terminal) {
      rewrite(0);
    } else {
      write(QStringLiteral("%1: copiando %2\n")
                .arg(table, passes::counted(total, QStringLiteral("linha selecionada"),
                                            QStringLiteral("linhas selecionadas"))));
    }
  }

  void rowsDone(qint64 done) override {
    // A catch-up may copy more rows than it selected (a repeated key's other rows).
    m_total = std::max(m_total, done);
    if (!m_terminal) return;
    if (m_sinceRefresh.isValid() && m_sinceRefresh.elapsed() < 100) return;
    rewrite(done);
  }

  void tableFinished(const passes::TableStats& stats) override {
    if (m_terminal) {
      clearLine();
    } else {
      write(QStringLiteral("%1: concluída\n").arg(stats.table));
    }
  }

  bool cancelRequested() override { return interrupted != 0; }

 private:
  void rewrite(qint64 done) {
    m_sinceRefresh.start();
    QString line =
        QStringLiteral("\r\033[K%1: %2 de %3")
            .arg(m_table, passes::countText(done),
                 passes::counted(m_total, QStringLiteral("linha"), QStringLiteral("linhas")));
    if (m_total > 0) line += QStringLiteral(" (%1%)").arg(done * 100 / m_total);
    write(line);
    m_lineShown = true;
  }

  void clearLine() {
    if (!m_lineShown) return;
    write(QStringLiteral("\r\033[K"));
    m_lineShown = false;
  }

  void write(const QString& text) {
    std::fputs(text.toUtf8().constData(), m_stream);
    std::fflush(m_stream);
  }

  FILE* m_stream;
  bool m_terminal;
  bool m_lineShown = false;
  QString m_table;
  qint64 m_total = 0;
  QElapsedTimer m_sinceRefresh;
};

void print(FILE* stream, const QString& text) {
  std::fputs(text.toUtf8().constData(), stream);
  std::fputc('\n', stream);
  std::fflush(stream);
}

// One line that holds text read from a database: none of it can start a line of its own.
void printLine(FILE* stream, const QString& text) { print(stream, db::escapeControls(text)); }

QString usage() {
  QStringList names;
  for (const app::PassEntry& entry : app::passCatalog()) names.append(entry.commandName);
  return QStringLiteral(
             "Uso: vereveda-cli PASSO...\nPassos: %1, todos (todos os habilitados, na "
             "ordem dos botões).\n     vereveda-cli --simular PASSO...  (o que os passos "
             "fariam, sem gravar nada)\n     vereveda-cli historico [N] [PASSO]  (as últimas N "
             "execuções, %2 se N não for dado)\n     vereveda-cli estado [--max-horas H]  (cada "
             "passo habilitado: em dia se concluído nas últimas H horas, 24 se H não for "
             "dado)\n     vereveda-cli conferir [--limite N] [--todos] PASSO...  (compara a filial "
             "com a matriz sem alterar nenhuma; as "
             "primeiras %3 diferenças de cada tabela, ou todas)\n     vereveda-cli conferir "
             "--reparar [--remover-so-filial] [--simular] PASSO...  (copia de novo o que "
             "falta, difere ou se repete na filial)\n     --json com historico, "
             "estado ou conferir: um objeto JSON por linha")
      .arg(names.join(QStringLiteral(", ")))
      .arg(kHistoryDefault)
      .arg(kDifferencesDefault);
}

QString stamp(const QDateTime& value) {
  return value.isValid() ? value.toString(QStringLiteral("dd/MM/yyyy HH:mm:ss")) : QString(u'-');
}

// The latest runs recorded in the branch, newest first, as a table.
// Vadedudu.ini as read, its notices said; nothing when one of them ends the program.
// Commands that read only the branch (its history) check only the branch's setting: the head
// office's, unset or wrong, must not keep support from them.
std::optional<config::Settings> checkedSettings(bool branchOnly = false) {
  config::Settings settings = config::Settings::find();
  config::Settings checked = settings;
  // Any location will do: the head office is not opened.
  if (branchOnly) checked.matriz = QStringLiteral("-");
  const config::StartupNotice notice = config::checkSettings(checked);
  for (const QString& message : notice.messages) print(stderr, message);
  if (!notice.messages.isEmpty()) print(stderr, notice.where);
  if (notice.endRequested) return std::nullopt;
  return settings;
}

// Opens the session and reads the branch's ECF number; "todos" becomes every pass enabled at
// it. Nothing when a database cannot be opened, which is said.
std::optional<int> openSession(config::Session& session, const config::Settings& settings, bool all,
                               std::vector<const app::PassEntry*>& asked) {
  int ecfNumber = 0;
  try {
    session.configure(settings);
    ecfNumber = session.readEcfNumber();
  } catch (const db::DbError& error) {
    print(stderr, app::errorBoxText(error.text()));
    return std::nullopt;
  }
  if (all) {
    asked.clear();
    for (const app::PassEntry& entry : app::passCatalog()) {
      if (app::passEnabled(entry, ecfNumber))
        asked.push_back(&entry);
      else
        print(stderr, QStringLiteral("todos: %1 não será executado. %2")
                          .arg(entry.commandName, app::disabledReason(entry, ecfNumber)));
    }
  }
  return ecfNumber;
}

// A pass named but disabled at this branch is said, and not run.
bool disabledHere(const app::PassEntry& entry, int ecfNumber) {
  if (app::passEnabled(entry, ecfNumber)) return false;
  print(stderr,
        QStringLiteral("%1: %2").arg(entry.commandName, app::disabledReason(entry, ecfNumber)));
  return true;
}

int printHistory(const QStringList& arguments, const config::Settings& settings) {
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
    if (isNumber && n > 0) {
      count = n;
    } else if (app::findPass(argument)) {
      pass = argument;
    } else {
      print(stderr, QStringLiteral("Argumento desconhecido: '%1'.\n").arg(argument) + usage());
      return 2;
    }
  }
  config::Session session;
  QList<app::RunRecord> records;
  try {
    session.configureBranch(settings);
    records = app::RunHistory(session.filial()).latest(count, pass);
  } catch (const db::DbError& error) {
    print(stderr, app::errorBoxText(error.text()));
    return 1;
  }
  if (json) {
    for (const app::RunRecord& record : records)
      print(stdout, QString::fromUtf8(app::jsonLine(app::runJson(record))));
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
  for (const app::RunRecord& record : records) {
    // The history is a table of the branch, which other programs can write too.
    printLine(stdout, row({record.pass, stamp(record.started), stamp(record.ended),
                           app::outcomeText(record.outcome), passes::countText(record.selected),
                           passes::countText(record.removed), passes::countText(record.inserted),
                           record.origin}));
    for (const QString& line : record.details.split(u'\n', Qt::SkipEmptyParts))
      printLine(stdout, QStringLiteral("    ") + line);
    if (!record.error.isEmpty()) {
      QString label = record.outcome == app::RunOutcome::Stopped ? QStringLiteral("    Desfeito: ")
                                                                 : QStringLiteral("    Erro: ");
      for (const QString& line : record.error.split(u'\n')) {
        printLine(stdout, label + line);
        label = QStringLiteral("      ");
      }
    }
  }
  return 0;
}

// Compares the tables of the passes asked, branch against head office, writing nothing in
// either: 0 when nothing is missing, duplicated, different or refused, 1 otherwise.
int compareTables(const QStringList& arguments, const config::Settings& settings) {
  int limit = kDifferencesDefault;
  bool allPasses = false;
  bool json = false;
  std::vector<const app::PassEntry*> asked;
  for (qsizetype i = 0; i < arguments.size(); ++i) {
    const QString& argument = arguments[i];
    if (argument == u"--todos") {
      limit = -1;
    } else if (argument == u"--json") {
      json = true;
    } else if (argument == u"--limite") {
      bool isNumber = false;
      const int n = i + 1 < arguments.size() ? arguments[i + 1].toInt(&isNumber) : -1;
      if (!isNumber || n < 0) {
        print(stderr, QStringLiteral("--limite pede um número (0 ou mais).\n") + usage());
        return 2;
      }
      if (limit >= 0) limit = n;
      ++i;
    } else if (argument == u"todos") {
      allPasses = true;
    } else if (const app::PassEntry* entry = app::findPass(argument)) {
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
  const std::optional<int> ecfNumber = openSession(session, settings, allPasses, asked);
  if (!ecfNumber) return 1;

  int status = 0;
  comparison::ComparisonVerdict verdict;
  for (const app::PassEntry* entry : asked) {
    if (disabledHere(*entry, *ecfNumber)) {
      status = 1;
      continue;
    }
    try {
      for (const comparison::TableComparison& table : entry->compare(session, limit)) {
        verdict.add(table, !comparison::repairPlans(entry->commandName).isEmpty());
        if (!table.inStep()) status = 1;
        if (json) {
          printLine(stdout, QString::fromUtf8(
                                app::jsonLine(app::comparisonJson(entry->commandName, table))));
          continue;
        }
        printLine(stdout, comparison::summaryLine(table));
        for (const QString& line : comparison::differenceLines(table)) printLine(stdout, line);
      }
    } catch (const db::DbError& error) {
      print(stderr,
            QStringLiteral("%1: %2").arg(entry->commandName, app::errorBoxText(error.text())));
      verdict.failed = true;
      status = 1;
    }
  }
  if (!json) print(stdout, verdict.line());
  return status;
}

}  // namespace

int main(int argc, char* argv[]) {
  // Before anything else starts a thread. The first Ctrl+C or SIGTERM cancels what the engines
  // are running; the pass then stops, its table in progress rolled back. A program that has not
  // ended some seconds later (a server that takes up no cancel) ends at once, as does one given
  // a second signal.
  app::StopSignals stopSignals(
      [] {
        // Asked again, only a statement that has been waiting since is cancelled: not the
        // history's record of the stop.
        const bool again = interrupted.exchange(1) != 0;
        db::cancelRunningStatements(again ? std::chrono::milliseconds(1000)
                                          : std::chrono::milliseconds(0));
      },
      std::chrono::seconds(10),
      "vereveda-cli: o banco de dados não respondeu ao pedido de parada; o programa termina "
      "sem esperar por ele.\n");
  db::pinLocalTimeZone();
  QCoreApplication application(argc, argv);
  const QStringList arguments = application.arguments().mid(1);
  if (arguments.isEmpty() || arguments.contains(QStringLiteral("--help")) ||
      arguments.contains(QStringLiteral("-h"))) {
    print(arguments.isEmpty() ? stderr : stdout, usage());
    return arguments.isEmpty() ? 2 : 0;
  }

  if (arguments.first() == u"historico" || arguments.first() == u"conferir" ||
      arguments.first() == u"estado") {
    const bool branchOnly = arguments.first() != u"conferir";
    const std::optional<config::Settings> settings = checkedSettings(branchOnly);
    if (!settings) return 2;
    if (arguments.first() == u"estado") return app::statusCommand(arguments.mid(1), *settings);
    if (arguments.contains(QStringLiteral("--reparar")))
      return app::repairCommand(arguments.mid(1), *settings);
    return arguments.first() == u"historico" ? printHistory(arguments.mid(1), *settings)
                                             : compareTables(arguments.mid(1), *settings);
  }

  // Every name is checked before anything runs.
  bool all = false;
  bool dryRun = false;
  std::vector<const app::PassEntry*> asked;
  for (const QString& argument : arguments) {
    if (argument == u"--simular") {
      dryRun = true;
    } else if (argument == u"todos") {
      all = true;
    } else if (const app::PassEntry* entry = app::findPass(argument)) {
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
  const std::optional<int> ecfNumber = openSession(session, *settings, all, asked);
  // A stop asked while connecting ends the opening; the status says the stop.
  if (!ecfNumber) return interrupted ? stopSignals.exitStatus() : 1;

  if (interrupted) return stopSignals.exitStatus();
  int status = 0;
  if (dryRun)
    print(stdout, QStringLiteral("Simulação: nada será gravado na matriz nem na filial."));
  const auto stopped = [&](const db::PassCancelled& cancelled) {
    return dryRun ? QStringLiteral("Simulação interrompida; nada foi gravado.")
                  : app::cancellationText(cancelled);
  };
  for (const app::PassEntry* entry : asked) {
    if (interrupted) return stopSignals.exitStatus();
    if (disabledHere(*entry, *ecfNumber)) {
      status = 1;
      continue;
    }
    try {
      passes::PassResult result;
      {
        StreamProgress progress(stderr);
        result = dryRun ? app::dryRunPass(*entry, session, &progress)
                        : app::runPass(*entry, session, &progress);
      }
      print(stdout, db::escapeControls(result.confirmation, db::LineBreaks::Keep));
      for (const QString& line : result.details) printLine(stdout, QStringLiteral("  ") + line);
    } catch (const db::PassCancelled& cancelled) {
      print(stderr, QStringLiteral("%1: %2").arg(entry->commandName, stopped(cancelled)));
      return stopSignals.exitStatus();
    } catch (const db::DbError& error) {
      if (interrupted) {
        // The statement the server was running was cancelled: what was in progress is undone.
        print(stderr, QStringLiteral("%1: %2\n(%3)")
                          .arg(entry->commandName, stopped(db::PassCancelled({}, tableInProgress)),
                               db::escapeControls(error.text(), db::LineBreaks::Keep)));
        return stopSignals.exitStatus();
      }
      print(stderr,
            QStringLiteral("%1: %2").arg(entry->commandName, app::errorBoxText(error.text())));
      status = 1;
    }
  }
  return status;
}
