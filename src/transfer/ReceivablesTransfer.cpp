#include "transfer/ReceivablesTransfer.h"

#include "db/Query.h"
#include "db/ReadSnapshot.h"
#include "db/Table.h"
#include "db/Transaction.h"
#include "db/Values.h"
#include "sync/CopyPass.h"
#include "sync/RowCopy.h"

#include <QHash>

#include <array>
#include <memory>
#include <unordered_set>

namespace transfer {

namespace {

const QString kTable = QStringLiteral("CAReceber");

// Removes the earlier marked copies of head-office receivables, matched on issue date, "Chave"
// and "Cliente" as the branch holds them: each value is first converted as its copy is, so a
// date-time meeting a DATE column, or a date meeting a date-time column, still finds its copy.
// A null matches a null, so a row selected again never leaves a second copy.
class MarkedCopyRemoval {
 public:
  MarkedCopyRemoval(db::NamedDatabase& filial, db::Table& target)
      : m_filial(filial), m_target(target) {
    m_target.open();
    for (size_t i = 0; i < kColumns.size(); ++i)
      m_fields[i] = m_target.fieldIndex(QLatin1String(kColumns[i]));
  }

  // Removes the copies of the row, unless a row with the same values came before it in this
  // pass: that row's removal took them already, and another would take its fresh copy.
  int removeCopiesOf(const db::Query& row) {
    std::array<QVariant, 3> values;
    for (size_t i = 0; i < kColumns.size(); ++i)
      values[i] = stored(i, row.value(QLatin1String(kColumns[i])));
    if (!m_removed.insert(identity(values)).second) return 0;

    int shape = 0;
    for (size_t i = 0; i < kColumns.size(); ++i)
      if (db::isNull(values[i])) shape |= 1 << i;
    auto& statement = m_statements[shape];
    if (!statement) {
      QString sql = QStringLiteral("DELETE FROM CAReceber WHERE Criador = :criador");
      for (size_t i = 0; i < kColumns.size(); ++i) {
        sql += (shape & (1 << i))
                   ? QStringLiteral(" AND %1 IS NULL").arg(QLatin1String(kColumns[i]))
                   : QStringLiteral(" AND %1 = :%1").arg(QLatin1String(kColumns[i]));
      }
      statement = std::make_unique<db::Query>(m_filial, sql);
    }
    statement->bind(QStringLiteral(":criador"), QString::fromLatin1(kCopyMark));
    for (size_t i = 0; i < kColumns.size(); ++i)
      if (!(shape & (1 << i))) statement->bind(u':' + QLatin1String(kColumns[i]), values[i]);
    statement->exec();
    return std::max(0, statement->numRowsAffected());
  }

 private:
  static constexpr auto kColumns = kReceivableIdentity;

  // A value the branch column cannot hold is left as it is: its copy fails on it anyway.
  QVariant stored(size_t column, const QVariant& value) {
    if (m_fields[column] < 0) return value;
    auto converted = m_target.converted(m_fields[column], value);
    return converted ? *converted : value;
  }

  static size_t identity(const std::array<QVariant, 3>& values) {
    QString text;
    for (const QVariant& value : values) {
      if (db::isNull(value)) {
        text += QStringLiteral("null;");
        continue;
      }
      const QString written = db::asString(value);
      text += QStringLiteral("%1:%2:").arg(value.typeId()).arg(written.size()) + written;
    }
    return qHash(text);
  }

  db::NamedDatabase& m_filial;
  db::Table& m_target;
  std::array<int, 3> m_fields{-1, -1, -1};
  std::array<std::unique_ptr<db::Query>, 8> m_statements;
  std::unordered_set<size_t> m_removed;
};

}  // namespace

copying::PassResult receivablesTransfer(copying::PassContext& context) {
  copying::requireReadableStamps(context.matriz(), kTable);
  copying::fillStamps(context, kTable);

  db::NamedDatabase& filial = context.filial();
  copying::TableStats stats;
  stats.table = kTable;
  db::Transaction transaction(filial);
  const QDateTime from = copying::branchMark(filial, kTable).addDays(-1);
  const bool nulls = copying::nullStampsSelected(context, from, false);
  // Every head-office read of the table sees one state of the head office.
  db::ReadSnapshot snapshot(context.matriz());
  copying::announceTable(
      context, kTable, copying::stampSelectionSql(QStringLiteral("COUNT(*)"), kTable, false, nulls),
      from);

  db::Table target(filial, kTable, QStringLiteral("TCARFilial"));
  MarkedCopyRemoval removal(filial, target);
  copying::RowCopy rowCopy(
      target, {.skipped = {QStringLiteral("Chave2"), QString::fromLatin1(kCopyMarkColumn)}});

  // The head office is read once: the rows whose copies are removed are the rows copied, even
  // while a head-office program changes stamps.
  db::Query selection(context.matriz(),
                      copying::stampSelectionSql(context.matriz().dialect().selectAll(
                                                     context.matriz().connection(), kTable),
                                                 kTable, false, nulls));
  selection.bind(QStringLiteral(":Sincronizacao"), from);
  selection.exec();
  while (selection.next()) {
    ++stats.selected;
    stats.removed += removal.removeCopiesOf(selection);
    target.insert();
    rowCopy.copy(selection);
    target.setValue(target.fieldByName(QString::fromLatin1(kCopyMarkColumn)),
                    QString::fromLatin1(kCopyMark));
    target.post();
    ++stats.inserted;
    context.rowDone(stats.inserted);
  }
  selection.close();
  snapshot.end();
  transaction.commit();
  context.tableFinished(stats);
  return {QStringLiteral("Contas a receber atualizadas com sucesso."), context.details()};
}

}  // namespace transfer
