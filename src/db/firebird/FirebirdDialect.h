#pragma once

#include "db/Dialect.h"

#include <QHash>

namespace db {

// The InterBase kind on a Firebird server, through Qt's QIBASE driver. The driver always talks
// UTF-8 with the server, which transliterates to each column's character set; unquoted names are
// upper case; CHAR values arrive padded; NUMERIC arrives as a double (exact up to 15 significant
// digits); time stamps keep milliseconds (the server keeps tenths of them).
class FirebirdDialect : public Dialect {
 public:
  bool padsFixedText() const override { return true; }
  bool statementsEndWithTransactions() const override { return true; }
  void prepareSession(QSqlDatabase& db, int lockWaitSeconds) const override;
  QList<ColumnInfo> tableColumns(QSqlDatabase& db, const QString& databaseName,
                                 const QString& table) const override;
  QList<ColumnType> resultTypes(const QSqlQuery& query) const override;
  ColumnType resultFieldType(const QSqlField& field) const override;
  QString selectAll(QSqlDatabase& db, const QString& table) const override;
  int rowsTouched(const QSqlQuery& query) const override;
  // Error texts and details may hold any letter: the column says its character set, whatever
  // the database's default.
  QString anyTextTypeName(int length) const override {
    return QStringLiteral("VARCHAR(%1) CHARACTER SET UTF8").arg(length);
  }
  QString placeholder(const ColumnInfo& column) const override;
  QVariant fromDriver(const QVariant& raw, ColumnType type) const override;
  std::optional<QVariant> toColumn(const QVariant& value, const ColumnInfo& column) const override;
  // A VARCHAR keeps trailing blanks, which "=" ignores.
  QString keyLengthFunction(const ColumnInfo& column) const override {
    return column.type == ColumnType::Text && !column.fixedLength ? QStringLiteral("CHAR_LENGTH")
                                                                  : QString();
  }

  KeyCollation keyCollation(NamedDatabase& database, const QString& table,
                            const ColumnInfo& column) const override;
  // An EXECUTE BLOCK of inserts whose parameters take the types of the columns.
  int rowsPerInsert(const QString& table, const QList<ColumnInfo>& columns) const override;
  QString batchedInsertSql(const QString& table, const QList<ColumnInfo>& columns,
                           int rows) const override;

  // A text column longer than the UTF-8 connection can carry in a row (8 191 characters of up to
  // four bytes): its values are read and written as a text blob.
  static bool carriedAsBlob(const ColumnInfo& column);
  static constexpr int kLongestCarriedText = 8191;

  // The column description of a row of RDB$FIELDS.
  static ColumnInfo describe(int fieldType, int subType, int scale, int precision, int charLength,
                             const QString& charset);

 private:
  // Whether a blob column of a table holds text, by "TABLE.COLUMN"; asked of the server once.
  mutable QHash<QString, bool> m_textBlobs;
};

}  // namespace db
