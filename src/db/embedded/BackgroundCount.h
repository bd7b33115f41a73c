#pragma once

#include "db/embedded/AttachedSource.h"
#include "db/embedded/SqliteDialect.h"

#include <QList>
#include <QString>
#include <QVariant>

#include <atomic>
#include <memory>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace db {

class NamedDatabase;

// One row of counts read from an embedded database's file on a connection and a thread of its
// own, while the caller goes on reading the same file through its snapshot: the whole read of
// a large table no longer comes before the caller's own.
//
// Both reads see one state of the file. The count's read transaction begins in the
// constructor, so the caller's snapshot must begin after it: a writer cannot commit to a
// rollback-journal database while a reader of this process holds it, and a new reader of the
// same process joins the lock already held. A database in WAL mode gives no such guarantee:
// it is not counted here (usable() is false) and the caller counts the old way.
class BackgroundCount {
 public:
  explicit BackgroundCount(NamedDatabase& database);
  ~BackgroundCount();  // stops the count and waits for its thread
  BackgroundCount(const BackgroundCount&) = delete;
  BackgroundCount& operator=(const BackgroundCount&) = delete;

  bool usable() const { return m_handle != nullptr; }

  // Starts the count, once the caller's snapshot has begun. sql: one row of whole numbers; each
  // value is bound to its named parameter as the embedded kind stores it; the judgement of rows,
  // when given, is known to the statement by its condition (RowsAsIs::othersCondition). False,
  // the count no longer usable, when the engine will not prepare it.
  bool start(const QString& sql, const QList<std::pair<QString, QVariant>>& bindings,
             std::shared_ptr<const RowsAsIs> judge = {});
  bool ready() const { return m_ready.load(std::memory_order_acquire); }
  // Waits for the count: the row's numbers, or nothing when the engine failed or was stopped
  // (the caller counts again on its own connection, which reports the failure in its words).
  std::optional<std::vector<qint64>> result();

 private:
  void count();
  void close();

  sqlite3* m_handle = nullptr;
  sqlite3_stmt* m_statement = nullptr;
  const Dialect* m_dialect = nullptr;
  std::shared_ptr<const RowsAsIs> m_judge;  // kept while the statement may call it
  SqliteDialect::Binder m_binder;           // holds the bound texts until the count has run
  std::thread m_thread;
  std::atomic<bool> m_ready{false};
  std::optional<std::vector<qint64>> m_counts;
};

}  // namespace db
