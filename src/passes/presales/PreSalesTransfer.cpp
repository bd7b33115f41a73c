#include "passes/presales/PreSalesTransfer.h"

#include "db/DbError.h"
#include "db/NamedDatabase.h"
#include "db/Query.h"
#include "db/ReadSnapshot.h"
#include "db/Table.h"
#include "db/Transaction.h"
#include "db/Values.h"
#include "passes/Counts.h"
#include "passes/masterdata/CopyPass.h"
#include "passes/masterdata/RowCopy.h"
#include "passes/presales/BatchedOrders.h"
#include "passes/presales/InEngineOrders.h"
#include "passes/presales/OrderGroup.h"
#include "passes/presales/OrderLines.h"
#include "passes/presales/TransferRecord.h"

#include <QDateTime>

#include <algorithm>
#include <memory>
#include <optional>
#include <vector>

namespace passes {

QString ZeroPad(qlonglong number, int width) {
  QString text = QString::number(number);
  while (text.size() < width) text.prepend(u'0');
  return text.left(10);
}

namespace {

int ordersPerCommitLimit = 256;
bool inEngineAllowed = true;
bool batchedAllowed = true;

}  // namespace

void setOrdersPerCommitLimit(int orders) { ordersPerCommitLimit = std::max(1, orders); }

int ordersPerCommit() { return ordersPerCommitLimit; }

void setInEngineOrders(bool allowed) { inEngineAllowed = allowed; }

bool inEngineOrdersAllowed() { return inEngineAllowed; }

qint64 ordersWrittenInEngine() { return InEngineOrders::written(); }

void setBatchedOrders(bool allowed) { batchedAllowed = allowed; }

bool batchedOrdersAllowed() { return batchedAllowed; }

qint64 ordersWrittenInBatches() { return BatchedOrders::written(); }

namespace {

QString transferredText(qint64 orders) {
  return passes::counted(orders, QStringLiteral("transferido"), QStringLiteral("transferidos"));
}

QString alreadyTransferredText(qint64 orders) {
  return passes::counted(orders, QStringLiteral("já transferido antes"),
                         QStringLiteral("já transferidos antes"));
}

// What the run did, as the result and a stop tell it.
struct Tally {
  bool dryRun = false;
  qint64 selected = 0, transferred = 0, skipped = 0, lines = 0;
  QStringList withoutKey;  // the stamps of the orders without a key
  QStringList numbered;    // in a dry run: which order would get which number
  QString firstNumber, lastNumber;

  void transferredOrder(const QString& key, const QString& number, qint64 orderLines) {
    ++transferred;
    lines += orderLines;
    if (dryRun)
      numbered.append(QStringLiteral("Pedido '%1' da matriz: número %2").arg(key, number));
    if (firstNumber.isEmpty()) firstNumber = number;
    lastNumber = number;
  }

  QString numbersGiven() const {
    return firstNumber == lastNumber
               ? QStringLiteral("Número dado: %1").arg(firstNumber)
               : QStringLiteral("Números dados: %1 a %2").arg(firstNumber, lastNumber);
  }

  // A stop commits the orders transferred before it.
  QString committedSoFar() const {
    QString line =
        QStringLiteral("Pedidos: %1, %2, %3")
            .arg(transferredText(transferred), alreadyTransferredText(skipped),
                 passes::counted(lines, QStringLiteral("item"), QStringLiteral("itens")));
    if (transferred > 0) line += QStringLiteral(" (") + numbersGiven() + u')';
    return line;
  }

