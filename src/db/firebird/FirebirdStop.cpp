/*
 * Copies the attachment handle out of an open QIBASE connection, so that a statement can later be
 * cancelled or the attachment aborted through the client library's fb_cancel_operation, without
 * using the QSqlDatabase again.
 */
#include "db/firebird/FirebirdStop.h"

#include "db/ServerCancel.h"

#include <QSqlDatabase>
#include <QSqlDriver>
#include <QVariant>

#include <dlfcn.h>
#include <ibase.h>

namespace db {

namespace {

using FirebirdCancel = ISC_STATUS (*)(ISC_STATUS* status, isc_db_handle* handle, ISC_USHORT option);

FirebirdCancel firebirdCancel() {
  static const FirebirdCancel found = []() -> FirebirdCancel {
    for (const char* library : {"libfbclient.so.2", "libfbclient.so"}) {
      // RTLD_NOLOAD finds the library only if the process already has it, so no second client, to
      // which the driver's handles would mean nothing, is brought in.
      if (void* loaded = dlopen(library, RTLD_NOW | RTLD_NOLOAD))
        if (void* symbol = dlsym(loaded, "fb_cancel_operation"))
          return reinterpret_cast<FirebirdCancel>(symbol);
    }
    return nullptr;
  }();
  return found;
}

// An attachment's handle stays valid to pass when it has ended meanwhile: the client checks it.
class FirebirdStop : public EngineStop {
 public:
  explicit FirebirdStop(isc_db_handle attachment) : m_attachment(attachment) {}

  void cancel(void*) override { send(fb_cancel_raise); }
  void closeConnection() override { send(fb_cancel_abort); }

 private:
  void send(ISC_USHORT option) const {
    if (const FirebirdCancel cancel = firebirdCancel()) {
      ISC_STATUS_ARRAY status = {};
      // The client takes the handle by address; a local copy keeps the member unchanged for later
      // calls.
      isc_db_handle handle = m_attachment;
      cancel(status, &handle, option);
    }
  }

  isc_db_handle m_attachment;
};

}  // namespace

std::shared_ptr<EngineStop> firebirdStop(const QSqlDatabase& connection) {
  if (connection.driverName() != u"QIBASE" || !connection.driver()) return nullptr;
  const QVariant handle = connection.driver()->handle();
  // The size must match before the cast below reads the variant's bytes as a handle.
  if (!handle.isValid() || handle.metaType().sizeOf() != sizeof(isc_db_handle)) return nullptr;
  const isc_db_handle attachment = *static_cast<const isc_db_handle*>(handle.constData());
  return attachment ? std::make_shared<FirebirdStop>(attachment) : nullptr;
}

}  // namespace db
