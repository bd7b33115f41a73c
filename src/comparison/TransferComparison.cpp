/*
 * Compares what two transfers left at the branch with the head office's rows, and answers one
 * table result for each. Pre-sales get their own comparison, since an order has another key at the
 * branch: the transfer log pairs the two, and each log record is judged first by its order, then
 * by how many lines it has. The head office is read into memory and its snapshot ended before the
 * branch is opened. Receivables only need a plan, which the general table comparison carries out.
 */
#include "comparison/TransferComparison.h"

#include "config/Session.h"
#include "db/NamedDatabase.h"
#include "db/Query.h"
#include "db/ReadSnapshot.h"
#include "db/Values.h"
#include "passes/Counts.h"
#include "passes/presales/PreSalesTransfer.h"
#include "passes/receivables/ReceivablesTransfer.h"

#include <QHash>
#include <QSet>

namespace comparison {

namespace {

bool hasTable(db::NamedDatabase& database, const QString& name) {
  for (const QString& table : database.connection().tables())
    if (table.compare(name, Qt::CaseInsensitive) == 0) return true;
  return false;
}

// How many rows each value of the first column has, from a "SELECT key, COUNT(*) ... GROUP BY".
QHash<QString, qint64> countsBy(db::NamedDatabase& database, const QString& sql,
                                std::initializer_list<std::pair<QString, QVariant>> values = {}) {
  db::Query query(database, sql);
  for (const auto& [name, value] : values) query.bind(name, value);
  query.exec();
  // Groups whose keys read as the same text are added together instead of the last one winning. A
  // key without rows has no entry, and callers rely on the lookup then giving 0.
  QHash<QString, qint64> counts;
  while (query.next()) counts[db::asString(query.value(0))] += db::asInteger(query.value(1));
  return counts;
}

QString linesSql() {
  // One statement serves both sides, but Chave1 is looked up by the order's Chave in the head
  // office's counts and by its number in the branch's.
  return QStringLiteral(
      "SELECT Chave1, COUNT(*) FROM MovimentoPedidos WHERE Tipo = :tipo GROUP BY Chave1");
}

}  // namespace

std::vector<comparison::TableComparison> comparePreSales(config::Session& session, int limit) {
  using comparison::DifferenceKind;
  comparison::TableComparison result;
  result.table = QStringLiteral("Pedidos");
  db::NamedDatabase& filial = session.filial();
  // All head-office reads below go through this snapshot's reader, so they must come before its
  // end.
  db::ReadSnapshot headOfficeSnapshot(session.matriz(), QStringLiteral("Pedidos"));
  db::NamedDatabase& matriz = headOfficeSnapshot.reader();

  // One number per order: a few megabytes for a hundred thousand orders. An order with no stamp
  // is never selected: the pass fills no stamp of the orders.
  QSet<QString> headOfficeOrders;
  {
    db::Query orders(matriz, QStringLiteral("SELECT Chave, Sincronizacao FROM Pedidos"));
    orders.exec();
    while (orders.next()) {
      // Counts rows, while the set holds each key once.
      ++result.matrizRows;
      headOfficeOrders.insert(db::asString(orders.value(0)));
      if (db::isNull(orders.value(1))) ++result.neverSelected;
    }
  }
  // The pass copies the orders and their lines column by name: a column only one side has fails
  // it on every order it selects.
  if (result.matrizRows > 0) {
    const auto columnsOf = [](db::NamedDatabase& database, const QString& table) {
      return database.dialect().tableColumns(database.connection(), database.databaseName(), table);
    };
    const auto outsideTheCopy = [](const QStringList& skipped) {
      // The list is captured by copy because the inner function outlives the call that made it.
      return [skipped](const QString& name) { return skipped.contains(name, Qt::CaseInsensitive); };
    };
    result.passFails = comparison::columnsTheCopyCannotMatch(
        columnsOf(matriz, result.table), columnsOf(filial, result.table), outsideTheCopy({}));
    // The lines have no result of their own, so their reasons join those of the orders, with the
    // table's name in front.
    const QString lines = QStringLiteral("MovimentoPedidos");
    for (const QString& reason :
         comparison::columnsTheCopyCannotMatch(columnsOf(matriz, lines), columnsOf(filial, lines),
                                               outsideTheCopy({QStringLiteral("Chave2")})))
      result.passFails.append(lines + QStringLiteral(": ") + reason);
  }
  const QHash<QString, qint64> headOfficeLines =
      countsBy(matriz, linesSql(), {{QStringLiteral(":tipo"), passes::outgoingLineType()}});
  // The branch is read once the head office is: a head office that stops answering is never
  // waited for with the branch read-locked (an embedded branch with a rollback journal).
  headOfficeSnapshot.end();
  db::ReadSnapshot branchSnapshot(filial);
  // Keyed by the number the branch gave the order, not by the head office's key.
  const QHash<QString, qint64> branchOrders =
      countsBy(filial, QStringLiteral("SELECT Chave, COUNT(*) FROM Pedidos GROUP BY Chave"));
  const QHash<QString, qint64> branchLines =
      countsBy(filial, linesSql(), {{QStringLiteral(":tipo"), passes::outgoingLineType()}});

  // Without the log no order can be paired, so none is judged and the branch row count stays 0.
  if (hasTable(filial, QLatin1String(passes::kTransferLog))) {
    db::Query recorded(filial, QStringLiteral("SELECT Chave, Numero FROM %1 ORDER BY Numero")
                                   .arg(QLatin1String(passes::kTransferLog)));
    recorded.exec();
    while (recorded.next()) {
      // Branch rows here are log records: an order at the branch that the log doesn't name is not
      // counted, and a head-office order not in the log gives no difference.
      ++result.filialRows;
      const QString key = db::asString(recorded.value(0));
      const QString number = db::asString(recorded.value(1));
      const QString shown = QStringLiteral("Chave='%1' (número %2)").arg(key, number);
      if (!headOfficeOrders.contains(key)) {
        result.add({DifferenceKind::OnlyAtBranch, shown, {}, {}}, limit);
        continue;
      }
      const qint64 orders = branchOrders.value(number);
      // Exactly one order must have the number before its lines are judged, since lines are
      // counted by number and those of two orders sharing it would be mixed.
      if (orders != 1) {
        result.add({orders == 0 ? DifferenceKind::Missing : DifferenceKind::Duplicated,
                    shown,
                    {},
                    passes::counted(orders, QStringLiteral("pedido"), QStringLiteral("pedidos")) +
                        QStringLiteral(" com o número na filial")},
                   limit);
        continue;
      }
      // For a record with Chave A17 and number 502, the head office's count is taken at A17 and
      // the branch's at 502. An order without lines on both sides gives 0 and 0, and agrees.
      const qint64 expected = headOfficeLines.value(key);
      const qint64 lines = branchLines.value(number);
      if (lines != expected) {
        // With 3 lines expected, 2 are reported as missing and 5 as duplicated. Only the counts
        // are compared, so equal counts pass whatever the lines hold.
        result.add(
            {lines < expected ? DifferenceKind::Missing : DifferenceKind::Duplicated,
             shown,
             {},
             QStringLiteral("%1 %2 na filial, %3 na matriz")
                 .arg(passes::counted(lines, QStringLiteral("item"), QStringLiteral("itens")),
                      passes::outgoingLineType(), passes::countText(expected))},
            limit);
      }
    }
  }
  branchSnapshot.end();
  return {result};
}

std::vector<comparison::TableComparison> compareReceivables(config::Session& session, int limit) {
  comparison::ComparisonPlan plan{.table = QStringLiteral("CAReceber"),
                                  .key = {},
                                  .tableObject = QStringLiteral("TCARFilial"),
                                  .skipped = {QStringLiteral("Chave2")},
                                  .markColumn = QLatin1String(passes::kCopyMarkColumn),
                                  .markValue = QLatin1String(passes::kCopyMark)};
  // The key may span several columns and has to be complete before the plan is handed over.
  for (const char* column : passes::kReceivableIdentity) plan.key.append(QLatin1String(column));
  return {comparison::compareTable(session, plan, limit)};
}

}  // namespace comparison