  QStringList details() const {
    QStringList details;
    details.append(QStringLiteral("Pedidos: %1, %2, %3")
                       .arg(passes::counted(selected, QStringLiteral("selecionado"),
                                            QStringLiteral("selecionados")),
                            transferredText(transferred), alreadyTransferredText(skipped)));
    details.append(QStringLiteral("MovimentoPedidos: %1")
                       .arg(passes::counted(lines, QStringLiteral("item inserido"),
                                            QStringLiteral("itens inseridos"))));
    if (transferred > 0) details.append(numbersGiven());
    if (!withoutKey.isEmpty()) {
      constexpr int kNamed = 5;
      QString stamps = withoutKey.mid(0, kNamed).join(QStringLiteral(", "));
      if (withoutKey.size() > kNamed) stamps += QStringLiteral(", …");
      details.append(
          QStringLiteral("Pedidos sem Chave na matriz, não transferidos: %1 (Sincronizacao "
                         "%2)")
              .arg(passes::countText(withoutKey.size()), stamps));
    }
    details.append(numbered);
    return details;
  }
};

// The selected head-office orders, oldest first: orders commit a group at a time, and the next
// run starts from the newest stamp in the branch, so a run that stops early must not have
// skipped older orders. For the in-engine way each order comes with the name of its row first.
QString selectionSql(db::NamedDatabase& matriz, bool withRow) {
  QString columns = matriz.dialect().selectAll(matriz.connection(), QStringLiteral("Pedidos"));
  if (withRow) columns.prepend(InEngineOrders::rowColumn() + QStringLiteral(", "));
  return passes::stampSelectionSql(columns, QStringLiteral("Pedidos"));
}

// The order-by-order way: the counter, the order, its lines and its record, one statement
// after another, under a savepoint of the order's own where the group holds several orders.
class OrderByOrder {
 public:
  OrderByOrder(db::NamedDatabase& filial, TransferRecord& record, SalesCounter& counter,
               OrderLines& lines, bool withRow)
      : m_filial(filial),
        m_record(record),
        m_counter(counter),
        m_lines(lines),
        m_pedidos(filial, QStringLiteral("Pedidos"), QStringLiteral("TPedidosFilial")),
        m_movimento(filial, QStringLiteral("MovimentoPedidos"),
                    QStringLiteral("TMovimentoPedidosFilial")),
        // Unquoted names come back in upper case from some servers: the keys are matched
        // without regard to case.
        m_orderCopy(m_pedidos,
                    {.skipped = withRow ? QStringList{InEngineOrders::rowField()} : QStringList{},
                     .replaced = {QStringLiteral("Chave")}}),
        m_lineCopy(m_movimento, {.skipped = {QStringLiteral("Chave2")},
                                 .replaced = {QStringLiteral("Chave1")}}) {}

  db::Table& pedidos() { return m_pedidos; }
  db::Table& movimento() { return m_movimento; }

  // Writes the current order of the query; answers its number and the lines copied.
  std::pair<QString, qint64> write(const db::Query& order, const QVariant& key,
                                   const QString& keyText, bool grouped) {
    return write([&](const QString& number) { m_orderCopy.copy(order, {number}); },
                 order.value(QStringLiteral("Sincronizacao")), key, keyText, grouped);
  }
  // The same from an order held in memory.
  std::pair<QString, qint64> write(const HeldOrders::Held& order, bool grouped) {
    QVariant stamp, keyValue;
    for (qsizetype i = 0; i < order.names.size(); ++i) {
      if (order.names[i].compare(u"Sincronizacao", Qt::CaseInsensitive) == 0)
        stamp = order.values[i];
      if (order.names[i].compare(u"Chave", Qt::CaseInsensitive) == 0) keyValue = order.values[i];
    }
    return write(
        [&](const QString& number) { m_orderCopy.copy(order.names, order.values, {number}); },
        stamp, keyValue, order.key, grouped);
  }

 private:
  template <typename CopyOrder>
  std::pair<QString, qint64> write(CopyOrder&& copyOrder, const QVariant& stamp,
                                   const QVariant& key, const QString& keyText, bool grouped) {
    if (grouped) m_wholeOrder.emplace(m_filial, QStringLiteral("vereveda_pedido"));
    const QString number = m_counter.take();

    m_pedidos.insert();
    copyOrder(number);
    m_pedidos.post();

    qint64 lines = 0;
    m_lines.forEach(key, [&](const auto&... line) {
      m_movimento.insert();
      m_lineCopy.copy(line..., {number});
      m_movimento.post();
      ++lines;
    });

    m_record.record(keyText, stamp, number);
    if (m_wholeOrder) m_wholeOrder->release();
    m_wholeOrder.reset();
    return {number, lines};
  }

