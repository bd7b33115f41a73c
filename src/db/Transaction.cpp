#include "db/Transaction.h"

#include "db/NamedDatabase.h"

#include <QSqlError>
#include <QSqlQuery>

namespace db {

Transaction::Transaction(NamedDatabase& database) : m_database(database) {
  QSqlDatabase& connection = m_database.connection();
  if (m_database.kind() == Kind::Standard) {
    // The write lock is taken at the start: the wait for another program's lock happens here,
    // before anything is read, and two writers can never hold read locks that each other's
    // writing waits on.
    QSqlQuery begin(connection);
    if (!begin.exec(QStringLiteral("BEGIN IMMEDIATE")))
      m_database.fail(engineFullText(begin.lastError()));
  } else if (!connection.transaction()) {
    m_database.fail(engineFullText(connection.lastError()));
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
  if (!m_database.connection().commit())
    m_database.fail(engineFullText(m_database.connection().lastError()));
  m_active = false;
  m_database.transactionEnded();
}

}  // namespace db
