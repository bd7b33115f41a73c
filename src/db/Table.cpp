/*
 * Builds new rows field by field and writes each with a prepared INSERT that names only the
 * assigned columns. insert empties the row, setValue and setFrom fill it, and post checks and
 * writes it. A field's value lies either in m_buffer or, when taken straight from a source query,
 * in m_cells, and m_fromCell tells which. With batches on and an engine that offers them, post
 * hands the row to BatchedRows, so an error in a row may surface only at a later post or flush.
 */
#include "db/Table.h"

#include "db/BatchedRows.h"
#include "db/DbError.h"
#include "db/NamedDatabase.h"
#include "db/Query.h"
#include "db/ShownText.h"
#include "db/Values.h"

#include <QSqlError>
#include <QSqlQuery>

#include <chrono>

namespace db {

// Only keeps a reference to the database, which must outlive the table; the columns are read by
// open.
Table::Table(NamedDatabase& database, QString tableName, QString objectName)
    : m_database(database),
      m_tableName(std::move(tableName)),
      m_objectName(std::move(objectName)) {}

Table::~Table() { close(); }

void Table::open() {
  if (m_open) return;
  m_columns = m_database.dialect().tableColumns(m_database.connection(), m_database.databaseName(),
                                                m_tableName);
  m_byName.clear();
  // Goes backwards so that the first of two names differing only in case wins: with "Id" at 0 and
  // "ID" at 3, the later insert overwrites 3 with 0.
  for (int i = m_columns.size() - 1; i >= 0; --i) m_byName.insert(m_columns[i].name.toUpper(), i);
  // These vectors run parallel to m_columns and are indexed by the same field number.
  m_buffer.assign(m_columns.size(), std::nullopt);
  m_cells.assign(m_columns.size(), EngineCell());
  m_fromCell.assign(m_columns.size(), 0);
  m_cellTexts.assign(m_columns.size(), std::string());
  m_open = true;
}

void Table::close() {
  m_batched.reset();
  m_rowDialect = nullptr;
  // Points into m_statements, so it has to be dropped whenever that map is cleared.
  m_lastStatement = nullptr;
  m_lastAssigned.clear();
  m_statements.clear();
  m_open = false;
}

int Table::fieldIndex(const QString& name) const { return m_byName.value(name.toUpper(), -1); }

int Table::fieldByName(const QString& name) const {
  const int index = fieldIndex(name);
  if (index < 0) throw DbError(texts::fieldNotFound(m_objectName, name));
  return index;
}

void Table::insert() {
  if (!m_open) open();
  // An empty optional means "not assigned", which differs from an assigned null: the first leaves
  // the column out of the INSERT, the second writes NULL.
  std::fill(m_buffer.begin(), m_buffer.end(), std::nullopt);
  std::fill(m_fromCell.begin(), m_fromCell.end(), 0);
  m_rowDialect = &m_database.dialect();
}

// Keeps the engine's cell as it is when the source offers one and the dialect accepts it for this
// column; otherwise the value takes the ordinary path through setValue.
void Table::setFrom(int field, const Query& source, int index) {
  EngineCell cell;
  if (!m_rowDialect) m_rowDialect = &m_database.dialect();
  if (source.engineCell(index, cell) &&
      m_rowDialect->takesAsIs(cell, source.columnType(index), m_columns[field])) {
    if (cell.storage == EngineCell::Storage::Text) {
      // The source's text lasts only until it moves on.
      std::string& text = m_cellTexts[field];
      // Copied by length, so a zero byte inside the text does not cut it short.
      text.assign(cell.text, static_cast<size_t>(cell.bytes));
      cell.text = text.data();
    }
    m_cells[field] = cell;
    m_fromCell[field] = 1;
    // The last setter wins: a cell clears the buffered value here, and setValue clears the cell
    // flag.
    m_buffer[field].reset();
    return;
  }
  setValue(field, source.value(index));
}

std::optional<QVariant> Table::converted(int field, const QVariant& value) {
  return m_database.dialect().toColumn(value, m_columns[field]);
}

void Table::setValue(int field, const QVariant& value) {
  const ColumnInfo& column = m_columns[field];
  auto stored = converted(field, value);
  if (!stored) {
    // refuse throws, so the field keeps its former content and the dereference below is reached
    // only with a value. The message shows at most 80 characters of the value, with control
    // characters escaped.
    refuse(texts::invalidValue(column.name) +
           QStringLiteral("\n%1.%2 (%3): o valor '%4' não cabe na coluna.")
               .arg(m_tableName, column.name, column.declaredType,
                    escapeControls(asString(value).left(80))));
  }
  m_buffer[field] = std::move(*stored);
  m_fromCell[field] = 0;
}

void Table::post() {
  m_assigned.clear();
  bool anyCell = false;
  for (int i = 0; i < static_cast<int>(m_columns.size()); ++i) {
    const ColumnInfo& column = m_columns[i];
    const bool fromCell = m_fromCell[i] != 0;
    const bool assigned = fromCell || m_buffer[i].has_value();
    const bool hasValue = fromCell ? m_cells[i].storage != EngineCell::Storage::Null
                                   : assigned && !isNull(*m_buffer[i]);
    // An unassigned required column passes if it has a default, since it is left out of the
    // INSERT. An assigned null is refused even then, because an explicit NULL does not bring in
    // the default.
    if (column.required && !hasValue && (assigned || !column.hasDefault))
      refuse(texts::fieldRequired(column.name) +
             QStringLiteral("\n(%1.%2)").arg(m_tableName, column.name));
    // Collected in column order, so the same set of fields finds the same statement whatever order
    // they were set in.
    if (assigned) m_assigned.push_back(i);
    anyCell = anyCell || fromCell;
  }
  RowStatement& statement = statementFor(m_assigned);
  const Dialect& dialect = m_database.dialect();
  m_rowDialect = nullptr;
  m_driverValues.resize(m_assigned.size());
  // Stays empty when no field came from a cell. Otherwise it matches m_assigned by position, and a
  // null entry means the value is in m_driverValues.
  m_boundCells.assign(anyCell ? m_assigned.size() : 0, nullptr);
  for (size_t i = 0; i < m_assigned.size(); ++i) {
    const int field = m_assigned[i];
    if (m_fromCell[field])
      m_boundCells[i] = &m_cells[field];
    else
      m_driverValues[i] = dialect.toDriver(*m_buffer[field]);
  }
  if (m_inBatches && BatchedRows::offeredBy(dialect)) {
    // Held values must outlive the engine cells they came from.
    for (size_t i = 0; i < m_boundCells.size(); ++i)
      if (m_boundCells[i]) m_driverValues[i] = m_boundCells[i]->toVariant();
    if (!m_batched) m_batched = std::make_unique<BatchedRows>(m_database, m_tableName, m_columns);
    m_batched->add(m_assigned, statement, m_driverValues);
    return;
  }
  QString error;
  // Timed so that a failure can be reported with how long the statement ran or waited.
  const auto started = std::chrono::steady_clock::now();
  if (!statement.execCells(m_driverValues, m_boundCells, error))
    m_database.fail(m_tableName, error, statement.lastError(),
                    std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::steady_clock::now() - started));
}

