#include "db/Table.h"

#include "db/DbError.h"
#include "db/NamedDatabase.h"
#include "db/Values.h"

#include <QSqlError>
#include <QSqlQuery>

namespace db {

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
  for (int i = m_columns.size() - 1; i >= 0; --i) m_byName.insert(m_columns[i].name.toUpper(), i);
  m_buffer.assign(m_columns.size(), std::nullopt);
  m_open = true;
}

void Table::close() {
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
  std::fill(m_buffer.begin(), m_buffer.end(), std::nullopt);
}

void Table::setValue(int field, const QVariant& value) {
  const ColumnInfo& column = m_columns[field];
  auto converted = m_database.dialect().toColumn(value, column);
  if (!converted) {
    throw DbError(
        texts::invalidValue(column.name) +
        QStringLiteral("\n%1.%2 (%3): o valor '%4' não cabe na coluna.")
            .arg(m_tableName, column.name, column.declaredType, asString(value).left(80)));
  }
  m_buffer[field] = std::move(*converted);
}

void Table::post() {
  std::vector<int> assigned;
  for (int i = 0; i < static_cast<int>(m_columns.size()); ++i) {
    const ColumnInfo& column = m_columns[i];
    const bool hasValue = m_buffer[i].has_value() && !isNull(*m_buffer[i]);
    if (column.required && !hasValue && (m_buffer[i].has_value() || !column.hasDefault))
      throw DbError(texts::fieldRequired(column.name) +
                    QStringLiteral("\n(%1.%2)").arg(m_tableName, column.name));
    if (m_buffer[i].has_value()) assigned.push_back(i);
  }
  QSqlQuery& statement = statementFor(assigned);
  const Dialect& dialect = m_database.dialect();
  for (int i = 0; i < static_cast<int>(assigned.size()); ++i)
    statement.bindValue(i, dialect.toDriver(*m_buffer[assigned[i]]));
  if (!statement.exec())
    m_database.fail(QStringLiteral("%1: %2").arg(m_tableName, engineText(statement.lastError())));
}

QSqlQuery& Table::statementFor(const std::vector<int>& assigned) {
  QString key;
  for (int i : assigned) key += QString::number(i) + u',';
  if (auto found = m_statements.constFind(key); found != m_statements.cend()) return **found;

  QStringList names, marks;
  for (int i : assigned) {
    names.append(m_columns[i].name);
    marks.append(QStringLiteral("?"));
  }
  const QString sql = names.isEmpty()
                          ? QStringLiteral("INSERT INTO %1 DEFAULT VALUES").arg(m_tableName)
                          : QStringLiteral("INSERT INTO %1 (%2) VALUES (%3)")
                                .arg(m_tableName, names.join(u", "), marks.join(u", "));
  auto statement = std::make_shared<QSqlQuery>(m_database.connection());
  if (!statement->prepare(sql))
    m_database.fail(
        QStringLiteral("%1: %2").arg(m_tableName, engineFullText(statement->lastError())));
  m_statements.insert(key, statement);
  return *statement;
}

}  // namespace db
