#pragma once

#include "db/Dialect.h"

namespace db {

// The InterBase kind on a Firebird server, through Qt's QIBASE driver. The driver always talks
// UTF-8 with the server, which transliterates to each column's character set; unquoted names are
// upper case; CHAR values arrive padded; NUMERIC arrives as a double (exact up to 15 significant
// digits); time stamps keep milliseconds (the server keeps tenths of them).
class FirebirdDialect : public Dialect {
 public:
  Kind kind() const override { return Kind::Interbase; }
  bool statementsEndWithTransactions() const override { return true; }
  QList<ColumnInfo> tableColumns(QSqlDatabase& db, const QString& databaseName,
                                 const QString& table) const override;
  ColumnType resultFieldType(const QSqlField& field) const override;
  QVariant fromDriver(const QVariant& raw, ColumnType type) const override;
  std::optional<QVariant> toColumn(const QVariant& value, const ColumnInfo& column) const override;

  // The column description of a row of RDB$FIELDS.
  static ColumnInfo describe(int fieldType, int subType, int scale, int precision, int charLength,
                             const QString& charset);
};

}  // namespace db
