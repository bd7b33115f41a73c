#include "db/embedded/BackgroundCount.h"

#include "db/Dialect.h"
#include "db/NamedDatabase.h"
#include "db/embedded/SqliteDialect.h"

#include <sqlite3.h>

namespace db {

namespace {

bool execute(sqlite3* handle, const char* sql) {
  return sqlite3_exec(handle, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
}

}  // namespace

BackgroundCount::BackgroundCount(NamedDatabase& database) : m_dialect(&database.dialect()) {
  if (database.kind() != Kind::Standard) return;
  const QByteArray file = database.connection().databaseName().toUtf8();
  if (sqlite3_open_v2(file.constData(), &m_handle, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
    close();
    return;
  }
  // A head office locked at this instant is counted the old way, which waits for it: never
  // two waits one after the other.
  sqlite3_busy_timeout(m_handle, 0);
  SqliteDialect::registerFunctions(m_handle);
  // The read transaction begins with the first read; the journal mode is known from then on.
  bool rollbackJournal =
      execute(m_handle, "BEGIN") && execute(m_handle, "SELECT COUNT(*) FROM sqlite_master");
  sqlite3_stmt* mode = nullptr;
  if (rollbackJournal &&
      sqlite3_prepare_v2(m_handle, "PRAGMA journal_mode", -1, &mode, nullptr) == SQLITE_OK &&
      sqlite3_step(mode) == SQLITE_ROW) {
    const auto* name = reinterpret_cast<const char*>(sqlite3_column_text(mode, 0));
    rollbackJournal = name && sqlite3_stricmp(name, "wal") != 0;
  } else {
    rollbackJournal = false;
  }
  sqlite3_finalize(mode);
  if (!rollbackJournal) close();
}

BackgroundCount::~BackgroundCount() {
  if (m_thread.joinable()) {
    sqlite3_interrupt(m_handle);
    m_thread.join();
  }
  close();
}

bool BackgroundCount::start(const QString& sql, const QList<std::pair<QString, QVariant>>& bindings,
                            std::shared_ptr<const RowsAsIs> judge) {
  if (!usable() || m_statement || m_thread.joinable()) return false;
  m_judge = std::move(judge);
  const QByteArray text = sql.toUtf8();
  bool prepared = (!m_judge || m_judge->registerOn(m_handle)) &&
                  sqlite3_prepare_v2(m_handle, text.constData(), int(text.size()), &m_statement,
                                     nullptr) == SQLITE_OK;
  for (auto binding = bindings.cbegin(); prepared && binding != bindings.cend(); ++binding) {
    const int position =
        sqlite3_bind_parameter_index(m_statement, binding->first.toUtf8().constData());
    prepared = position != 0 && m_binder.bind(m_statement, position,
                                              m_dialect->toDriver(binding->second)) == SQLITE_OK;
  }
  if (!prepared) {
    close();
    return false;
  }
  m_thread = std::thread([this] { count(); });
  return true;
}

void BackgroundCount::count() {
  if (sqlite3_step(m_statement) == SQLITE_ROW) {
    std::vector<qint64> counts;
    for (int i = 0; i < sqlite3_column_count(m_statement); ++i)
      counts.push_back(sqlite3_column_int64(m_statement, i));
    // The statement must end with its row read: a stop or an error after it would leave the
    // numbers unsure.
    if (sqlite3_step(m_statement) == SQLITE_DONE) m_counts = std::move(counts);
  }
  sqlite3_finalize(m_statement);
  m_statement = nullptr;
  // The head office's writers need not wait for the rest of the caller's copy.
  execute(m_handle, "COMMIT");
  m_ready.store(true, std::memory_order_release);
}

std::optional<std::vector<qint64>> BackgroundCount::result() {
  if (m_thread.joinable()) m_thread.join();
  close();
  return m_counts;
}

void BackgroundCount::close() {
  if (m_statement) sqlite3_finalize(m_statement);
  m_statement = nullptr;
  if (m_handle) sqlite3_close_v2(m_handle);
  m_handle = nullptr;
}

}  // namespace db
