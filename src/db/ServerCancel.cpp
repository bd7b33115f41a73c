/*
 * Stops statements that are blocked inside a database engine, from a thread other than the one
 * that waits. Each RunningStatement puts an entry holding its engine's handle into one
 * process-wide registry and takes it out when destroyed; cancelAll and a detached watchdog thread
 * walk those entries under the registry's mutex. SQLite and ODBC are cancelled while the lock is
 * held, whereas Firebird cancels are gathered there and sent on threads of their own after its
 * release. When Firebird stays silent, the watchdog goes on to close the connection, and keeps the
 * statement's text for closedAtWaitLimit if the wait limit was the cause.
 */
#include "db/ServerCancel.h"

#include "db/Dialect.h"

#include <QSqlDatabase>
#include <QSqlDriver>
#include <QSqlQuery>
#include <QSqlResult>
#include <QVariant>

#include <dlfcn.h>
#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace db {

using Clock = std::chrono::steady_clock;

// The plain flags and cancelledAt are read and written only under the registry's mutex. timedOut
// and connectionClosed are atomic because the statement's own thread reads them without it.
struct RunningStatement::Entry {
  Kind kind = Kind::Standard;
  sqlite3* sqlite = nullptr;
  unsigned int firebird = 0;
  void* odbcStatement = nullptr;
  QString sql;
  Clock::time_point started;
  bool cancelled = false;
  bool closed = false;
  Clock::time_point cancelledAt;
  std::atomic<bool> timedOut{false};
  std::atomic<bool> connectionClosed{false};
};

namespace {

using FirebirdCancel = long (*)(long* status, unsigned int* handle, unsigned short option);
// fb_cancel_raise, and fb_cancel_abort: the client closes its end of the connection.
constexpr unsigned short kCancelRaise = 3;
constexpr unsigned short kCancelAbort = 4;
using OdbcCancel = short (*)(void* statement);

// How long a Firebird server has to take up a cancel before its connection is closed.
constexpr auto kAbortAfter = std::chrono::seconds(3);
constexpr auto kWatchEvery = std::chrono::milliseconds(100);

// RTLD_NOLOAD finds a library only if the process has it loaded already, so nothing new is brought
// in. The reference dlopen takes is kept, which keeps the pointers cached by the callers valid.
// Null when no library in the list is loaded or has the symbol.
void* findSymbol(std::initializer_list<const char*> libraries, const char* name) {
  for (const char* library : libraries) {
    if (void* loaded = dlopen(library, RTLD_NOW | RTLD_NOLOAD))
      if (void* symbol = dlsym(loaded, name)) return symbol;
  }
  return nullptr;
}

FirebirdCancel firebirdCancel() {
  // Looked up once and kept, a null answer included, so the first call has to come when the client
  // library is already loaded.
  static const auto found = reinterpret_cast<FirebirdCancel>(
      findSymbol({"libfbclient.so.2", "libfbclient.so"}, "fb_cancel_operation"));
  return found;
}

OdbcCancel odbcCancel() {
  static const auto found =
      reinterpret_cast<OdbcCancel>(findSymbol({"libodbc.so.2", "libodbc.so"}, "SQLCancel"));
  return found;
}

template <typename T>
T handleOf(const QVariant& handle) {
  // The size check keeps the read within what the variant holds: asking for an 8-byte pointer from
  // a variant with a 4-byte integer gives null instead of reading past it.
  if (!handle.isValid() || handle.metaType().sizeOf() != sizeof(T)) return T{};
  return *static_cast<const T*>(handle.constData());
}

// Held for the program's whole life: the watchdog thread may still look at it while the
// program's statics go.
class Registry {
 public:
  static Registry& instance() {
    static Registry* registry = new Registry;
    return *registry;
  }

  // The watchdog reads it again each round, so a new limit also applies to statements already
  // running.
  std::atomic<long long> limitSeconds{0};

  void add(RunningStatement::Entry* entry) {
    const std::lock_guard lock(m_mutex);
    m_entries.push_back(entry);
    // Tested under the lock, so two first statements registering together still start a single
    // watchdog.
    if (!m_started) {
      m_started = true;
      std::thread([this] { watch(); }).detach();
    }
  }

  void remove(RunningStatement::Entry* entry) {
    // Waits for a cancel or a watchdog round in progress. Once this returns, neither can reach the
    // entry, and its owner may free it.
    const std::lock_guard lock(m_mutex);
    m_entries.erase(std::remove(m_entries.begin(), m_entries.end(), entry), m_entries.end());
  }