 public:
  // Undoes the order in progress, if any; false when it could be undone only in part (the
  // connection lost, say).
  bool undoOrderInProgress() {
    const bool undone = !m_wholeOrder || m_wholeOrder->rollBack();
    m_wholeOrder.reset();
    return undone;
  }

 private:
  db::NamedDatabase& m_filial;
  TransferRecord& m_record;
  SalesCounter& m_counter;
  OrderLines& m_lines;
  db::Table m_pedidos;
  db::Table m_movimento;
  passes::RowCopy m_orderCopy;
  passes::RowCopy m_lineCopy;
  std::optional<db::Savepoint> m_wholeOrder;
};

}  // namespace

passes::PassResult preSalesTransfer(passes::PassContext& context) {
  db::NamedDatabase& matriz = context.matriz();
  db::NamedDatabase& filial = context.filial();
  passes::requireReadableStamps(matriz, QStringLiteral("Pedidos"));
  TransferRecord record(filial, context.dryRun());
  const QDateTime from = passes::branchMark(filial, QStringLiteral("Pedidos")).addDays(-1);
  // Every head-office read of the orders and their lines sees one state of the head office.
  db::ReadSnapshot snapshot(matriz);
  passes::announceTable(
      context, QStringLiteral("Pedidos"),
      passes::stampSelectionSql(QStringLiteral("COUNT(*)"), QStringLiteral("Pedidos")), from);

  // Select the orders and their lines. The ways of writing orders: one after another, or held
  // a group at a time and written together, inside the engine or several to a statement.
  OrderLines lines(matriz, from);
  SalesCounter counter(filial);
  std::unique_ptr<OrderByOrder> orderByOrder;
  std::unique_ptr<HeldOrders> held;
  bool inEngine = false;
  {
    // The in-engine way attaches the head office before the branch's first transaction.
    auto tables = std::make_unique<OrderByOrder>(filial, record, counter, lines, true);
    if (auto attached = InEngineOrders::attach(matriz, filial, from,
                                               {.counter = counter,
                                                .pedidos = tables->pedidos(),
                                                .movimento = tables->movimento(),
                                                .record = record.table()})) {
      held = std::move(attached);
      orderByOrder = std::move(tables);
      inEngine = true;
    } else {
      orderByOrder = std::make_unique<OrderByOrder>(filial, record, counter, lines, false);
      held = BatchedOrders::offered(filial, {.counter = counter, .lines = lines, .record = record});
    }
  }
  db::Query orders(matriz,
                   selectionSql(matriz, inEngine) + QStringLiteral(" ORDER BY Sincronizacao"));
  orders.bind(QStringLiteral(":Sincronizacao"), from);
  orders.exec();

  // Number and write them, a group to a commit.
  OrderGroup group(filial, counter,
                   inEngine ? std::optional(InEngineOrders::lockedTable()) : std::nullopt);
  Tally tally;
  tally.dryRun = context.dryRun();
  context.setCommittedSoFar(tally.committedSoFar());

  // The held orders go in before anything else is written or committed; where they cannot, they
  // go the order-by-order way, as every order after. They count as transferred once held, as an
  // order written the order-by-order way does.
  Tally beforeHeld;
  const auto writeHeld = [&] {
    if (!held || held->held().empty()) return;
    qint64 counted = 0;
    for (const HeldOrders::Held& order : held->held()) counted += order.lines;
    if (const auto written = held->write()) {
      tally.lines += written->lines - counted;
    } else {
      const std::vector<HeldOrders::Held> again = held->held();
      held->discard();
      tally.transferred = beforeHeld.transferred;
      tally.lines = beforeHeld.lines;
      tally.firstNumber = beforeHeld.firstNumber;
      tally.lastNumber = beforeHeld.lastNumber;
      context.setCommittedSoFar(tally.committedSoFar(), tally.transferred);
      std::optional<db::Query> byRow;
      for (const HeldOrders::Held& order : again) {
        std::pair<QString, qint64> written;
        if (order.row >= 0) {
          if (!byRow) {
            byRow.emplace(
                matriz, selectionSql(matriz, true) +
                            QStringLiteral(" AND %1 = :Linha").arg(db::AttachedChoice::rowName()));
            byRow->bind(QStringLiteral(":Sincronizacao"), from);
          }
          byRow->bind(QStringLiteral(":Linha"), order.row);
          byRow->exec();
          if (!byRow->next()) continue;
          written = orderByOrder->write(*byRow, byRow->value(QStringLiteral("Chave")), order.key,
                                        group.grouped());
          byRow->close();
        } else {
          written = orderByOrder->write(order, group.grouped());
        }
        tally.transferredOrder(order.key, written.first, written.second);
        context.setCommittedSoFar(tally.committedSoFar(), tally.transferred);
      }
    }
    context.setCommittedSoFar(tally.committedSoFar(), tally.transferred);
  };
  group.beforeCommit(writeHeld);

  try {
    while (orders.next()) {
      ++tally.selected;
      const QVariant key = orders.value(QStringLiteral("Chave"));
      if (db::isNull(key)) {
        // Such an order has no lines to find and nothing to be recorded by, so a later run could
        // not tell it was transferred: it is named in the result instead.
        tally.withoutKey.append(db::asString(orders.value(QStringLiteral("Sincronizacao"))));
        context.rowDone(tally.selected);
        continue;
      }
      const QString keyText = db::asString(key);

      // The counter, the order, its lines and the record of the transfer commit together.
      group.join();
      if (held && held->mayShareARecord(keyText)) writeHeld();
      bool done = false;
      try {
        done = record.done(keyText);
      } catch (const db::DbError&) {
        writeHeld();
        throw;
      }
      if (done) {
        ++tally.skipped;
        group.orderFinished();
        context.setCommittedSoFar(tally.committedSoFar());
        context.rowDone(tally.selected);
        continue;
      }
      if (held && !held->refused()) {
        if (held->held().empty()) beforeHeld = tally;
        if (held->hold(orders, key, keyText)) {
          const HeldOrders::Held& order = held->held().back();
          tally.transferredOrder(keyText, order.number, order.lines);
          context.setCommittedSoFar(tally.committedSoFar(), tally.transferred);
          group.orderFinished();
          context.rowDone(tally.selected);
          continue;
        }
        // The orders before go in first; this one and the rest go the order-by-order way.
        writeHeld();
      }
      const auto [number, orderLines] = orderByOrder->write(orders, key, keyText, group.grouped());
      tally.transferredOrder(keyText, number, orderLines);
      group.orderFinished();
      // A stop commits the group before it leaves, so this counts the group's orders too.
      context.setCommittedSoFar(tally.committedSoFar(), tally.transferred);
      context.rowDone(tally.selected);
    }
    writeHeld();
    group.commit();
  } catch (...) {
    // The order in progress is undone whole, and the orders before it stay transferred, the
    // held ones written first. Undone only in part (the connection lost, say), nothing of the
    // group is committed. Orders that commit on their own leave the order in progress alone in
    // the transaction.
    const bool undone = orderByOrder->undoOrderInProgress() && group.grouped();
    if (undone && !filial.lost()) {
      try {
        writeHeld();
      } catch (...) {
        if (orderByOrder->undoOrderInProgress() && !filial.lost()) group.commit();
        throw;
      }
      group.commit();
    }
    if (held) held->discard();
    throw;
  }
  context.tableFinished({.table = QStringLiteral("Pedidos"),
                         .selected = tally.selected,
                         .inserted = tally.transferred});
  return {QStringLiteral("Pré vendas atualizadas com sucesso."), tally.details()};
}

}  // namespace passes
