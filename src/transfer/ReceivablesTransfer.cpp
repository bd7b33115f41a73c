#include "transfer/ReceivablesTransfer.h"

#include "db/Query.h"
#include "db/ReadSnapshot.h"
#include "db/Table.h"
#include "db/Transaction.h"
#include "db/Values.h"
#include "sync/CopyPass.h"
#include "sync/RowCopy.h"

#include <array>
#include <memory>

namespace transfer {

namespace {

const QString kTable = QStringLiteral("CAReceber");

// Removes the earlier marked copy of a head-office receivable, matched on issue date, "Chave"
// and "Cliente". A null matches a null, so a row selected again never leaves a second copy.
class MarkedCopyRemoval {
 public:
  explicit MarkedCopyRemoval(db::NamedDatabase& filial) : m_filial(filial) {}

  int remove(const QVariant& emissao, const QVariant& chave, const QVariant& cliente) {
    const std::array<QVariant, 3> values{emissao, chave, cliente};
    int shape = 0;
    for (int i = 0; i < 3; ++i)
      if (db::isNull(values[i])) shape |= 1 << i;
    auto& statement = m_statements[shape];
    if (!statement) {
      static const std::array<const char*, 3> columns{"Emissao", "Chave", "Cliente"};
      QString sql = QStringLiteral("DELETE FROM CAReceber WHERE Criador = :criador");
      for (int i = 0; i < 3; ++i) {
        sql += (shape & (1 << i)) ? QStringLiteral(" AND %1 IS NULL").arg(QLatin1String(columns[i]))
                                  : QStringLiteral(" AND %1 = :%1").arg(QLatin1String(columns[i]));
      }
      statement = std::make_unique<db::Query>(m_filial, sql);
    }
    statement->bind(QStringLiteral(":criador"), QStringLiteral("S"));
    if (!(shape & 1)) statement->bind(QStringLiteral(":Emissao"), emissao);
    if (!(shape & 2)) statement->bind(QStringLiteral(":Chave"), chave);
    if (!(shape & 4)) statement->bind(QStringLiteral(":Cliente"), cliente);
    statement->exec();
    return std::max(0, statement->numRowsAffected());
  }

 private:
  db::NamedDatabase& m_filial;
  std::array<std::unique_ptr<db::Query>, 8> m_statements;
};

}  // namespace

copying::PassResult receivablesTransfer(copying::PassContext& context) {
  copying::fillStamps(context.matriz(), kTable);

  db::NamedDatabase& filial = context.filial();
  copying::TableStats stats;
  stats.table = kTable;
  db::Transaction transaction(filial);
  const QDateTime from = copying::branchMark(filial, kTable).addDays(-1);
  // Every head-office read of the table sees one state of the head office.
  db::ReadSnapshot snapshot(context.matriz());
  copying::announceTable(context, kTable,
                         copying::stampSelectionSql(QStringLiteral("COUNT(*)"), kTable), from);

  db::Query selection(context.matriz(), copying::stampSelectionSql(QStringLiteral("*"), kTable));
  selection.bind(QStringLiteral(":Sincronizacao"), from);
  selection.exec();

  // All removals before any insertion.
  MarkedCopyRemoval removal(filial);
  while (selection.next()) {
    ++stats.selected;
    stats.removed += removal.remove(selection.value(QStringLiteral("Emissao")),
                                    selection.value(QStringLiteral("Chave")),
                                    selection.value(QStringLiteral("Cliente")));
    context.rowDone(0);
  }

  if (stats.selected > 0) {
    db::Table target(filial, kTable, QStringLiteral("TCARFilial"));
    copying::RowCopy rowCopy(target,
                             {.skipped = {QStringLiteral("Chave2"), QStringLiteral("Criador")}});
    selection.exec();
    while (selection.next()) {
      target.insert();
      rowCopy.copy(selection);
      target.setValue(target.fieldByName(QStringLiteral("Criador")), QStringLiteral("S"));
      target.post();
      ++stats.inserted;
      context.rowDone(stats.inserted);
    }
  }
  selection.close();
  snapshot.end();
  transaction.commit();
  context.tableFinished(stats);
  return {QStringLiteral("Contas a receber atualizadas com sucesso."), context.details()};
}

}  // namespace transfer
