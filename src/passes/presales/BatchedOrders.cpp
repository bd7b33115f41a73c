/*
 * Writes several pre-sales orders together, with their lines and transfer records, inside one
 * savepoint. hold() numbers an order and posts its rows to three batching tables; write() flushes
 * them, stores the sales counter once and releases the savepoint. When the database refuses
 * something, undo() takes the whole batch back, and the false or empty answer tells the caller
 * that none of it was written. An error is passed on only if the undoing fails or the connection
 * is lost.
 */
#include "passes/presales/BatchedOrders.h"

#include "db/DbError.h"
#include "db/NamedDatabase.h"
#include "db/Query.h"
#include "passes/presales/OrderLines.h"
#include "passes/presales/PreSalesTransfer.h"
#include "passes/presales/TransferRecord.h"

namespace passes {

namespace {

// One total for the whole process, not per object; it grows only after a batch's savepoint is
// released.
qint64 writtenInBatches = 0;

}  // namespace

BatchedOrders::BatchedOrders(db::NamedDatabase& filial, Steps steps)
    : m_filial(filial),
      m_steps(steps),
      m_pedidos(filial, QStringLiteral("Pedidos"), QStringLiteral("TPedidosFilial")),
      m_movimento(filial, QStringLiteral("MovimentoPedidos"),
                  QStringLiteral("TMovimentoPedidosFilial")),
      m_record(filial, QLatin1String(kTransferLog), QLatin1String(kTransferLog)),
      m_orderCopy(m_pedidos, {.replaced = {QStringLiteral("Chave")}}),
      m_lineCopy(m_movimento,
                 {.skipped = {QStringLiteral("Chave2")}, .replaced = {QStringLiteral("Chave1")}}) {
  m_pedidos.writeInBatches();
  m_movimento.writeInBatches();
  m_record.writeInBatches();
}

BatchedOrders::~BatchedOrders() = default;

std::unique_ptr<BatchedOrders> BatchedOrders::offered(db::NamedDatabase& filial, Steps steps) {
  // Null means the caller has to transfer order by order. Batching needs an engine where
  // statements cost round trips and where savepoints last, since undo() relies on one.
  if (!batchedOrdersAllowed() || !filial.dialect().statementsAreRoundTrips() ||
      !filial.dialect().savepointsLast())
    return nullptr;
  return std::unique_ptr<BatchedOrders>(new BatchedOrders(filial, steps));
}

qint64 BatchedOrders::written() { return writtenInBatches; }

bool BatchedOrders::hold(const db::Query& order, const QVariant& key, const QString& keyText) {
  if (m_refused) return false;
  // Read once per batch and not written before write(), so numbers are worked out from the same
  // starting value: with two orders already held, the next takes the third number after it.
  if (!m_counter) m_counter = m_steps.counter.read();
  Held held;
  held.key = keyText;
  try {
    held.number = SalesCounter::numberAfter(*m_counter, static_cast<int>(m_held.size()) + 1);
  } catch (const db::DbError&) {
    // The order-by-order way stops there with the counter's own error.
    m_refused = true;
    return false;
  }
  // Names and values are copied out of the query, so the held order does not depend on the query's
  // current row.
  for (int i = 0; i < order.fieldCount(); ++i) {
    held.names.append(order.fieldName(i));
    held.values.append(order.value(i));
  }
  // Opened with the batch's first order, before any of its rows is posted, so that rolling back
  // covers them all.
  if (!m_point) m_point.emplace(m_filial, QStringLiteral("vereveda_pedidos"));
  try {
    m_pedidos.insert();
    m_orderCopy.copy(order, {held.number});
    m_pedidos.post();
    m_steps.lines.forEach(key, [&](const auto&... line) {
      m_movimento.insert();
      m_lineCopy.copy(line..., {held.number});
      m_movimento.post();
      ++held.lines;
    });
    m_steps.record.record(keyText, order.value(QStringLiteral("Sincronizacao")), held.number,
                          &m_record);
  } catch (const db::DbError&) {
    // Undone cleanly, the error is swallowed and only the flags tell of it; otherwise the state of
    // the branch is unknown and the error goes on.
    if (!undo() || m_filial.lost()) throw;
    m_failed = m_refused = true;
    return false;
  }
  // Reached only when the order, its lines and its record were all posted, so m_held contains no
  // half-taken order.
  keep(std::move(held));
  return true;
}

std::optional<HeldOrders::Written> BatchedOrders::write() {
  if (m_failed) return std::nullopt;
  Written written;
  if (!m_held.empty()) {
    try {
      // Orders are sent before the lines that carry their number in Chave1. The counter comes last
      // and takes the number of the last held order, which covers the whole batch.
      m_pedidos.flush();
      m_movimento.flush();
      m_record.flush();
      m_steps.counter.write(*m_counter, m_held.back().number);
    } catch (const db::DbError&) {
      if (!undo() || m_filial.lost()) throw;
      m_failed = m_refused = true;
      return std::nullopt;
    }
    for (const Held& order : m_held) written.lines += order.lines;
    written.orders = static_cast<qint64>(m_held.size());
  }
  if (m_point) m_point->release();
  m_point.reset();
  writtenInBatches += written.orders;
  forget();
  // The next batch reads the counter afresh instead of going on from a value this one has used up.
  m_counter.reset();
  return written;
}

bool BatchedOrders::undo() {
  // Rows held back belong to the undone orders.
  m_pedidos.close();
  m_movimento.close();
  m_record.close();
  // With no savepoint open there is nothing to roll back, and that counts as undone.
  const bool undone = !m_point || m_point->rollBack();
  m_point.reset();
  m_counter.reset();
  return undone;
}

void BatchedOrders::discard() {
  forget();
  undo();
  m_failed = false;
}

}  // namespace passes
