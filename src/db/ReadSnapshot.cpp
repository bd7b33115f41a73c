#include "db/ReadSnapshot.h"

#include "db/NamedDatabase.h"
#include "db/embedded/AttachedSource.h"

#include <QSqlDriver>
#include <QSqlError>
#include <QSqlQuery>

namespace db {

namespace {

// Any read begins the embedded kind's read transaction: from then on its view stays (WAL), or
// writers wait for it to end (rollback journal).
QString firstReadSql(const QString& schema) {
  return QStringLiteral("SELECT COUNT(*) FROM %1sqlite_master").arg(schema);
}

}  // namespace

ReadSnapshot::ReadSnapshot(NamedDatabase& source) : m_reader(source) {
  QSqlDatabase& connection = source.connection();
  switch (source.kind()) {
    case Kind::Standard: {
      QSqlQuery begin(connection);
      if (!begin.exec(QStringLiteral("BEGIN"))) source.fail(begin.lastError());
      QSqlQuery read(connection);
      if (!read.exec(firstReadSql({}))) {
        const QSqlError error = read.lastError();
        read = QSqlQuery();
        connection.rollback();
        source.fail(error);
      }
      break;
    }
    case Kind::Interbase:
      // The driver's own transaction is a snapshot ("concurrency") transaction; it only reads.
      if (!connection.transaction()) source.fail(connection.lastError());
      break;
    case Kind::MSSQL:
      if (!connection.transaction()) source.fail(connection.lastError());
      // SQL Server's repeatable read would hold read locks on the rows until the end, keeping
      // the head office's own programs waiting: there the transaction keeps the server's level.
      if (connection.driver()->dbmsType() == QSqlDriver::PostgreSQL) {
        QSqlQuery level(connection);
        if (!level.exec(
                QStringLiteral("SET TRANSACTION ISOLATION LEVEL REPEATABLE READ, READ ONLY"))) {
          const QSqlError error = level.lastError();
          level = QSqlQuery();
          connection.rollback();
          source.fail(error);
        }
      }
      break;
  }
  m_own = true;
  source.transactionBegun(true);
}

ReadSnapshot::ReadSnapshot(NamedDatabase& source, const AttachedSource& attached)
    : m_reader(attached.target()), m_prefix(attached.sourcePrefix()) {
  QSqlQuery read(m_reader.connection());
  // A failure here is the head office's: nothing else is read yet.
  if (!read.exec(firstReadSql(m_prefix))) source.fail(read.lastError());
}

ReadSnapshot::~ReadSnapshot() { end(); }

void ReadSnapshot::end() {
  if (!m_own) return;
  m_own = false;
  // Nothing was written: ending it either way is the same.
  if (!m_reader.lost()) m_reader.connection().rollback();
  m_reader.transactionEnded(true);
}

}  // namespace db
