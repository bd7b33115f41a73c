#include "db/Transaction.h"

#include "db/DbError.h"
#include "db/NamedDatabase.h"

#include <QSqlError>
#include <QSqlQuery>

namespace db {

Transaction::Transaction(NamedDatabase& database) : m_database(database) {
  // The write lock is taken at the start: the wait for another program's lock happens here,
  // before anything is read, and two writers can never hold read locks that each other's
  // writing waits on.
  begin(QStringLiteral("BEGIN IMMEDIATE"), {});
}

Transaction::Transaction(NamedDatabase& database, const QString& table) : m_database(database) {
  // BEGIN IMMEDIATE would take the write lock of every attached database too. A write that
  // changes nothing takes the lock of the main file alone, with the same wait, before anything
  // is read.
  begin(QStringLiteral("BEGIN"), QStringLiteral("DELETE FROM main.%1 WHERE 0 = 1").arg(table));
}

void Transaction::begin(const QString& sql, const QString& firstWrite) {
  if (m_database.writing()) {
    m_joined = true;
    return;
  }
  QSqlDatabase& connection = m_database.connection();
  if (m_database.kind() == Kind::Standard) {
    QSqlQuery begin(connection);
    if (!begin.exec(sql)) m_database.failWithDriverText(begin.lastError());
    if (!firstWrite.isEmpty()) {
      QSqlQuery write(connection);
      if (!write.exec(firstWrite)) {
        const QSqlError error = write.lastError();
        write = QSqlQuery();
        QSqlQuery(connection).exec(QStringLiteral("ROLLBACK"));
        m_database.failWithDriverText(error);
      }
    }
  } else if (!connection.transaction()) {
    m_database.failWithDriverText(connection.lastError());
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
  if (!m_database.connection().commit())
    m_database.failWithDriverText(m_database.connection().lastError());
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
