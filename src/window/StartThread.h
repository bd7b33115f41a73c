#pragma once

#include "config/Session.h"
#include "config/Settings.h"

#include <QHash>
#include <QObject>
#include <QString>

#include <memory>
#include <optional>

namespace app {

// Opens both databases as Vadedudu.ini says and reads what the window shows before any pass
// (the branch's ECF number, each button's last update) on a thread of its own, with connections
// of its own opened and closed there, so that the window keeps repainting and taking input while
// a database does not answer. Lives on the window's thread: done() is emitted there.
class StartThread : public QObject {
  Q_OBJECT

 public:
  struct Outcome {
    // Configured as the settings say, its databases closed: what the passes' own connections
    // are configured like, even when a database failed to open.
    std::shared_ptr<config::Session> configured;
    // Absent when the databases could not be opened or the branch's ECF table read.
    std::optional<int> ecfNumber;
    // Each button's tooltip as the branch's history gives it, by button name.
    QHash<QString, QString> tooltips;
    // What failed, for the error box.
    std::optional<QString> error;
  };

  static std::shared_ptr<StartThread> start(const config::Settings& settings);

  bool ended() const { return m_ended; }
  // The window stops waiting (it is closing): done() is emitted now and not again, and the
  // thread is left to end by itself.
  void abandon();
  bool abandoned() const { return m_abandoned; }
  const Outcome& outcome() const { return m_outcome; }

 signals:
  void done();

 private:
  StartThread() = default;

  bool m_ended = false;
  bool m_abandoned = false;
  Outcome m_outcome;
};

}  // namespace app
