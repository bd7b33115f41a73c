#include "db/Transaction.h"

#include "db/DbError.h"
#include "db/Engine.h"
#include "db/EngineFailure.h"
#include "db/NamedDatabase.h"
#include "db/ServerCancel.h"
#include "db/firebird/FirebirdLockWait.h"

#include <QSqlError>
#include <QSqlQuery>

#include <optional>

namespace db {

Transaction::Transaction(NamedDatabase& database) : m_database(database) {
  begin(database.engine().writeTransaction());
}

Transaction::Transaction(NamedDatabase& database, const QString& table) : m_database(database) {
  begin(database.engine().tableTransaction(database.connection(), table));
}

void Transaction::begin(const TransactionStart& start) {
  if (m_database.writing()) {
    m_joined = true;
    return;
  }
  QSqlDatabase& connection = m_database.connection();
  const RunningStatement running(connection, nullptr, start.shownAs);
  const auto failed = [&](const QSqlError& error) {
    if (running.timedOut()) m_database.failWaitLimit(start.shownAs, running.connectionClosed());
    m_database.failWithDriverText(error);
  };
  if (!start.statement.isEmpty()) {
    QSqlQuery begin(connection);
    if (!begin.exec(start.statement)) failed(begin.lastError());
    if (!start.firstWrite.isEmpty()) {
      QSqlQuery write(connection);
      if (!write.exec(start.firstWrite)) {
        const QSqlError error = write.lastError();
        write = QSqlQuery();
        QSqlQuery(connection).exec(QStringLiteral("ROLLBACK"));
        failed(error);
      }
    }
  } else {
    {
      std::optional<FirebirdTableReservation> reservation;
      if (!start.reserved.isEmpty()) reservation.emplace(start.reserved);
      if (!connection.transaction()) failed(withEngineCodes(connection, connection.lastError()));
    }
    if (!start.firstWrite.isEmpty()) {
      QSqlQuery write(connection);
      // The statement itself, prepared first so that it keeps its handle, is what a stop
      // cancels through ODBC.
      bool written = write.prepare(start.firstWrite);
      bool timedOut = false;
      {
        // Gone before the statement is freed: a cancel never meets a freed handle.
        const RunningStatement locking(connection, &write, start.firstWrite);
        written = written && write.exec();
        timedOut = locking.timedOut();
      }
      if (!written) {
        const QSqlError error = withEngineCodes(write, write.lastError());
        write = QSqlQuery();
        connection.rollback();
        if (timedOut) m_database.failWaitLimit(start.firstWrite, false);
        m_database.fail(error);
      }
    }
  }
  m_active = true;
  m_database.transactionBegun();
}

Transaction::~Transaction() {
  if (m_active) {
    // A lost connection's transaction ends on the server with it; so does one that the wait
    // limit closes here.
    if (!m_database.lost()) {
      QSqlDatabase& connection = m_database.connection();
      const RunningStatement running(connection, nullptr, QStringLiteral("ROLLBACK"));
      connection.rollback();
    }
    m_database.transactionEnded();
  }
}

void Transaction::commit() {
  if (m_joined) return;
  const RunningStatement running(m_database.connection(), nullptr, QStringLiteral("COMMIT"));
  if (!m_database.connection().commit()) {
    if (running.timedOut())
      m_database.failWaitLimit(QStringLiteral("COMMIT"), running.connectionClosed());
    m_database.failWithDriverText(
        withEngineCodes(m_database.connection(), m_database.connection().lastError()));
  }
  m_active = false;
  m_database.transactionEnded();
}

namespace {

// A statement that answers nothing and touches no rows, so nothing is asked about either. Past
// the wait limit, what was waited for is the database itself: a savepoint names no table.
void run(NamedDatabase& database, const QString& sql) {
  QSqlDatabase& connection = database.connection();
  QSqlQuery query(connection);
  // Run directly: a driver may refuse a savepoint prepared (psqlODBC's own savepoints). Through
  // ODBC the wait is then ended by closing the connection.
  bool ran = false;
  bool timedOut = false;
  bool closed = false;
  {
    const RunningStatement running(connection, nullptr, {});
    ran = query.exec(sql);
    timedOut = running.timedOut();
    closed = running.connectionClosed();
  }
  if (!ran) {
    if (timedOut) database.failWaitLimit({}, closed);
    database.fail(query.lastError());
  }
}

}  // namespace

Savepoint::Savepoint(NamedDatabase& database, QString name)
    : m_database(database), m_name(std::move(name)) {
  run(m_database, m_database.dialect().savepointSql(m_name));
  m_active = true;
}

Savepoint::~Savepoint() {
  if (m_active) rollBack();
}

void Savepoint::release() {
  m_active = false;
  const QString sql = m_database.dialect().releaseSavepointSql(m_name);
  if (!sql.isEmpty()) run(m_database, sql);
}

bool Savepoint::rollBack() noexcept {
  if (!m_active) return false;
  m_active = false;
  if (m_database.lost()) return false;
  try {
    run(m_database, m_database.dialect().rollbackToSavepointSql(m_name));
    return true;
  } catch (...) {
    return false;
  }
}

}  // namespace db
