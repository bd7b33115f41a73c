#include "run/PassCatalog.h"

#include "comparison/TransferComparison.h"
#include "config/Session.h"
#include "db/DbError.h"
#include "db/NamedDatabase.h"
#include "db/SequenceValues.h"
#include "db/Transaction.h"
#include "passes/masterdata/MasterDataPasses.h"
#include "passes/presales/PreSalesTransfer.h"
#include "passes/receivables/ReceivablesTransfer.h"
#include "run/RunHistory.h"

#include <QCoreApplication>

#include <algorithm>
#include <atomic>

namespace app {

const std::vector<PassEntry>& passCatalog() {
  static const std::vector<PassEntry> catalog{
      {QStringLiteral("produtos"), QStringLiteral("BBProdutos"), QStringLiteral("Produtos"),
       QStringLiteral("Produtos"), QStringLiteral("atualizados"), false, passes::productsPass,
       comparison::compareProducts},
      {QStringLiteral("clientes"), QStringLiteral("BBClientes"), QStringLiteral("Clientes"),
       QStringLiteral("Clientes"), QStringLiteral("atualizados"), true, passes::customersPass,
       comparison::compareCustomers},
      {QStringLiteral("fornecedores"), QStringLiteral("BBFornecedores"),
       QStringLiteral("Fornecedores"), QStringLiteral("Fornecedores"),
       QStringLiteral("atualizados"), true, passes::suppliersPass, comparison::compareSuppliers},
      {QStringLiteral("vendedores"), QStringLiteral("BBVendedores"), QStringLiteral("Vendedores"),
       QStringLiteral("Vendedores"), QStringLiteral("atualizados"), false, passes::sellersPass,
       comparison::compareSellers},
      {QStringLiteral("prevendas"), QStringLiteral("BBPrevendas"), QStringLiteral("Pré vendas"),
       QStringLiteral("Pré vendas"), QStringLiteral("atualizadas"), true, passes::preSalesTransfer,
       comparison::comparePreSales},
      {QStringLiteral("car"), QStringLiteral("BitBtn1"), QStringLiteral("CAR"),
       QStringLiteral("Contas a receber"), QStringLiteral("atualizadas"), false,
       passes::receivablesTransfer, comparison::compareReceivables},
  };
  return catalog;
}

const PassEntry* findPass(const QString& commandName) {
  for (const PassEntry& entry : passCatalog())
    if (entry.commandName == commandName) return &entry;
  return nullptr;
}

bool passEnabled(const PassEntry& entry, int ecfNumber) {
  return !(entry.disabledForEcf91 && ecfNumber == config::kEcfWithoutRegisters);
}

QString disabledReason(const PassEntry& entry, int ecfNumber) {
  if (passEnabled(entry, ecfNumber)) return {};
  QStringList captions;
  for (const PassEntry& other : passCatalog())
    if (!passEnabled(other, ecfNumber)) captions.append(other.caption);
  const QString last = captions.takeLast();
  const QString listed = captions.isEmpty()
                             ? last
                             : captions.join(QStringLiteral(", ")) + QStringLiteral(" e ") + last;
  return QStringLiteral(
             "Desativado nesta filial: com o ECF número %1 (tabela ECF da filial), "
             "%2 não são copiados da matriz.")
      .arg(ecfNumber)
      .arg(listed);
}

namespace {

// To the hundredth of a second, which every engine's date-time keeps exactly: the record written
// at the start is found again by it. Runs of one process begin a hundredth apart at least, so
// that the history lists them in the order they ran even when a short one took less.
QDateTime runClock() {
  static std::atomic<qint64> last{0};
  QDateTime now = QDateTime::currentDateTime();
  now = now.addMSecs(-(now.time().msec() % 10));
  qint64 previous = last.load();
  for (;;) {
    const qint64 next = std::max(now.toMSecsSinceEpoch(), previous + 10);
    if (last.compare_exchange_weak(previous, next)) return QDateTime::fromMSecsSinceEpoch(next);
  }
}

// A branch kept busy by another run of this program names that run.
// The line that names it, empty when the lock is not the branch's or no live run holds it.
QString holderNote(const db::Locked& locked, db::NamedDatabase& filial, RunHistory& history,
                   const QString& origin) {
  if (locked.databaseName() != filial.databaseName()) return {};
  const QList<RunRecord> running = history.runningElsewhere(origin);
  const auto alive = std::find_if(running.cbegin(), running.cend(),
                                  [](const RunRecord& run) { return originRuns(run.origin); });
  if (alive == running.cend()) return {};
  const RunRecord& holder = *alive;
  return QStringLiteral("Em uso por: %1, passo %2, desde %3.")
      .arg(holder.origin, holder.pass,
           holder.started.toString(QStringLiteral("dd/MM/yyyy HH:mm:ss")));
}

// Ends a pass on an engine error, from inside its handler: as the stop the user asked for when
// the error is the server statement that stop cancelled; a lock names the table it held up and,
// on the branch, the run of this program holding it; any other error as it came.
[[noreturn]] void failPass(db::DbError& error, passes::PassContext& context,
                           passes::PassObserver* observer, RunHistory& history,
                           const QString& origin) {
  if (observer && observer->cancelRequested()) throw context.stopped();
  if (auto* locked = dynamic_cast<db::Locked*>(&error)) {
    // The table a lock held up is named where the engine's failure did not say it.
    if (locked->table().isEmpty() && !context.currentTable().isEmpty())
      locked->setTable(context.currentTable());
    const QString note = holderNote(*locked, context.filial(), history, origin);
    if (!note.isEmpty()) error.addNote(note);
  }
  throw;
}

// What an error leaves committed, told with it: the work before it is not undone.
QString keptText(const QStringList& kept) {
  QStringList lines{QStringLiteral("Concluído e mantido antes do erro:")};
  for (const QString& line : kept) lines.append(QStringLiteral("  ") + line);
  return lines.join(u'\n');
}

// A dry run's confirmation says what the real run would do, never that something was done:
// "Produtos seriam atualizados." where the real run says "Produtos atualizados com sucesso.".
QString wouldBeText(const PassEntry& entry) {
  return QStringLiteral("%1 seriam %2.").arg(entry.updatedWhat, entry.updatedWord);
}

}  // namespace

passes::PassResult runPass(const PassEntry& entry, config::Session& session,
                           passes::PassObserver* observer) {
  // Connections that sat idle since the last pass may have been dropped by their server.
  session.matriz().dropIfGone();
  session.filial().dropIfGone();

  // A run refused before it starts (the head office and the branch one database) leaves no
  // record behind.
  passes::PassContext context(session, observer);
  RunHistory history(session.filial());
  RunRecord record;
  record.pass = entry.commandName;
  record.origin = thisOrigin(QCoreApplication::applicationName());
  record.started = runClock();
  history.begin(record);
  const auto recordEnd = [&](RunOutcome outcome, const QStringList& details, const QString& error) {
    record.ended = QDateTime::currentDateTime();
    record.outcome = outcome;
    addTotals(record, context.kept());
    record.details = details.join(u'\n');
    record.error = error;
    history.finish(record);
  };
  try {
    passes::PassResult result = entry.run(context);
    recordEnd(RunOutcome::Ended, result.details, {});
    return result;
  } catch (const db::PassCancelled& cancelled) {
    recordEnd(RunOutcome::Stopped, cancelled.completed(), cancelled.undone());
    throw;
  } catch (db::DbError& error) {
    try {
      failPass(error, context, observer, history, record.origin);
    } catch (const db::PassCancelled& stopped) {
      recordEnd(RunOutcome::Stopped, stopped.completed(), stopped.undone());
      throw;
    } catch (db::DbError& failed) {
      const QStringList kept = context.stopped().completed();
      recordEnd(RunOutcome::Failed, kept, failed.text());
      if (!kept.isEmpty()) failed.addNote(keptText(kept));
      throw;
    }
  } catch (const std::exception& error) {
    recordEnd(RunOutcome::Failed, context.stopped().completed(),
              QString::fromLocal8Bit(error.what()));
    throw;
  }
}

passes::PassResult dryRunPass(const PassEntry& entry, config::Session& session,
                              passes::PassObserver* observer) {
  session.matriz().dropIfGone();
  session.filial().dropIfGone();
  passes::PassContext context(session, observer);
  context.setDryRun(true);
  try {
    // Generators and sequences move outside transactions: the numbers the dry run's inserts
    // take are gone for the real run, which is said.
    const db::SequenceValues before = db::readSequences(session.filial());
    passes::PassResult result;
    {
      // Every transaction of the pass joins this one, which is never committed: what the pass
      // wrote to the branch, down to the tables it creates on first use, is rolled back when it
      // goes.
      db::Transaction undone(session.filial());
      result = entry.run(context);
    }
    result.confirmation = wouldBeText(entry);
    const QStringList moved = db::movedSequences(before, db::readSequences(session.filial()));
    if (!moved.isEmpty()) {
      result.details.append(
          QStringLiteral("Números usados na filial pela simulação, que não voltam atrás: %1")
              .arg(moved.join(QStringLiteral(", "))));
    }
    return result;
  } catch (const db::PassCancelled&) {
    throw;
  } catch (db::DbError& error) {
    RunHistory history(session.filial());
    failPass(error, context, observer, history, thisOrigin(QCoreApplication::applicationName()));
  }
}

}  // namespace app
