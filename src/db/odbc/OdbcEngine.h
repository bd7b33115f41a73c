/*
 * Presents an ODBC database to the rest of the program, from the login to the meaning of its
 * errors. connection prepares a QODBC connection and leaves the opening to its caller; dialect
 * then asks the driver which server answered. The locks of tableTransaction and the level of
 * beginReadSnapshot also go by that server.
 */
#pragma once

#include "db/Engine.h"

namespace db {

// An ODBC data source (unixODBC), named by the alias itself: it says the server, the database
// and the driver.
class OdbcEngine : public Engine {
 public:
  // Stands for every ODBC source, a PostgreSQL one too.
  Kind kind() const override { return Kind::MSSQL; }
  QString refusal(const NamedDatabase& database) const override;
  QSqlDatabase connection(const NamedDatabase& database,
                          const QString& connectionName) const override;
  QString openFailure(const QSqlDatabase& connection, const QSqlError& error) const override;
  std::unique_ptr<Dialect> dialect(QSqlDatabase& connection) const override;
  std::shared_ptr<EngineStop> stop(const QSqlDatabase& connection,
                                   std::shared_ptr<LinkSockets> sockets) const override;
  QString identity(const NamedDatabase& database) const override;
  QString location(const NamedDatabase& database) const override;
  // False also when the driver manager cannot be asked.
  bool connectionGone(const QSqlDatabase& connection) const override;
  TransactionStart tableTransaction(QSqlDatabase& connection, const QString& table) const override;
  QSqlError beginReadSnapshot(QSqlDatabase& connection) const override;
  ErrorKind failureKind(const QSqlError& error) const override;
  EngineCause cause(const QSqlError& error, const QString& location) const override;
  SequenceValues sequenceValues(NamedDatabase& database) const override;
};

}  // namespace db
