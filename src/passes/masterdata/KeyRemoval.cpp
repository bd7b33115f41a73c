/*
 * Finds and removes the branch rows whose keys are about to be copied again. One half settles how
 * a single key is converted, compared and bound, and can remove one key's rows at once; the other
 * gathers many keys through add and removes their rows when a batch fills or when flush is called.
 * Where the dialect keeps key tables, the gathered keys wait in a temporary table for one
 * statement; elsewhere they are bound in batches joined by OR. Null keys take a separate path in
 * both cases, because "=" never finds a null. Keys still waiting when the gatherer is destroyed
 * remove nothing, so flush must come last.
 */
#include "passes/masterdata/KeyRemoval.h"

#include "db/ColumnChecks.h"
#include "db/NamedDatabase.h"
#include "db/Query.h"
#include "db/ServerCancel.h"
#include "db/Values.h"
#include "passes/masterdata/CopyPass.h"

#include <QSqlQuery>
#include <QStringList>

#include <algorithm>

namespace passes {

namespace {

// Full batches all have this size, so that one prepared statement serves each of them.
constexpr int kKeysPerRemoval = 200;
constexpr auto kKeys = "vereveda_chaves_removidas";

// Marks run from k0 to k199 in a full batch; the suffixes b and n are added to them for the extra
// values of a key.
QString markOf(qsizetype i) { return QStringLiteral("k%1").arg(i); }

}  // namespace

// The column is kept as a pointer and must outlive this object. It may be null: the rule is then
// the default one and keys are bound unconverted.
KeyMatch::KeyMatch(db::NamedDatabase& filial, const CopyPlan& plan, const db::ColumnInfo* column)
    : m_filial(filial),
      m_table(plan.table),
      m_key(plan.key),
      m_column(column),
      m_rule(column ? db::KeyRule::ofBranch(filial, plan.table, *column) : db::KeyRule()) {
  // An unknown type counts as text, so without column information the empty text is still treated
  // as the null key.
  const db::ColumnType type = column ? column->type : db::ColumnType::Unknown;
  m_text = type == db::ColumnType::Text || type == db::ColumnType::FixedText ||
           type == db::ColumnType::Unknown;
  m_legacy = filial.dialect().keepsLegacyBytes() && m_text;
}

std::optional<QVariant> KeyMatch::branchValue(const QVariant& key) const {
  if (!m_column) return key;
  return m_filial.dialect().toColumn(key, *m_column);
}

// On a text column the value is compared with null in the rule's canonical form, so whatever the
// rule folds into null counts as null here as well.
bool KeyMatch::nullKey(const QVariant& value) const {
  if (db::isNull(value)) return true;
  return m_text && m_rule.canonicalHeld(value) == m_rule.canonicalHeld(QVariant());
}

// For the key Produto and the mark k0 this gives "Produto = :k0", or the same with an AND on the
// length bound as :k0n, or with an OR on the bytes bound as :k0b. The compound forms carry their
// own parentheses, so that they can be joined by OR in a batch.
QString KeyMatch::condition(const QString& mark) const {
  if (m_legacy) {
    return QStringLiteral("(%1 = :%2 OR %1 = %3)")
        .arg(m_key, mark, m_filial.dialect().bytesAsText(u':' + mark + u'b'));
  }
  const QString& length = m_rule.lengthFunction();
  if (length.isEmpty()) return QStringLiteral("%1 = :%2").arg(m_key, mark);
  return QStringLiteral("(%1 = :%2 AND %3(%1) = :%2n)").arg(m_key, mark, length);
}

// Must bind the marks that condition wrote for the same key, so the two have to change together.
void KeyMatch::bind(db::Query& statement, const QString& mark, const QVariant& value) const {
  statement.bind(u':' + mark, value);
  if (m_legacy) {
    const std::optional<QByteArray> bytes = db::legacyBytes(value);
    // A text without such bytes binds null, which equals no row, so that side of the OR finds
    // nothing.
    statement.bind(u':' + mark + u'b', bytes ? QVariant(*bytes) : QVariant());
  }
  if (!m_rule.lengthFunction().isEmpty())
    statement.bind(u':' + mark + u'n', qlonglong(db::checks::characterCount(value.toString())));
}

// With emptyTextOnly the rows whose key is truly null stay, and a column that is not text is left
// alone.
qint64 KeyMatch::removeNullKeys(bool emptyTextOnly) const {
  if (emptyTextOnly && !m_text) return 0;
  QString condition = QStringLiteral("%1 = ''").arg(m_key);
  if (!emptyTextOnly) {
    condition = m_text ? QStringLiteral("%1 IS NULL OR %2").arg(m_key, condition)
                       : QStringLiteral("%1 IS NULL").arg(m_key);
  }
  return db::execute(m_filial, QStringLiteral("DELETE FROM %1 WHERE %2").arg(m_table, condition));
}

// The statement is prepared at the first call and kept for the later ones. A null key finds no row
// through "=", so null keys need removeNullKeys instead.
qint64 KeyMatch::removeOne(const QVariant& key) {
  const std::optional<QVariant> value = branchValue(key);
  if (!value) return 0;
  if (!m_one) {
    m_one = std::make_unique<db::Query>(
        m_filial,
        QStringLiteral("DELETE FROM %1 WHERE %2").arg(m_table, condition(QStringLiteral("key"))));
  }
  bind(*m_one, QStringLiteral("key"), *value);
  m_one->exec();
  // Qt answers -1 when the number of rows is unknown; that must not lower a caller's total.
  return std::max(0, m_one->numRowsAffected());
}

// The statement is made for the first key that has such bytes and then reused, so a caller must
// pass the same pointer only with the same database and table.
void insertLegacyKey(db::NamedDatabase& database, std::unique_ptr<db::Query>& insert,
                     const QString& table, const QVariant& key) {
  const std::optional<QByteArray> bytes = db::legacyBytes(key);
  if (!bytes) return;
  if (!insert) {
    insert = std::make_unique<db::Query>(
        database, QStringLiteral("INSERT INTO temp.%1 (k) VALUES (%2)")
                      .arg(table, database.dialect().bytesAsText(QStringLiteral(":k"))));
  }
  insert->bind(QStringLiteral(":k"), *bytes);
  insert->exec();
}

// The match is held by reference and must outlive this object. The temporary table has one fixed
// name per connection, so only one of these may be in use on a connection at a time.
KeySetRemoval::KeySetRemoval(db::NamedDatabase& filial, const CopyPlan& plan, const KeyMatch& match,
                             db::KeySet* removed)
    : m_filial(filial),
      m_table(plan.table),
      m_key(plan.key),
      m_match(match),
      m_removedKeys(removed),
      m_keyTable(filial.dialect().keepsKeyTables()) {
  if (m_keyTable) {
    // No declared type: the keys keep the type the branch column gives them and are compared
    // as in "key = :value".
    db::execute(m_filial, QStringLiteral("CREATE TEMP TABLE IF NOT EXISTS %1 (k)").arg(kKeys));
    // The table may already exist on this connection, and keys left in it would remove rows nobody
    // selected.
    db::execute(m_filial, QStringLiteral("DELETE FROM temp.%1").arg(kKeys));
    m_insert = std::make_unique<db::Query>(
        m_filial, QStringLiteral("INSERT INTO temp.%1 (k) VALUES (:k)").arg(kKeys));
  }
}

KeySetRemoval::~KeySetRemoval() {
  if (m_keyTable) {
    // The prepared inserts refer to the table, so they are released before it is dropped.
    m_insert.reset();
    m_legacy.reset();
    QSqlQuery drop(m_filial.connection());
    // Watched like any statement: the drop ends at the wait limit or a stop too.
    const db::RunningStatement running(m_filial.connection(), &drop);
    drop.exec(QStringLiteral("DROP TABLE IF EXISTS temp.%1").arg(kKeys));
  }
}

// A key the branch column cannot hold is passed over, since no branch row can have it. Repeated
// keys are not filtered out; they only match the same rows again.
void KeySetRemoval::add(const QVariant& key) {
  const std::optional<QVariant> value =
      db::isNull(key) ? std::optional<QVariant>(QVariant()) : m_match.branchValue(key);
  if (!value) return;
  // However many null keys arrive, one flag stands for them and flush removes their rows once.
  if (m_match.nullKey(*value)) {
    m_nullKey = true;
    return;
  }
  ++m_count;
  if (m_removedKeys) m_held.append(*value);
  if (m_keyTable) {
    m_insert->bind(QStringLiteral(":k"), *value);
    m_insert->exec();
    if (m_match.legacyBytes()) insertLegacyKey(m_filial, m_legacy, QLatin1String(kKeys), *value);
    return;
  }
  m_keys.append(*value);
  if (m_keys.size() == kKeysPerRemoval) flushBatch();
}

// The answer is the total since construction, not that of this call alone. More keys may be added
// afterwards, as nothing already removed is kept waiting.
qint64 KeySetRemoval::flush() {
  if (m_keyTable) {
    qint64 removed = 0;
    // Without waiting keys the pass over the branch table is spared.
    if (m_count > 0) {
      removed =
          db::execute(m_filial, QStringLiteral("DELETE FROM %1 WHERE %2 IN (SELECT k FROM temp.%3)")
                                    .arg(m_table, m_key, kKeys));
    }
    m_count = 0;
    taken(removed);
    // Emptied so that a later flush does not remove the rows of these keys again, which by then
    // may be fresh copies.
    db::execute(m_filial, QStringLiteral("DELETE FROM temp.%1").arg(kKeys));
  } else if (!m_keys.isEmpty()) {
    flushBatch();
  }
  if (m_nullKey) {
    const qint64 removed = m_match.removeNullKeys(false);
    m_removed += removed;
    if (m_removedKeys && removed > 0) m_removedKeys->insertHeld(QVariant());
  }
  m_nullKey = false;
  return m_removed;
}

// Two keys on a plain column give "DELETE FROM Cad_Vendedor WHERE Vendedor = :k0 OR Vendedor =
// :k1".
QString KeySetRemoval::batchSql(qsizetype count) const {
  QStringList conditions;
  for (qsizetype i = 0; i < count; ++i) conditions.append(m_match.condition(markOf(i)));
  return QStringLiteral("DELETE FROM %1 WHERE %2")
      .arg(m_table, conditions.join(QStringLiteral(" OR ")));
}

// With 450 keys, add sends two batches of 200 through the same statement, and flush sends the last
// 50 through one of their own.
void KeySetRemoval::flushBatch() {
  // The prepared statement for a full batch is kept; a short last batch gets its own.
  std::unique_ptr<db::Query> statement;
  db::Query* target = m_full.get();
  if (!target || m_keys.size() != kKeysPerRemoval) {
    statement = std::make_unique<db::Query>(m_filial, batchSql(m_keys.size()));
    target = statement.get();
  }
  for (qsizetype i = 0; i < m_keys.size(); ++i) m_match.bind(*target, markOf(i), m_keys[i]);
  target->exec();
  taken(std::max(0, target->numRowsAffected()));
  if (statement && m_keys.size() == kKeysPerRemoval) m_full = std::move(statement);
  m_keys.clear();
}

// The count does not tell which keys had rows, so a batch of 200 that removed a single row reports
// all 200 keys.
void KeySetRemoval::taken(qint64 removed) {
  m_removed += removed;
  if (m_removedKeys && removed > 0)
    for (const QVariant& value : std::as_const(m_held)) m_removedKeys->insertHeld(value);
  m_held.clear();
}

}  // namespace passes
