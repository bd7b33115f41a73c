#pragma once

#include "db/Dialect.h"

#include <QList>
#include <QString>
#include <QVariant>

#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

struct sqlite3;
struct sqlite3_value;

namespace db {

class NamedDatabase;
class Query;
class Savepoint;
class SqliteDialect;
class Table;

// Whether every value of a selected row goes into its branch column as it is (what
// Table::setFrom binds unchanged, no required column getting a null), judged by the engine for
// each row of a copy between two embedded databases. Made once per copy from the selection and
// the branch table; it may judge on another connection and thread than the copy's.
class RowsAsIs {
 public:
  // Nothing when a selected column has no branch column of its name or a required branch column
  // without a default is left out: the general way reports those.
  static std::shared_ptr<const RowsAsIs> of(const Query& source, Table& target);
  ~RowsAsIs();

  // The selected columns and the branch columns they go into, quoted for a statement.
  const QStringList& sourceNames() const { return m_sourceNames; }
  const QStringList& targetNames() const { return m_targetNames; }
  int size() const;

  // Whether a row given as all its selected values, in the selection's order, goes in as it is.
  bool takes(int count, sqlite3_value** values) const;

  // A condition true for a row that does not go in as it is, over the selected columns of a
  // table read as `source`, for a connection the function was made known to (registerOn).
  QString othersCondition() const;
  bool registerOn(sqlite3* handle) const;

 private:
  struct Column;
  RowsAsIs() = default;

  const SqliteDialect* m_dialect = nullptr;
  std::vector<Column> m_columns;
  QStringList m_sourceNames;
  QStringList m_targetNames;
};

// Two databases of the embedded kind: the head office's file attached to the branch's
// connection, so that a table's selected rows go from one into the other in one
// INSERT ... SELECT inside the engine, no value leaving it.
//
// Rows go this way only while every value is one the branch column takes as it is (what
// Table::setFrom binds unchanged) and no required column gets a null. The first row with any
// other value stops the statement, which leaves nothing of itself behind, and the caller copies
// the table the general way, which converts or refuses that value exactly as always.
class AttachedSource {
 public:
  // Attaches the source's file to the target's connection, for copies of `table`. The engine
  // allows that only outside a transaction, so this comes before the target's transaction
  // begins. Not usable when either database is of another kind, both are the same file, the
  // target lacks the table, a transaction of the target is open or the engine refuses.
  //
  // While attached, a name the target lacks would be looked up in the source: the target's
  // statements on the table are safe because the target has it, which confirmTarget() checks
  // again once the target's transaction holds its lock.
  AttachedSource(NamedDatabase& source, NamedDatabase& target, const QString& table);
  ~AttachedSource();  // detaches, after the target's transaction has ended
  AttachedSource(const AttachedSource&) = delete;
  AttachedSource& operator=(const AttachedSource&) = delete;

  // Throws when the target lost the table between the attachment and its transaction (another
  // program dropped it): nothing may then be done with the name.
  void confirmTarget();

  bool usable() const { return m_usable; }

  // Whether the source, read through the target's connection in one transaction after another,
  // shows the state the source's own read transaction sees: true when its writers wait for that
  // transaction (a rollback journal), false when they go on beside it (a write-ahead log).
  bool readsOneState();

  // The connection the source is attached to, and what goes before a table's name to read the
  // source's table there.
  NamedDatabase& target() const { return m_target; }
  static QString sourcePrefix();

  // A selected row's key as the engine holds it, valid while the row is being checked.
  struct RowKey {
    const EngineCell& cell;
    ColumnType sourceType;
    const Dialect& dialect;
    // The key as Query::value reads it.
    QVariant value() const { return dialect.fromDriver(cell.toVariant(), sourceType); }
  };

  // Asked before each row goes in, with the row's key (a null cell when the copy names no key
  // column) and the number of rows so far; false sends the whole table the general way. What it
  // throws is carried out of the engine and thrown again.
  using RowCheck = std::function<bool(const RowKey& key, qint64 rows)>;

  struct Copy {
    QString table;  // the same name in both databases
    // The selection's text for a list of columns and a table, as the source is read the
    // general way.
    std::function<QString(const QString& columns, const QString& table)> selection;
    QList<std::pair<QString, QVariant>> bindings;
    // The same selection, executed on the source: the names and types of its columns.
    const Query* source = nullptr;
    int keyColumn = -1;  // the source column handed to the row check
    // Where every selected row is judged beside the copy (RowsAsIs::othersCondition on another
    // connection): the statement then only counts the rows and checks their keys, and the
    // caller undoes it should that judgement find a row that does not go in as it is.
    bool judgedBeside = false;
    // The judgement of the selection's values where the caller has made it already (the one
    // beside the copy); otherwise it is made from the source.
    std::shared_ptr<const RowsAsIs> values;
  };

  // Inserts the selected rows into the target table inside the target's open transaction.
  // Answers the number of rows inserted, or nothing when the table must go the general way,
  // nothing of it then having been inserted.
  std::optional<qint64> copy(const Copy& request, Table& target, const RowCheck& check);

 private:
  bool targetHasTable();

  NamedDatabase& m_target;
  QString m_table;
  bool m_usable = false;
};

// Rows of the attached source picked one at a time by the caller, each with values of the
// caller's beside it, in a temporary table of the target's connection that the selections of
// AttachedSource::copy join: for copies that pick and renumber rows as they go. Made once the
// target's transaction is open; the picked rows are the caller's until clear().
class AttachedChoice {
 public:
  struct Column {
    QString name;
    QString declaredType;  // what the copy reads the value as
  };
  // Throws when the engine cannot make the table.
  AttachedChoice(AttachedSource& source, const QList<Column>& values);
  ~AttachedChoice();
  AttachedChoice(const AttachedChoice&) = delete;
  AttachedChoice& operator=(const AttachedChoice&) = delete;

  // What a selection of a source table reads to name a row for add().
  static QString rowName();

  // Picks a row of the source with values[i] for the i-th column.
  void add(qint64 row, const std::vector<QVariant>& values);
  void clear();
  qint64 size() const { return m_size; }

  // The picked rows as `c` (their order in c.vereveda_ordem, their values by their names),
  // each joined to its row of the source table as `s`.
  QString joined(const QString& table) const;
  // Only the picked rows as `c`.
  static QString picked();

 private:
  AttachedSource& m_source;
  std::unique_ptr<Query> m_insert;
  QStringList m_placeholders;
  qint64 m_size = 0;
};

}  // namespace db
