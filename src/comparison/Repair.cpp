#include "comparison/Repair.h"

#include "comparison/Comparison.h"
#include "db/DbError.h"
#include "db/KeySameness.h"
#include "db/NamedDatabase.h"
#include "db/Query.h"
#include "db/Table.h"
#include "db/Transaction.h"
#include "db/Values.h"
#include "passes/Counts.h"
#include "passes/masterdata/MasterDataPasses.h"
#include "passes/masterdata/RowCopy.h"

#include <QHash>
#include <QSet>

#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace comparison {

namespace {

// The keys a repair mends, in the branch's canonical form: those whose branch rows go, and of
// them those whose head-office rows are copied again.
struct KeysToMend {
  QSet<QString> removed;
  QSet<QString> copied;
};

KeysToMend keysToMend(const TableComparison& found, const db::KeyRule& rule,
                      bool removeOnlyAtBranch) {
  KeysToMend keys;
  for (const Difference& difference : found.listed) {
    if (difference.keyValues.size() != 1) continue;
    // The key as the branch holds it, or would hold the head office's.
    const QString form = rule.canonicalHeld(difference.keyValues.front());
    switch (difference.kind) {
      case DifferenceKind::Missing:
      case DifferenceKind::Different:
      case DifferenceKind::Duplicated:
        keys.copied.insert(form);
        keys.removed.insert(form);
        break;
      case DifferenceKind::OnlyAtBranch:
        if (removeOnlyAtBranch) keys.removed.insert(form);
        break;
      case DifferenceKind::Refused:
        break;
    }
  }
  return keys;
}

db::ColumnInfo keyColumn(const QList<db::ColumnInfo>& columns, const passes::CopyPlan& plan) {
  for (const db::ColumnInfo& column : columns)
    if (column.name.compare(plan.key, Qt::CaseInsensitive) == 0) return column;
  throw db::DbError(db::texts::fieldNotFound(plan.tableObject, plan.key));
}

// A branch key as a statement finds it: its value, and where the engine holds a text in other
// bytes than the value's UTF-8 (an older program's), those bytes, by which alone it is found.
struct HeldKey {
  QVariant value;
  std::optional<QByteArray> bytes;
};

// The branch's keys that the rule finds among the keys to remove, each once, with how many
// rows have them. Every branch key is read and judged here, never by the engine's comparison.
std::vector<HeldKey> heldKeys(db::NamedDatabase& filial, const passes::CopyPlan& plan,
                              const db::KeyRule& rule, const QSet<QString>& forms, qint64& rows) {
  std::vector<HeldKey> held;
  QSet<QString> seen;
  db::Query keys(filial, QStringLiteral("SELECT %1 FROM %2").arg(plan.key, plan.table));
  keys.exec();
  while (keys.next()) {
    const QVariant value = keys.value(0);
    if (!forms.contains(rule.canonicalHeld(value))) continue;
    ++rows;
    HeldKey key{value, std::nullopt};
    db::EngineCell cell;
    if (!db::isNull(value) && keys.engineCell(0, cell) &&
        cell.storage == db::EngineCell::Storage::Text) {
      const QByteArray bytes(cell.text, cell.bytes);
      if (bytes != db::asString(value).toUtf8()) key.bytes = bytes;
    }
    const QString identity =
        db::isNull(value) ? QStringLiteral("~")
                          : QString::number(value.typeId()) + u':' + db::asString(value) + u'#' +
                                QString::fromLatin1(key.bytes.value_or(QByteArray()).toHex());
    if (seen.contains(identity)) continue;
    seen.insert(identity);
    held.push_back(std::move(key));
  }
  return held;
}

// A row read from a result, by field name, to be written again.
using HeldRow = std::pair<QStringList, QVariantList>;

HeldRow heldRow(const db::Query& rows) {
  HeldRow row;
  for (int i = 0; i < rows.fieldCount(); ++i) {
    row.first.append(rows.fieldName(i));
    row.second.append(rows.value(i));
  }
  return row;
}

// Removes the branch rows of the keys, by the branch's rule; answers how many. A row is removed
// by its key's value, which an engine may find equal to other keys the rule tells apart (a
// server that compares texts without their trailing blanks): those rows are read first and
// written back as they were. Throws, the transaction left to be undone, when a row of the keys
// is left.
qint64 removeBranchRows(db::NamedDatabase& filial, db::Table& target, passes::RowCopy& rowCopy,
                        const passes::CopyPlan& plan, const db::KeyRule& rule,
                        const QSet<QString>& forms) {
  if (forms.isEmpty()) return 0;
  qint64 removed = 0;
  const std::vector<HeldKey> held = heldKeys(filial, plan, rule, forms, removed);
  const QString table = plan.table;
  db::Query rowsOfKey(
      filial, QStringLiteral("SELECT %1 FROM %2 WHERE %3 = :key")
                  .arg(filial.dialect().selectAll(filial.connection(), table), table, plan.key));
  db::Query removal(filial, QStringLiteral("DELETE FROM %1 WHERE %2 = :key").arg(table, plan.key));
  std::unique_ptr<db::RowStatement> byBytes;
  std::vector<HeldRow> putBack;
  for (const HeldKey& key : held) {
    if (db::isNull(key.value)) {
      db::execute(filial, QStringLiteral("DELETE FROM %1 WHERE %2 IS NULL").arg(table, plan.key));
    } else if (key.bytes) {
      if (!byBytes) {
        QString error;
        byBytes = filial.dialect().prepareRow(
            filial.connection(), QStringLiteral("DELETE FROM %1 WHERE %2 = ?").arg(table, plan.key),
            error);
        if (!byBytes) filial.fail(QStringLiteral("%1: %2").arg(table, error));
      }
      const db::EngineCell cell{.storage = db::EngineCell::Storage::Text,
                                .text = key.bytes->constData(),
                                .bytes = static_cast<int>(key.bytes->size())};
      QString error;
      if (!byBytes->execCells({key.value}, {&cell}, error))
        filial.fail(table, error, byBytes->lastError());
    } else {
      rowsOfKey.bind(QStringLiteral(":key"), key.value);
      rowsOfKey.exec();
      const int at = rowsOfKey.fieldIndex(plan.key);
      while (rowsOfKey.next())
        if (!forms.contains(rule.canonicalHeld(rowsOfKey.value(at))))
          putBack.push_back(heldRow(rowsOfKey));
      rowsOfKey.close();
      removal.bind(QStringLiteral(":key"), key.value);
      removal.exec();
    }
  }
  for (const HeldRow& row : putBack) {
    target.insert();
    rowCopy.copy(row.first, row.second);
    target.post();
  }
  qint64 left = 0;
  heldKeys(filial, plan, rule, forms, left);
  if (left > 0) {
    throw db::DbError(
        QStringLiteral("%1: %2 das chaves a reparar ficaram na filial depois de removidas; nada "
                       "foi alterado nesta tabela.")
            .arg(plan.table,
                 passes::counted(left, QStringLiteral("linha"), QStringLiteral("linhas"))));
  }
  return removed;
}

// Copies again the head office's rows of the keys, field by field as the pass does: every row of
// a key, or where the pass keeps one copy of a key, the latest by stamp (every row of the null
// key, of which none replaces another). Which rows have the keys is decided by the branch's rule
// on every head-office row, never by the head office's own comparison. Answers how many rows
// were inserted.
qint64 copyHeadOfficeRows(passes::PassContext& context, db::Table& target, passes::RowCopy& rowCopy,
                          const passes::CopyPlan& plan, const db::KeyRule& rule,
                          const QSet<QString>& forms) {
  if (forms.isEmpty()) return 0;
  db::NamedDatabase& matriz = context.matriz();
  db::Query rows(matriz,
                 QStringLiteral("SELECT %1 FROM %2 ORDER BY Sincronizacao")
                     .arg(matriz.dialect().selectAll(matriz.connection(), plan.table), plan.table));
  rows.exec();
  const int at = rows.fieldIndex(plan.key);
  qint64 inserted = 0;
  QHash<QString, HeldRow> latest;
  QStringList latestOrder;
  while (rows.next()) {
    const QVariant key = rows.value(at);
    const std::optional<QString> form = rule.canonical(key);
    if (!form || !forms.contains(*form)) continue;
    if (plan.rowByRow && !db::isNull(key)) {
      if (!latest.contains(*form)) latestOrder.append(*form);
      latest.insert(*form, heldRow(rows));
      continue;
    }
    target.insert();
    rowCopy.copy(rows);
    target.post();
    context.rowDone(++inserted);
  }
  rows.close();
  for (const QString& form : std::as_const(latestOrder)) {
    const HeldRow& row = latest[form];
    target.insert();
    rowCopy.copy(row.first, row.second);
    target.post();
    context.rowDone(++inserted);
  }
  return inserted;
}

}  // namespace

