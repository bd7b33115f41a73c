#include "db/ServerCancel.h"

#include <QSqlDatabase>
#include <QSqlDriver>
#include <QVariant>

#include <dlfcn.h>

#include <algorithm>
#include <array>
#include <atomic>

namespace db {

namespace {

// The Firebird client's fb_cancel_operation, found in the library the driver loaded.
using CancelOperation = long (*)(long* status, unsigned int* handle, unsigned short option);
constexpr unsigned short kCancelRaise = 3;

constexpr size_t kSlots = 8;
std::array<std::atomic<unsigned int>, kSlots> handles{};
std::atomic<CancelOperation> cancelOperation{nullptr};

unsigned int firebirdHandle(const QSqlDatabase& connection) {
  if (connection.driverName() != u"QIBASE" || !connection.driver()) return 0;
  const QVariant handle = connection.driver()->handle();
  if (!handle.isValid() || handle.metaType().sizeOf() != sizeof(unsigned int)) return 0;
  return *static_cast<const unsigned int*>(handle.constData());
}

CancelOperation findCancelOperation() {
  for (const char* library : {"libfbclient.so.2", "libfbclient.so"}) {
    if (void* loaded = dlopen(library, RTLD_NOW | RTLD_NOLOAD))
      if (void* symbol = dlsym(loaded, "fb_cancel_operation"))
        return reinterpret_cast<CancelOperation>(symbol);
  }
  return nullptr;
}

}  // namespace

void addCancellable(const QSqlDatabase& connection) {
  const unsigned int handle = firebirdHandle(connection);
  if (handle == 0) return;
  if (!cancelOperation.load()) cancelOperation = findCancelOperation();
  for (auto& slot : handles) {
    unsigned int empty = 0;
    if (slot.compare_exchange_strong(empty, handle)) return;
  }
}

void removeCancellable(const QSqlDatabase& connection) {
  const unsigned int handle = firebirdHandle(connection);
  if (handle == 0) return;
  for (auto& slot : handles) {
    unsigned int held = handle;
    if (slot.compare_exchange_strong(held, 0)) return;
  }
}

void cancelServerStatements() {
  const CancelOperation cancel = cancelOperation.load();
  if (!cancel) return;
  for (auto& slot : handles) {
    unsigned int handle = slot.load();
    if (handle == 0) continue;
    long status[20] = {};
    cancel(status, &handle, kCancelRaise);
  }
}

}  // namespace db
