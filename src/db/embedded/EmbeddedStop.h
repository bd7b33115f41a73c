#pragma once

#include <chrono>
#include <memory>

class QSqlDatabase;

namespace db {

class EngineStop;

// How a statement on an open connection of the embedded kind is stopped: the engine's interrupt,
// which also ends the program's own wait for another program's lock (at most busyWait).
std::shared_ptr<EngineStop> embeddedStop(const QSqlDatabase& connection,
                                         std::chrono::milliseconds busyWait);

}  // namespace db
