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

class NamedDatabase;
struct KeyCollation;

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

// A value as an engine's result holds it, taken without turning it into a QVariant: for copies
// between engines of one kind, where the value goes into the new row as it came.
struct EngineCell {
  enum class Storage : quint8 { Null, Integer, Float, Text };
  Storage storage = Storage::Null;
  qint64 integer = 0;
  double real = 0;
  const char* text = nullptr;  // UTF-8, `bytes` long, kept by whoever filled the cell
  int bytes = 0;

  QVariant toVariant() const;
};

// A prepared statement that takes positional values and runs once per row, for inserts.
class RowStatement {
 public:
  virtual ~RowStatement() = default;
  // values[i] for the i-th placeholder, as toDriver gives them; false with the engine's text.
  virtual bool exec(const std::vector<QVariant>& values, QString& error) = 0;
  // The same with cells[i], where given and set, bound in place of values[i].
  virtual bool execCells(const std::vector<QVariant>& values,
                         const std::vector<const EngineCell*>& cells, QString& error);

  // The last failure with the engine's codes, for NamedDatabase::fail to tell its kind; invalid
  // where the engine gave none.
  virtual QSqlError lastError() const;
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
  // The value of a column of the current row as the engine holds it; false when the engine
  // offers no such reading or the value is of a kind a cell does not carry.
  virtual bool engineCell(int index, EngineCell& cell) const {
    (void)index;
    (void)cell;
    return false;
  }
};

// What differs between engines: how a table's columns are described, how result values are
// typed, and how a value is handed to the driver.
class Dialect {
 public:
  virtual ~Dialect() = default;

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

  // How a savepoint of the open transaction is set, undone to, and let go of; an empty release
  // means the engine lets it go only with the transaction.
  virtual QString savepointSql(const QString& name) const {
    return QStringLiteral("SAVEPOINT ") + name;
  }
  virtual QString rollbackToSavepointSql(const QString& name) const {
    return QStringLiteral("ROLLBACK TO SAVEPOINT ") + name;
  }
  virtual QString releaseSavepointSql(const QString& name) const {
    return QStringLiteral("RELEASE SAVEPOINT ") + name;
  }
  // Whether a savepoint set by a statement of ours lasts until we release it or the transaction
  // ends.
  virtual bool savepointsLast() const { return true; }

  // Settings of a newly opened connection: another program's row lock is waited for at most
  // lockWaitSeconds, then the statement fails.
  virtual void prepareSession(QSqlDatabase& db, int lockWaitSeconds) const {
    (void)db;
    (void)lockWaitSeconds;
  }

  // What "SELECT *" of a table becomes so that every value arrives as the driver can carry it.
  virtual QString selectAll(QSqlDatabase& db, const QString& table) const {
    (void)db;
    (void)table;
    return QStringLiteral("*");
  }

  // The placeholder for a value written into a column.
  virtual QString placeholder(const ColumnInfo& column) const {
    (void)column;
    return QStringLiteral("?");
  }

  // A column name as it goes into a statement: quoted, as the catalogue stores it (case
  // included), so that a reserved word or a blank in a name means no other statement.
  virtual QString quotedName(const QString& name) const;

  // The column type this engine uses for a date-time, for tables the program creates.
  virtual QString dateTimeTypeName() const { return QStringLiteral("TIMESTAMP"); }

  // A value as the driver delivered it, turned into the value the passes work with.
  virtual QVariant fromDriver(const QVariant& raw, ColumnType type) const;

  // A value the passes hold, turned into what the driver binds.
  virtual QVariant toDriver(const QVariant& value) const;

  // A value to be written into a column: the value the column will hold, or nothing when the
  // column cannot hold it as it is (a text too long, a number out of range, a wrong type).
  virtual std::optional<QVariant> toColumn(const QVariant& value, const ColumnInfo& column) const;

  // A text's length as the engine measures it against a column's declared length: characters.
  virtual qsizetype textLength(const QString& text) const;

  // Whether a cell read from a result of this engine, from a column of sourceType, goes into
  // the column as it is: exactly when reading it as a value, toColumn and toDriver would give
  // back the same value. Anything in doubt answers false and takes the general way.
  virtual bool takesAsIs(const EngineCell& cell, ColumnType sourceType,
                         const ColumnInfo& column) const {
    (void)cell;
    (void)sourceType;
    (void)column;
    return false;
  }

