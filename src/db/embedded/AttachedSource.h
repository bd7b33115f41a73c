#pragma once

#include "db/Dialect.h"

#include <QList>
#include <QString>
#include <QVariant>

#include <functional>
#include <optional>
#include <utility>

namespace db {

class NamedDatabase;
class Query;
class Table;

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

}  // namespace db
