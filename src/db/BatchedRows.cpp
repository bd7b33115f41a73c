#include "db/BatchedRows.h"

#include "db/DbError.h"
#include "db/Engine.h"
#include "db/NamedDatabase.h"
#include "db/ServerCancel.h"
#include "db/firebird/FirebirdDialect.h"

#include <QStringList>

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

// Within what the servers take in one statement. Firebird 2.5 takes statement texts and input
// messages of up to 64 KB and 255 tables named in one request (Firebird 3 takes more); a server
// that refuses the statement gets the rows one at a time. MS SQL Server takes 2100 parameters
// and 1000 rows of values; PostgreSQL takes more of both. Beyond a few dozen rows a statement,
// larger batches gain little.
constexpr int kFirebirdMessageBytes = 48 * 1024;
constexpr int kFirebirdTextBytes = 60 * 1024;
constexpr int kFirebirdRows = 255;
constexpr int kOdbcParameters = 2000;
constexpr int kOdbcRows = 1000;

// How a table name is written into the statements.
QString nameInSql(const QString& name) { return name; }

// The bytes a column's value takes in Firebird's input message, at most: texts travel in the
// connection's UTF-8, up to four bytes a character; each value has a null flag and is aligned.
int firebirdMessageBytes(const ColumnInfo& column) {
  int bytes = 8;
  if ((column.type == ColumnType::Text || column.type == ColumnType::FixedText) &&
      column.length > 0 && !column.declaredType.startsWith(u"BLOB"))
    bytes = column.length * 4 + 2;
  return (bytes + 2 + 7) / 8 * 8;
}

QString firebirdParameter(int row, int column) {
  return QStringLiteral("p%1_%2").arg(row).arg(column);
}

}  // namespace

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

void setRowsPerBatchLimit(int rows) { rowsLimit = std::max(1, rows); }

int rowsPerBatchLimit() { return rowsLimit; }

BatchedRows::BatchedRows(NamedDatabase& database, QString table, const QList<ColumnInfo>& columns)
    : m_database(database),
      m_table(std::move(table)),
      m_columns(columns),
      m_kind(database.kind()),
      m_generation(database.transactionGeneration()) {}

BatchedRows::~BatchedRows() = default;

bool BatchedRows::offeredFor(Kind kind) { return kind == Kind::Interbase || kind == Kind::MSSQL; }

void BatchedRows::add(const std::vector<int>& assigned, RowStatement& single,
                      const std::vector<QVariant>& values) {
  if (m_generation != m_database.transactionGeneration()) {
    // Statements and held rows belonged to a transaction that has ended.
    discard();
    m_prepared.clear();
    m_capacity = 0;
    m_generation = m_database.transactionGeneration();
  }
  if (assigned != m_assigned || m_capacity == 0) {
    flush();
    m_assigned = assigned;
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
    std::copy_n(m_values.begin() + static_cast<qsizetype>(r * width), width, row.begin());
    QString error;
    const Clock::time_point started = Clock::now();
    if (!m_single->exec(row, error)) {
      discard();
      m_database.fail(m_table, error, m_single->lastError(), ranSince(started));
    }
  }
  discard();
}

int BatchedRows::capacity(const std::vector<int>& assigned) const {
  const int width = static_cast<int>(assigned.size());
  if (width == 0) return 1;
  int rows = rowsLimit;
  if (m_kind == Kind::Interbase) {
    int messageBytes = 0;
    for (int i : assigned) messageBytes += firebirdMessageBytes(m_columns[i]);
    const qsizetype textBytes = batchSql(1).toUtf8().size();
    rows = std::min({rows, kFirebirdRows, kFirebirdMessageBytes / std::max(1, messageBytes),
                     static_cast<int>(kFirebirdTextBytes / std::max<qsizetype>(1, textBytes))});
  } else {
    rows = std::min({rows, kOdbcRows, kOdbcParameters / width});
  }
  return std::max(1, rows);
}

QString BatchedRows::batchSql(int rows) const {
  QStringList names;
  const Dialect& dialect = m_database.dialect();
  for (int i : m_assigned) names.append(dialect.quotedName(m_columns[i].name));
  const QString into =
      QStringLiteral("INSERT INTO %1 (%2) VALUES ").arg(nameInSql(m_table), names.join(u", "));
  if (m_kind == Kind::Interbase) {
    // Each parameter takes the type of its column, character set included, so that the value
    // reaches the column as a single insert's parameter would.
    QStringList parameters;
    QString body;
    for (int r = 0; r < rows; ++r) {
      QStringList marks;
      for (size_t c = 0; c < m_assigned.size(); ++c) {
        const QString parameter = firebirdParameter(r, static_cast<int>(c));
        const ColumnInfo& column = m_columns[m_assigned[c]];
        if (column.type == ColumnType::Blob && column.declaredType.endsWith(u" OCTETS")) {
          // The driver sends CHAR and VARCHAR values as UTF-8 text; bytes go as a binary blob.
          parameters.append(QStringLiteral("%1 BLOB SUB_TYPE BINARY = ?").arg(parameter));
          marks.append(QStringLiteral("CAST(:%1 AS %2)").arg(parameter, column.declaredType));
          continue;
        }
        if (FirebirdDialect::carriedAsBlob(column)) {
          parameters.append(
              QStringLiteral("%1 BLOB SUB_TYPE TEXT CHARACTER SET UTF8 = ?").arg(parameter));
          marks.append(u':' + parameter);
          continue;
        }
        parameters.append(
            QStringLiteral("%1 TYPE OF COLUMN %2.%3 = ?")
                .arg(parameter, nameInSql(m_table), names[static_cast<qsizetype>(c)]));
        marks.append(u':' + parameter);
      }
      body += into + u'(' + marks.join(u", ") + QStringLiteral(");\n");
    }
    return QStringLiteral("EXECUTE BLOCK (%1)\nAS BEGIN\n%2END")
        .arg(parameters.join(QStringLiteral(", ")), body);
  }
  QStringList marks;
  for (int i : m_assigned) marks.append(dialect.placeholder(m_columns[i]));
  const QString row = u'(' + marks.join(u", ") + u')';
  QStringList values;
  for (int r = 0; r < rows; ++r) values.append(row);
  return into + values.join(u", ");
}

}  // namespace db
