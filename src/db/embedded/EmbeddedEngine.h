#pragma once

#include "db/Engine.h"

namespace db {

// The embedded kind: a SQLite file in the folder the PATH parameter names.
class EmbeddedEngine : public Engine {
 public:
  Kind kind() const override { return Kind::Standard; }
  bool onServer() const override { return false; }
  QString refusal(const NamedDatabase& database) const override;
  QSqlDatabase connection(const NamedDatabase& database,
                          const QString& connectionName) const override;
  QString openFailure(const QSqlDatabase& connection, const QSqlError& error) const override;
  std::unique_ptr<Dialect> dialect(QSqlDatabase& connection) const override;
  std::shared_ptr<EngineStop> stop(const QSqlDatabase& connection,
                                   std::shared_ptr<LinkSockets> sockets) const override;
  void prepare(QSqlDatabase& connection) const override;
  void setLockWait(QSqlDatabase& connection, std::chrono::milliseconds wait) const override;
  QString identity(const NamedDatabase& database) const override;
  QString location(const NamedDatabase& database) const override;
  bool writerHoldsWholeDatabase() const override { return true; }
  TransactionStart writeTransaction() const override;
  TransactionStart tableTransaction(QSqlDatabase& connection, const QString& table) const override;
  QSqlError beginReadSnapshot(QSqlDatabase& connection) const override;
  ErrorKind failureKind(const QSqlError& error) const override;
  EngineCause cause(const QSqlError& error, const QString& location) const override;

  // The file the PATH of the database's settings names.
  static QString file(const NamedDatabase& database);
  // The statement that begins the read transaction of a database attached under schema (empty:
  // the main one): any read begins it.
  static QString firstReadSql(const QString& schema);
};

// The engine's words for an error as the driver gives them, told plainly when they mean that
// another program keeps the database locked.
QString embeddedErrorText(const QSqlError& error);

}  // namespace db
