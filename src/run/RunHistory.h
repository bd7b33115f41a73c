#pragma once

#include "passes/PassContext.h"

#include <QDateTime>
#include <QList>
#include <QString>

#include <optional>

namespace db {
class NamedDatabase;
}

namespace app {

// Table of the branch that keeps one record per pass run (created on first use).
inline constexpr auto kRunHistoryTable = "HistoricoExecucoes";

enum class RunOutcome { Running, Ended, Failed, Stopped };

// One run of a pass, as the history keeps it.
struct RunRecord {
  QString pass;    // the pass's command name ("produtos")
  QString origin;  // who ran it: "janela" or "vereveda-cli", with the process number
  QDateTime started;
  QDateTime ended;  // invalid while running, or when a run never got to its end
  RunOutcome outcome = RunOutcome::Running;
  qint64 selected = 0;
  qint64 removed = 0;
  qint64 inserted = 0;
  QString details;  // the lines of the confirmation's details, one per line
  QString error;
};

// The word the history and its readers use for an outcome ("concluída", "falhou", ...).
QString outcomeText(RunOutcome outcome);

// Who is running passes in this process: the window or the runner, how it was started when the
// environment says (VEREVEDA_ORIGEM=agendada from the scheduled run's unit), and the process
// number.
QString thisOrigin(const QString& program);
inline constexpr auto kOriginVariable = "VEREVEDA_ORIGEM";
// Whether the process an origin names still runs on this machine as that program: a run that
// was killed leaves its record "em andamento", and its number may since have gone to another
// process.
bool originRuns(const QString& origin);

// Reads and writes the history of runs in the branch. A record is written when a run starts (so
// that a run that never ends, killed or cut off, stays marked as running, and another run kept
// waiting can tell who holds the branch) and completed when it ends, each time in a short
// transaction of its own. Writing never throws: the history must not change a pass's outcome.
class RunHistory {
 public:
  explicit RunHistory(db::NamedDatabase& filial) : m_filial(filial) {}

  bool begin(const RunRecord& record) noexcept;
  bool finish(const RunRecord& record) noexcept;

  // The latest runs, newest first, of every pass or of one; throws DbError.
  QList<RunRecord> latest(int count, const QString& pass = {});
  // The latest run of a pass that ended well, and its latest run of any outcome; throws DbError.
  std::optional<RunRecord> lastEnded(const QString& pass);
  std::optional<RunRecord> lastRun(const QString& pass);
  // Runs of other processes still marked as running, newest first; empty on any error.
  QList<RunRecord> runningElsewhere(const QString& origin) noexcept;

 private:
  bool exists();
  void ensureTable();
  QList<RunRecord> read(const QString& condition, const QList<std::pair<QString, QVariant>>& values,
                        int count);

  db::NamedDatabase& m_filial;
  bool m_exists = false;
};

// What a pass's button says about it: when it last ended well and what it brought, that it
// never ran here, or that its last run failed and why. Never throws.
QString lastUpdateText(RunHistory& history, const QString& pass);

// Adds up what the finished tables of a pass did.
void addTotals(RunRecord& record, const QList<passes::TableStats>& tables);

}  // namespace app