void Table::flush() {
  if (m_batched) m_batched->flush();
}

void Table::refuse(const QString& text) {
  // The rows before this one are written first: an error the server gives one of them comes
  // before this one, as it would have row by row.
  flush();
  throw DbError(text);
}

// Finds or prepares the INSERT for this set of columns. The reference lasts until the map is
// cleared, by close or by a new transaction generation.
RowStatement& Table::statementFor(const std::vector<int>& assigned) {
  // Some engines tie a prepared statement to the transaction it was prepared in.
  if (m_statementsGeneration != m_database.transactionGeneration()) {
    m_statements.clear();
    m_lastStatement = nullptr;
    m_statementsGeneration = m_database.transactionGeneration();
  }
  if (m_lastStatement && assigned == m_lastAssigned) return *m_lastStatement;
  QString key;
  // The comma keeps sets apart: columns 1 and 12 give "1,12,", columns 11 and 2 give "11,2,", and
  // both would be "112" without it.
  for (int i : assigned) key += QString::number(i) + u',';
  auto found = m_statements.constFind(key);
  if (found == m_statements.cend()) {
    QStringList names, marks;
    const Dialect& dialect = m_database.dialect();
    for (int i : assigned) {
      names.append(dialect.quotedName(m_columns[i].name));
      marks.append(dialect.placeholder(m_columns[i]));
    }
    // SQL has no INSERT with an empty column list, so a row with nothing assigned needs this form.
    const QString sql = names.isEmpty()
                            ? QStringLiteral("INSERT INTO %1 DEFAULT VALUES").arg(m_tableName)
                            : QStringLiteral("INSERT INTO %1 (%2) VALUES (%3)")
                                  .arg(m_tableName, names.join(u", "), marks.join(u", "));
    QString error;
    std::shared_ptr<RowStatement> statement =
        m_database.dialect().prepareRow(m_database.connection(), sql, error);
    if (!statement) m_database.fail(QStringLiteral("%1: %2").arg(m_tableName, error));
    found = m_statements.insert(key, std::move(statement));
  }
  m_lastAssigned = assigned;
  // The map may move its entries as it grows, but the statement each one points to stays where it
  // is, so the raw pointer holds.
  m_lastStatement = found->get();
  return *m_lastStatement;
}

}  // namespace db
