/*
 * Collects head-office keys and turns them into conditions for reading their rows again.
 * findLeftOut() reads candidate keys and passes those the branch's set holds to add(), which
 * stores them in a temporary table or in a list, depending on the dialect; a null key is only a
 * flag in both cases. reads() then builds the conditions from what was stored, so it is called
 * after the keys are in. The temporary table lives on the reader's connection and is dropped with
 * the object.
 */
#include "passes/masterdata/RowsGivenBack.h"

#include "db/NamedDatabase.h"
#include "db/Query.h"
#include "db/ServerCancel.h"
#include "db/Values.h"
#include "passes/masterdata/KeyRemoval.h"

#include <QSqlQuery>
#include <QStringList>

#include <algorithm>

namespace passes {

namespace {

constexpr int kKeysPerRead = 200;
constexpr auto kKeys = "vereveda_chaves_devolvidas";

}  // namespace

KeysGivenBack::KeysGivenBack(db::NamedDatabase& reader, const QString& key)
    : m_reader(reader), m_key(key), m_keyTable(reader.dialect().keepsKeyTables()) {}

KeysGivenBack::~KeysGivenBack() {
  // The insert statement is made together with the temporary table, so without it there is nothing
  // to drop. Both statements are released first, so that neither still refers to the table when it
  // goes.
  if (!m_insert) return;
  m_insert.reset();
  m_legacyInsert.reset();
  QSqlQuery drop(m_reader.connection());
  // Watched like any statement: the drop ends at the wait limit or a stop too.
  const db::RunningStatement running(m_reader.connection(), &drop);
  drop.exec(QStringLiteral("DROP TABLE IF EXISTS temp.%1").arg(kKeys));
}

void KeysGivenBack::findLeftOut(const QString& keySql, const QDateTime& from,
                                const db::KeySet& keys) {
  if (keys.isEmpty()) return;
  // Matching keys are gathered first and added once the query is gone, because add() may create
  // and fill a table on the same connection.
  QVariantList found;
  {
    db::Query leftOut(m_reader, keySql);
    leftOut.bind(QStringLiteral(":Sincronizacao"), from);
    leftOut.exec();
    while (leftOut.next()) {
      const QVariant key = leftOut.value(0);
      if (keys.contains(key)) found.append(key);
    }
  }
  for (const QVariant& key : std::as_const(found)) add(key);
}

bool KeysGivenBack::any() const {
  return m_keyTable ? m_tableKeys || m_nullKey : m_nullKey || !m_keys.isEmpty();
}

// Expects any() to be true: in the key table case, with neither flag set, the condition would be
// an empty pair of parentheses.
QList<KeysGivenBack::Read> KeysGivenBack::reads() const {
  const QString nullCondition = QStringLiteral("%1 IS NULL").arg(m_key);
  QList<Read> all;
  if (m_keyTable) {
    QStringList conditions;
    if (m_tableKeys) {
      // The binary collation overrides the column's own, so keys differing only in case are not
      // taken for each other.
      conditions.append(
          QStringLiteral("(%1 COLLATE BINARY) IN (SELECT k FROM temp.%2)").arg(m_key, kKeys));
    }
    if (m_nullKey) conditions.append(nullCondition);
    all.append({u'(' + conditions.join(QStringLiteral(" OR ")) + u')', {}, {}});
    return all;
  }
  // With 450 listed keys and a null one this gives four reads: keys 0 to 199, 200 to 399, 400 to
  // 449, and the null condition alone. The marks start again at :g0 in each read.
  for (qsizetype from = 0; from < m_keys.size(); from += kKeysPerRead) {
    Read read;
    QStringList conditions;
    for (qsizetype i = from; i < std::min(from + kKeysPerRead, m_keys.size()); ++i) {
      const QString mark = QStringLiteral(":g%1").arg(i - from);
      conditions.append(QStringLiteral("%1 = %2").arg(m_key, mark));
      read.bindings.append({mark, m_keys[i]});
      read.texts.insert(db::asString(m_keys[i]));
    }
    read.condition = u'(' + conditions.join(QStringLiteral(" OR ")) + u')';
    all.append(read);
  }
  if (m_nullKey) all.append({u'(' + nullCondition + u')', {}, {}});
  return all;
}

void KeysGivenBack::add(const QVariant& key) {
  // SQL equality and IN never match a null, so a null key needs its own IS NULL condition.
  if (db::isNull(key)) {
    m_nullKey = true;
    return;
  }
  if (m_keyTable) {
    if (!m_insert) {
      db::execute(m_reader, QStringLiteral("CREATE TEMP TABLE IF NOT EXISTS %1 (k)").arg(kKeys));
      // The table may already exist on this connection, and IF NOT EXISTS would keep its rows;
      // they must not join this object's keys.
      db::execute(m_reader, QStringLiteral("DELETE FROM temp.%1").arg(kKeys));
      m_insert = std::make_unique<db::Query>(
          m_reader, QStringLiteral("INSERT INTO temp.%1 (k) VALUES (:k)").arg(kKeys));
    }
    if (m_reader.dialect().keepsLegacyBytes())
      insertLegacyKey(m_reader, m_legacyInsert, QLatin1String(kKeys), key);
    m_insert->bind(QStringLiteral(":k"), key);
    m_insert->exec();
    m_tableKeys = true;
    return;
  }
  // A true answer means the key was already listed, and it is not bound a second time. The key
  // table needs no such check, since IN ignores repeats.
  if (m_listed.insert(key)) return;
  m_keys.append(key);
}

}  // namespace passes
