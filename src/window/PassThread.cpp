#include "window/PassThread.h"

#include "db/ServerCancel.h"
#include "run/RunHistory.h"
#include "window/PassProgress.h"

#include <QElapsedTimer>
#include <QThread>
#include <QTimer>

namespace app {

// On the pass's thread: passes what the dialog shows to the window's thread and waits until it
// is shown, so that a "Cancelar" clicked then is taken up at the next row.
class PassThread::Forwarder : public passes::PassObserver {
 public:
  explicit Forwarder(PassThread* run) : m_run(run) {}

  bool wantsTotals() const override { return true; }

  void tableStarted(const QString& table, qint64 total) override {
    m_total = total;
    m_sinceForward.start();
    onWindow([this, table, total] {
      m_run->m_current = table;
      if (m_run->m_progress) m_run->m_progress->tableStarted(table, total);
    });
  }

  void rowsDone(qint64 done) override {
    // A refresh at most every 50 ms, and one for the last row.
    if (done < m_total && m_sinceForward.isValid() && m_sinceForward.elapsed() < 50) return;
    m_sinceForward.start();
    onWindow([this, done] {
      if (m_run->m_progress) m_run->m_progress->rowsDone(done);
    });
  }

  void tableFinished(const passes::TableStats& stats) override {
    const QString line = passes::describe(stats);
    onWindow([this, line] {
      m_run->m_finished.append(line);
      m_run->m_current.clear();
    });
  }

  bool cancelRequested() override { return m_run->m_stop; }

 private:
  template <typename F>
  void onWindow(F&& call) {
    QMetaObject::invokeMethod(m_run, std::forward<F>(call), Qt::BlockingQueuedConnection);
  }

  PassThread* m_run;
  qint64 m_total = 0;
  QElapsedTimer m_sinceForward;
};

QHash<QString, QString> historyTooltips(db::NamedDatabase& filial) {
  QHash<QString, QString> tooltips;
  try {
    RunHistory history(filial);
    for (const PassEntry& each : passCatalog())
      tooltips.insert(each.buttonName, lastUpdateText(history, each.commandName));
  } catch (const std::exception&) {
    // The tooltips stay as they were.
    tooltips.clear();
  }
  return tooltips;
}

std::shared_ptr<PassThread> PassThread::start(const PassEntry& entry,
                                              const config::Session& settingsOf,
                                              DialogProgress* progress) {
  std::shared_ptr<PassThread> run(new PassThread);
  run->m_progress = progress;
  auto session = std::make_shared<config::Session>();
  session->configureLike(settingsOf);
  // The thread holds the run until its last word reached the window's thread, even when the
  // window stopped waiting for it.
  QThread* thread = QThread::create([run, session, &entry] {
    Outcome outcome;
    {
      Forwarder forwarder(run.get());
      try {
        outcome.result = runPass(entry, *session, &forwarder);
      } catch (const db::PassCancelled& e) {
        outcome.cancelled = e;
      } catch (const db::DbError& e) {
        outcome.error = e.text();
      } catch (const std::exception& e) {
        outcome.error = QString::fromLocal8Bit(e.what());
      }
    }
    if (session->filial().connected()) outcome.tooltips = historyTooltips(session->filial());
    // Its connections go on the thread that opened them.
    session->filial().close();
    session->matriz().close();
    QMetaObject::invokeMethod(
        run.get(),
        [run, outcome = std::move(outcome)]() mutable {
          run->m_ended = true;
          run->m_progress = nullptr;
          run->m_outcome = std::move(outcome);
          emit run->done();
        },
        Qt::QueuedConnection);
  });
  QObject::connect(thread, &QThread::finished, thread, &QObject::deleteLater);
  thread->start();
  return run;
}

void PassThread::requestStop(std::chrono::milliseconds runningFor) {
  m_stop = true;
  db::cancelRunningStatements(runningFor);
}

db::PassCancelled PassThread::abandon() {
  m_progress = nullptr;
  return db::PassCancelled(m_finished, m_current);
}

}  // namespace app
