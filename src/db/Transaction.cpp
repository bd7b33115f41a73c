#include "db/Transaction.h"

#include "db/DbError.h"
#include "db/NamedDatabase.h"
#include "db/ServerCancel.h"
#include "db/firebird/FirebirdLockWait.h"

#include <QSqlDriver>
#include <QSqlError>
#include <QSqlQuery>

#include <optional>

namespace db {

Transaction::Transaction(NamedDatabase& database) : m_database(database) {
  // The write lock is taken at the start: the wait for another program's lock happens here,
  // before anything is read, and two writers can never hold read locks that each other's
  // writing waits on.
  begin(QStringLiteral("BEGIN IMMEDIATE"), {});
}

namespace {

// The statement that locks a table through ODBC, by the server behind it; empty where none is
// known.
QString tableLockSql(const QSqlDatabase& connection, const QString& table) {
  switch (connection.driver() ? connection.driver()->dbmsType() : QSqlDriver::UnknownDbms) {
    case QSqlDriver::PostgreSQL:
      // Readers go on; every other writer, and another copy's lock, wait.
      return QStringLiteral("LOCK TABLE %1 IN EXCLUSIVE MODE").arg(table);
    case QSqlDriver::MSSqlServer:
      return QStringLiteral("SELECT COUNT(*) FROM %1 WITH (TABLOCKX, HOLDLOCK) WHERE 0 = 1")
          .arg(table);
    default:
      return {};
  }
}

}  // namespace

Transaction::Transaction(NamedDatabase& database, const QString& table) : m_database(database) {
  switch (database.kind()) {
    case Kind::Standard:
      // BEGIN IMMEDIATE would take the write lock of every attached database too. A write that
      // changes nothing takes the lock of the main file alone, with the same wait, before
      // anything is read.
      begin(QStringLiteral("BEGIN"), QStringLiteral("DELETE FROM main.%1 WHERE 0 = 1").arg(table));
      break;
    case Kind::Interbase:
      // The statement is never run: it says what a transaction that waited too long waited for.
      begin(QStringLiteral("LOCK TABLE %1").arg(table), {}, table);
      break;
    case Kind::MSSQL:
      begin({}, tableLockSql(database.connection(), table));
      break;
  }
}

void Transaction::begin(const QString& sql, const QString& firstWrite, const QString& reserved) {
  if (m_database.writing()) {
    m_joined = true;
    return;
  }
  QSqlDatabase& connection = m_database.connection();
  const RunningStatement running(connection, nullptr, sql);
  const auto failed = [&](const QSqlError& error) {
    if (running.timedOut()) m_database.failWaitLimit(sql, running.connectionClosed());
    m_database.failWithDriverText(error);
  };
  if (m_database.kind() == Kind::Standard) {
    QSqlQuery begin(connection);
    if (!begin.exec(sql)) failed(begin.lastError());
    if (!firstWrite.isEmpty()) {
      QSqlQuery write(connection);
      if (!write.exec(firstWrite)) {
        const QSqlError error = write.lastError();
        write = QSqlQuery();
        QSqlQuery(connection).exec(QStringLiteral("ROLLBACK"));
        failed(error);
      }
    }
  } else {
    {
      std::optional<FirebirdTableReservation> reservation;
      if (!reserved.isEmpty()) reservation.emplace(reserved);
      if (!connection.transaction()) failed(connection.lastError());
    }
    if (!firstWrite.isEmpty()) {
      QSqlQuery write(connection);
      // The statement itself, prepared first so that it keeps its handle, is what a stop
      // cancels through ODBC.
      bool written = write.prepare(firstWrite);
      bool timedOut = false;
      {
        // Gone before the statement is freed: a cancel never meets a freed handle.
        const RunningStatement locking(connection, &write, firstWrite);
        written = written && write.exec();
        timedOut = locking.timedOut();
      }
      if (!written) {
        const QSqlError error = write.lastError();
        write = QSqlQuery();
        connection.rollback();
        if (timedOut) m_database.failWaitLimit(firstWrite, false);
        m_database.fail(error);
      }
    }
  }
  m_active = true;
  m_database.transactionBegun();
}

Transaction::~Transaction() {
  if (m_active) {
    // A lost connection's transaction ends on the server with it.
    if (!m_database.lost()) m_database.connection().rollback();
    m_database.transactionEnded();
  }
}

void Transaction::commit() {
  if (m_joined) return;
  const RunningStatement running(m_database.connection(), nullptr, QStringLiteral("COMMIT"));
  if (!m_database.connection().commit()) {
    if (running.timedOut())
      m_database.failWaitLimit(QStringLiteral("COMMIT"), running.connectionClosed());
    m_database.failWithDriverText(m_database.connection().lastError());
  }
  m_active = false;
  m_database.transactionEnded();
}

namespace {

// A statement that answers nothing and touches no rows, so nothing is asked about either.
void run(NamedDatabase& database, const QString& sql) {
  QSqlQuery query(database.connection());
  if (!query.exec(sql)) database.fail(query.lastError());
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
