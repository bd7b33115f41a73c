#pragma once

#include <QString>

struct sqlite3;

namespace db {
class NamedDatabase;
}

namespace bench {

// A database file of the embedded kind, opened with the engine's own interface; throws
// std::runtime_error with the engine's text on failure.
class EngineFile {
 public:
  explicit EngineFile(const QString& folder);
  ~EngineFile();
  EngineFile(const EngineFile&) = delete;
  EngineFile& operator=(const EngineFile&) = delete;

  void exec(const QString& sql);
  qint64 scalar(const QString& sql);

 private:
  sqlite3* m_db = nullptr;
};

// The products' shape: the benchmark's own (codes of digits, prices in NUMERIC columns), or
// another a head office may have (codes of letters and digits such as P0000001, REAL prices).
enum class Shape { Benchmark, Other };

// The folder's vereveda.db with every standard table, "Cad_Produtos" in its wide form (25
// columns of mixed types), and an ECF row.
void createDatabase(const QString& folder, Shape shape = Shape::Benchmark);

// The same tables in a database of a server kind (Cad_Produtos in its wide form), and an ECF row.
void createServerTables(db::NamedDatabase& database);

// Head office: rows products with stamps before 2025; one product carries the newest stamp, so a
// branch holding them all selects only that one again.
void fillProducts(const QString& folder, qint64 rows, Shape shape = Shape::Benchmark);

// Gives one head-office product in a hundred a stamp on the given day and a new price; answers
// how many.
qint64 touchOnePercent(const QString& folder, const QString& day);

// Head office: orders with linesPerOrder outgoing lines each.
void fillOrders(const QString& folder, qint64 orders, int linesPerOrder);

}  // namespace bench
