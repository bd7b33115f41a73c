#include "comparison/Repair.h"

#include "comparison/Comparison.h"
#include "db/NamedDatabase.h"
#include "db/Query.h"
#include "db/Table.h"
#include "db/Transaction.h"
#include "db/Values.h"
#include "passes/Counts.h"
#include "passes/masterdata/MasterDataPasses.h"
#include "passes/masterdata/RowCopy.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <vector>

namespace comparison {

namespace {

// Finds the rows of one key on either side: a null key finds the rows whose key is null.
class KeyRowsOf {
 public:
  KeyRowsOf(db::NamedDatabase& database, const QString& head, const passes::CopyPlan& plan,
            const QString& tail)
      : m_database(database), m_head(head), m_plan(plan), m_tail(tail) {}

  db::Query& bound(const QVariant& key) {
    const bool null = db::isNull(key);
    std::unique_ptr<db::Query>& statement = null ? m_null : m_value;
    if (!statement) {
      const QString condition = null ? QStringLiteral("%1 IS NULL").arg(m_plan.key)
                                     : QStringLiteral("%1 = :key").arg(m_plan.key);
      statement = std::make_unique<db::Query>(
          m_database, QStringLiteral("%1 WHERE %2%3").arg(m_head, condition, m_tail));
    }
    if (!null) statement->bind(QStringLiteral(":key"), key);
    return *statement;
  }

 private:
  db::NamedDatabase& m_database;
  QString m_head;
  const passes::CopyPlan& m_plan;
  QString m_tail;
  std::unique_ptr<db::Query> m_value;
  std::unique_ptr<db::Query> m_null;
};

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

  std::vector<QVariant> copied;
  std::vector<QVariant> removed;
  for (const Difference& difference : found.listed) {
    if (difference.keyValues.size() != 1) continue;
    const QVariant& key = difference.keyValues.front();
    switch (difference.kind) {
      case DifferenceKind::Missing:
      case DifferenceKind::Different:
      case DifferenceKind::Duplicated:
        copied.push_back(key);
        removed.push_back(key);
        break;
      case DifferenceKind::OnlyAtBranch:
        if (removeOnlyAtBranch) removed.push_back(key);
        break;
      case DifferenceKind::Refused:
        break;
    }
  }
  context.tableStarted(plan.table, static_cast<qint64>(copied.size()));
  if (removed.empty()) {
    context.tableFinished({.table = plan.table});
    return repair;
  }

  db::NamedDatabase& filial = context.filial();
  db::NamedDatabase& matriz = context.matriz();
  db::Transaction transaction(filial);
  KeyRowsOf removal(filial, QStringLiteral("DELETE FROM %1").arg(plan.table), plan, {});
  for (const QVariant& key : removed) {
    db::Query& statement = removal.bound(key);
    statement.exec();
    repair.removed += std::max(0, statement.numRowsAffected());
  }

  KeyRowsOf source(
      matriz,
      QStringLiteral("SELECT %1 FROM %2")
          .arg(matriz.dialect().selectAll(matriz.connection(), plan.table), plan.table),
      plan, QStringLiteral(" ORDER BY Sincronizacao"));
  db::Table target(filial, plan.table, plan.tableObject);
  target.open();
  passes::RowCopy rowCopy(target);
  qint64 done = 0;
  for (const QVariant& key : copied) {
    db::Query& rows = source.bound(key);
    rows.exec();
    // Where the pass keeps one copy of a key, the one it keeps is the latest.
    std::optional<std::pair<QStringList, QVariantList>> last;
    while (rows.next()) {
      if (plan.rowByRow && !db::isNull(key)) {
        QStringList names;
        QVariantList values;
        for (int i = 0; i < rows.fieldCount(); ++i) {
          names.append(rows.fieldName(i));
          values.append(rows.value(i));
        }
        last.emplace(std::move(names), std::move(values));
        continue;
      }
      target.insert();
      rowCopy.copy(rows);
      target.post();
      ++repair.inserted;
    }
    rows.close();
    if (last) {
      target.insert();
      rowCopy.copy(last->first, last->second);
      target.post();
      ++repair.inserted;
    }
    context.rowDone(++done);
  }
  // A dry run's changes go with its transaction.
  if (!context.dryRun()) transaction.commit();
  context.tableFinished({.table = plan.table,
                         .selected = static_cast<qint64>(copied.size()),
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

namespace {

// A count with its noun and participle in agreement, in the dry run's conditional where asked:
// "1 linha removida", "3 linhas seriam removidas".
QString agreeing(qint64 count, const QString& noun, const QString& nouns, const QString& participle,
                 const QString& participles, bool dryRun) {
  const bool one = count == 1;
  QString text = passes::countText(count);
  if (!noun.isEmpty()) text += u' ' + (one ? noun : nouns);
  if (dryRun) text += one ? QStringLiteral(" seria") : QStringLiteral(" seriam");
  return text + u' ' + (one ? participle : participles);
}

}  // namespace

QString describe(const TableRepair& repair, bool dryRun) {
  const qint64 keys = repair.missing + repair.different + repair.duplicated;
  QString line =
      QStringLiteral("%1: %2 da matriz (%3 faltando, %4, %5); %6, %7")
          .arg(repair.table,
               agreeing(keys, QStringLiteral("chave"), QStringLiteral("chaves"),
                        QStringLiteral("copiada de novo"), QStringLiteral("copiadas de novo"),
                        dryRun),
               passes::countText(repair.missing),
               passes::counted(repair.different, QStringLiteral("diferente"),
                               QStringLiteral("diferentes")),
               passes::counted(repair.duplicated, QStringLiteral("duplicado"),
                               QStringLiteral("duplicados")),
               agreeing(repair.removed, QStringLiteral("linha"), QStringLiteral("linhas"),
                        QStringLiteral("removida"), QStringLiteral("removidas"), dryRun),
               agreeing(repair.inserted, QString(), QString(), QStringLiteral("inserida"),
                        QStringLiteral("inseridas"), dryRun));
  if (repair.onlyAtBranch > 0) {
    const bool one = repair.onlyAtBranch == 1;
    line += repair.onlyAtBranchRemoved
                ? QStringLiteral("; ") +
                      agreeing(repair.onlyAtBranch, QStringLiteral("só na filial"),
                               QStringLiteral("só na filial"), QStringLiteral("removida"),
                               QStringLiteral("removidas"), dryRun)
                : QStringLiteral("; %1 só na filial %2 (--remover-so-filial %3 remove)")
                      .arg(passes::countText(repair.onlyAtBranch),
                           one ? QStringLiteral("mantida") : QStringLiteral("mantidas"),
                           one ? QStringLiteral("a") : QStringLiteral("as"));
  }
  if (repair.refused > 0) {
    line += QStringLiteral("; %1 que a filial recusa, não %2")
                .arg(passes::countText(repair.refused),
                     repair.refused == 1 ? QStringLiteral("copiada") : QStringLiteral("copiadas"));
  }
  return line;
}

}  // namespace comparison
