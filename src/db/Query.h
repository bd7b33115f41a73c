#pragma once

#include "db/Dialect.h"

#include <QList>
#include <QSqlQuery>
#include <QString>
#include <QVariant>

#include <memory>

namespace db {

class NamedDatabase;
class RunningStatement;

// A statement on a named database, prepared once and executed as often as needed with values
// bound by name. Rows are read forward only; the statement is released when the object goes.
class Query {
 public:
  Query(NamedDatabase& database, const QString& sql);
  ~Query();
  Query(const Query&) = delete;
  Query& operator=(const Query&) = delete;

  Query& bind(const QString& placeholder, const QVariant& value);
  void exec();
  bool next();
  void close();

  int fieldCount() const { return m_names.size(); }
  const QString& fieldName(int index) const { return m_names[index]; }
  int fieldIndex(const QString& name) const;  // without regard to case; -1 when absent
  QVariant value(int index) const;
  QVariant value(const QString& name) const;  // throws "Field 'x' not found"
  ColumnType columnType(int index) const { return m_types.value(index, ColumnType::Unknown); }
  // The value as the engine holds it, where the engine offers that (see EngineCell).
  bool engineCell(int index, EngineCell& cell) const {
    return m_direct && m_direct->engineCell(index, cell);
  }
  int numRowsAffected() const;

  NamedDatabase& database() const { return m_database; }
  const QString& sql() const { return m_sql; }

 private:
  [[noreturn]] void fail() const;
  [[noreturn]] void fail(const QSqlError& error) const;
  [[noreturn]] void failRunning(const RunningStatement& running, const QSqlError& error) const;

  NamedDatabase& m_database;
  const Dialect& m_dialect;
  QString m_sql;
  QSqlQuery m_query;
  std::unique_ptr<DirectStatement> m_direct;  // on engines whose dialect has one
  QStringList m_names;
  QList<ColumnType> m_types;
  QList<std::pair<QString, QVariant>> m_bound;
  quint64 m_preparedGeneration = 0;
};

// Runs a statement that returns no rows and answers how many rows it touched.
int execute(NamedDatabase& database, const QString& sql,
            std::initializer_list<std::pair<QString, QVariant>> values = {});

// Whether a query gives any row; only the first is fetched.
bool anyRow(NamedDatabase& database, const QString& sql);

}  // namespace db
