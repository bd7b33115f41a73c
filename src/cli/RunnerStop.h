#pragma once

#include "run/StopSignals.h"

#include <atomic>
#include <memory>

namespace app {

// How the runner stops on Ctrl+C or SIGTERM. The first signal cancels what the engines are
// running; the pass then stops, its table in progress rolled back, and no further pass runs. A
// program that has not ended some seconds later (a server that takes up no cancel) ends at once,
// as does one given a second signal.
//
// Made at the start of main, before anything else starts a thread (see StopSignals).
class RunnerStop {
 public:
  RunnerStop();

  // Whether a stop was asked for; read by the passes at every row.
  bool requested() const { return *m_requested; }
  // 128 plus the first signal's number, as a shell reports a program it ended.
  int exitStatus() const { return m_signals.exitStatus(); }

 private:
  // Shared with the threads that carry the stop out, which may outlive this object at the end.
  std::shared_ptr<std::atomic<bool>> m_requested = std::make_shared<std::atomic<bool>>(false);
  StopSignals m_signals;
};

}  // namespace app
