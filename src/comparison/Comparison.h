#pragma once

#include "db/Dialect.h"
#include "passes/masterdata/CopyPass.h"

#include <QString>
#include <QStringList>
#include <QVariant>

#include <array>
#include <functional>
#include <vector>

namespace config {
class Session;
}

namespace comparison {

// How a branch row departs from the head office.
enum class DifferenceKind {
  Missing,       // a head-office key with fewer branch rows than the pass leaves (often none)
  Duplicated,    // a key with more branch rows than the pass leaves
  Different,     // a branch copy whose values differ from the head office's as the copy stores them
  Refused,       // a head-office row the pass would refuse (a value its branch column cannot hold)
  OnlyAtBranch,  // a branch key the head office no longer has: passes never remove those
};

struct ColumnDifference {
  QString column;
  QString matriz;
  QString filial;
};

struct Difference {
  DifferenceKind kind;
  QString key;  // "Produto=000123"
  std::vector<ColumnDifference> columns;
  QString note;
  // The key's values as the branch holds them (a repair finds the rows by them); empty for a
  // refused row.
  std::vector<QVariant> keyValues = {};
};

// Why a copy matching a table's columns by name fails on every row, whatever its values: a
// head-office column the branch lacks, a branch column that must have a value and gets none.
// Columns outsideTheCopy names are neither copied nor filled by the copy.
QStringList columnsTheCopyCannotMatch(const QList<db::ColumnInfo>& headOffice,
                                      const QList<db::ColumnInfo>& branch,
                                      const std::function<bool(const QString&)>& outsideTheCopy);

// What comparing one table found. Only the first differences are kept, up to the limit asked.
struct TableComparison {
  QString table;
  qint64 matrizRows = 0;
  qint64 filialRows = 0;
  std::array<qint64, 5> counts{};  // by DifferenceKind
  std::vector<Difference> listed;
  // Why the table's pass fails whenever it copies a row (a head-office column the branch lacks,
  // a branch column that must have a value the head office does not give).
  QStringList passFails;
  // Head-office rows no pass ever selects (an order with no stamp), counted apart from the
  // differences: nothing at the branch mends them, and the branch is not behind for them.
  qint64 neverSelected = 0;

  qint64 count(DifferenceKind kind) const { return counts[static_cast<size_t>(kind)]; }
  // Nothing missing, duplicated, different or refused, and a pass that can copy the rows.
  bool inStep() const;
  // Counts one difference, and keeps it while fewer than limit are kept (limit < 0: all).
  void add(Difference difference, int limit);
};

// One table to compare: the branch rows (those with markColumn = markValue, when given) against
// every head-office row, matched by the key columns as the branch holds them; the head-office
// columns in skipped are not the copy's and are not compared. A key the head office repeats is
// expected as its pass leaves it: when oneCopyKept (a copy row by row, where each row replaces
// the earlier ones; a null key excepted, whose rows are all kept), one branch row with the values
// of one of its head-office rows, the one the pass read last, whose place in the engine's order
// is not known here (an index on the stamp changes it, and a run may select one row of the key
// only); otherwise a branch row for each head-office row, with the same values.
struct ComparisonPlan {
  QString table;
  QStringList key;
  QString tableObject;
  QStringList skipped = {};
  QString markColumn = {};
  QString markValue = {};
  bool oneCopyKept = false;

  static ComparisonPlan of(const passes::CopyPlan& plan);
};

// Compares one table, reading both sides through read-only snapshots and writing nothing. The
// branch side is held as one fingerprint of key and values per key, never as rows.
TableComparison compareTable(config::Session& session, const ComparisonPlan& plan, int limit);

// Each master-data pass's tables, in the pass's order.
std::vector<TableComparison> compareProducts(config::Session& session, int limit);
std::vector<TableComparison> compareCustomers(config::Session& session, int limit);
std::vector<TableComparison> compareSuppliers(config::Session& session, int limit);
std::vector<TableComparison> compareSellers(config::Session& session, int limit);

}  // namespace comparison
