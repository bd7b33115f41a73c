/*
 * Stops a running ODBC statement through the driver manager's SQLCancel, or the whole link by
 * closing its sockets. statementOf takes the handle from a query, and cancel later needs only that
 * handle. Without a handle or the library, cancel does nothing.
 */
#include "db/odbc/OdbcStop.h"

#include "db/ServerCancel.h"

#include <QSqlQuery>
#include <QSqlResult>
#include <QVariant>

#include <dlfcn.h>

namespace db {

namespace {

using OdbcCancel = short (*)(void* statement);

// RTLD_NOLOAD finds only a library already in the process. The answer, even a null one, is kept,
// so the first call has to come after Qt's driver has loaded it.
OdbcCancel odbcCancel() {
  static const OdbcCancel found = []() -> OdbcCancel {
    for (const char* library : {"libodbc.so.2", "libodbc.so"}) {
      if (void* loaded = dlopen(library, RTLD_NOW | RTLD_NOLOAD))
        if (void* symbol = dlsym(loaded, "SQLCancel")) return reinterpret_cast<OdbcCancel>(symbol);
    }
    return nullptr;
  }();
  return found;
}

class OdbcStop : public EngineStop {
 public:
  explicit OdbcStop(std::shared_ptr<LinkSockets> sockets) : m_sockets(std::move(sockets)) {}

  void* statementOf(const QSqlQuery* query) const override {
    if (!query || !query->result()) return nullptr;
    const QVariant handle = query->result()->handle();
    // The size check keeps the cast below from misreading a handle that is no pointer.
    if (!handle.isValid() || handle.metaType().sizeOf() != sizeof(void*)) return nullptr;
    return *static_cast<void* const*>(handle.constData());
  }

  void cancel(void* statement) override {
    if (const OdbcCancel cancel = odbcCancel(); cancel && statement) cancel(statement);
  }

  bool holdsStatement() const override { return true; }

  void closeConnection() override {
    if (m_sockets) closeSockets(*m_sockets);
  }

 private:
  std::shared_ptr<LinkSockets> m_sockets;
};

}  // namespace

std::shared_ptr<EngineStop> odbcStop(std::shared_ptr<LinkSockets> sockets) {
  return std::make_shared<OdbcStop>(std::move(sockets));
}

}  // namespace db