  // Whether a statement running on the embedded connection was cancelled.
  bool cancelled(const sqlite3* handle) {
    const std::lock_guard lock(m_mutex);
    return std::any_of(m_entries.cbegin(), m_entries.cend(), [&](const auto* entry) {
      return entry->sqlite == handle && entry->cancelled;
    });
  }

  QString takeClosedAtLimit(unsigned int handle) {
    const std::lock_guard lock(m_mutex);
    const auto found = m_closedAtLimit.find(handle);
    if (found == m_closedAtLimit.end()) return {};
    // A null text tells the caller that nothing was closed, so a statement registered without its
    // text comes back as an empty one instead.
    QString sql = found->second.isNull() ? QStringLiteral("") : found->second;
    m_closedAtLimit.erase(found);
    return sql;
  }

  void setBusyWait(const sqlite3* handle, int milliseconds) {
    const std::lock_guard lock(m_mutex);
    m_busyWaits[handle] = milliseconds;
  }

  int busyWait(const sqlite3* handle) {
    const std::lock_guard lock(m_mutex);
    const auto found = m_busyWaits.find(handle);
    return found == m_busyWaits.end() ? 0 : found->second;
  }

  void cancelAll(std::chrono::milliseconds runningFor) {
    // Firebird calls hold copies of the handles, so they can be sent after the lock is gone and
    // the entries with it.
    std::vector<ServerCall> calls;
    {
      const std::lock_guard lock(m_mutex);
      const Clock::time_point now = Clock::now();
      for (RunningStatement::Entry* entry : m_entries)
        if (now - entry->started >= runningFor) cancel(*entry, now, calls);
    }
    send(calls);
  }

 private:
  Registry() = default;

  // A cancel asked of the Firebird client, which may itself wait for a server that stopped
  // answering: made on a thread of its own, so that neither a stop nor the watchdog ever waits
  // for it. An attachment's handle stays valid to pass when it has ended meanwhile: the client
  // checks it.
  struct ServerCall {
    Kind kind;
    unsigned int firebird;
    void* odbcStatement;
    unsigned short option;
  };

  static void send(const std::vector<ServerCall>& calls) {
    for (const ServerCall& call : calls) {
      // The call is captured by copy, as the vector may be destroyed before the detached thread
      // runs.
      std::thread([call] {
        if (call.kind == Kind::Interbase) {
          if (const FirebirdCancel cancel = firebirdCancel()) {
            long status[20] = {};
            unsigned int handle = call.firebird;
            cancel(status, &handle, call.option);
          }
        } else if (const OdbcCancel cancel = odbcCancel()) {
          cancel(call.odbcStatement);
        }
      }).detach();
    }
  }

  // Under the lock: the embedded engine's interrupt needs its connection open, which the entry
  // being registered guarantees.
  static void cancel(RunningStatement::Entry& entry, Clock::time_point now,
                     std::vector<ServerCall>& calls) {
    // Only the first cancel sets the time. Otherwise repeated stops would keep putting off the
    // closing of a Firebird connection, which is counted from it.
    if (!entry.cancelled) {
      entry.cancelled = true;
      entry.cancelledAt = now;
    }
    switch (entry.kind) {
      case Kind::Standard:
        // Interrupts a statement at work. One that sleeps in waitWhileBusy ends through the flag
        // set above, which that function looks at before each pause.
        if (entry.sqlite) sqlite3_interrupt(entry.sqlite);
        break;
      case Kind::Interbase:
        if (entry.firebird)
          calls.push_back({Kind::Interbase, entry.firebird, nullptr, kCancelRaise});
        break;
      case Kind::MSSQL:
        // Under the lock too: the statement's handle must not be freed while it is used.
        if (const OdbcCancel cancel = odbcCancel(); cancel && entry.odbcStatement)
          cancel(entry.odbcStatement);
        break;
    }
  }

  void watch() {
    std::unique_lock lock(m_mutex);
    for (;;) {
      // Serves as a timer that gives up the mutex while it sleeps; waking early costs no more than
      // an extra round.
      m_wake.wait_for(lock, kWatchEvery);
      const Clock::time_point now = Clock::now();
      const auto limit = std::chrono::seconds(limitSeconds.load());
      std::vector<ServerCall> calls;
      for (RunningStatement::Entry* entry : m_entries) {
        // With a limit of 30 s, a statement is cancelled in the first round at or after 30 s. If
        // it is a Firebird one still registered 3 s after that cancel, the branch below closes its
        // connection.
        if (!entry->cancelled && limit.count() > 0 && now - entry->started >= limit) {
          entry->timedOut = true;
          cancel(*entry, now, calls);
        } else if (entry->cancelled && !entry->closed && entry->kind == Kind::Interbase &&
                   entry->firebird && now - entry->cancelledAt >= kAbortAfter) {
          // Keeps the abort from being sent again in each later round while the entry is still
          // registered.
          entry->closed = true;
          entry->connectionClosed = true;
          // Kept by attachment handle because the entry goes with its RunningStatement, while the
          // question may come later. A stop the user asked for leaves nothing here.
          if (entry->timedOut) m_closedAtLimit[entry->firebird] = entry->sql;
          calls.push_back({Kind::Interbase, entry->firebird, nullptr, kCancelAbort});
        }
      }
      if (calls.empty()) continue;
      lock.unlock();
      send(calls);
      lock.lock();
    }
  }

