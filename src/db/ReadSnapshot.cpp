#include "db/ReadSnapshot.h"

#include "db/Engine.h"
#include "db/NamedDatabase.h"
#include "db/embedded/AttachedSource.h"
#include "db/embedded/EmbeddedEngine.h"

#include <QSqlError>
#include <QSqlQuery>

namespace db {

ReadSnapshot::ReadSnapshot(NamedDatabase& source) : m_reader(source) {
  QSqlDatabase& connection = source.connection();
  if (const QSqlError error = source.engine().beginReadSnapshot(connection); error.isValid())
    source.fail(error);
  m_own = true;
  source.transactionBegun(true);
}

ReadSnapshot::ReadSnapshot(NamedDatabase& source, const AttachedSource& attached)
    : m_reader(attached.target()), m_prefix(attached.sourcePrefix()) {
  QSqlQuery read(m_reader.connection());
  // A failure here is the head office's: nothing else is read yet.
  if (!read.exec(EmbeddedEngine::firstReadSql(m_prefix))) source.fail(read.lastError());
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
