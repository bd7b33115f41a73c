#pragma once

#include "db/DbError.h"
#include "db/Dialect.h"

#include <QSqlDatabase>
#include <QSqlError>
#include <QString>
#include <QStringList>

#include <chrono>
#include <memory>

namespace db {

class Engine;

// File that holds a database of the embedded kind inside the configured PATH directory.
inline constexpr auto kEmbeddedFileName = "vereveda.db";

// The drivers an alias can stand for: the InterBase family, or an ODBC data source (what an
// alias stands for when the settings say nothing else).
inline constexpr auto kInterbaseDriver = "INTRBASE";
inline constexpr auto kDataSourceDriver = "MSSQL";

// A database addressed by name ("Matriz", "Filial"), configured by a driver name or an alias name
// and a list of NAME=value parameter lines, opened on first use with the settings it then holds.
// The engine is chosen from the driver (for an alias, the driver the alias stands for) as the
// settings are given, before anything is opened.
class NamedDatabase {
 public:
  explicit NamedDatabase(QString databaseName);
  ~NamedDatabase();
  NamedDatabase(const NamedDatabase&) = delete;
  NamedDatabase& operator=(const NamedDatabase&) = delete;

  const QString& databaseName() const { return m_databaseName; }

  // Setting one clears the other; both can change only while the database is closed.
  const QString& driverName() const { return m_driverName; }
  void setDriverName(const QString& driver);
  const QString& aliasName() const { return m_aliasName; }
  // driver is what the alias stands for: "INTRBASE" for the InterBase family, "MSSQL" (or any
  // other) for an ODBC data source that the alias names.
  void setAliasName(const QString& alias, const QString& driver = QLatin1String(kDataSourceDriver));
  const QString& aliasDriver() const { return m_aliasDriver; }

  const QStringList& params() const { return m_params; }
  void clearParams();
  void addParam(const QString& line);
  // The value of the first line NAME=..., names compared without regard to case.
  QString param(const QString& name) const;

  bool connected() const { return m_connected; }
  void setConnected(bool connected);
  void open() { setConnected(true); }
  void close() { setConnected(false); }

  // Opens the database when it is not open yet. After an engine error, the first use outside a
  // transaction checks that a server connection still answers and opens a new one when it does
  // not, so that a pass after a lost server works once the server is back.
  QSqlDatabase& connection();
  const Dialect& dialect();
  // The engine the settings chose; known before the database opens.
  const Engine& engine() const { return *m_engine; }
  Kind kind() const;

  // What tells this database apart from any other, from the settings alone (nothing is opened):
  // a file of the embedded kind by its device and inode, so that two paths to one file (a link,
  // "..") give the same; a server database by its kind and its location with host, port and path
  // written one way. Empty when it cannot be told (a file that does not exist).
  QString identity() const;
  // The file of the embedded kind that the PATH names.
  QString embeddedFile() const;

  // The engine's text prefixed with the database name, passwords never included. Of the lost
  // kind when the connection is gone.
  [[noreturn]] void fail(const QString& what) const;
  // Throws Locked when another program held the database or the rows past the wait, and
  // ConcurrentUpdate when another transaction changed the same rows, as the engine's codes tell;
  // any other error carries the kind they tell. ran is how long the failed
  // statement ran, where it is known.
  [[noreturn]] void fail(const QSqlError& error, std::chrono::milliseconds ran = {}) const;
  // A row statement's failure on table: what is the text it gave, error its codes where the
  // engine gave them (RowStatement::lastError), ran how long it ran where that is known. Raised
  // as the kind the codes tell, the table set; the text is the one fail(table + ": " + what)
  // gives.
  [[noreturn]] void fail(const QString& table, const QString& what, const QSqlError& error,
                         std::chrono::milliseconds ran = {}) const;
  // Throws WaitLimit for a statement that the watchdog cancelled at the wait limit. When its
  // connection had to be closed to end the wait, nothing more is asked of it.
  [[noreturn]] void failWaitLimit(const QString& sql, bool connectionClosed) const;
  // The same, with the driver's text beside the engine's.
  [[noreturn]] void failWithDriverText(const QSqlError& error) const;

  // Changes whenever a transaction begins or ends. Some drivers (QIBASE) tie a prepared statement
  // to the transaction it last ran in, so statements kept across a change are prepared again.
  quint64 transactionGeneration() const { return m_transactionGeneration; }
  void transactionChanged() {
    if (m_dialect && m_dialect->statementsEndWithTransactions()) ++m_transactionGeneration;
  }
  // Whether the last engine error said the server connection was lost. Nothing more is asked of
  // such a connection (a server may leave a request on it unanswered); it is replaced on the next
  // use outside a transaction.
  bool lost() const { return m_lost; }
  // Whether the connection is gone, after a failure that said nothing of it: asked of the client
  // library, and of the server outside a transaction that writes. Always false for a database
  // that is not on a server.
  bool connectionGone() const { return m_connected && connectionLost(ErrorKind::Other); }
  // A server may drop a connection that sat idle (a restart, a timeout, a network change). Asks
  // the server once, outside a transaction, and lets the next use reconnect when it does not
  // answer, so that the first pass after the drop does not fail on it.
  void dropIfGone();
  // Kept by Transaction: no connection is replaced while one of its transactions is open.
  // A read-only transaction (ReadSnapshot) may be asked whether the server still answers.
  void transactionBegun(bool readOnly = false);
  void transactionEnded(bool readOnly = false);
  bool writing() const { return m_writingTransactions > 0; }

  // How long a statement waits for another program's lock from now on, where the engine lets a
  // connection change it (the embedded kind); kBusyWaitSeconds otherwise and at opening.
  void setLockWait(std::chrono::milliseconds wait);

 private:
  // Raises an engine failure as the error of the kind its codes say.
  [[noreturn]] void raise(const QSqlError& error, const QString& text,
                          std::chrono::milliseconds ran) const;
  DbError failure(const QString& what, bool lost) const;
  void closedAtWaitLimit() const;
  void requireClosed() const;
  void chooseEngine();
  // The engine's text after the common causes' explanation in Portuguese, told by its codes.
  QString explained(const QSqlError& error, const QString& text) const;
  void openConnection();
  void reopenIfLost();
  bool connectionLost(ErrorKind kind) const;
  bool answers() const;

  QString m_databaseName;
  QString m_driverName = QStringLiteral("STANDARD");
  QString m_aliasName;
  QString m_aliasDriver;
  std::unique_ptr<Engine> m_engine;
  QStringList m_params;
  bool m_connected = false;
  QString m_connectionName;
  QSqlDatabase m_db;
  std::unique_ptr<Dialect> m_dialect;
  quint64 m_transactionGeneration = 0;
  int m_openTransactions = 0;
  int m_writingTransactions = 0;
  mutable bool m_lost = false;
  quint64 m_checkedFailures = 0;
};

}  // namespace db