TableRepair repairTable(passes::PassContext& context, const passes::CopyPlan& plan,
                        bool removeOnlyAtBranch) {
  TableRepair repair;
  repair.table = plan.table;
  repair.onlyAtBranchRemoved = removeOnlyAtBranch;
  // The pass fills the head office's null stamps before it copies; so does its repair, so that
  // the rows it copies are the ones the pass would copy.
  fillStamps(context, plan.table);
  const TableComparison found = compareTable(context.session(), ComparisonPlan::of(plan), -1);
  repair.missing = found.count(DifferenceKind::Missing);
  repair.different = found.count(DifferenceKind::Different);
  repair.duplicated = found.count(DifferenceKind::Duplicated);
  repair.onlyAtBranch = found.count(DifferenceKind::OnlyAtBranch);
  repair.refused = found.count(DifferenceKind::Refused);

  // Keys are one key by the branch's rule, as the comparison found them.
  db::NamedDatabase& filial = context.filial();
  const db::KeyRule rule = db::KeyRule::ofBranch(
      filial, plan.table,
      keyColumn(
          filial.dialect().tableColumns(filial.connection(), filial.databaseName(), plan.table),
          plan));
  const KeysToMend keys = keysToMend(found, rule, removeOnlyAtBranch);
  context.tableStarted(plan.table, static_cast<qint64>(keys.copied.size()));
  if (keys.removed.isEmpty()) {
    context.tableFinished({.table = plan.table});
    return repair;
  }

  db::Transaction transaction(filial);
  db::Table target(filial, plan.table, plan.tableObject);
  target.open();
  passes::RowCopy rowCopy(target);
  repair.removed = removeBranchRows(filial, target, rowCopy, plan, rule, keys.removed);
  repair.inserted = copyHeadOfficeRows(context, target, rowCopy, plan, rule, keys.copied);
  // A dry run's changes go with its transaction.
  if (!context.dryRun()) transaction.commit();
  context.tableFinished({.table = plan.table,
                         .selected = static_cast<qint64>(keys.copied.size()),
                         .removed = repair.removed,
                         .inserted = repair.inserted});
  return repair;
}

QList<passes::CopyPlan> repairPlans(const QString& pass) {
  if (pass == u"produtos") return {passes::productsTable(false), passes::productGroupsTable()};
  if (pass == u"clientes") return {passes::customersTable(), passes::customerGroupsTable()};
  if (pass == u"fornecedores") return {passes::suppliersTable()};
  if (pass == u"vendedores") return {passes::sellersTable()};
  return {};
}

}  // namespace comparison
