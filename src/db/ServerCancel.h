#pragma once

#include <QString>

#include <chrono>
#include <memory>

class QSqlDatabase;
class QSqlQuery;

namespace db {

// A statement waiting on a database (another program's lock, a server that stopped answering)
// does not come back to the pass until the engine answers. While a RunningStatement lives, the
// statement running on its database can be stopped from another thread: by a stop the user
// asked for (cancelRunningStatements), or by the watchdog once it has run for the wait limit.
// The statement then fails with the engine's "cancelled" error, and the pass unwinds as from any
// error. A Firebird server that does not take up the cancel within a few seconds has its
// connection closed on the client's side, which ends the wait.

// The longest a single statement may run or wait; zero for no limit. Safe from any thread.
void setWaitLimit(std::chrono::seconds limit);
std::chrono::seconds waitLimit();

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
  std::unique_ptr<Entry> m_entry;
};

// The statement whose wait past the limit closed the connection, forgotten once asked; a null
// text when none did. Every error on such a connection comes from that wait.
QString closedAtWaitLimit(const QSqlDatabase& connection);

// Sets how long a connection of the embedded kind waits for another program's lock. The wait
// is the program's own rather than the engine's, so that a cancel ends it too.
void setEmbeddedBusyWait(const QSqlDatabase& connection, std::chrono::milliseconds wait);

// Cancels every statement of this program that has been running for at least `runningFor`.
// Safe from any thread.
void cancelRunningStatements(std::chrono::milliseconds runningFor = {});

}  // namespace db
