#pragma once

#include "db/Transaction.h"

#include <QElapsedTimer>
#include <QString>
#include <QVariant>

#include <functional>
#include <memory>
#include <optional>

namespace db {
class NamedDatabase;
}

namespace passes {

// The branch's sales counter: the column "Vendas" of the first row of "Numeracao" in the order
// of its column "Chave".
class SalesCounter {
 public:
  explicit SalesCounter(db::NamedDatabase& filial) : m_filial(filial) {}

  // The counter's row as read.
  struct State {
    bool hasRow = false;
    QVariant chave;
    QVariant vendas;
  };

  // Holds the counter until the transaction ends, so that runs on one branch take their turns.
  void lock();
  State read();
  // The number that `count` orders after the state's number get (1: the next order's); throws
  // when the counter is no whole number or the number needs six digits.
  static QString numberAfter(const State& state, int count = 1);
  // Writes the number into the counter's row as read.
  void write(const State& state, const QString& number);
  // Reads the counter and answers the number the next order gets; writes it back.
  QString take();

 private:
  db::NamedDatabase& m_filial;
};

// The orders that commit together, in one transaction of the branch that holds its write lock.
// A group commits once it holds its number of orders, which doubles from one up to 256, or
// a second after it began, whichever comes first: another program waits for the branch about a
// second at most, and the first order is in the branch as soon as it is transferred. Where the
// branch cannot keep a savepoint per order, each order commits on its own.
class OrderGroup {
 public:
  // With lockedTable, the transaction takes turns with other writers by holding that table (a
  // head office attached to the branch's connection is then only read).
  OrderGroup(db::NamedDatabase& filial, SalesCounter& counter,
             std::optional<QString> lockedTable = std::nullopt);

  // Whether orders share a commit, each under a savepoint of its own.
  bool grouped() const { return m_grouped; }
  // Called before a due commit, to write what the group holds back.
  void beforeCommit(std::function<void()> write) { m_beforeCommit = std::move(write); }

  // Begins the group, unless one is open: the transaction, then the counter's lock.
  void join();
  bool open() const { return m_transaction != nullptr; }
  // An order of the group is finished: commits the group when it is due.
  void orderFinished();
  // Commits what was written.
  void commit();

 private:
  static constexpr qint64 kMilliseconds = 1000;
  static constexpr unsigned long kRetryMilliseconds = 100;

  db::NamedDatabase& m_filial;
  SalesCounter& m_counter;
  const bool m_grouped;
  std::optional<QString> m_lockedTable;
  std::function<void()> m_beforeCommit;
  std::unique_ptr<db::Transaction> m_transaction;
  QElapsedTimer m_began;
  int m_orders = 0;
  int m_size = 1;
};

// The most orders one commit takes.
int ordersPerCommit();

}  // namespace passes
