#pragma once

#include "db/Table.h"
#include "db/Transaction.h"
#include "passes/masterdata/RowCopy.h"
#include "passes/presales/HeldOrders.h"
#include "passes/presales/OrderGroup.h"

#include <memory>
#include <optional>

namespace db {
class NamedDatabase;
}

namespace passes {

class OrderLines;
class TransferRecord;

// Into a branch where each statement is a round trip to a server, a group's orders are written
// with their rows held back: the orders, their lines and their records go several to a statement
// (as the table copy writes rows), the counter once, all under one savepoint. A failure anywhere
// undoes the held orders whole; they then go the order-by-order way, which gives the failing
// order's error after the orders before it, as always.
class BatchedOrders : public HeldOrders {
 public:
  struct Steps {
    SalesCounter& counter;
    OrderLines& lines;
    TransferRecord& record;
  };

  // Nothing where statements are no round trips or savepoints do not last.
  static std::unique_ptr<BatchedOrders> offered(db::NamedDatabase& filial, Steps steps);
  ~BatchedOrders() override;

  bool hold(const db::Query& order, const QVariant& key, const QString& keyText) override;
  std::optional<Written> write() override;
  void discard() override;

  // The orders written this way in the process so far.
  static qint64 written();

 private:
  BatchedOrders(db::NamedDatabase& filial, Steps steps);
  // Undoes the held orders; false when the branch could not (a lost connection, say).
  bool undo();

  db::NamedDatabase& m_filial;
  Steps m_steps;
  db::Table m_pedidos;
  db::Table m_movimento;
  db::Table m_record;
  RowCopy m_orderCopy;
  RowCopy m_lineCopy;
  std::optional<db::Savepoint> m_point;
  std::optional<SalesCounter::State> m_counter;
  bool m_failed = false;
};

}  // namespace passes
