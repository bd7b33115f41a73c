/*
 * Runs one SQL statement either through the dialect's direct statement or through a QSqlQuery; the
 * constructor settles which, and the other methods branch on m_direct. Values pass through the
 * dialect in bind, and exec records the column names and types that lookups by name and
 * conversions in value rely on. Failures leave as errors thrown by the NamedDatabase, with a
 * wait-limit cancel told apart from an engine error.
 */
#include "db/Query.h"

#include "db/DbError.h"
#include "db/EngineFailure.h"
#include "db/NamedDatabase.h"
#include "db/ServerCancel.h"

#include <QElapsedTimer>
#include <QSqlError>
#include <QSqlRecord>

namespace db {

Query::Query(NamedDatabase& database, const QString& sql)
    : m_database(database),
      m_dialect(database.dialect()),
      m_sql(sql),
      m_query(database.connection()) {
  QSqlError error;
  m_direct = m_dialect.prepareDirect(database.connection(), sql, error);
  if (m_direct) return;
  // Null without an error means there is no direct way for this statement, so it goes on to the
  // QSqlQuery.
  if (error.isValid()) fail(error);
  m_query.setForwardOnly(true);
  if (!m_query.prepare(sql)) fail();
  m_preparedGeneration = database.transactionGeneration();
}

Query::~Query() { close(); }

void Query::fail() const { m_database.fail(withEngineCodes(m_query, m_query.lastError())); }

void Query::fail(const QSqlError& error) const { m_database.fail(error); }

// The wait limit is asked first: a cancelled statement also ends in an engine error, which would
// hide the real cause.
void Query::failRunning(const RunningStatement& running, const QSqlError& error) const {
  if (running.timedOut()) m_database.failWaitLimit(m_sql, running.connectionClosed());
  m_database.fail(error);
}

Query& Query::bind(const QString& placeholder, const QVariant& value) {
  const QVariant bound = m_dialect.toDriver(value);
  if (m_direct) {
    m_direct->bind(placeholder, bound);
    return *this;
  }
  m_query.bindValue(placeholder, bound);
  // Values are kept for exec, which may have to prepare again. Binding a placeholder twice
  // replaces its entry, so each has one value here.
  auto same = std::find_if(m_bound.begin(), m_bound.end(),
                           [&](const auto& entry) { return entry.first == placeholder; });
  if (same != m_bound.end())
    same->second = bound;
  else
    m_bound.append({placeholder, bound});
  return *this;
}

void Query::exec() {
  if (m_direct) {
    const RunningStatement running(m_database.connection(), nullptr, m_sql);
    if (!m_direct->exec()) failRunning(running, m_direct->lastError());
    m_names.clear();
    m_types.clear();
    for (int i = 0; i < m_direct->columnCount(); ++i) {
      m_names.append(m_direct->columnName(i));
      m_types.append(m_direct->columnType(i));
    }
    return;
  }
  // A transaction began or ended since the last prepare on an engine that ties statements to
  // transactions: the old handle is dropped, and the kept values are bound to the new one.
  if (m_preparedGeneration != m_database.transactionGeneration()) {
    m_query.finish();
    if (!m_query.prepare(m_sql)) fail();
    for (const auto& [placeholder, value] : m_bound) m_query.bindValue(placeholder, value);
    m_preparedGeneration = m_database.transactionGeneration();
  }
  QElapsedTimer ran;
  ran.start();
  // Registered only around the call, so the watchdog times this execution and not the pauses
  // between fetches; next registers its own.
  const RunningStatement running(m_database.connection(), &m_query, m_sql);
  if (!m_query.exec()) {
    if (running.timedOut()) m_database.failWaitLimit(m_sql, running.connectionClosed());
    m_database.fail(withEngineCodes(m_query, m_query.lastError()),
                    std::chrono::milliseconds(ran.elapsed()));
  }
  m_names.clear();
  m_types.clear();
  // Without a result set the names stay empty, so fieldCount is 0 and value by name throws.
  if (m_query.isSelect()) {
    const QSqlRecord record = m_query.record();
    for (int i = 0; i < record.count(); ++i) m_names.append(record.fieldName(i));
    m_types = m_dialect.resultTypes(m_query);
  }
}

bool Query::next() {
  if (m_direct) {
    const RunningStatement running(m_database.connection(), nullptr, m_sql);
    if (m_direct->next()) return true;
    if (m_direct->lastError().isValid()) failRunning(running, m_direct->lastError());
    return false;
  }
  const RunningStatement running(m_database.connection(), &m_query, m_sql);
  if (m_query.next()) return true;
  // A false from next means either the end of the rows or a failed fetch; only the error tells
  // them apart.
  if (m_query.lastError().isValid()) failRunning(running, m_query.lastError());
  return false;
}

void Query::close() {
  if (m_direct)
    m_direct->close();
  else
    m_query.finish();
}

int Query::fieldIndex(const QString& name) const {
  // The first match wins: with columns "ID" and "id", either name gives 0.
  for (int i = 0; i < m_names.size(); ++i)
    if (m_names[i].compare(name, Qt::CaseInsensitive) == 0) return i;
  return -1;
}

QVariant Query::value(int index) const {
  if (m_direct) return m_direct->value(index);
  return m_dialect.fromDriver(m_query.value(index), m_types.value(index, ColumnType::Unknown));
}

QVariant Query::value(const QString& name) const {
  const int index = fieldIndex(name);
  if (index < 0) throw DbError(QStringLiteral("Field '%1' not found").arg(name));
  return value(index);
}

int Query::numRowsAffected() const {
  return m_direct ? m_direct->numRowsAffected() : m_dialect.rowsTouched(m_query);
}

int execute(NamedDatabase& database, const QString& sql,
            std::initializer_list<std::pair<QString, QVariant>> values) {
  Query query(database, sql);
  for (const auto& [name, value] : values) query.bind(name, value);
  query.exec();
  return query.numRowsAffected();
}

bool anyRow(NamedDatabase& database, const QString& sql) {
  Query query(database, sql);
  query.exec();
  return query.next();
}

}  // namespace db
