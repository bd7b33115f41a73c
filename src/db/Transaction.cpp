#include "db/Transaction.h"

#include "db/NamedDatabase.h"

#include <QSqlError>

namespace db {

Transaction::Transaction(NamedDatabase& database) : m_database(database) {
  if (!m_database.connection().transaction())
    m_database.fail(m_database.connection().lastError().text());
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
    m_database.fail(m_database.connection().lastError().text());
  m_active = false;
  m_database.transactionEnded();
}

}  // namespace db
