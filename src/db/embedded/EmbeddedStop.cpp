/*
 * Gives an open QSQLITE connection a stop and a bounded wait for locks, both acting on its raw
 * sqlite3 handle. An EmbeddedStop is the connection's busy handler while it lives, so it must go
 * before the handle is closed. setEmbeddedBusyWait finds that object through watchedStop and
 * changes its limit in place.
 */
#include "db/embedded/EmbeddedStop.h"

#include "db/ServerCancel.h"

#include <QSqlDatabase>
#include <QSqlDriver>
#include <QVariant>

#include <sqlite3.h>

#include <atomic>

namespace db {

namespace {

constexpr int kBusyPauseMs = 10;

class EmbeddedStop : public EngineStop {
 public:
  EmbeddedStop(sqlite3* handle, std::chrono::milliseconds busyWait) : m_handle(handle) {
    setBusyWait(busyWait);
    sqlite3_busy_handler(m_handle, waitWhileBusy, this);
  }
  ~EmbeddedStop() override { sqlite3_busy_handler(m_handle, nullptr, nullptr); }

  void cancel(void*) override { sqlite3_interrupt(m_handle); }
  bool local() const override { return true; }

  void setBusyWait(std::chrono::milliseconds wait) {
    m_busyWaitMs = static_cast<int>(wait.count());
  }

 private:
  // Called by the engine while another program holds the lock: answers whether to try again.
  static int waitWhileBusy(void* self, int count) {
    auto* stop = static_cast<EmbeddedStop*>(self);
    if (cancelAsked(*stop)) return 0;
    // count is the number of earlier calls for the same lock: with a limit of 50 ms, counts 0 to 4
    // each sleep 10 ms and count 5 gives up. A limit of 0 gives up at once.
    if (count * kBusyPauseMs >= stop->m_busyWaitMs) return 0;
    sqlite3_sleep(kBusyPauseMs);
    return 1;
  }

  sqlite3* m_handle;
  std::atomic<int> m_busyWaitMs{0};
};

sqlite3* handleOf(const QSqlDatabase& connection) {
  if (connection.driverName() != u"QSQLITE" || !connection.driver()) return nullptr;
  const QVariant handle = connection.driver()->handle();
  if (!handle.isValid() || handle.metaType().sizeOf() != sizeof(sqlite3*)) return nullptr;
  return *static_cast<sqlite3* const*>(handle.constData());
}

}  // namespace

std::shared_ptr<EngineStop> embeddedStop(const QSqlDatabase& connection,
                                         std::chrono::milliseconds busyWait) {
  sqlite3* handle = handleOf(connection);
  if (!handle) return nullptr;
  return std::make_shared<EmbeddedStop>(handle, busyWait);
}

void setEmbeddedBusyWait(const QSqlDatabase& connection, std::chrono::milliseconds wait) {
  if (auto* stop = dynamic_cast<EmbeddedStop*>(watchedStop(connection).get()))
    stop->setBusyWait(wait);
}

}  // namespace db
