#include "db/ReadSnapshot.h"

#include "db/Engine.h"
#include "db/NamedDatabase.h"
#include "db/ServerCancel.h"
#include "db/embedded/AttachedSource.h"
#include "db/embedded/EmbeddedEngine.h"

#include <QSqlError>
#include <QSqlQuery>

namespace db {

namespace {

const QString kEnd = QStringLiteral("ROLLBACK");

// What a wait for the transaction's beginning is shown as: the read of the table it is for.
QString shownBegin(const QString& table) {
  return table.isEmpty() ? QString() : QStringLiteral("SELECT FROM %1").arg(table);
}

}  // namespace

ReadSnapshot::ReadSnapshot(NamedDatabase& source, const QString& table) : m_reader(source) {
  QSqlDatabase& connection = source.connection();
  const QString shown = shownBegin(table);
  QSqlError error;
  bool timedOut = false;
  bool closed = false;
  {
    // A server that stopped answering is given up at the wait limit here too: beginning the
    // transaction is the first thing asked of it.
    const RunningStatement running(connection, nullptr, shown);
    error = source.engine().beginReadSnapshot(connection);
    timedOut = running.timedOut();
    closed = running.connectionClosed();
  }
  if (error.isValid()) {
    if (timedOut) source.failWaitLimit(shown, closed);
    source.fail(error);
  }
  m_own = true;
  source.transactionBegun(true);
}

ReadSnapshot::ReadSnapshot(NamedDatabase& source, const AttachedSource& attached)
    : m_reader(attached.target()), m_prefix(attached.sourcePrefix()) {
  const QString sql = EmbeddedEngine::firstReadSql(m_prefix);
  QSqlDatabase& connection = m_reader.connection();
  QSqlQuery read(connection);
  bool ran = read.prepare(sql);
  bool timedOut = false;
  {
    const RunningStatement running(connection, &read, sql);
    ran = ran && read.exec();
    timedOut = running.timedOut();
  }
  // A failure here is the head office's: nothing else is read yet.
  if (!ran) {
    if (timedOut) source.failWaitLimit(sql, false);
    source.fail(read.lastError());
  }
}

ReadSnapshot::~ReadSnapshot() { finish(false); }

void ReadSnapshot::end() { finish(true); }

void ReadSnapshot::finish(bool raise) {
  if (!m_own) return;
  m_own = false;
  bool timedOut = false;
  bool closed = false;
  // Nothing was written: ending it either way is the same.
  if (!m_reader.lost()) {
    QSqlDatabase& connection = m_reader.connection();
    const RunningStatement running(connection, nullptr, kEnd);
    connection.rollback();
    timedOut = running.timedOut();
    closed = running.connectionClosed();
  }
  m_reader.transactionEnded(true);
  // What was read stands; a server that stopped answering is told at once rather than at the
  // next statement.
  if (raise && timedOut) m_reader.failWaitLimit(kEnd, closed);
}

}  // namespace db
