#pragma once

#include <QList>
#include <QString>
#include <QVariant>

#include <memory>
#include <optional>
#include <vector>

class QSqlDatabase;
class QSqlError;
class QSqlField;
class QSqlQuery;

namespace db {

// The three kinds of database a named database can be.
enum class Kind { Standard, Interbase, MSSQL };

enum class ColumnType {
  Unknown,
  Text,
  FixedText,  // CHAR(n) in a result: the engine hands the value padded with blanks
  Integer,
  Float,
  Numeric,
  Date,
  Time,
  DateTime,
  Blob,
  Boolean
};

struct ColumnInfo {
  QString name;
  ColumnType type = ColumnType::Unknown;
  int length = 0;  // characters for text columns; 0 when the engine sets no limit
  int precision = 0;
  int scale = 0;
  bool fixedLength = false;  // CHAR(n)
  bool required = false;     // NOT NULL
  bool hasDefault = false;   // the engine fills the column of a new row by itself
  QString declaredType;
};

// A prepared statement that takes positional values and runs once per row, for inserts.
class RowStatement {
 public:
  virtual ~RowStatement() = default;
  // values[i] for the i-th placeholder, as toDriver gives them; false with the engine's text.
  virtual bool exec(const std::vector<QVariant>& values, QString& error) = 0;
};

// A statement stepped on the engine's own interface, for engines where the driver's per-value
// work costs more than the engine's: named placeholders; values bound as toDriver gives them and
// read back as the driver would deliver them; errors worded as the driver words them.
class DirectStatement {
 public:
  virtual ~DirectStatement() = default;
  virtual void bind(const QString& placeholder, const QVariant& value) = 0;
  virtual bool exec() = 0;  // false: lastError()
  virtual bool next() = 0;  // false at the end, or with lastError() set
  virtual void close() = 0;
  virtual const QSqlError& lastError() const = 0;
  virtual int columnCount() const = 0;
  virtual QString columnName(int index) const = 0;
  virtual ColumnType columnType(int index) const = 0;
  // The value of a column of the current row, already typed as fromDriver would type it.
  virtual QVariant value(int index) const = 0;
  virtual int numRowsAffected() const = 0;
};

// What differs between engines: how a table's columns are described, how result values are
// typed, and how a value is handed to the driver.
class Dialect {
 public:
  virtual ~Dialect() = default;
  virtual Kind kind() const = 0;

  // The columns of a table in the table's order; throws DbError when the table does not exist.
  virtual QList<ColumnInfo> tableColumns(QSqlDatabase& db, const QString& databaseName,
                                         const QString& table) const = 0;

  // The types of the columns of an executed result, asked once per execution.
  virtual QList<ColumnType> resultTypes(const QSqlQuery& query) const;
  // The type of one column of a result, as the driver describes it.
  virtual ColumnType resultFieldType(const QSqlField& field) const;

  // Whether a prepared statement is tied to the transaction it last ran in, so that statements
  // kept across a transaction's end must be prepared again.
  virtual bool statementsEndWithTransactions() const { return false; }

  // The column type this engine uses for a date-time, for tables the program creates.
  virtual QString dateTimeTypeName() const { return QStringLiteral("TIMESTAMP"); }

  // A value as the driver delivered it, turned into the value the passes work with.
  virtual QVariant fromDriver(const QVariant& raw, ColumnType type) const;

  // A value the passes hold, turned into what the driver binds.
  virtual QVariant toDriver(const QVariant& value) const;

  // A value to be written into a column: the value the column will hold, or nothing when the
  // column cannot hold it as it is (a text too long, a number out of range, a wrong type).
  virtual std::optional<QVariant> toColumn(const QVariant& value, const ColumnInfo& column) const;

  // Prepares a statement for Query on the engine's own interface; nothing when the dialect has
  // none (the driver's statement is used then), or nothing with error set on failure.
  virtual std::unique_ptr<DirectStatement> prepareDirect(QSqlDatabase& db, const QString& sql,
                                                         QSqlError& error) const;

  // Prepares a statement with "?" placeholders; nothing, with the engine's text, on failure.
  virtual std::unique_ptr<RowStatement> prepareRow(QSqlDatabase& db, const QString& sql,
                                                   QString& error) const;
};

ColumnType columnTypeOfMeta(int metaTypeId);

}  // namespace db
