#include "db/ServerCancel.h"

#include <QSqlDatabase>
#include <QSqlDriver>

#include <dlfcn.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace db {

using Clock = std::chrono::steady_clock;

class LinkSockets {
 public:
  void add(int descriptor) {
    struct stat info {};
    if (::fstat(descriptor, &info) != 0 || !S_ISSOCK(info.st_mode)) return;
    const std::lock_guard lock(m_mutex);
    m_sockets.emplace_back(descriptor, info.st_ino);
  }

  void close() const {
    const std::lock_guard lock(m_mutex);
    for (const auto& [descriptor, inode] : m_sockets) {
      // A descriptor closed meanwhile and given to another file is left alone.
      struct stat info {};
      if (::fstat(descriptor, &info) == 0 && S_ISSOCK(info.st_mode) && info.st_ino == inode)
        ::shutdown(descriptor, SHUT_RDWR);
    }
  }

 private:
  mutable std::mutex m_mutex;
  std::vector<std::pair<int, ino_t>> m_sockets;
};

namespace {

// Where the sockets this thread connects are noted, if anywhere.
thread_local LinkSockets* notedSockets = nullptr;

}  // namespace

void closeSockets(const LinkSockets& sockets) { sockets.close(); }

struct RunningStatement::Entry {
  std::shared_ptr<EngineStop> stop;
  void* statement = nullptr;
  const void* connection = nullptr;
  QString sql;
  Clock::time_point started;
  Clock::time_point cancelledAt;
  bool cancelled = false;
  bool closed = false;
  bool ending = false;
  int callsInFlight = 0;
  // A connection being opened: its sockets are what is closed.
  bool opening = false;
  // The sockets the cancels connected (a server asked on a link of its own), closed with the
  // connection; for a connection being opened, its own.
  std::shared_ptr<LinkSockets> sockets;
  std::atomic<bool> timedOut{false};
  std::atomic<bool> connectionClosed{false};
};

namespace {

// How long a server has to take up a cancel before its connection is closed.
constexpr auto kCloseAfter = std::chrono::seconds(3);
// How long the end of a statement waits for a cancel in flight that holds its handle.
constexpr auto kCallWait = kCloseAfter + std::chrono::seconds(3);
constexpr auto kWatchEvery = std::chrono::milliseconds(100);

using Entry = RunningStatement::Entry;

const void* keyOf(const QSqlDatabase& connection) { return connection.driver(); }

// Held for the program's whole life: the watchdog thread and the cancels in flight may still
// look at it while the program's statics go.
class Registry {
 public:
  static Registry& instance() {
    static Registry* registry = new Registry;
    return *registry;
  }

  // The watchdog reads it again each round, so a new limit also applies to statements already
  // running.
  std::atomic<long long> limitSeconds{0};

  void add(const std::shared_ptr<Entry>& entry, const QSqlQuery* query) {
    const std::lock_guard lock(m_mutex);
    if (entry->connection) {
      if (const auto found = m_stops.find(entry->connection); found != m_stops.end()) {
        entry->stop = found->second;
        entry->statement = entry->stop->statementOf(query);
      }
      // A connection closed to end a wait answers nothing more: every later error comes from
      // that wait. One whose cancel was taken up goes on, its next statement a new one.
      if (const auto ended = m_endedAtLimit.find(entry->connection);
          ended != m_endedAtLimit.end() && !ended->second.connectionClosed)
        m_endedAtLimit.erase(ended);
    }
    m_entries.push_back(entry);
    if (!m_started) {
      m_started = true;
      std::thread([this] { watch(); }).detach();
    }
  }

  void remove(const std::shared_ptr<Entry>& entry) {
    std::unique_lock lock(m_mutex);
    entry->ending = true;
    if (entry->stop && entry->stop->holdsStatement())
      m_callEnded.wait_for(lock, kCallWait, [&] { return entry->callsInFlight == 0; });
    m_entries.erase(std::remove(m_entries.begin(), m_entries.end(), entry), m_entries.end());
  }

