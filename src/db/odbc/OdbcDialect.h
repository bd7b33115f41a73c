#pragma once

#include "db/Dialect.h"

#include <QSqlDriver>

namespace db {

// The MSSQL kind: an ODBC data source (unixODBC), through Qt's QODBC driver. Made for MS SQL
// Server through FreeTDS; what differs on that server is kept here:
//   - DATETIME keeps 1/300 s: values are rounded the way the server rounds them (.000, .003,
//     .007) before they are written, SMALLDATETIME to the minute; both have a smallest date;
//   - CHAR/VARCHAR/TEXT hold single-byte Windows-1252 text (a Latin1 collation); NCHAR/NVARCHAR
//     hold any text;
//   - NCHAR/NVARCHAR lengths count UTF-16 units, so a character outside the basic plane takes
//     two (single-byte columns count bytes, one per Windows-1252 character);
//   - names are written without brackets, so tables and columns must not be reserved words.
// Other servers reached through ODBC (PostgreSQL through psqlODBC in the tests) are described by
// INFORMATION_SCHEMA; psqlODBC answers names in lower case and CHAR values padded.
class OdbcDialect : public Dialect {
 public:
  explicit OdbcDialect(QSqlDriver::DbmsType dbms) : m_dbms(dbms) {}

  bool padsFixedText() const override { return true; }
  QList<ColumnInfo> tableColumns(QSqlDatabase& db, const QString& databaseName,
                                 const QString& table) const override;
  ColumnType resultFieldType(const QSqlField& field) const override;
  QString dateTimeTypeName() const override;
  void prepareSession(QSqlDatabase& db, int lockWaitSeconds) const override;
  QVariant fromDriver(const QVariant& raw, ColumnType type) const override;
  // Times of day are read and written as text: the ODBC time structure has no fractions.
  QString selectAll(QSqlDatabase& db, const QString& table) const override;
  QString placeholder(const ColumnInfo& column) const override;
  QVariant toDriver(const QVariant& value) const override;
  std::optional<QVariant> toColumn(const QVariant& value, const ColumnInfo& column) const override;
  qsizetype textLength(const QString& text) const override;
  QString savepointSql(const QString& name) const override;
  QString rollbackToSavepointSql(const QString& name) const override;
  QString releaseSavepointSql(const QString& name) const override;
  // psqlODBC sets a savepoint of its own before each statement in a transaction, so that a
  // failed statement is undone alone, and releases it at the next: that release takes every
  // savepoint set after it, ours too.
  bool savepointsLast() const override { return m_dbms != QSqlDriver::PostgreSQL; }

  KeyCollation keyCollation(NamedDatabase& database, const QString& table,
                            const ColumnInfo& column) const override;
  // One INSERT with many rows of values.
  int rowsPerInsert(const QString& table, const QList<ColumnInfo>& columns) const override;
  QString batchedInsertSql(const QString& table, const QList<ColumnInfo>& columns,
                           int rows) const override;

  bool isSqlServer() const { return m_dbms == QSqlDriver::MSSqlServer; }

  // A column described by its INFORMATION_SCHEMA data type.
  ColumnInfo describe(const QString& dataType, int length, int precision, int scale) const;

  // What MS SQL Server keeps of a date-time written into a DATETIME column (1/300 s).
  static QDateTime sqlServerDateTime(const QDateTime& value);

 private:
  QSqlDriver::DbmsType m_dbms;
};

}  // namespace db
