#include "window/StartThread.h"

#include "db/DbError.h"
#include "window/PassThread.h"

#include <QThread>

namespace app {

std::shared_ptr<StartThread> StartThread::start(const config::Settings& settings) {
  std::shared_ptr<StartThread> run(new StartThread);
  // The thread holds the run until its last word reached the window's thread, even when the
  // window stopped waiting for it.
  QThread* thread = QThread::create([run, settings] {
    Outcome outcome;
    outcome.configured = std::make_shared<config::Session>();
    config::Session& session = *outcome.configured;
    try {
      session.configure(settings);
      outcome.ecfNumber = session.readEcfNumber();
      outcome.tooltips = historyTooltips(session.filial());
    } catch (const db::DbError& error) {
      outcome.error = error.text();
    } catch (const std::exception& error) {
      outcome.error = QString::fromLocal8Bit(error.what());
    }
    // Its connections go on the thread that opened them.
    session.filial().close();
    session.matriz().close();
    QMetaObject::invokeMethod(
        run.get(),
        [run, outcome = std::move(outcome)]() mutable {
          run->m_ended = true;
          if (run->m_abandoned) return;
          run->m_outcome = std::move(outcome);
          emit run->done();
        },
        Qt::QueuedConnection);
  });
  QObject::connect(thread, &QThread::finished, thread, &QObject::deleteLater);
  thread->start();
  return run;
}

void StartThread::abandon() {
  if (m_ended || m_abandoned) return;
  m_abandoned = true;
  emit done();
}

}  // namespace app
