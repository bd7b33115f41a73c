#pragma once

#include <QString>

namespace db {

class NamedDatabase;
struct TransactionStart;

// Begins a transaction on a named database; anything not committed is rolled back when the guard
// goes, so an error or a cancellation leaves the database as it was.
//
// A guard made while another transaction of ours is writing the database joins it: its commit
// and its end do nothing, and the outer transaction decides what stays. A dry run holds one
// outer transaction around a whole pass and never commits it.
class Transaction {
 public:
  explicit Transaction(NamedDatabase& database);
  // Holds `table` (which must exist) against every other writer for the transaction's whole
  // life, so that two copies into it take turns: on the embedded kind by write-locking the
  // database's own file alone, by a first write to the table (a database attached to the
  // connection is then only read, as any reader reads it, instead of being write-locked with
  // it); on Firebird by reserving the table; through ODBC by a table lock. Another program's
  // hold is waited for within the lock wait.
  Transaction(NamedDatabase& database, const QString& table);
  ~Transaction();
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;

  void commit();

 private:
  void begin(const TransactionStart& start);

  NamedDatabase& m_database;
  bool m_active = false;
  bool m_joined = false;
};

// Marks a point inside the open transaction that the work after it can be undone to, alone;
// undone to when the guard goes unless released.
class Savepoint {
 public:
  Savepoint(NamedDatabase& database, QString name);
  ~Savepoint();
  Savepoint(const Savepoint&) = delete;
  Savepoint& operator=(const Savepoint&) = delete;

  void release();
  // Undoes the work since the point. False when the database could not (a lost connection, say):
  // the transaction then holds part of that work and must not be committed.
  bool rollBack() noexcept;

 private:
  NamedDatabase& m_database;
  QString m_name;
  bool m_active = false;
};

}  // namespace db
