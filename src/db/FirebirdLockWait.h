#pragma once

namespace db {

// Qt's Firebird driver starts every transaction with the server's default parameters, under
// which a statement meeting another program's row lock waits for as long as that program keeps
// it. From the first call on, every transaction this program starts without parameters of its
// own gets the same defaults plus this bound on the wait, after which the statement fails with
// the server's "lock time-out on wait transaction".
void setFirebirdLockWait(int seconds);

}  // namespace db
