#pragma once

#include "db/Dialect.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QVariant>

#include <memory>
#include <optional>
#include <string>
#include <vector>

class QSqlQuery;

namespace db {

class BatchedRows;
class NamedDatabase;
class Query;

// A branch table that new rows are inserted into: Insert gives an empty row, fields are set by
// index (found by name), Post checks the required fields and each value against its column,
// then writes the row. The INSERT statement is prepared once for each set of assigned columns.
class Table {
 public:
  Table(NamedDatabase& database, QString tableName, QString objectName);
  ~Table();
  Table(const Table&) = delete;
  Table& operator=(const Table&) = delete;

  void open();
  void close();
  bool isOpen() const { return m_open; }

  NamedDatabase& database() const { return m_database; }
  const QString& tableName() const { return m_tableName; }
  const QString& objectName() const { return m_objectName; }
  const QList<ColumnInfo>& columns() const { return m_columns; }

  int fieldIndex(const QString& name) const;   // without regard to case; -1 when absent
  int fieldByName(const QString& name) const;  // throws "<object>: Field 'x' not found"

  void insert();
  void setValue(int field, const QVariant& value);
  // The field gets the value of a column of the source's current row, as setValue(field,
  // source.value(index)) would give it; values the engine can take as they are skip the
  // conversions.
  void setFrom(int field, const Query& source, int index);
  void post();

  // The value the field's column holds once setValue(field, value) is posted; nothing when the
  // column cannot hold it.
  std::optional<QVariant> converted(int field, const QVariant& value);
  // From now on posted rows may be held back and written several at a time, on the engines
  // where that saves round trips; flush writes the held ones. Whatever must see the rows
  // (another statement on them, the commit) comes after a flush.
  void writeInBatches() { m_inBatches = true; }
  void flush();

 private:
  RowStatement& statementFor(const std::vector<int>& assigned);
  [[noreturn]] void refuse(const QString& text);

  NamedDatabase& m_database;
  QString m_tableName;
  QString m_objectName;
  bool m_open = false;
  QList<ColumnInfo> m_columns;
  QHash<QString, int> m_byName;
  std::vector<std::optional<QVariant>> m_buffer;
  // Fields set from an engine cell instead of m_buffer; their texts are kept here until Post.
  std::vector<EngineCell> m_cells;
  std::vector<char> m_fromCell;
  std::vector<std::string> m_cellTexts;
  std::vector<const EngineCell*> m_boundCells;
  const Dialect* m_rowDialect = nullptr;  // asked once per row
  QHash<QString, std::shared_ptr<RowStatement>> m_statements;
  quint64 m_statementsGeneration = 0;
  // Rows of one table mostly assign the same columns: the last statement is kept at hand.
  std::vector<int> m_assigned;
  std::vector<int> m_lastAssigned;
  RowStatement* m_lastStatement = nullptr;
  std::vector<QVariant> m_driverValues;
  bool m_inBatches = false;
  std::unique_ptr<BatchedRows> m_batched;
};

}  // namespace db