  // Prepares a statement for Query on the engine's own interface; nothing when the dialect has
  // none (the driver's statement is used then), or nothing with error set on failure.
  virtual std::unique_ptr<DirectStatement> prepareDirect(QSqlDatabase& db, const QString& sql,
                                                         QSqlError& error) const;

  // Prepares a statement with "?" placeholders; nothing, with the engine's text, on failure.
  virtual std::unique_ptr<RowStatement> prepareRow(QSqlDatabase& db, const QString& sql,
                                                   QString& error) const;

  // Asked of the engine rather than told by a statement's text:

  // How many rows an executed statement of the driver inserted, changed or removed; 0 for a
  // statement that cannot touch rows (a definition).
  virtual int rowsTouched(const QSqlQuery& query) const;
  // The column type for texts of any letter in tables the program creates.
  virtual QString anyTextTypeName(int length) const {
    return QStringLiteral("VARCHAR(%1)").arg(length);
  }
  // Whether a text written by an older program may be held as its Windows-1252 bytes, which a
  // lookup must then find too (see legacyBytes).
  virtual bool keepsLegacyBytes() const { return false; }
  // The expression that reads a bound value of such bytes as a text of the engine, so that a
  // condition finds the text an older program stored.
  virtual QString bytesAsText(const QString& placeholder) const { return placeholder; }

  // Asked by the comparison, which judges stored values as this engine hands them back.

  // Whether the values of a CHAR(n) column come back padded with blanks to its length, so that
  // blanks at their end are no part of the value.
  virtual bool padsFixedText() const = 0;

  // Whether each statement is a round trip to a server, so that reads are gathered into few
  // statements; false where statements run inside the program.
  virtual bool statementsAreRoundTrips() const { return true; }

  // What a table's copy asks of the engine instead of its kind.

  // Whether a temporary table of keys on the connection lets one statement match any number of
  // keys; elsewhere keys go in batches of bound values.
  virtual bool keepsKeyTables() const { return false; }
  // The function that counts a key's characters, where the engine's "=" finds two texts of a
  // key column equal without their trailing blanks although the column keeps them: a key is
  // then matched by its length too. Empty where "=" alone tells such keys apart.
  virtual QString keyLengthFunction(const ColumnInfo& column) const {
    (void)column;
    return {};
  }
  // Whether a date-time column keeps whatever a program writes (a day number, another layout):
  // stamps are then checked readable, and null ones found, by the read that counts a selection.
  virtual bool keepsUncheckedStamps() const { return false; }

  // How new rows of one table go several to a statement, on engines whose statements are round
  // trips (see BatchedRows); columns are the ones each row assigns, in the statement's order.

  // The most rows one statement of batchedInsertSql takes; 1 where rows go one at a time.
  virtual int rowsPerInsert(const QString& table, const QList<ColumnInfo>& columns) const {
    (void)table;
    (void)columns;
    return 1;
  }
  // The statement that inserts `rows` rows, with one "?" for each value, row after row; each
  // value reaches its column as a single insert's placeholder would take it.
  virtual QString batchedInsertSql(const QString& table, const QList<ColumnInfo>& columns,
                                   int rows) const {
    (void)table;
    (void)columns;
    (void)rows;
    return {};
  }

  // Read from the engine's catalogue.

  // How a table's key column tells texts apart beyond their letters: its collation and its
  // blank rule. A collation whose comparison cannot be reproduced is refused
  // (refuseKeyCollation).
  virtual KeyCollation keyCollation(NamedDatabase& database, const QString& table,
                                    const ColumnInfo& column) const = 0;
};

ColumnType columnTypeOfMeta(int metaTypeId);

// A value read from a driver with an empty binary value kept empty, never null.
QVariant presentBytes(const QVariant& raw);

// Whether a number's magnitude fits a NUMERIC(p,s) column (fewer than 10^(p-s)); a column
// without a precision takes any.
bool fitsNumericMagnitude(double number, const ColumnInfo& column);

}  // namespace db
