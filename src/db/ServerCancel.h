#pragma once

#include <QString>

#include <chrono>
#include <memory>
#include <optional>

class QSqlDatabase;
class QSqlQuery;

namespace db {

// A statement waiting on a database (another program's lock, a server that stopped answering)
// does not come back to the pass until the engine answers. While a RunningStatement lives, the
// statement running on its connection can be stopped from another thread: by a stop the user
// asked for (cancelRunningStatements), or by the watchdog once it has run for the wait limit.
// The statement then fails with the engine's "cancelled" error, and the pass unwinds as from any
// error. A server that does not take up the cancel within a few seconds has its connection closed
// on the client's side, which ends the wait; the connection is then replaced on its next use.

// The longest a single statement may run or wait, or a connection take to open; zero for no
// limit. Safe from any thread.
void setWaitLimit(std::chrono::seconds limit);
std::chrono::seconds waitLimit();

// The sockets of one connection to a server, as the thread that opened it connected them.
class LinkSockets;
// Shuts the sockets down where they are still the ones connected: a call of the client library
// waiting on them returns at once. The descriptors stay the library's to close.
void closeSockets(const LinkSockets& sockets);

// How an engine stops a statement running on one of its connections, from another thread: one
// for each open connection, given to watchConnection when it opens.
class EngineStop {
 public:
  virtual ~EngineStop() = default;
  // What names the running statement to the engine, taken when it starts; nothing where the
  // engine cancels whatever the connection runs.
  virtual void* statementOf(const QSqlQuery* query) const {
    (void)query;
    return nullptr;
  }
  // Asks the engine to end the statement. A local stop is asked in place and returns at once; any
  // other on a thread of its own, since the engine may wait for its server.
  virtual void cancel(void* statement) = 0;
  // Whether the engine ends the statement without a server: nothing is then ever closed.
  virtual bool local() const { return false; }
  // Whether the statement's own handle goes to the engine: the statement's end then waits for a
  // cancel still in flight, which the connection's closing ends.
  virtual bool holdsStatement() const { return false; }
  // Ends a wait the cancel did not end, by closing the connection on the client's side; nothing
  // more can be asked of it. Called on a thread of its own.
  virtual void closeConnection() {}
};

// Says how the statements of an open connection are stopped, until forgotten (before the
// connection closes). A connection nobody watches has its statements timed, never stopped.
void watchConnection(const QSqlDatabase& connection, std::shared_ptr<EngineStop> stop);
void forgetConnection(const QSqlDatabase& connection);
// The stop a connection is watched with; null when none.
std::shared_ptr<EngineStop> watchedStop(const QSqlDatabase& connection);
// Whether a statement running with the stop has been asked to end and has not ended yet.
bool cancelAsked(const EngineStop& stop);

class RunningStatement {
 public:
  // query: the statement itself, for the engines that cancel a statement rather than a
  // connection (ODBC).
  // sql: the statement, for saying what was waited for.
  explicit RunningStatement(const QSqlDatabase& connection, const QSqlQuery* query = nullptr,
                            const QString& sql = {});
  ~RunningStatement();
  RunningStatement(const RunningStatement&) = delete;
  RunningStatement& operator=(const RunningStatement&) = delete;

  // Whether the watchdog cancelled it at the wait limit.
  bool timedOut() const;
  // Whether its connection was closed to end the wait: nothing more can be asked of it.
  bool connectionClosed() const;

  struct Entry;

 private:
  std::shared_ptr<Entry> m_entry;
};

// While it lives, a connection this thread opens is watched like a statement: past the wait
// limit, or at a stop asked for, the sockets the thread connected meanwhile are shut down, which
// ends the client library's wait for a server that does not answer.
class OpeningConnection {
 public:
  OpeningConnection();
  ~OpeningConnection();
  OpeningConnection(const OpeningConnection&) = delete;
  OpeningConnection& operator=(const OpeningConnection&) = delete;

  // Whether it was ended at the wait limit.
  bool timedOut() const;
  // The sockets connected meanwhile: the connection's own.
  std::shared_ptr<LinkSockets> sockets() const;

 private:
  std::shared_ptr<RunningStatement::Entry> m_entry;
  LinkSockets* m_outer;
};

// The statement on the connection that the watchdog ended at the wait limit, with whether its
// connection was closed to end the wait; forgotten once asked, and, when the connection was not
// closed, as soon as the next statement starts on it.
struct WaitLimitEnd {
  QString sql;
  bool connectionClosed = false;
};
std::optional<WaitLimitEnd> endedAtWaitLimit(const QSqlDatabase& connection);

// Sets how long a connection of the embedded kind waits for another program's lock. The wait
// is the program's own rather than the engine's, so that a cancel ends it too.
void setEmbeddedBusyWait(const QSqlDatabase& connection, std::chrono::milliseconds wait);

// Cancels every statement of this program that has been running for at least `runningFor`, and
// ends every connection being opened. Safe from any thread.
void cancelRunningStatements(std::chrono::milliseconds runningFor = {});

}  // namespace db
