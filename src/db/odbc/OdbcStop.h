#pragma once

#include <memory>

namespace db {

class EngineStop;
class LinkSockets;

// How a statement on an open ODBC connection is stopped: the driver's cancel of the statement,
// and, for a server that does not take it up (the driver's cancel may itself wait for it), the
// shutdown of the connection's sockets, those the thread that opened it connected meanwhile.
std::shared_ptr<EngineStop> odbcStop(std::shared_ptr<LinkSockets> sockets);

}  // namespace db
