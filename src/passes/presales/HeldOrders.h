#pragma once

#include <QSet>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <optional>
#include <vector>

namespace db {
class Query;
}

namespace passes {

// A faster way of writing a group's orders than one statement after another: orders are held
// as they come and written together before the group commits. At the first order the way cannot
// take as it is, or when writing the held ones fails, it leaves nothing of them behind and is
// not taken again: the held orders, that order and every order after go the order-by-order way,
// which gives the same numbers, rows and errors as it always does.
class HeldOrders {
 public:
  // An order held, with what the order-by-order way needs to write it instead.
  struct Held {
    QString key;
    QString number;
    qint64 lines = 0;   // its outgoing lines
    qint64 row = -1;    // the head office's row of the order, where the way names it
    QStringList names;  // or the order's columns and values
    QVariantList values;
  };
  struct Written {
    qint64 orders = 0;
    qint64 lines = 0;
  };

  virtual ~HeldOrders() = default;

  // Holds the current order of the selection, numbered from the counter as the group read it;
  // false when this way does not take it, nothing of it held.
  virtual bool hold(const db::Query& order, const QVariant& key, const QString& keyText) = 0;
  // Writes the held orders and the counter, and lets them go. Nothing when nothing was written:
  // the held orders are then the caller's to write the order-by-order way.
  virtual std::optional<Written> write() = 0;
  // Forgets the held orders (their transaction ended without them, or the caller writes them).
  virtual void discard() = 0;

  const std::vector<Held>& held() const { return m_held; }
  bool refused() const { return m_refused; }
  // Whether a held key might be the same key as this one to the branch's record, which must
  // then see the held orders written before it is asked.
  bool mayShareARecord(const QString& keyText) const;

 protected:
  void keep(Held held);
  void forget();

  std::vector<Held> m_held;
  QSet<QString> m_folded;
  bool m_refused = false;
};

}  // namespace passes