  std::mutex m_mutex;
  std::condition_variable m_wake;
  // Not owned: each entry belongs to its RunningStatement.
  std::vector<RunningStatement::Entry*> m_entries;
  std::map<const sqlite3*, int> m_busyWaits;
  std::map<unsigned int, QString> m_closedAtLimit;
  bool m_started = false;
};

constexpr int kBusyPauseMs = 10;

// Called by the engine while another program holds the lock: answers whether to try again.
int waitWhileBusy(void* handle, int count) {
  auto* connection = static_cast<sqlite3*>(handle);
  Registry& registry = Registry::instance();
  // Zero makes SQLite give up the wait and fail the statement as busy.
  if (registry.cancelled(connection)) return 0;
  // count is the number of earlier calls for the same lock, so the time waited is reckoned from
  // the pauses. With a wait of 50 ms, counts 0 to 4 pause and count 5 gives up; with none set, the
  // first call does.
  if (count * kBusyPauseMs >= registry.busyWait(connection)) return 0;
  sqlite3_sleep(kBusyPauseMs);
  return 1;
}

}  // namespace

void setEmbeddedBusyWait(const QSqlDatabase& connection, std::chrono::milliseconds wait) {
  if (connection.driverName() != u"QSQLITE" || !connection.driver()) return;
  sqlite3* handle = handleOf<sqlite3*>(connection.driver()->handle());
  if (!handle) return;
  Registry::instance().setBusyWait(handle, static_cast<int>(wait.count()));
  // SQLite keeps one busy handler for a connection, so this replaces any timeout set before. The
  // wait is stored first, for the handler to find.
  sqlite3_busy_handler(handle, waitWhileBusy, handle);
}

QString closedAtWaitLimit(const QSqlDatabase& connection) {
  if (connection.driverName() != u"QIBASE" || !connection.driver()) return {};
  const auto handle = handleOf<unsigned int>(connection.driver()->handle());
  return handle ? Registry::instance().takeClosedAtLimit(handle) : QString();
}

void setWaitLimit(std::chrono::seconds limit) {
  // A negative limit counts as none.
  Registry::instance().limitSeconds = std::max<long long>(limit.count(), 0);
}

std::chrono::seconds waitLimit() {
  return std::chrono::seconds(Registry::instance().limitSeconds.load());
}

// The connection must stay open while this object lives, since another thread may interrupt it
// through the handle taken here. A handle that cannot be read stays zero, and a cancel then passes
// over the engine call.
RunningStatement::RunningStatement(const QSqlDatabase& connection, const QSqlQuery* query,
                                   const QString& sql)
    : m_entry(std::make_unique<Entry>()) {
  m_entry->sql = sql;
  const QString driver = connection.driverName();
  m_entry->kind = driver == u"QIBASE"  ? Kind::Interbase
                  : driver == u"QODBC" ? Kind::MSSQL
                                       : Kind::Standard;
  m_entry->started = Clock::now();
  const QVariant handle = connection.driver() ? connection.driver()->handle() : QVariant();
  switch (m_entry->kind) {
    case Kind::Standard:
      m_entry->sqlite = handleOf<sqlite3*>(handle);
      break;
    case Kind::Interbase:
      m_entry->firebird = handleOf<unsigned int>(handle);
      break;
    case Kind::MSSQL:
      // The ODBC statement handle is read here once, so the query's result must have it by now.
      if (query && query->result())
        m_entry->odbcStatement = handleOf<void*>(query->result()->handle());
      break;
  }
  // Comes last: from here on other threads may read the entry.
  Registry::instance().add(m_entry.get());
}

// The body runs before the members are destroyed, so the entry leaves the registry before it is
// freed.
RunningStatement::~RunningStatement() { Registry::instance().remove(m_entry.get()); }

bool RunningStatement::timedOut() const { return m_entry->timedOut; }

bool RunningStatement::connectionClosed() const { return m_entry->connectionClosed; }

void cancelRunningStatements(std::chrono::milliseconds runningFor) {
  Registry::instance().cancelAll(runningFor);
}

}  // namespace db
