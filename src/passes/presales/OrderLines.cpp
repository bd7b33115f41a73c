#include "passes/presales/OrderLines.h"

#include "db/DbError.h"
#include "db/KeySameness.h"
#include "db/NamedDatabase.h"
#include "db/ServerCancel.h"
#include "db/Values.h"
#include "passes/masterdata/CopyPass.h"
#include "passes/presales/PreSalesTransfer.h"

#include <QSqlQuery>

#include <algorithm>

namespace passes {

namespace {

constexpr auto kLocated = "vereveda_itens_pedidos";
constexpr int kBatch = 1000;

QString outgoing() { return outgoingLineType(); }

}  // namespace

OrderLines::OrderLines(db::NamedDatabase& matriz, const QDateTime& from)
    : m_matriz(matriz),
      m_from(from),
      m_roundTrips(matriz.dialect().statementsAreRoundTrips()),
      m_legacyBytes(matriz.dialect().keepsLegacyBytes()),
      m_columns(
          matriz.dialect().selectAll(matriz.connection(), QStringLiteral("MovimentoPedidos"))),
      m_search(matriz, QStringLiteral("SELECT %1 FROM MovimentoPedidos "
                                      "WHERE %2 AND Tipo = :Tipo")
                           .arg(m_columns, keyCondition(matriz, QStringLiteral("Chave1")))) {}

void OrderLines::ready() {
  if (m_ready) return;
  m_ready = true;
  if (m_roundTrips)
    readKeys(m_from);
  else
    locate(m_from);
}

OrderLines::~OrderLines() {
  if (m_roundTrips || !m_ready || !m_matriz.connected()) return;
  m_located.reset();
  QSqlQuery drop(m_matriz.connection());
  // Watched like any statement: the drop ends at the wait limit or a stop too.
  const db::RunningStatement running(m_matriz.connection(), &drop);
  drop.exec(QStringLiteral("DROP TABLE IF EXISTS temp.%1").arg(kLocated));
}

void OrderLines::locate(const QDateTime& from) {
  try {
    db::execute(m_matriz, QStringLiteral("DROP TABLE IF EXISTS temp.%1").arg(kLocated));
    db::execute(m_matriz,
                QStringLiteral("CREATE TEMP TABLE %1 AS SELECT p.Chave AS k, m.rowid AS r "
                               "FROM Pedidos p JOIN MovimentoPedidos m "
                               "ON m.Chave1 = p.Chave AND m.Tipo = :Tipo "
                               "WHERE p.Sincronizacao >= :Sincronizacao")
                    .arg(kLocated),
                {{QStringLiteral(":Tipo"), outgoing()}, {QStringLiteral(":Sincronizacao"), from}});
    db::execute(m_matriz, QStringLiteral("CREATE INDEX temp.%1_k ON %1 (k, r)").arg(kLocated));
    // Orders sharing one key locate the same lines once each: every line is read once.
    m_located = std::make_unique<db::Query>(
        m_matriz, QStringLiteral("SELECT * FROM main.MovimentoPedidos "
                                 "WHERE rowid IN (SELECT r FROM temp.%1 WHERE %2) "
                                 "AND %3 AND Tipo = :Tipo ORDER BY rowid")
                      .arg(kLocated, keyCondition(m_matriz, QStringLiteral("k")),
                           keyCondition(m_matriz, QStringLiteral("Chave1"))));
  } catch (const db::DbError&) {
    // A table without row ids, say: every order searches the table.
    m_located.reset();
  }
}

// An order's key as its lines hold it; where the engine keeps an older program's bytes as they
// came and reads them as the same text, a text as those bytes too.
QString OrderLines::keyCondition(db::NamedDatabase& matriz, const QString& column) {
  if (!matriz.dialect().keepsLegacyBytes()) return column + QStringLiteral(" = :Chave");
  return QStringLiteral("(%1 = :Chave OR %1 = %2)")
      .arg(column, matriz.dialect().bytesAsText(QStringLiteral(":ChaveLegada")));
}

QString OrderLines::identity(const QVariant& key) {
  return QString::number(key.typeId()) + u':' + db::asString(key);
}

// In the orders' own order, so that a batch holds orders transferred one after another.
void OrderLines::readKeys(const QDateTime& from) {
  db::Query keys(m_matriz, passes::stampSelectionSql(QStringLiteral("Chave, Sincronizacao"),
                                                     QStringLiteral("Pedidos")) +
                               QStringLiteral(" ORDER BY Sincronizacao"));
  keys.bind(QStringLiteral(":Sincronizacao"), from);
  keys.exec();
  while (keys.next()) {
    const QVariant key = keys.value(0);
    if (db::isNull(key) || m_position.contains(identity(key))) continue;
    m_position.insert(identity(key), static_cast<int>(m_keys.size()));
    m_keys.push_back(key);
    m_stamps.push_back(keys.value(1));
  }
}

// The lines held for the order, its batch read first; nothing when the batches leave it out.
const QList<QVariantList>* OrderLines::held(const QVariant& key) {
  const auto found = m_position.constFind(identity(key));
  if (found == m_position.cend()) return nullptr;
  if (*found / kBatch != m_batch) readBatch(*found / kBatch);
  auto& lines = m_batchLines[*found % kBatch];
  return lines ? &*lines : nullptr;
}

// The lines of a batch of orders in one statement: every outgoing line paired with the key of
// each order of the batch's stamps that it equals as the server compares them. The stamps go
// from the batch's first to a moment after its last (the driver may read a stamp shortened), so
// orders of other batches may answer too: their lines are left for their own batch.
void OrderLines::readBatch(int batch) {
  m_batch = batch;
  const int first = batch * kBatch;
  const int count = std::min(kBatch, static_cast<int>(m_keys.size()) - first);
  // Keys that differ only in case or surrounding blanks may be one key to the server, which
  // would hand their lines to one of them alone: those are searched for one by one.
  QHash<QString, int> folded;
  for (int i = 0; i < count; ++i) ++folded[db::mayBeSameForm(db::asString(m_keys[first + i]))];
  m_batchLines.assign(kBatch, std::nullopt);
  for (int i = 0; i < count; ++i)
    if (folded.value(db::mayBeSameForm(db::asString(m_keys[first + i]))) == 1)
      m_batchLines[i].emplace();

  if (!m_batchSearch) {
    m_batchSearch = std::make_unique<db::Query>(
        m_matriz, QStringLiteral("SELECT vereveda_k.vereveda_chave, %1 FROM MovimentoPedidos "
                                 "JOIN (SELECT DISTINCT Chave AS vereveda_chave FROM Pedidos "
                                 "WHERE Sincronizacao >= :De AND Sincronizacao <= :Ate) vereveda_k "
                                 "ON MovimentoPedidos.Chave1 = vereveda_k.vereveda_chave "
                                 "WHERE MovimentoPedidos.Tipo = :Tipo")
                      .arg(m_columns == u"*" ? QStringLiteral("MovimentoPedidos.*") : m_columns));
  }
  m_batchSearch->bind(QStringLiteral(":De"), m_stamps[first]);
  m_batchSearch->bind(QStringLiteral(":Ate"),
                      db::asDateTime(m_stamps[first + count - 1]).addMSecs(1));
  m_batchSearch->bind(QStringLiteral(":Tipo"), outgoing());
  m_batchSearch->exec();
  if (m_heldNames.isEmpty())
    for (int i = 1; i < m_batchSearch->fieldCount(); ++i)
      m_heldNames.append(m_batchSearch->fieldName(i));
  while (m_batchSearch->next()) {
    const auto found = m_position.constFind(identity(m_batchSearch->value(0)));
    if (found == m_position.cend()) continue;
    const int at = *found - first;
    if (at < 0 || at >= count || !m_batchLines[at]) continue;
    QVariantList values;
    values.reserve(m_heldNames.size());
    for (int i = 1; i < m_batchSearch->fieldCount(); ++i) values.append(m_batchSearch->value(i));
    m_batchLines[at]->append(values);
  }
  m_batchSearch->close();
}

// Runs the search for an order's lines and answers the query to read them from.
db::Query& OrderLines::find(const QVariant& key) {
  if (m_located) {
    run(*m_located, key);
    if (m_located->next()) {
      m_pending = true;
      return *m_located;
    }
    m_located->close();
  }
  m_pending = false;
  run(m_search, key);
  return m_search;
}

// The next line of the query find answered.
bool OrderLines::next(db::Query& lines) {
  if (m_pending) {
    m_pending = false;
    return true;
  }
  return lines.next();
}

void OrderLines::run(db::Query& query, const QVariant& key) {
  query.bind(QStringLiteral(":Chave"), key);
  if (m_legacyBytes) {
    const std::optional<QByteArray> bytes = db::legacyBytes(key);
    query.bind(QStringLiteral(":ChaveLegada"), bytes ? QVariant(*bytes) : QVariant());
  }
  query.bind(QStringLiteral(":Tipo"), outgoing());
  query.exec();
}

}  // namespace passes
