#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

namespace app {

// SIGINT and SIGTERM, taken by a thread of their own instead of a handler: a client library that
// sets handlers of its own (Firebird's closes every connection on them) never sees them, and a
// thread blocked inside such a library does not keep the stop from being taken.
//
// The first one calls `stop` (on a thread of its own), and again every second after while the
// program runs (for a statement begun after the first call). A program still running `grace`
// after it ends at once, with 128 plus the signal's number as its status; a second signal ends
// it at once.
//
// Made at the start of main, before any other thread: threads started after it inherit the
// blocked signals.
class StopSignals {
 public:
  // lastWords: written to standard error when the grace runs out.
  StopSignals(std::function<void()> stop, std::chrono::seconds grace, const char* lastWords);
  ~StopSignals();
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;

  // The first signal taken, 0 before any.
  int received() const { return m_received; }
  // 128 plus the first signal's number, as a shell reports a program it ended.
  int exitStatus() const { return 128 + m_received; }

 private:
  void run();
  void stop();

  std::function<void()> m_stop;
  std::chrono::seconds m_grace;
  const char* m_lastWords;
  std::atomic<int> m_received{0};
  std::atomic<bool> m_done{false};
  std::thread m_thread;
};

}  // namespace app
