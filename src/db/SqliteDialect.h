#pragma once

#include "db/Dialect.h"

#include <memory>

struct sqlite3;

namespace db {

// The embedded kind. SQLite keeps no date type of its own: date-times are stored as text in one
// canonical, sortable form ("yyyy-MM-dd HH:mm:ss.zzz", dates as "yyyy-MM-dd"), and a column's
// declared type tells which values are read back as dates.
class SqliteDialect : public Dialect {
 public:
  Kind kind() const override { return Kind::Standard; }
  QList<ColumnInfo> tableColumns(QSqlDatabase& db, const QString& databaseName,
                                 const QString& table) const override;
  QList<ColumnType> resultTypes(const QSqlQuery& query) const override;
  QString dateTimeTypeName() const override { return QStringLiteral("DATETIME"); }
  QVariant fromDriver(const QVariant& raw, ColumnType type) const override;
  QVariant toDriver(const QVariant& value) const override;
  std::unique_ptr<DirectStatement> prepareDirect(QSqlDatabase& db, const QString& sql,
                                                 QSqlError& error) const override;
  std::unique_ptr<RowStatement> prepareRow(QSqlDatabase& db, const QString& sql,
                                           QString& error) const override;
  bool takesAsIs(const EngineCell& cell, ColumnType sourceType,
                 const ColumnInfo& column) const override;

  static ColumnInfo describeDeclaredType(const QString& declared);
  // The engine's own handle of an open connection, or null.
  static sqlite3* handleOf(QSqlDatabase& db);

  SqliteDialect();
  ~SqliteDialect() override;

  // The statements prepared on the connection's own handle, finalized when the dialect goes
  // (before the connection closes) even if their owners outlive it.
  struct Statements;

 private:
  std::shared_ptr<Statements> m_statements;
};

}  // namespace db
