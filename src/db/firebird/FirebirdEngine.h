#pragma once

#include "db/Engine.h"

namespace db {

// The InterBase family on a Firebird server, named by an alias whose SERVER NAME parameter says
// "host:path", "host/port:path" or a local path, as the client library reads it.
class FirebirdEngine : public Engine {
 public:
  Kind kind() const override { return Kind::Interbase; }
  QString refusal(const NamedDatabase& database) const override;
  QSqlDatabase connection(const NamedDatabase& database,
                          const QString& connectionName) const override;
  QString openFailure(const QSqlDatabase& connection, const QSqlError& error) const override;
  std::unique_ptr<Dialect> dialect(QSqlDatabase& connection) const override;
  std::shared_ptr<EngineStop> stop(const QSqlDatabase& connection,
                                   std::shared_ptr<LinkSockets> sockets) const override;
  QString identity(const NamedDatabase& database) const override;
  QString location(const NamedDatabase& database) const override;
  QString probeSql() const override { return QStringLiteral("SELECT 1 FROM RDB$DATABASE"); }
  bool connectionGone(const QSqlDatabase& connection) const override;
  TransactionStart tableTransaction(QSqlDatabase& connection, const QString& table) const override;
  bool waitEndsAsConflict() const override { return true; }
  ErrorKind failureKind(const QSqlError& error) const override;
  EngineCause cause(const QSqlError& error, const QString& location) const override;
  ErrorKind failureKindAfter(const QSqlError& error, std::chrono::milliseconds ran) const override;
  SequenceValues sequenceValues(NamedDatabase& database) const override;
};

}  // namespace db
