#pragma once

#include "config/Session.h"
#include "db/DbError.h"
#include "passes/PassContext.h"
#include "run/PassCatalog.h"

#include <QHash>
#include <QObject>
#include <QStringList>

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>

namespace app {

class DialogProgress;

// Each button's tooltip as the branch's history gives it, by button name; none when the history
// cannot be read.
QHash<QString, QString> historyTooltips(db::NamedDatabase& filial);

// Runs one pass on a thread of its own, with connections of its own opened there (a connection
// is used only by the thread that opened it), so that the window keeps repainting and taking
// "Cancelar" while a statement waits on a database. Lives on the window's thread: progress is
// passed to the dialog there, and done() is emitted there when the pass has ended.
class PassThread : public QObject {
  Q_OBJECT

 public:
  struct Outcome {
    std::optional<passes::PassResult> result;
    std::optional<db::PassCancelled> cancelled;
    QString error;
    // Each button's tooltip as the branch's history gives it after the pass, by button name.
    QHash<QString, QString> tooltips;
  };

  // settingsOf: the session whose settings the pass's own connections take.
  static std::shared_ptr<PassThread> start(const PassEntry& entry,
                                           const config::Session& settingsOf,
                                           DialogProgress* progress);

  // Cancels what the pass's engines have been running for at least `runningFor`; the pass stops
  // at once, its table in progress rolled back. Asked again every second until the pass ends,
  // for a statement begun after.
  void requestStop(std::chrono::milliseconds runningFor = {});
  bool stopRequested() const { return m_stop; }
  bool ended() const { return m_ended; }
  // The window stops waiting for a pass that took up no stop (a database that does not answer):
  // nothing more is passed to the dialog, and what the pass had finished is told instead.
  db::PassCancelled abandon();
  const Outcome& outcome() const { return m_outcome; }

 signals:
  void done();

 private:
  class Forwarder;
  PassThread() = default;

  DialogProgress* m_progress = nullptr;
  std::atomic<bool> m_stop{false};
  bool m_ended = false;
  Outcome m_outcome;
  // Told by the pass on the window's thread: the tables finished and the one in progress.
  QStringList m_finished;
  QString m_current;
};

}  // namespace app
