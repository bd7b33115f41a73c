/*
 * Collects new rows and writes them as multi-row inserts, falling back to single inserts when a
 * batch is refused. add holds the values and calls flush when BatchFill reports the limit or the
 * assigned columns change; flush runs a statement prepared for that number of rows and leaves a
 * refused batch to replay. The caller has to flush after its last row, since the destructor writes
 * nothing, and keep the single-row statement alive until then, because its address is held.
 */
#include "db/BatchedRows.h"

#include "db/DbError.h"
#include "db/Engine.h"
#include "db/NamedDatabase.h"
#include "db/ServerCancel.h"

#include <QSqlError>

#include <algorithm>
#include <optional>

namespace db {

namespace {

int rowsLimit = 1000;

using Clock = std::chrono::steady_clock;

std::chrono::milliseconds ranSince(Clock::time_point started) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started);
}

}  // namespace

// An estimate: text counts two bytes per UTF-16 unit, so "abc" counts 6, a byte array counts its
// length, and other types a flat 16.
qint64 BatchFill::bytesOf(const std::vector<QVariant>& values) {
  qint64 bytes = 0;
  for (const QVariant& value : values) {
    switch (value.typeId()) {
      case QMetaType::QString:
        bytes += value.toString().size() * qint64(sizeof(QChar));
        break;
      case QMetaType::QByteArray:
        bytes += value.toByteArray().size();
        break;
      default:
        bytes += 16;
    }
  }
  return bytes;
}

// Kept at 1 or more because capacity uses it as the upper bound of std::clamp, whose lower bound
// is 1. A new limit reaches an existing object when its capacity is next worked out.
void setRowsPerBatchLimit(int rows) { rowsLimit = std::max(1, rows); }

int rowsPerBatchLimit() { return rowsLimit; }

BatchedRows::BatchedRows(NamedDatabase& database, QString table, const QList<ColumnInfo>& columns)
    : m_database(database),
      m_table(std::move(table)),
      m_columns(columns),
      m_generation(database.transactionGeneration()) {}

BatchedRows::~BatchedRows() = default;

bool BatchedRows::offeredBy(const Dialect& dialect) { return dialect.statementsAreRoundTrips(); }

void BatchedRows::add(const std::vector<int>& assigned, RowStatement& single,
                      const std::vector<QVariant>& values) {
  if (m_generation != m_database.transactionGeneration()) {
    // Statements and held rows belonged to a transaction that has ended.
    discard();
    m_prepared.clear();
    // Zero forces the setup below to run even if the assigned columns are the same as before.
    m_capacity = 0;
    m_generation = m_database.transactionGeneration();
  }
  if (assigned != m_assigned || m_capacity == 0) {
    // Must come before the members change: the held rows are still laid out by the old columns,
    // and replay needs that width and the old single-row statement.
    flush();
    m_assigned = assigned;
    m_assignedColumns.clear();
    for (int i : assigned) m_assignedColumns.append(m_columns[i]);
    m_prepared.clear();
    m_capacity = capacity(assigned);
    m_fill = BatchFill(m_capacity);
  }
  m_single = &single;
  if (m_capacity <= 1) {
    QString error;
    const Clock::time_point started = Clock::now();
    if (!single.exec(values, error))
      m_database.fail(m_table, error, single.lastError(), ranSince(started));
    return;
  }
  const qint64 bytes = BatchFill::bytesOf(values);
  // With 700,000 bytes held, a row of 400,000 would pass the limit of 1,048,576, so the held rows
  // are written first. A row over the limit by itself is held and then written at once by the
  // full() test.
  if (m_fill.writeBefore(bytes)) flush();
  m_values.insert(m_values.end(), values.begin(), values.end());
  ++m_rows;
  m_fill.hold(bytes);
  if (m_fill.full()) flush();
}

void BatchedRows::flush() {
  if (m_rows == 0) return;
  if (m_rows == 1) {
    replay();
    return;
  }
  if (!m_prepared.contains(m_rows) && m_prepared.size() >= 4) {
    // Each statement kept holds the server's resources for it: the full one stays.
    auto full = m_prepared.extract(m_capacity);
    m_prepared.clear();
    // The full-size statement may not have been prepared yet; extract then gives an empty node.
    if (!full.empty()) m_prepared.insert(std::move(full));
  }
  std::unique_ptr<RowStatement>& statement = m_prepared[m_rows];
  QString error;
  if (!statement) {
    statement = m_database.dialect().prepareRow(m_database.connection(), batchSql(m_rows), error);
    if (!statement) {
      // A server that does not take the statement gets each row alone from here on.
      m_prepared.erase(m_rows);
      failUnlessARowsOwn(error, {}, {});
      // add now takes its single-row path until the columns or the transaction change.
      m_capacity = 1;
      replay();
      return;
    }
  }
  const Clock::time_point started = Clock::now();
  if (statement->exec(m_values, error)) {
    discard();
    return;
  }
  failUnlessARowsOwn(error, statement->lastError(), ranSince(started));
  replay();
}

void BatchedRows::failUnlessARowsOwn(const QString& error, const QSqlError& codes,
                                     std::chrono::milliseconds ran) {
  // Asked before the error codes are looked at, so that a statement cancelled at the limit is
  // reported as such and its rows are not tried again.
  if (const std::optional<WaitLimitEnd> end = endedAtWaitLimit(m_database.connection())) {
    discard();
    m_database.failWaitLimit(end->sql, end->connectionClosed);
  }
  const ErrorKind kind =
      codes.isValid() ? m_database.engine().failureKindAfter(codes, ran) : ErrorKind::Other;
  // A value or a key the server refuses is found again by writing the rows one at a time; a
  // lock, a conflict or a lost connection would only be met again, once for each row.
  if ((kind == ErrorKind::Other || kind == ErrorKind::RefusedValue) && !m_database.connectionGone())
    return;
  discard();
  m_database.fail(m_table, error, codes, ran);
}

void BatchedRows::discard() {
  m_values.clear();
  m_rows = 0;
  m_fill.clear();
}

void BatchedRows::replay() {
  const size_t width = m_assigned.size();
  std::vector<QVariant> row(width);
  for (int r = 0; r < m_rows; ++r) {
    // Values lie row after row: with 3 columns, row 2 starts at value 6.
    std::copy_n(m_values.begin() + static_cast<qsizetype>(r * width), width, row.begin());
    QString error;
    const Clock::time_point started = Clock::now();
    if (!m_single->exec(row, error)) {
      // Rows before the failing one have been executed, and the rest are dropped, so a later flush
      // cannot write any of them twice.
      discard();
      m_database.fail(m_table, error, m_single->lastError(), ranSince(started));
    }
  }
  discard();
}

int BatchedRows::capacity(const std::vector<int>& assigned) const {
  if (assigned.empty()) return 1;
  return std::clamp(m_database.dialect().rowsPerInsert(m_table, m_assignedColumns), 1, rowsLimit);
}

QString BatchedRows::batchSql(int rows) const {
  return m_database.dialect().batchedInsertSql(m_table, m_assignedColumns, rows);
}

}  // namespace db
