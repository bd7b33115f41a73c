#pragma once

#include "db/embedded/AttachedSource.h"
#include "passes/presales/HeldOrders.h"
#include "passes/presales/OrderGroup.h"

#include <QDateTime>
#include <QHash>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

namespace db {
class NamedDatabase;
class Table;
}  // namespace db

namespace passes {

// Between two databases of the embedded kind, the orders of a group go into the branch inside
// the engine: the orders, their outgoing lines and their records by one statement each over the
// head office attached to the branch's connection, joined to a table of the orders picked with
// their numbers. The statements take only values the branch takes as they are, as the table
// copy does; a group with any other value leaves nothing behind and goes the order-by-order way,
// which converts or refuses it exactly as always.
class InEngineOrders : public HeldOrders {
 public:
  // The branch's tables the orders go into.
  struct Targets {
    SalesCounter& counter;
    db::Table& pedidos;
    db::Table& movimento;
    db::Table& record;
  };

  // Nothing when the pair does not allow it. Attaches the head office, which the engine allows
  // only outside a transaction: before the branch's first group begins.
  static std::unique_ptr<InEngineOrders> attach(db::NamedDatabase& matriz,
                                                db::NamedDatabase& filial, const QDateTime& from,
                                                Targets targets);
  ~InEngineOrders() override;
  InEngineOrders(const InEngineOrders&) = delete;
  InEngineOrders& operator=(const InEngineOrders&) = delete;

  // What the selection of the orders reads before the order's columns to name its row, and the
  // name it comes under.
  static QString rowColumn();
  static QString rowField();
  // The table the branch's transaction holds to take turns with other writers.
  static QString lockedTable() { return QStringLiteral("Numeracao"); }

  // A key that is no plain text, or a number the counter cannot give, is not taken.
  bool hold(const db::Query& order, const QVariant& key, const QString& keyText) override;
  std::optional<Written> write() override;
  void discard() override;

  // The orders written this way in the process so far.
  static qint64 written();

 private:
  InEngineOrders(db::NamedDatabase& matriz, db::NamedDatabase& filial, Targets targets);
  void prepare(const QDateTime& from);
  std::optional<qint64> copy(db::Table& target, const QStringList& columns, const QString& from,
                             const QStringList& order, bool withLines = false);
  std::optional<Written> writeHeld();

  db::NamedDatabase& m_filial;
  Targets m_targets;
  db::AttachedSource m_source;
  std::unique_ptr<db::AttachedChoice> m_choice;
  QStringList m_orderColumns, m_lineColumns;  // the head office's, in its order
  QHash<QString, qint64> m_lines;             // by order key
  std::optional<SalesCounter::State> m_counter;
};

}  // namespace passes
