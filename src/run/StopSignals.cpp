#include "run/StopSignals.h"

#include <pthread.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <ctime>

namespace app {

namespace {

// What the destructor wakes the thread with: a signal ignored by default, so that one sent
// from outside changes nothing.
constexpr int kWake = SIGURG;

sigset_t stopSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  return set;
}

}  // namespace

StopSignals::StopSignals(std::function<void()> stop, std::chrono::seconds grace,
                         const char* lastWords)
    : m_stop(std::move(stop)), m_grace(grace), m_lastWords(lastWords) {
  const sigset_t set = stopSignals();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  m_thread = std::thread([this] { run(); });
}

StopSignals::~StopSignals() {
  m_done = true;
  // Wakes the thread at once: a program must not end up to a pause later than its work.
  pthread_kill(m_thread.native_handle(), kWake);
  m_thread.join();
}

void StopSignals::stop() {
  // On a thread of its own: a stop that waits (a client library asked to cancel, say) never
  // keeps this thread from ending the program.
  std::thread(m_stop).detach();
}

void StopSignals::run() {
  // The wake is only taken here; it is ignored everywhere else.
  sigset_t set = stopSignals();
  sigaddset(&set, kWake);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  // Looks at m_done this often; the stop is asked for again at each whole second.
  const timespec pause{0, 100'000'000};
  using Clock = std::chrono::steady_clock;
  Clock::time_point first;
  Clock::time_point asked;
  while (!m_done) {
    const int signal = sigtimedwait(&set, nullptr, &pause);
    const Clock::time_point now = Clock::now();
    if (signal == kWake) continue;
    if (signal > 0) {
      if (m_received == 0) {
        m_received = signal;
        first = asked = now;
        stop();
        continue;
      }
      _exit(128 + signal);
    }
    if (m_received == 0) continue;
    if (now - first >= m_grace) {
      if (m_lastWords) {
        [[maybe_unused]] const ssize_t written = ::write(2, m_lastWords, std::strlen(m_lastWords));
      }
      _exit(exitStatus());
    }
    if (now - asked >= std::chrono::seconds(1)) {
      asked = now;
      stop();
    }
  }
}

}  // namespace app
