#include "db/Query.h"

#include "db/DbError.h"
#include "db/NamedDatabase.h"

#include <QSqlError>
#include <QSqlRecord>

namespace db {

Query::Query(NamedDatabase& database, const QString& sql)
    : m_database(database),
      m_dialect(database.dialect()),
      m_sql(sql),
      m_query(database.connection()) {
  m_query.setForwardOnly(true);
  if (!m_query.prepare(sql)) fail();
}

Query::~Query() { close(); }

void Query::fail() const { m_database.fail(m_query.lastError()); }

Query& Query::bind(const QString& placeholder, const QVariant& value) {
  m_query.bindValue(placeholder, m_dialect.toDriver(value));
  return *this;
}

void Query::exec() {
  if (!m_query.exec()) fail();
  m_names.clear();
  m_types.clear();
  if (m_query.isSelect()) {
    const QSqlRecord record = m_query.record();
    for (int i = 0; i < record.count(); ++i) m_names.append(record.fieldName(i));
    m_types = m_dialect.resultTypes(m_query);
  }
}

bool Query::next() {
  if (m_query.next()) return true;
  if (m_query.lastError().isValid()) fail();
  return false;
}

void Query::close() { m_query.finish(); }

int Query::fieldIndex(const QString& name) const {
  for (int i = 0; i < m_names.size(); ++i)
    if (m_names[i].compare(name, Qt::CaseInsensitive) == 0) return i;
  return -1;
}

QVariant Query::value(int index) const {
  return m_dialect.fromDriver(m_query.value(index), m_types.value(index, ColumnType::Unknown));
}

QVariant Query::value(const QString& name) const {
  const int index = fieldIndex(name);
  if (index < 0) throw DbError(QStringLiteral("Field '%1' not found").arg(name));
  return value(index);
}

int Query::numRowsAffected() const { return m_query.numRowsAffected(); }

int execute(NamedDatabase& database, const QString& sql,
            std::initializer_list<std::pair<QString, QVariant>> values) {
  Query query(database, sql);
  for (const auto& [name, value] : values) query.bind(name, value);
  query.exec();
  return query.numRowsAffected();
}

}  // namespace db
