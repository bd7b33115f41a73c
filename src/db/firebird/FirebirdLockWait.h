#pragma once

class QString;

namespace db {

// Qt's Firebird driver starts every transaction with the server's default parameters, under
// which a statement meeting another program's row lock waits for as long as that program keeps
// it. From the first call on, every transaction this program starts without parameters of its
// own gets the same defaults plus this bound on the wait, after which the statement fails with
// the server's "lock time-out on wait transaction".
void setFirebirdLockWait(int seconds);

// The GDS code the last transaction this thread started failed with; 0 when it began.
long lastTransactionStartCode();

// While it lives, a transaction this thread starts without parameters of its own also reserves
// `table` for writing, protected: another such reservation, or another transaction's write to
// the table, waits (within the bound above) until this transaction ends, while readers go on.
// Two copies into one table then take turns, the second seeing what the first committed.
class FirebirdTableReservation {
 public:
  explicit FirebirdTableReservation(const QString& table);
  ~FirebirdTableReservation();
  FirebirdTableReservation(const FirebirdTableReservation&) = delete;
  FirebirdTableReservation& operator=(const FirebirdTableReservation&) = delete;
};

}  // namespace db
