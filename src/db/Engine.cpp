/*
 * Picks the engine for a driver name or a kind, and gives the default error text and snapshot
 * start that an engine may override.
 */
#include "db/Engine.h"

#include "db/NamedDatabase.h"
#include "db/embedded/EmbeddedEngine.h"
#include "db/firebird/FirebirdEngine.h"
#include "db/odbc/OdbcEngine.h"

namespace db {

std::unique_ptr<Engine> Engine::forDriver(const QString& driverName) {
  // Names are compared without regard to case, and an unknown name is no error: it falls through
  // to ODBC.
  if (driverName.compare(u"STANDARD", Qt::CaseInsensitive) == 0)
    return std::make_unique<EmbeddedEngine>();
  if (driverName.compare(QLatin1String(kInterbaseDriver), Qt::CaseInsensitive) == 0)
    return std::make_unique<FirebirdEngine>();
  return std::make_unique<OdbcEngine>();
}

const Engine& Engine::of(Kind kind) {
  // Shared instances, built on the first call and kept until the program ends, so callers may hold
  // the reference.
  static const EmbeddedEngine embedded;
  static const FirebirdEngine firebird;
  static const OdbcEngine odbc;
  switch (kind) {
    case Kind::Standard:
      return embedded;
    case Kind::Interbase:
      return firebird;
    case Kind::MSSQL:
      break;
  }
  return odbc;
}

QString Engine::openFailure(const QSqlDatabase&, const QSqlError& error) const {
  return error.text();
}

QSqlError Engine::beginReadSnapshot(QSqlDatabase& connection) const {
  // The driver's own transaction, where it is a snapshot of its own (Firebird's "concurrency").
  if (!connection.transaction()) return connection.lastError();
  // An invalid QSqlError means the transaction has begun.
  return {};
}

}  // namespace db
