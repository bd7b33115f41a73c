#pragma once

class QSqlDatabase;

namespace db {

// Statements waiting on a database server (for another program's row lock, say) do not come
// back to the pass until the server answers. These let another thread stop them: the statement
// then fails with the server's "cancelled" error, and the pass unwinds as from any error.

// Registered while a Firebird connection is open.
void addCancellable(const QSqlDatabase& connection);
void removeCancellable(const QSqlDatabase& connection);

// Asks every registered server connection to cancel what it is running. Safe from any thread.
void cancelServerStatements();

}  // namespace db
