#pragma once

#include "db/Dialect.h"

#include <QString>
#include <QStringList>

#include <vector>

namespace db {
class NamedDatabase;
}

namespace demo {

enum class Type { VarChar, Char, Integer, Numeric, Timestamp, Date, AutoId };

struct Column {
  QString name;
  Type type;
  int length = 0;
};

struct TableDef {
  QString name;
  std::vector<Column> columns;
};

// The tables the passes read and write, as a head office and its branches hold them.
const std::vector<TableDef>& standardTables();
const TableDef& tableDef(const QString& name);

// CREATE TABLE text for a table on an engine of the given kind. For the MSSQL kind it is written
// for the PostgreSQL server the tests reach through ODBC (SERIAL); on MS SQL Server the tables
// would use IDENTITY and DATETIME2(3).
QString createTableSql(const TableDef& table, db::Kind kind);

// Creates every standard table in the database.
void createStandardTables(db::NamedDatabase& database);

}  // namespace demo
