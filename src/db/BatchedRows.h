#pragma once

#include "db/Dialect.h"

#include <QList>
#include <QString>
#include <QVariant>

#include <chrono>
#include <map>
#include <memory>
#include <vector>

namespace db {

class NamedDatabase;

// When a statement of held rows is written: at `capacity` rows, or once the values held reach
// `bytes`, counted from the values themselves (a BLOB or a long text by its length). A row that
// would carry the held ones past the bytes is held after they are written, so a large value goes
// alone or with few others, and what the driver copies for one statement stays near that size.
class BatchFill {
 public:
  static constexpr qint64 kBytes = 1024 * 1024;

  explicit BatchFill(int capacity, qint64 bytes = kBytes) : m_capacity(capacity), m_bytes(bytes) {}

  // The bytes a row's values take, as the driver holds them.
  static qint64 bytesOf(const std::vector<QVariant>& values);

  // Whether the held rows are written before a row of `bytes` is held.
  bool writeBefore(qint64 bytes) const { return m_rows > 0 && m_held + bytes > m_bytes; }
  void hold(qint64 bytes) {
    ++m_rows;
    m_held += bytes;
  }
  // Whether the held rows are written now.
  bool full() const { return m_rows >= m_capacity || m_held >= m_bytes; }
  void clear() {
    m_rows = 0;
    m_held = 0;
  }

 private:
  int m_capacity;
  qint64 m_bytes;
  int m_rows = 0;
  qint64 m_held = 0;
};

// New rows of one table held back and written several to a statement, on engines where each
// statement is a round trip, in the statement the engine makes for them
// (Dialect::batchedInsertSql). The rows arrive checked and converted as for a single insert. A
// statement the server refuses is undone whole by the server; its rows are then written again one
// at a time, so that the error reported is the one the failing row gives alone, after the rows
// before it.
class BatchedRows {
 public:
  BatchedRows(NamedDatabase& database, QString table, const QList<ColumnInfo>& columns);
  ~BatchedRows();
  BatchedRows(const BatchedRows&) = delete;
  BatchedRows& operator=(const BatchedRows&) = delete;

  // Whether rows of the engine go in batches.
  static bool offeredBy(const Dialect& dialect);

  // Holds a row of values for the assigned columns (values[i] for assigned[i], as the driver
  // binds them); single inserts one such row alone. Writes the held rows when they fill a
  // statement, or first when the row assigns other columns than the held ones.
  void add(const std::vector<int>& assigned, RowStatement& single,
           const std::vector<QVariant>& values);
  // Writes the held rows; throws as a single insert would.
  void flush();
  // Forgets the held rows (their transaction ended without them).
  void discard();

 private:
  int capacity(const std::vector<int>& assigned) const;
  RowStatement& statementFor(int rows);
  QString batchSql(int rows) const;
  // Throws a failed statement's error as a single insert would, unless it may be one row's
  // own: codes as the statement gave them, ran how long it ran.
  void failUnlessARowsOwn(const QString& error, const QSqlError& codes,
                          std::chrono::milliseconds ran);
  void replay();

  NamedDatabase& m_database;
  QString m_table;
  QList<ColumnInfo> m_columns;
  QList<ColumnInfo> m_assignedColumns;
  quint64 m_generation = 0;
  std::vector<int> m_assigned;
  RowStatement* m_single = nullptr;
  int m_capacity = 0;
  int m_rows = 0;
  BatchFill m_fill{0};
  std::vector<QVariant> m_values;  // the held rows, one after the other
  // Prepared by number of rows: statements cut short by bytes tend to repeat their size.
  std::map<int, std::unique_ptr<RowStatement>> m_prepared;
};

// The most rows one statement takes; 1 writes each row alone. For tests and measurements.
void setRowsPerBatchLimit(int rows);
int rowsPerBatchLimit();

}  // namespace db
