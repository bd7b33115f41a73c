#pragma once

#include <memory>

class QSqlDatabase;

namespace db {

class EngineStop;

// How a statement on an open Firebird connection is stopped: the client's cancel of the
// attachment's running request, and, for a server that does not take it up, the client's abort,
// which closes its end of the connection.
std::shared_ptr<EngineStop> firebirdStop(const QSqlDatabase& connection);

}  // namespace db
