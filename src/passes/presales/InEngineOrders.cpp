/*
 * Moves a group's orders from the attached head office into the branch with set-wide copies.
 * Preparation locates the outgoing lines in a temporary table; holding an order then adds its row,
 * key and new number to a choice table and, in step with it, to the list of held orders. Writing
 * joins the choice to the head office's tables and copies orders, lines and records under one
 * savepoint. A group's numbers derive from one counter state, read at its first order. Once
 * refused, the object takes no further orders.
 */
#include "passes/presales/InEngineOrders.h"

#include "db/DbError.h"
#include "db/KeySameness.h"
#include "db/NamedDatabase.h"
#include "db/Query.h"
#include "db/ServerCancel.h"
#include "db/Table.h"
#include "db/Transaction.h"
#include "db/Values.h"
#include "passes/presales/PreSalesTransfer.h"

#include <QSqlQuery>

namespace passes {

namespace {

constexpr auto kLocated = "vereveda_itens";
qint64 writtenInEngine = 0;

QStringList columnsOf(db::NamedDatabase& filial, const QString& table) {
  db::Query all(filial, QStringLiteral("SELECT * FROM %1%2 WHERE 0 = 1")
                            .arg(db::AttachedSource::sourcePrefix(), table));
  all.exec();
  QStringList names;
  for (int i = 0; i < all.fieldCount(); ++i) names.append(all.fieldName(i));
  return names;
}

}  // namespace

InEngineOrders::InEngineOrders(db::NamedDatabase& matriz, db::NamedDatabase& filial,
                               Targets targets)
    : m_filial(filial), m_targets(targets), m_source(matriz, filial, QStringLiteral("Pedidos")) {}

InEngineOrders::~InEngineOrders() {
  m_choice.reset();
  if (!m_filial.connected()) return;
  QSqlQuery drop(m_filial.connection());
  // Watched like any statement: the drop ends at the wait limit or a stop too.
  const db::RunningStatement running(m_filial.connection(), &drop);
  // A QSqlQuery reports a failed drop by its return value, so this line raises no DbError while
  // the object is being destroyed.
  drop.exec(QStringLiteral("DROP TABLE IF EXISTS temp.%1").arg(kLocated));
}

std::unique_ptr<InEngineOrders> InEngineOrders::attach(db::NamedDatabase& matriz,
                                                       db::NamedDatabase& filial,
                                                       const QDateTime& from, Targets targets) {
  if (!inEngineOrdersAllowed()) return nullptr;
  std::unique_ptr<InEngineOrders> orders(new InEngineOrders(matriz, filial, targets));
  // Read through the branch's connection, the head office must show what its own read
  // transaction shows.
  if (!orders->m_source.usable() || !orders->m_source.readsOneState()) return nullptr;
  try {
    orders->prepare(from);
  } catch (const db::DbError&) {
    // A table without row ids, say: the orders go the order-by-order way.
    return nullptr;
  }
  return orders;
}

QString InEngineOrders::rowColumn() {
  return QStringLiteral("%1 AS %2").arg(db::AttachedChoice::rowName(), rowField());
}

qint64 InEngineOrders::written() { return writtenInEngine; }

QString InEngineOrders::rowField() { return QStringLiteral("vereveda_linha"); }

void InEngineOrders::prepare(const QDateTime& from) {
  m_orderColumns = columnsOf(m_filial, QStringLiteral("Pedidos"));
  m_lineColumns = columnsOf(m_filial, QStringLiteral("MovimentoPedidos"));
  // The outgoing lines of every selected order, located once by one pass over the table, as the
  // order-by-order way locates them: each order's key beside each line of it.
  const QString prefix = db::AttachedSource::sourcePrefix();
  // Orders are picked by their rows: a table without row ids cannot be.
  db::Query rows(m_filial, QStringLiteral("SELECT %1 FROM %2Pedidos WHERE 0 = 1")
                               .arg(db::AttachedChoice::rowName(), prefix));
  // No row is wanted, only the error the engine raises when the row name does not exist; attach
  // turns it into a null result.
  rows.exec();
  db::execute(m_filial, QStringLiteral("DROP TABLE IF EXISTS temp.%1").arg(kLocated));
  // DISTINCT matters when two selected orders share a key: with three lines under that key the
  // join gives six pairs, and without it the line count would be 6 and each order would get its
  // lines twice.
  db::execute(
      m_filial,
      QStringLiteral("CREATE TEMP TABLE %1 AS SELECT DISTINCT p.Chave AS k, m.%2 AS r "
                     "FROM %3Pedidos p JOIN %3MovimentoPedidos m "
                     "ON m.Chave1 = p.Chave AND m.Tipo = :Tipo "
                     "WHERE p.Sincronizacao >= :Sincronizacao")
          .arg(kLocated, db::AttachedChoice::rowName(), prefix),
      {{QStringLiteral(":Tipo"), outgoingLineType()}, {QStringLiteral(":Sincronizacao"), from}});
  db::execute(m_filial, QStringLiteral("CREATE INDEX temp.%1_k ON %1 (k, r)").arg(kLocated));
  db::Query counts(m_filial,
                   QStringLiteral("SELECT k, COUNT(*) FROM temp.%1 GROUP BY k").arg(kLocated));
  counts.exec();
  while (counts.next()) m_lines.insert(db::asString(counts.value(0)), counts.value(1).toLongLong());
  m_choice = std::make_unique<db::AttachedChoice>(
      m_source, QList<db::AttachedChoice::Column>{
                    {QStringLiteral("chave"), QStringLiteral("TEXT")},
                    {QStringLiteral("numero"), QStringLiteral("TEXT")},
                    {QStringLiteral("transferido"), m_filial.dialect().dateTimeTypeName()}});
}

// Refuses before anything of the order is stored, so a false answer leaves the choice and the list
// as they were; orders held earlier stay for the caller.
bool InEngineOrders::hold(const db::Query& order, const QVariant& key, const QString& keyText) {
  if (m_refused) return false;
  // Lines are found by the key's text alone: a key of another type, or one an older program may
  // have stored as its bytes, is searched for the order-by-order way.
  m_refused = key.typeId() != QMetaType::QString || db::legacyBytes(key).has_value();
  if (m_refused) return false;
  // Read once per group: the counter's row is not rewritten until the held orders are, so numbers
  // are counted from this state by position.
  if (!m_counter) m_counter = m_targets.counter.read();
  QString number;
  try {
    // With 41 in the counter and two orders already held, the count is 3 and the number 00044.
    number = SalesCounter::numberAfter(*m_counter, static_cast<int>(m_held.size()) + 1);
  } catch (const db::DbError&) {
    // The order-by-order way stops there with the counter's own error.
    m_refused = true;
    return false;
  }
  const qint64 row = order.value(rowField()).toLongLong();
  m_choice->add(row, {keyText, number, db::wallClock(QDateTime::currentDateTime())});
  Held held;
  held.key = keyText;
  held.number = number;
  held.lines = m_lines.value(keyText);
  held.row = row;
  keep(std::move(held));
  return true;
}

// Resetting the counter state makes the next group read the row afresh, whether this one's numbers
// were written or undone.
void InEngineOrders::discard() {
  forget();
  m_counter.reset();
  if (m_choice && m_filial.connected() && !m_filial.lost()) {
    try {
      m_choice->clear();
    } catch (const db::DbError&) {
      // Rows that stay in the choice would be joined into the next group's copies, so this way is
      // closed.
      m_refused = true;
    }
  }
}

std::optional<HeldOrders::Written> InEngineOrders::write() {
  // An empty group must stop here: writing takes the number of the last held order, and the
  // counter has nothing to record.
  if (m_held.empty()) {
    m_counter.reset();
    return Written{};
  }
  std::optional<db::Savepoint> point;
  point.emplace(m_filial, QStringLiteral("vereveda_pedidos"));
  std::optional<Written> written;
  try {
    written = writeHeld();
  } catch (const db::DbError&) {
    // The order-by-order way gives the error at its order, after the orders before it; unless
    // the engine ended the transaction over it.
    if (!point->rollBack() || m_filial.lost()) {
      point.reset();
      m_refused = true;
      // The savepoint could not be restored, so the held orders are dropped, not handed back.
      // Errors from clearing the choice are caught inside, and the throw below passes on the
      // original one.
      discard();
      throw;
    }
    point.reset();
    m_refused = true;
    return std::nullopt;
  }
  // No error, but a copy declined or a count differed. The counter and perhaps the orders are
  // already written, and the rollback takes them back together.
  if (!written) {
    point->rollBack();
    point.reset();
    m_refused = true;
    return std::nullopt;
  }
  point->release();
  point.reset();
  writtenInEngine += written->orders;
  discard();
  return written;
}

// Needs at least one held order, the counter state they were numbered from and an open savepoint,
// as it can stop with part of the rows written.
std::optional<HeldOrders::Written> InEngineOrders::writeHeld() {
  const db::Dialect& dialect = m_filial.dialect();
  // One write covers the whole group: the last number is the highest, as numbers rise by one with
  // each order.
  m_targets.counter.write(*m_counter, m_held.back().number);

  QStringList orderColumns;
  for (const QString& name : m_orderColumns) {
    const QString quoted = dialect.quotedName(name);
    orderColumns.append(name.compare(u"Chave", Qt::CaseInsensitive) == 0
                            ? QStringLiteral("c.numero AS %1").arg(quoted)
                            : QStringLiteral("s.%1 AS %1").arg(quoted));
  }
  const QString pickedOrders = m_choice->joined(QStringLiteral("Pedidos"));
  const std::optional<qint64> orders =
      copy(m_targets.pedidos, orderColumns, pickedOrders, {QStringLiteral("c.vereveda_ordem")});
  // With three orders held, two copied rows would mean an order lost, so any difference undoes the
  // whole group.
  if (!orders || *orders != static_cast<qint64>(m_held.size())) return std::nullopt;

  QStringList lineColumns;
  for (const QString& name : m_lineColumns) {
    const QString quoted = dialect.quotedName(name);
    if (name.compare(u"Chave2", Qt::CaseInsensitive) == 0) continue;
    lineColumns.append(name.compare(u"Chave1", Qt::CaseInsensitive) == 0
                           ? QStringLiteral("c.numero AS %1").arg(quoted)
                           : QStringLiteral("s.%1 AS %1").arg(quoted));
  }
  // Each order's lines in the table's order, as the order-by-order way reads them.
  const QString pickedLines =
      QStringLiteral(
          "%1 JOIN temp.%2 i ON i.k = c.chave JOIN %3MovimentoPedidos s "
          "ON s.%4 = i.r AND s.Chave1 = c.chave AND s.Tipo = :Tipo")
          .arg(db::AttachedChoice::picked(), QLatin1String(kLocated),
               db::AttachedSource::sourcePrefix(), db::AttachedChoice::rowName());
  // The total is not compared, as an order may have no lines. The join tests key and type again,
  // so a located row counts only while it is still that order's outgoing line.
  const std::optional<qint64> lines =
      copy(m_targets.movimento, lineColumns, pickedLines,
           {QStringLiteral("c.vereveda_ordem"),
            QStringLiteral("s.%1").arg(db::AttachedChoice::rowName())},
           true);
  if (!lines) return std::nullopt;

  const std::optional<qint64> recorded =
      copy(m_targets.record,
           {QStringLiteral("c.chave AS Chave"), QStringLiteral("s.Sincronizacao AS Sincronizacao"),
            QStringLiteral("c.numero AS Numero"), QStringLiteral("c.transferido AS Transferido")},
           pickedOrders, {QStringLiteral("c.vereveda_ordem")});
  if (!recorded || *recorded != static_cast<qint64>(m_held.size())) return std::nullopt;
  return Written{*orders, *lines};
}

// Builds the selection in two layers: the inner query names the columns and sort keys, the outer
// takes the columns asked for and sorts. For the lines, the sort keys become vereveda_o0 (the
// order) and vereveda_o1 (the line's row).
std::optional<qint64> InEngineOrders::copy(db::Table& target, const QStringList& columns,
                                           const QString& from, const QStringList& order,
                                           bool withLines) {
  const QList<std::pair<QString, QVariant>> bindings =
      withLines ? QList<std::pair<QString, QVariant>>{{QStringLiteral(":Tipo"), outgoingLineType()}}
                : QList<std::pair<QString, QVariant>>{};
  // What the selection's columns are read as, for the judgement of each value.
  db::Query described(m_filial, QStringLiteral("SELECT %1 FROM %2 WHERE 0 = 1")
                                    .arg(columns.join(QStringLiteral(", ")), from));
  for (const auto& [name, value] : bindings) described.bind(name, value);
  described.exec();
  db::AttachedSource::Copy request;
  request.table = target.tableName();
  QStringList ordered, orderedNames;
  for (qsizetype i = 0; i < order.size(); ++i) {
    orderedNames.append(QStringLiteral("vereveda_o%1").arg(i));
    ordered.append(QStringLiteral("%1 AS %2").arg(order[i], orderedNames.last()));
  }
  request.selection = [&](const QString& selected, const QString&) {
    return QStringLiteral("SELECT %1 FROM (SELECT %2, %3 FROM %4) ORDER BY %5")
        .arg(selected, ordered.join(QStringLiteral(", ")), columns.join(QStringLiteral(", ")), from,
             orderedNames.join(QStringLiteral(", ")));
  };
  request.bindings = bindings;
  // The request points at this local query, and its selection refers to local lists, so it must
  // not be used after this method returns.
  request.source = &described;
  return m_source.copy(request, target,
                       [](const db::AttachedSource::RowKey&, qint64) { return true; });
}

}  // namespace passes
