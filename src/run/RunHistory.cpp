/*
 * Keeps a table in the branch database with one row per pass run: begin inserts a row marked as
 * running, finish completes it or inserts it whole, and the queries turn rows back into
 * RunRecords. Both writers first make sure that the table exists, then work in a transaction of
 * their own under a shortened lock wait, and answer false instead of throwing. A run's row is
 * found again by pass, origin and start time, so begin and finish must be given the same three.
 * All queries go through read, which answers an empty list while there is no table. Outcomes are
 * stored as codes from one word table, which also holds the text shown.
 */
#include "run/RunHistory.h"

#include "db/DbError.h"
#include "db/NamedDatabase.h"
#include "db/Query.h"
#include "db/ServerCancel.h"
#include "db/Transaction.h"
#include "db/Values.h"
#include "passes/Counts.h"

#include <QCoreApplication>
#include <QFile>
#include <QRegularExpression>
#include <QSqlDatabase>
#include <QSqlQuery>

namespace app {

namespace {

// Texts are cut to what the columns hold.
constexpr int kTextLength = 2000;

// Each outcome as stored (a plain code, readable in any character set) and as shown.
struct OutcomeWords {
  RunOutcome outcome;
  const char* code;
  const char* text;
};
// An outcome missing from this table would be stored and shown as failed, by the fallback in
// wordsFor. A code must fit the Resultado column, VARCHAR(12): the longest one, "interrompido",
// fills it exactly.
constexpr OutcomeWords kOutcomes[] = {
    {RunOutcome::Running, "andamento", "em andamento"},
    {RunOutcome::Ended, "concluido", "concluída"},
    {RunOutcome::Failed, "falhou", "falhou"},
    {RunOutcome::Stopped, "interrompido", "interrompida"},
};

const OutcomeWords& wordsFor(RunOutcome outcome) {
  for (const OutcomeWords& words : kOutcomes)
    if (words.outcome == outcome) return words;
  // Index 2 is the Failed row, so the order of the table matters here.
  return kOutcomes[2];
}

QString outcomeCode(RunOutcome outcome) { return QLatin1String(wordsFor(outcome).code); }

RunOutcome outcomeFromCode(const QString& code) {
  for (const OutcomeWords& words : kOutcomes)
    if (code.trimmed() == QLatin1String(words.code)) return words.outcome;
  // An unknown code reads as failed, so it is never taken for a run still going or for one that
  // ended well.
  return RunOutcome::Failed;
}

QString table() { return QLatin1String(kRunHistoryTable); }

// The history's own writes wait only briefly for a branch another program keeps busy: the pass
// waits its full time anyway, and says so.
class ShortLockWait {
 public:
  explicit ShortLockWait(db::NamedDatabase& filial) : m_filial(filial) {
    m_filial.setLockWait(std::chrono::milliseconds(1000));
  }
  // Puts the full wait back for the pass's own statements; a connection lost meanwhile is left
  // alone.
  ~ShortLockWait() {
    if (m_filial.connected()) m_filial.setLockWait(std::chrono::seconds(db::kBusyWaitSeconds));
  }
  ShortLockWait(const ShortLockWait&) = delete;
  ShortLockWait& operator=(const ShortLockWait&) = delete;

