#pragma once

#include "db/embedded/AttachedSource.h"
#include "passes/presales/OrderGroup.h"

#include <QDateTime>
#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>
#include <vector>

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
class InEngineOrders {
 public:
  // Nothing when the pair does not allow it. Attaches the head office, which the engine allows
  // only outside a transaction: before the branch's first group begins.
  static std::unique_ptr<InEngineOrders> attach(db::NamedDatabase& matriz,
                                                db::NamedDatabase& filial, const QDateTime& from);
  ~InEngineOrders();
  InEngineOrders(const InEngineOrders&) = delete;
  InEngineOrders& operator=(const InEngineOrders&) = delete;

  // What the selection of the orders reads before the order's columns to name its row, and the
  // name it comes under.
  static QString rowColumn();
  static QString rowField();
  // The table the branch's transaction holds to take turns with other writers.
  static QString lockedTable() { return QStringLiteral("Numeracao"); }

  // An order picked for the group.
  struct Held {
    qint64 row;
    QString key;
    QString number;
    qint64 lines;  // the outgoing lines it will have
  };

  // Picks the order for the group, with the next number of the counter as the group read it;
  // false when the engine cannot take it as it is (a key that is no plain text, a number the
  // counter cannot give), nothing picked, and this way is not taken again.
  bool hold(qint64 row, const QVariant& key, const QString& keyText, SalesCounter& counter);
  // Whether a held key might be the same key as this one to the branch's record, which must
  // then see the held orders written before it is asked.
  bool mayShareARecord(const QString& keyText) const;
  const std::vector<Held>& held() const { return m_held; }

  struct Written {
    qint64 orders = 0;
    qint64 lines = 0;
  };
  // Writes the held orders, their lines, their records and the counter, and lets them go.
  // Nothing when nothing was written: the held orders are then the caller's to write the
  // order-by-order way (see held()), and this way is not taken again.
  std::optional<Written> write(db::Table& pedidos, db::Table& movimento, db::Table& record,
                               SalesCounter& counter);
  // Forgets the held orders (their transaction ended without them).
  void discard();
  bool refused() const { return m_refused; }
  // The orders written this way in the process so far.
  static qint64 written();

 private:
  InEngineOrders(db::NamedDatabase& matriz, db::NamedDatabase& filial);
  void prepare(const QDateTime& from);
  std::optional<qint64> copy(db::Table& target, const QStringList& columns, const QString& from,
                             const QStringList& order, bool withLines = false);
  std::optional<Written> writeHeld(db::Table& pedidos, db::Table& movimento, db::Table& record,
                                   SalesCounter& counter);

  db::NamedDatabase& m_filial;
  db::AttachedSource m_source;
  std::unique_ptr<db::AttachedChoice> m_choice;
  QStringList m_orderColumns, m_lineColumns;  // the head office's, in its order
  std::vector<Held> m_held;
  QSet<QString> m_folded;
  QHash<QString, qint64> m_lines;  // by order key
  std::optional<SalesCounter::State> m_counter;
  bool m_refused = false;
};

}  // namespace passes
