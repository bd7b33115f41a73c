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

// Writing the selected orders: each order's number, its rows and its record, a group of orders
// to a commit; held and written together where a faster way takes them, one after another
// otherwise.
class OrderWriting {
 public:
  OrderWriting(PassContext& context, const QDateTime& from, TransferRecord& record,
               OrderLines& lines)
      : m_context(context),
        m_from(from),
        m_record(record),
        m_counter(context.filial()),
        m_orderByOrder(
            std::make_unique<OrderByOrder>(context.filial(), record, m_counter, lines, true)),
        m_held(choose(lines)),
        m_group(context.filial(), m_counter,
                m_inEngine ? std::optional(InEngineOrders::lockedTable()) : std::nullopt) {
    m_tally.dryRun = context.dryRun();
    m_group.beforeCommit([this] { writeHeld(); });
    context.setCommittedSoFar(m_tally.committedSoFar());
  }

  // Whether the selection reads each order's row name for the in-engine way.
  bool inEngine() const { return m_inEngine; }
  Tally& tally() { return m_tally; }

  // Joins the order's group; whether the order went before, counted so. Asked inside the
  // group's transaction, under the branch's write lock: another run on this branch has then
  // either committed the order or not begun it.
  bool alreadyTransferred(const QString& keyText) {
    m_group.join();
    if (m_held && m_held->mayShareARecord(keyText)) writeHeld();
    bool done = false;
    try {
      done = m_record.done(keyText);
    } catch (const db::DbError&) {
      writeHeld();
      throw;
    }
    if (done) {
      ++m_tally.skipped;
      m_group.orderFinished();
      m_context.setCommittedSoFar(m_tally.committedSoFar());
    }
    return done;
  }

  // The counter, the order, its lines and the record of the transfer, committed together with
  // the group.
  void transfer(const db::Query& order, const QVariant& key, const QString& keyText) {
    if (m_held && !m_held->refused()) {
      if (m_held->held().empty()) m_beforeHeld = m_tally;
      if (m_held->hold(order, key, keyText)) {
        const HeldOrders::Held& held = m_held->held().back();
        m_tally.transferredOrder(keyText, held.number, held.lines);
        m_context.setCommittedSoFar(m_tally.committedSoFar(), m_tally.transferred);
        m_group.orderFinished();
        return;
      }
      // The orders before go in first; this one and the rest go the order-by-order way.
      writeHeld();
    }
    const auto [number, lines] = m_orderByOrder->write(order, key, keyText, m_group.grouped());
    m_tally.transferredOrder(keyText, number, lines);
    m_group.orderFinished();
    // A stop commits the group before it leaves, so this counts the group's orders too.
    m_context.setCommittedSoFar(m_tally.committedSoFar(), m_tally.transferred);
  }

  void finish() {
    writeHeld();
    m_group.commit();
  }

  // After an error or a stop: the order in progress is undone whole, and the orders before it
  // stay transferred, the held ones written first. Undone only in part (the connection lost,
  // say), nothing of the group is committed. Orders that commit on their own leave the order in
  // progress alone in the transaction.
  void stop() {
    db::NamedDatabase& filial = m_context.filial();
    const bool undone = m_orderByOrder->undoOrderInProgress() && m_group.grouped();
    if (undone && !filial.lost()) {
      try {
        writeHeld();
      } catch (...) {
        if (m_orderByOrder->undoOrderInProgress() && !filial.lost()) m_group.commit();
        if (m_held) m_held->discard();
        throw;
      }
      m_group.commit();
    }
    if (m_held) m_held->discard();
  }

 private:
  std::unique_ptr<HeldOrders> choose(OrderLines& lines) {
    db::NamedDatabase& filial = m_context.filial();
    // The in-engine way attaches the head office before the branch's first transaction.
    if (auto attached = InEngineOrders::attach(m_context.matriz(), filial, m_from,
                                               {.counter = m_counter,
                                                .pedidos = m_orderByOrder->pedidos(),
                                                .movimento = m_orderByOrder->movimento(),
                                                .record = m_record.table()})) {
      m_inEngine = true;
      return attached;
    }
    m_orderByOrder = std::make_unique<OrderByOrder>(filial, m_record, m_counter, lines, false);
    return BatchedOrders::offered(filial,
                                  {.counter = m_counter, .lines = lines, .record = m_record});
  }

