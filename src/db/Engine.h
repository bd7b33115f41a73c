#pragma once

#include "db/DbError.h"
#include "db/Dialect.h"
#include "db/EngineFailure.h"

#include <QList>
#include <QSqlDatabase>
#include <QSqlError>
#include <QString>

#include <chrono>
#include <memory>
#include <utility>

namespace db {

class EngineStop;
class LinkSockets;
class NamedDatabase;

// The current value of each generator or sequence of a database, by name (see readSequences).
using SequenceValues = QList<std::pair<QString, qint64>>;

// How a transaction of ours begins on an engine.
struct TransactionStart {
  QString statement;   // run to begin; empty: the driver's own begin
  QString shownAs;     // what a wait at the beginning is said to wait for
  QString firstWrite;  // run right after, to take the write lock before anything is read
  QString reserved;    // a table the transaction reserves as it begins (Firebird)
};

// One kind of database, chosen once from the settings, before anything is opened: it opens the
// connection, tells the database apart from others, begins transactions and read snapshots, and
// tells what its errors mean from its own codes. Each engine's part lives in its folder.
class Engine {
 public:
  virtual ~Engine() = default;

  // The engine a driver name stands for: "STANDARD" the embedded kind, "INTRBASE" the InterBase
  // family (Firebird), anything else an ODBC data source.
  static std::unique_ptr<Engine> forDriver(const QString& driverName);
  static const Engine& of(Kind kind);

  virtual Kind kind() const = 0;
  // Whether the database is on a server, whose connection can be lost.
  virtual bool onServer() const { return true; }

  // Why the settings cannot open a database, in the user's words; empty when they can.
  virtual QString refusal(const NamedDatabase& database) const = 0;
  // A connection made from the settings, not open yet.
  virtual QSqlDatabase connection(const NamedDatabase& database,
                                  const QString& connectionName) const = 0;
  // What the user is told when the connection did not open, with the engine's words.
  virtual QString openFailure(const QSqlDatabase& connection, const QSqlError& error) const;
  // The engine's way of typing and writing values, for an open connection.
  virtual std::unique_ptr<Dialect> dialect(QSqlDatabase& connection) const = 0;
  // Settings of a newly opened connection beside the dialect's.
  virtual void prepare(QSqlDatabase& connection) const { (void)connection; }
  // How a statement running on an opened connection is stopped from another thread; sockets are
  // the ones the connection's opening connected.
  virtual std::shared_ptr<EngineStop> stop(const QSqlDatabase& connection,
                                           std::shared_ptr<LinkSockets> sockets) const = 0;
  // How long a statement waits for another program's lock from now on, where the engine lets a
  // connection change it.
  virtual void setLockWait(QSqlDatabase& connection, std::chrono::milliseconds wait) const {
    (void)connection;
    (void)wait;
  }

  // What tells the database apart from any other, from the settings alone; empty when it cannot
  // be told.
  virtual QString identity(const NamedDatabase& database) const = 0;
  // Where the database is, as the user's messages name it.
  virtual QString location(const NamedDatabase& database) const = 0;

  // A question any open connection answers at once.
  virtual QString probeSql() const { return QStringLiteral("SELECT 1"); }
  // Whether the client library says the connection is gone; asked after a failure, never
  // disturbing a transaction.
  virtual bool connectionGone(const QSqlDatabase& connection) const {
    (void)connection;
    return false;
  }

  // Whether a transaction that writes holds the whole database against every other writer, so
  // that no table needs holding on its own.
  virtual bool writerHoldsWholeDatabase() const { return false; }
  // A transaction that writes, and one that holds a table against every other writer.
  virtual TransactionStart writeTransaction() const { return {}; }
  virtual TransactionStart tableTransaction(QSqlDatabase& connection,
                                            const QString& table) const = 0;
  // Begins a transaction that only reads and sees one state of the database; the error when it
  // could not.
  virtual QSqlError beginReadSnapshot(QSqlDatabase& connection) const;

  // Whether a lock wait that ran out is reported as an update conflict, told from one only by
  // how long the statement waited.
  virtual bool waitEndsAsConflict() const { return false; }
  // What a failure means, from the engine's codes.
  virtual ErrorKind failureKind(const QSqlError& error) const = 0;
  // The common causes the user is told about in their words; location as location() gives it.
  virtual EngineCause cause(const QSqlError& error, const QString& location) const = 0;

  // Asked of a failed statement whose running time is known.

  // What the failure of a statement that ran for `ran` means: an engine may report a lock wait
  // that ran out as what the statement waited on, told from it only by how long it waited.
  virtual ErrorKind failureKindAfter(const QSqlError& error, std::chrono::milliseconds ran) const {
    (void)ran;
    return failureKind(error);
  }

  // Read from the engine's catalogue.

  // The current value of each generator or sequence whose values move outside transactions;
  // empty where counters roll back with the rest (nothing is opened then). Throws DbError when
  // the catalogue cannot be read.
  virtual SequenceValues sequenceValues(NamedDatabase& database) const {
    (void)database;
    return {};
  }
};

}  // namespace db