  void watchConnection(const void* connection, std::shared_ptr<EngineStop> stop) {
    const std::lock_guard lock(m_mutex);
    m_stops[connection] = std::move(stop);
  }

  void forgetConnection(const void* connection) {
    const std::lock_guard lock(m_mutex);
    m_stops.erase(connection);
    m_endedAtLimit.erase(connection);
  }

  std::shared_ptr<EngineStop> stopOf(const void* connection) {
    const std::lock_guard lock(m_mutex);
    const auto found = m_stops.find(connection);
    return found == m_stops.end() ? nullptr : found->second;
  }

  bool cancelAsked(const EngineStop* stop) {
    const std::lock_guard lock(m_mutex);
    return std::any_of(m_entries.cbegin(), m_entries.cend(), [&](const auto& entry) {
      return entry->stop.get() == stop && entry->cancelled;
    });
  }

  std::optional<WaitLimitEnd> takeEndedAtLimit(const void* connection) {
    const std::lock_guard lock(m_mutex);
    const auto found = m_endedAtLimit.find(connection);
    if (found == m_endedAtLimit.end()) return std::nullopt;
    WaitLimitEnd end = found->second;
    m_endedAtLimit.erase(found);
    return end;
  }

  void cancelAll(std::chrono::milliseconds runningFor) {
    const std::lock_guard lock(m_mutex);
    const Clock::time_point now = Clock::now();
    for (const std::shared_ptr<Entry>& entry : m_entries)
      if (now - entry->started >= runningFor) cancel(entry, now);
  }

 private:
  Registry() = default;

  // Under the lock: a local stop needs its connection open, which the entry being registered
  // guarantees; any other is asked on a thread of its own, so that neither a stop nor the
  // watchdog ever waits for a server. A connection being opened has nothing to cancel: its
  // sockets are closed at once.
  void cancel(const std::shared_ptr<Entry>& entry, Clock::time_point now) {
    if (entry->ending) return;
    if (!entry->cancelled) {
      entry->cancelled = true;
      entry->cancelledAt = now;
    }
    if (entry->opening) {
      close(entry);
      return;
    }
    if (!entry->stop) return;
    if (entry->stop->local()) {
      entry->stop->cancel(entry->statement);
      return;
    }
    // One call at a time: a stop asked again while the server has not answered the first
    // changes nothing.
    if (entry->callsInFlight > 0) return;
    ++entry->callsInFlight;
    if (!entry->sockets) entry->sockets = std::make_shared<LinkSockets>();
    std::thread([this, entry] {
      notedSockets = entry->sockets.get();
      entry->stop->cancel(entry->statement);
      notedSockets = nullptr;
      const std::lock_guard lock(m_mutex);
      --entry->callsInFlight;
      m_callEnded.notify_all();
    }).detach();
  }

  // Under the lock.
  void close(const std::shared_ptr<Entry>& entry) {
    if (entry->closed) return;
    entry->closed = true;
    entry->connectionClosed = true;
    if (entry->timedOut && entry->connection)
      m_endedAtLimit[entry->connection] = WaitLimitEnd{entry->sql, true};
    if (entry->opening || !entry->stop) {
      if (entry->sockets) entry->sockets->close();
      return;
    }
    std::thread([entry, sockets = entry->sockets] {
      entry->stop->closeConnection();
      if (sockets) sockets->close();
    }).detach();
  }

  void watch() {
    std::unique_lock lock(m_mutex);
    for (;;) {
      m_wake.wait_for(lock, kWatchEvery);
      const Clock::time_point now = Clock::now();
      const auto limit = std::chrono::seconds(limitSeconds.load());
      for (const std::shared_ptr<Entry>& entry : m_entries) {
        if (!entry->cancelled && !entry->ending && limit.count() > 0 &&
            now - entry->started >= limit) {
          entry->timedOut = true;
          if (entry->connection)
            m_endedAtLimit[entry->connection] = WaitLimitEnd{entry->sql, false};
          cancel(entry, now);
        } else if (entry->cancelled && !entry->closed && entry->stop && !entry->stop->local() &&
                   now - entry->cancelledAt >= kCloseAfter) {
          close(entry);
        }
      }
    }
  }