 private:
  db::NamedDatabase& m_filial;
};

QVariant text(const QString& value) {
  return value.isEmpty() ? QVariant(QString()) : QVariant(value.left(kTextLength));
}

}  // namespace

QString outcomeText(RunOutcome outcome) { return QString::fromUtf8(wordsFor(outcome).text); }

QString thisOrigin(const QString& program) {
  // The scheduled run's unit says so through the environment: the history then tells it from a
  // run started by hand.
  const QString how = qEnvironmentVariable(kOriginVariable).trimmed().left(20);
  // With the program "vereveda-cli", the variable set to "agendada" and process 4321, this gives
  // "vereveda-cli, execução agendada (processo 4321)"; with the variable unset or blank, the
  // result is "vereveda-cli (processo 4321)".
  if (!how.isEmpty())
    return QStringLiteral("%1, execução %2 (processo %3)")
        .arg(program, how)
        .arg(QCoreApplication::applicationPid());
  return QStringLiteral("%1 (processo %2)").arg(program).arg(QCoreApplication::applicationPid());
}

bool originRuns(const QString& origin) {
  static const QRegularExpression form(QStringLiteral(R"(^(.+) \(processo (\d+)\)$)"));
  const QRegularExpressionMatch match = form.match(origin);
  if (!match.hasMatch()) return false;
  QFile comm(QStringLiteral("/proc/%1/comm").arg(match.captured(2)));
  // The open fails once no process has this number, and the answer is then false.
  if (!comm.open(QIODevice::ReadOnly)) return false;
  // The kernel keeps the first 15 bytes of a program's name.
  const QByteArray running = comm.readAll().trimmed();
  return !running.isEmpty() && match.captured(1).toUtf8().left(15) == running;
}

// Adds to what the record already holds, so call it once, on a record whose totals are still zero:
// tables with 3 and 4 inserted rows give 7, and a second call would make it 14.
void addTotals(RunRecord& record, const QList<passes::TableStats>& tables) {
  for (const passes::TableStats& stats : tables) {
    record.selected += stats.selected;
    record.removed += stats.removed;
    record.inserted += stats.inserted;
  }
}

bool RunHistory::exists() {
  // Listing the tables asks the server's catalogue: once found, the table is known.
  if (m_exists) return true;
  // Some servers fold unquoted names to upper or lower case, so the listed name may differ from
  // kRunHistoryTable in case. Only a find is remembered; a miss is looked up again at the next
  // call.
  for (const QString& name : m_filial.connection().tables())
    if (name.compare(table(), Qt::CaseInsensitive) == 0) return m_exists = true;
  return false;
}

void RunHistory::ensureTable() {
  if (exists()) return;
  // Asked again under the write lock: another run may have made it meanwhile.
  db::Transaction transaction(m_filial);
  if (exists()) return;
  const QString dateTime = m_filial.dialect().dateTimeTypeName();
  // Error texts and details may hold any letter.
  const QString textType = m_filial.dialect().anyTextTypeName(kTextLength);
  db::execute(m_filial, QStringLiteral("CREATE TABLE %1 (Passo VARCHAR(20) NOT NULL, "
                                       "Origem VARCHAR(60) NOT NULL, Inicio %2 NOT NULL, Fim %2, "
                                       "Resultado VARCHAR(12) NOT NULL, Selecionados INTEGER, "
                                       "Removidos INTEGER, Inseridos INTEGER, Detalhes %3, "
                                       "Erro %3)")
                            .arg(table(), dateTime, textType));
  transaction.commit();
  // Set only after the commit: if creating the table fails, the next write tries again.
  m_exists = true;
}

bool RunHistory::begin(const RunRecord& record) noexcept {
  try {
    // Declared before the transaction so that it is destroyed after it: the full wait comes back
    // only once the transaction is over, on failure too.
    ShortLockWait wait(m_filial);
    ensureTable();
    db::Transaction transaction(m_filial);
    // The end, the totals, the details and the error stay null until finish; read turns null
    // totals into 0 and leaves the end time invalid. The origin is cut to 60 characters, the width
    // of its column, and finish and runningElsewhere cut it alike, or their comparisons would miss
    // a longer one.
    db::execute(m_filial,
                QStringLiteral("INSERT INTO %1 (Passo, Origem, Inicio, Resultado) "
                               "VALUES (:passo, :origem, :inicio, :resultado)")
                    .arg(table()),
                {{QStringLiteral(":passo"), record.pass},
                 {QStringLiteral(":origem"), record.origin.left(60)},
                 {QStringLiteral(":inicio"), record.started},
                 {QStringLiteral(":resultado"), outcomeCode(RunOutcome::Running)}});
    transaction.commit();
    return true;
  } catch (...) {
    return false;
  }
}

// Call it once per run: the update matches only a row still marked as running, so a second call
// would find none and insert another row.
bool RunHistory::finish(const RunRecord& record) noexcept {
  try {
    ShortLockWait wait(m_filial);
    ensureTable();
    db::Transaction transaction(m_filial);
    const QList<std::pair<QString, QVariant>> values{
        {QStringLiteral(":passo"), record.pass},
        {QStringLiteral(":origem"), record.origin.left(60)},
        {QStringLiteral(":inicio"), record.started},
        {QStringLiteral(":fim"), record.ended},
        {QStringLiteral(":resultado"), outcomeCode(record.outcome)},
        {QStringLiteral(":selecionados"), record.selected},
        {QStringLiteral(":removidos"), record.removed},
        {QStringLiteral(":inseridos"), record.inserted},
        {QStringLiteral(":detalhes"), text(record.details)},
        {QStringLiteral(":erro"), text(record.error)}};
    const auto run = [&](const QString& sql, const QList<std::pair<QString, QVariant>>& extra) {
      db::Query statement(m_filial, sql);
      // The list serves both statements, and a value is bound only if its name occurs in the SQL.
      // The test is a plain substring search, so a new name must not begin with an existing one:
      // ":fim" would also be found inside ":fimReal".
      for (const auto& [name, value] : values)
        if (sql.contains(name)) statement.bind(name, value);
      // The running code needs a name of its own because the update uses Resultado twice: it sets
      // the new outcome and searches for the old one.
      for (const auto& [name, value] : extra) statement.bind(name, value);
      statement.exec();
      return statement.numRowsAffected();
    };
    // The record written at the start is completed; when that one could not be written (the
    // branch was busy then, say), the whole record is written now.
    const int updated =
        run(QStringLiteral("UPDATE %1 SET Fim = :fim, Resultado = :resultado, "
                           "Selecionados = :selecionados, Removidos = :removidos, "
                           "Inseridos = :inseridos, Detalhes = :detalhes, Erro = :erro "
                           "WHERE Passo = :passo AND Origem = :origem AND Inicio = :inicio "
                           "AND Resultado = :andamento")
                .arg(table()),
            {{QStringLiteral(":andamento"), outcomeCode(RunOutcome::Running)}});
    // No open row has this pass, origin and start. Update and insert share one transaction, so
    // other connections see the finished record only after the commit.
    if (updated <= 0) {
      run(QStringLiteral("INSERT INTO %1 (Passo, Origem, Inicio, Fim, Resultado, Selecionados, "
                         "Removidos, Inseridos, Detalhes, Erro) VALUES (:passo, :origem, "
                         ":inicio, :fim, :resultado, :selecionados, :removidos, :inseridos, "
                         ":detalhes, :erro)")
              .arg(table()),
          {});
    }
    transaction.commit();
    return true;
  } catch (...) {
    return false;
  }
}

// The condition goes into the SQL as it stands, so it must be fixed text with placeholders; data
// belongs in values, which are bound.
QList<RunRecord> RunHistory::read(const QString& condition,
                                  const QList<std::pair<QString, QVariant>>& values, int count) {
  QList<RunRecord> records;
  // Reading does not create a missing table; it counts as a history without runs.
  if (count <= 0 || !exists()) return records;
  QString sql = QStringLiteral(
                    "SELECT Passo, Origem, Inicio, Fim, Resultado, Selecionados, "
                    "Removidos, Inseridos, Detalhes, Erro FROM %1")
                    .arg(table());
  if (!condition.isEmpty()) sql += QStringLiteral(" WHERE ") + condition;
  sql += QStringLiteral(" ORDER BY Inicio DESC");
  db::Query query(m_filial, sql);
  for (const auto& [name, value] : values) query.bind(name, value);
  query.exec();
  // The limit is kept here and not in the SQL. The size is tested before next(), so the loop asks
  // for no row beyond the last one wanted.
  while (records.size() < count && query.next()) {
    RunRecord record;
    record.pass = db::asString(query.value(0)).trimmed();
    record.origin = db::asString(query.value(1)).trimmed();
    record.started = db::asDateTime(query.value(2));
    if (!db::isNull(query.value(3))) record.ended = db::asDateTime(query.value(3));
    record.outcome = outcomeFromCode(db::asString(query.value(4)));
    const auto number = [&](int index) {
      return db::isNull(query.value(index)) ? 0 : db::asInteger(query.value(index));
    };
    record.selected = number(5);
    record.removed = number(6);
    record.inserted = number(7);
    record.details = db::asString(query.value(8));
    record.error = db::asString(query.value(9));
    records.append(record);
  }
  return records;
}

QList<RunRecord> RunHistory::latest(int count, const QString& pass) {
  // An empty pass selects the runs of every pass, and this holds for lastRun too, which comes
  // through here.
  if (pass.isEmpty()) return read({}, {}, count);
  return read(QStringLiteral("Passo = :passo"), {{QStringLiteral(":passo"), pass}}, count);
}

// Filtering by outcome in the SQL finds an older success behind newer failures: after runs that
// ended, failed and failed again, the first of the three is answered.
std::optional<RunRecord> RunHistory::lastEnded(const QString& pass) {
  const QList<RunRecord> records =
      read(QStringLiteral("Passo = :passo AND Resultado = :resultado"),
           {{QStringLiteral(":passo"), pass},
            {QStringLiteral(":resultado"), outcomeCode(RunOutcome::Ended)}},
           1);
  if (records.isEmpty()) return std::nullopt;
  return records.first();
}

std::optional<RunRecord> RunHistory::lastRun(const QString& pass) {
  const QList<RunRecord> records = latest(1, pass);
  if (records.isEmpty()) return std::nullopt;
  return records.first();
}

// An empty list means either that no other run is marked as running or that the history could not
// be read. At most five runs are answered.
QList<RunRecord> RunHistory::runningElsewhere(const QString& origin) noexcept {
  try {
    return read(QStringLiteral("Resultado = :resultado AND Origem <> :origem"),
                {{QStringLiteral(":resultado"), outcomeCode(RunOutcome::Running)},
                 {QStringLiteral(":origem"), origin.left(60)}},
                5);
  } catch (...) {
    return {};
  }
}

QString lastUpdateText(RunHistory& history, const QString& pass) {
  const auto when = [](const QDateTime& value) {
    return value.toString(QStringLiteral("dd/MM/yyyy HH:mm"));
  };
  try {
    const std::optional<RunRecord> last = history.lastRun(pass);
    if (!last) return QStringLiteral("Nunca executado nesta filial.");
    QString text;
    // A last run that ended well serves directly, without a second query. Otherwise an older
    // success is looked up: a run that ended on Monday and one that failed on Tuesday give
    // Monday's update first and Tuesday's failure below it.
    const std::optional<RunRecord> ended =
        last->outcome == RunOutcome::Ended ? last : history.lastEnded(pass);
    if (ended) {
      // A record without a valid end time shows its start instead.
      text = QStringLiteral("Última atualização: %1 — %2")
                 .arg(when(ended->ended.isValid() ? ended->ended : ended->started),
                      passes::counted(ended->inserted, QStringLiteral("inserido"),
                                      QStringLiteral("inseridos")));
    } else {
      text = QStringLiteral("Nenhuma atualização concluída nesta filial.");
    }
    switch (last->outcome) {
      case RunOutcome::Ended:
        break;
      case RunOutcome::Failed:
        // Only the first line of the error is used, so a long message does not stretch the text.
        text += QStringLiteral("\nA última execução (%1) falhou: %2")
                    .arg(when(last->started), last->error.section(u'\n', 0, 0));
        break;
      case RunOutcome::Stopped:
        text +=
            QStringLiteral("\nA última execução (%1) foi interrompida.").arg(when(last->started));
        break;
      case RunOutcome::Running:
        text += QStringLiteral("\nA última execução começou em %1 e não terminou (%2).")
                    .arg(when(last->started), last->origin);
        break;
    }
    return text;
  } catch (...) {
    // Empty, and so distinct from the sentence for a pass that never ran.
    return {};
  }
}

}  // namespace app
