#pragma once

#include "db/Dialect.h"

#include <QVariant>

#include <deque>
#include <memory>
#include <string>

struct sqlite3;
struct sqlite3_stmt;

namespace db {

// The embedded kind. SQLite keeps no date type of its own: date-times are stored as text in one
// canonical, sortable form ("yyyy-MM-dd HH:mm:ss.zzz", dates as "yyyy-MM-dd"), and a column's
// declared type tells which values are read back as dates.
class SqliteDialect : public Dialect {
 public:
  // A CHAR column keeps a value as it was written.
  bool padsFixedText() const override { return false; }
  QList<ColumnInfo> tableColumns(QSqlDatabase& db, const QString& databaseName,
                                 const QString& table) const override;
  QList<ColumnType> resultTypes(const QSqlQuery& query) const override;
  QString dateTimeTypeName() const override { return QStringLiteral("DATETIME"); }
  bool keepsLegacyBytes() const override { return true; }
  QString bytesAsText(const QString& placeholder) const override {
    return QStringLiteral("CAST(%1 AS TEXT)").arg(placeholder);
  }
  // Makes known to the connection the function vereveda_data_fora_da_forma(x): 1 when x is a
  // value that is not a text beginning as a stored date ("yyyy-mm-dd" in digits), 0 otherwise
  // (a null included). Where a table is read whole for it, it costs a fraction of the same test
  // written with typeof and GLOB.
  void prepareSession(QSqlDatabase& db, int lockWaitSeconds) const override;
  QVariant fromDriver(const QVariant& raw, ColumnType type) const override;
  QVariant toDriver(const QVariant& value) const override;
  std::unique_ptr<DirectStatement> prepareDirect(QSqlDatabase& db, const QString& sql,
                                                 QSqlError& error) const override;
  std::unique_ptr<RowStatement> prepareRow(QSqlDatabase& db, const QString& sql,
                                           QString& error) const override;
  bool takesAsIs(const EngineCell& cell, ColumnType sourceType,
                 const ColumnInfo& column) const override;
  bool statementsAreRoundTrips() const override { return false; }
  bool keepsKeyTables() const override { return true; }
  bool keepsUncheckedStamps() const override { return true; }
  KeyCollation keyCollation(NamedDatabase& database, const QString& table,
                            const ColumnInfo& column) const override;

  // The cells takesAsIs takes for a pair of columns without a closer look, worked out once per
  // copy so that the usual cell is decided at a glance; any other is asked of takesAsIs.
  struct AsIsShortcut {
    bool integers = false;        // every integer
    bool reals = false;           // every real
    bool numbersThatFit = false;  // a number whose magnitude fits the column (NUMERIC(p,s))
    int textBytes = -1;           // every text of at most this many bytes
    // A date (10 bytes) or date-time (23 bytes) column: a text of that many bytes in the stored
    // form, naming a real day and time.
    int storedFormBytes = 0;
  };
  static AsIsShortcut shortcutFor(ColumnType sourceType, const ColumnInfo& column);
  // Whether a text of storedFormBytes bytes is a date or date-time in the stored form.
  static bool inStoredForm(const char* text, int bytes);

  static ColumnInfo describeDeclaredType(const QString& declared);
  // The engine's own handle of an open connection, or null.
  static sqlite3* handleOf(QSqlDatabase& db);
  // Makes the functions our statements use known to a connection of the engine.
  static void registerFunctions(sqlite3* handle);

  // Binds values on a statement of the engine's own handle the way the driver binds them;
  // converted values stay put until the step. Texts go in as UTF-8, the database's own
  // encoding, written into buffers kept from row to row.
  class Binder {
   public:
    void clear() { m_used = 0; }
    // The engine's result code.
    int bind(sqlite3_stmt* statement, int position, const QVariant& value);

   private:
    // Null as the driver sees it: a null text or byte array and an invalid date count too.
    static bool boundAsNull(const QVariant& value);
    int bindText(sqlite3_stmt* statement, int position, const QString& text);
    // As QString::toUtf8 writes it; a text with surrogates is left to Qt.
    static void toUtf8(const QString& text, std::string& out);

    // Grown, never shrunk: the bound texts of earlier positions stay where they are.
    std::deque<std::string> m_buffers;
    size_t m_used = 0;
  };

  SqliteDialect();
  ~SqliteDialect() override;

  // The statements prepared on the connection's own handle, finalized when the dialect goes
  // (before the connection closes) even if their owners outlive it.
  struct Statements;

 private:
  std::shared_ptr<Statements> m_statements;
};

}  // namespace db