  // The held orders go in before anything else is written or committed; where they cannot,
  // they go the order-by-order way. They counted as transferred once held, as an order written
  // the order-by-order way does.
  void writeHeld() {
    if (!m_held || m_held->held().empty()) return;
    qint64 counted = 0;
    for (const HeldOrders::Held& order : m_held->held()) counted += order.lines;
    if (const auto written = m_held->write()) {
      m_tally.lines += written->lines - counted;
    } else {
      const std::vector<HeldOrders::Held> again = m_held->held();
      m_held->discard();
      m_tally.transferred = m_beforeHeld.transferred;
      m_tally.lines = m_beforeHeld.lines;
      m_tally.numbered = m_beforeHeld.numbered;
      m_tally.firstNumber = m_beforeHeld.firstNumber;
      m_tally.lastNumber = m_beforeHeld.lastNumber;
      m_context.setCommittedSoFar(m_tally.committedSoFar(), m_tally.transferred);
      for (const HeldOrders::Held& order : again) writeOrderByOrder(order);
    }
    m_context.setCommittedSoFar(m_tally.committedSoFar(), m_tally.transferred);
  }

  // A held order written the order-by-order way: read again by its row, or from memory.
  void writeOrderByOrder(const HeldOrders::Held& order) {
    std::pair<QString, qint64> written;
    if (order.row >= 0) {
      db::NamedDatabase& matriz = m_context.matriz();
      if (!m_byRow) {
        m_byRow.emplace(matriz,
                        selectionSql(matriz, true) +
                            QStringLiteral(" AND %1 = :Linha").arg(db::AttachedChoice::rowName()));
        m_byRow->bind(QStringLiteral(":Sincronizacao"), m_from);
      }
      m_byRow->bind(QStringLiteral(":Linha"), order.row);
      m_byRow->exec();
      if (!m_byRow->next()) return;
      written = m_orderByOrder->write(*m_byRow, m_byRow->value(QStringLiteral("Chave")), order.key,
                                      m_group.grouped());
      m_byRow->close();
    } else {
      written = m_orderByOrder->write(order, m_group.grouped());
    }
    m_tally.transferredOrder(order.key, written.first, written.second);
    m_context.setCommittedSoFar(m_tally.committedSoFar(), m_tally.transferred);
  }

  PassContext& m_context;
  const QDateTime m_from;
  TransferRecord& m_record;
  SalesCounter m_counter;
  std::unique_ptr<OrderByOrder> m_orderByOrder;
  bool m_inEngine = false;
  std::unique_ptr<HeldOrders> m_held;
  OrderGroup m_group;
  std::optional<db::Query> m_byRow;
  Tally m_tally;
  Tally m_beforeHeld;
};

}  // namespace

passes::PassResult preSalesTransfer(passes::PassContext& context) {
  db::NamedDatabase& matriz = context.matriz();
  passes::requireReadableStamps(matriz, QStringLiteral("Pedidos"));
  TransferRecord record(context.filial(), context.dryRun());
  const QDateTime from =
      passes::branchMark(context.filial(), QStringLiteral("Pedidos")).addDays(-1);
  // Every head-office read of the orders and their lines sees one state of the head office.
  db::ReadSnapshot snapshot(matriz);
  passes::announceTable(
      context, QStringLiteral("Pedidos"),
      passes::stampSelectionSql(QStringLiteral("COUNT(*)"), QStringLiteral("Pedidos")), from);

  OrderLines lines(matriz, from);
  OrderWriting writing(context, from, record, lines);
  db::Query orders(
      matriz, selectionSql(matriz, writing.inEngine()) + QStringLiteral(" ORDER BY Sincronizacao"));
  orders.bind(QStringLiteral(":Sincronizacao"), from);
  orders.exec();

  Tally& tally = writing.tally();
  try {
    while (orders.next()) {
      ++tally.selected;
      const QVariant key = orders.value(QStringLiteral("Chave"));
      if (db::isNull(key)) {
        // Such an order has no lines to find and nothing to be recorded by, so a later run could
        // not tell it was transferred: it is named in the result instead.
        tally.withoutKey.append(db::asString(orders.value(QStringLiteral("Sincronizacao"))));
      } else if (const QString keyText = db::asString(key); !writing.alreadyTransferred(keyText)) {
        writing.transfer(orders, key, keyText);
      }
      context.rowDone(tally.selected);
    }
    writing.finish();
  } catch (...) {
    writing.stop();
    throw;
  }
  context.tableFinished({.table = QStringLiteral("Pedidos"),
                         .selected = tally.selected,
                         .inserted = tally.transferred});
  return {QStringLiteral("Pré vendas atualizadas com sucesso."), tally.details()};
}

}  // namespace passes