  std::mutex m_mutex;
  std::condition_variable m_wake;
  std::condition_variable m_callEnded;
  std::vector<std::shared_ptr<Entry>> m_entries;
  std::map<const void*, std::shared_ptr<EngineStop>> m_stops;
  std::map<const void*, WaitLimitEnd> m_endedAtLimit;
  bool m_started = false;
};

}  // namespace

void setWaitLimit(std::chrono::seconds limit) {
  // A negative limit counts as none.
  Registry::instance().limitSeconds = std::max<long long>(limit.count(), 0);
}

std::chrono::seconds waitLimit() {
  return std::chrono::seconds(Registry::instance().limitSeconds.load());
}

void watchConnection(const QSqlDatabase& connection, std::shared_ptr<EngineStop> stop) {
  if (const void* key = keyOf(connection); key && stop)
    Registry::instance().watchConnection(key, std::move(stop));
}

void forgetConnection(const QSqlDatabase& connection) {
  if (const void* key = keyOf(connection)) Registry::instance().forgetConnection(key);
}

std::shared_ptr<EngineStop> watchedStop(const QSqlDatabase& connection) {
  const void* key = keyOf(connection);
  return key ? Registry::instance().stopOf(key) : nullptr;
}

bool cancelAsked(const EngineStop& stop) { return Registry::instance().cancelAsked(&stop); }

std::optional<WaitLimitEnd> endedAtWaitLimit(const QSqlDatabase& connection) {
  const void* key = keyOf(connection);
  return key ? Registry::instance().takeEndedAtLimit(key) : std::nullopt;
}

RunningStatement::RunningStatement(const QSqlDatabase& connection, const QSqlQuery* query,
                                   const QString& sql)
    : m_entry(std::make_shared<Entry>()) {
  m_entry->sql = sql;
  m_entry->connection = keyOf(connection);
  m_entry->started = Clock::now();
  Registry::instance().add(m_entry, query);
}

RunningStatement::~RunningStatement() { Registry::instance().remove(m_entry); }

bool RunningStatement::timedOut() const { return m_entry->timedOut; }

bool RunningStatement::connectionClosed() const { return m_entry->connectionClosed; }

OpeningConnection::OpeningConnection()
    : m_entry(std::make_shared<RunningStatement::Entry>()), m_outer(notedSockets) {
  m_entry->opening = true;
  m_entry->sockets = std::make_shared<LinkSockets>();
  m_entry->sql = QStringLiteral("CONNECT");
  m_entry->started = Clock::now();
  notedSockets = m_entry->sockets.get();
  Registry::instance().add(m_entry, nullptr);
}

OpeningConnection::~OpeningConnection() {
  notedSockets = m_outer;
  Registry::instance().remove(m_entry);
}

bool OpeningConnection::timedOut() const { return m_entry->timedOut; }

std::shared_ptr<LinkSockets> OpeningConnection::sockets() const { return m_entry->sockets; }

void cancelRunningStatements(std::chrono::milliseconds runningFor) {
  Registry::instance().cancelAll(runningFor);
}

}  // namespace db

// Every socket a thread connects passes here first, so that the one a client library opens for a
// connection is known to the thread that opened it (see the link options of the core library).
extern "C" int connect(int descriptor, const struct sockaddr* address, socklen_t length) {
  using Connect = int (*)(int, const struct sockaddr*, socklen_t);
  static const auto next = reinterpret_cast<Connect>(dlsym(RTLD_NEXT, "connect"));
  if (!next) {
    errno = ENOSYS;
    return -1;
  }
  if (db::notedSockets) db::notedSockets->add(descriptor);
  return next(descriptor, address, length);
}
