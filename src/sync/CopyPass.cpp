#include "sync/CopyPass.h"

#include "db/Query.h"
#include "db/Table.h"
#include "db/Transaction.h"
#include "db/Values.h"
#include "sync/RowCopy.h"

#include <QVariantList>

namespace copying {

namespace {

// Removals go by the key as text, the way the keys have always been matched: a null key
// matches the empty text.
QVariant removalKey(const QVariant& key) { return db::isNull(key) ? QVariant(QString()) : key; }

constexpr int kKeysPerRemoval = 200;

QString selectionSql(const CopySpec& spec, const QString& what) {
  return QStringLiteral("SELECT %1 FROM %2 WHERE Sincronizacao %3 :Sincronizacao")
      .arg(what, spec.table, spec.strictlyAfter ? QStringLiteral(">") : QStringLiteral(">="));
}

// Removes the branch rows whose key is one of a batch of keys, with one statement per batch so
// that the branch table is not searched once per selected row.
class BatchRemoval {
 public:
  BatchRemoval(db::NamedDatabase& filial, const CopySpec& spec) : m_filial(filial), m_spec(spec) {}

  void add(const QVariant& key) {
    m_keys.append(removalKey(key));
    if (m_keys.size() == kKeysPerRemoval) flush();
  }

  qint64 flush() {
    if (m_keys.isEmpty()) return m_removed;
    if (!m_full || m_keys.size() != kKeysPerRemoval) {
      // The prepared statement for a full batch is kept; a short last batch gets its own.
      auto statement = std::make_unique<db::Query>(m_filial, sqlFor(m_keys.size()));
      run(*statement);
      if (m_keys.size() == kKeysPerRemoval) m_full = std::move(statement);
    } else {
      run(*m_full);
    }
    m_keys.clear();
    return m_removed;
  }

 private:
  QString sqlFor(qsizetype count) const {
    QStringList marks;
    for (qsizetype i = 0; i < count; ++i) marks.append(QStringLiteral(":k%1").arg(i));
    return QStringLiteral("DELETE FROM %1 WHERE %2 IN (%3)")
        .arg(m_spec.table, m_spec.key, marks.join(u','));
  }

  void run(db::Query& statement) {
    for (qsizetype i = 0; i < m_keys.size(); ++i)
      statement.bind(QStringLiteral(":k%1").arg(i), m_keys[i]);
    statement.exec();
    m_removed += std::max(0, statement.numRowsAffected());
  }

  db::NamedDatabase& m_filial;
  const CopySpec& m_spec;
  QVariantList m_keys;
  std::unique_ptr<db::Query> m_full;
  qint64 m_removed = 0;
};

}  // namespace

QDateTime stampFillValue() { return db::makeDateTime(QDate(1980, 1, 1)); }

QDateTime emptyMark() { return db::makeDateTime(QDate(1979, 1, 1)); }

void fillStamps(db::NamedDatabase& matriz, const QString& table) {
  db::execute(
      matriz,
      QStringLiteral("UPDATE %1 SET Sincronizacao = :fill WHERE Sincronizacao IS NULL").arg(table),
      {{QStringLiteral(":fill"), stampFillValue()}});
}

QDateTime branchMark(db::NamedDatabase& filial, const QString& table) {
  db::Query mark(filial,
                 QStringLiteral("SELECT MAX(Sincronizacao) Sincronizacao FROM %1").arg(table));
  mark.exec();
  const QVariant value = mark.next() ? mark.value(0) : QVariant();
  return db::isNull(value) ? emptyMark() : db::asDateTime(value);
}

TableStats copyTable(PassContext& context, const CopySpec& spec) {
  TableStats stats;
  stats.table = spec.table;
  db::NamedDatabase& filial = context.filial();

  db::Transaction transaction(filial);
  if (spec.emptyFirst)
    stats.removed += db::execute(filial, QStringLiteral("DELETE FROM %1").arg(spec.table));

  const QDateTime from = branchMark(filial, spec.table).addDays(-1);

  qint64 total = -1;
  if (context.wantsTotals()) {
    db::Query count(context.matriz(), selectionSql(spec, QStringLiteral("COUNT(*)")));
    count.bind(QStringLiteral(":Sincronizacao"), from);
    count.exec();
    total = count.next() ? db::asInteger(count.value(0)) : 0;
  }
  context.tableStarted(spec.table, total);

  db::Query selection(context.matriz(), selectionSql(spec, QStringLiteral("*")));
  selection.bind(QStringLiteral(":Sincronizacao"), from);
  selection.exec();

  db::Table target(filial, spec.table, spec.tableObject);
  RowCopy rowCopy(target);

  if (spec.rowByRow) {
    db::Query removal(filial,
                      QStringLiteral("DELETE FROM %1 WHERE %2 = :key").arg(spec.table, spec.key));
    while (selection.next()) {
      ++stats.selected;
      removal.bind(QStringLiteral(":key"), removalKey(selection.value(spec.key)));
      removal.exec();
      stats.removed += std::max(0, removal.numRowsAffected());
      target.insert();
      rowCopy.copy(selection);
      target.post();
      ++stats.inserted;
      context.rowDone(stats.inserted);
    }
  } else {
    // All removals before any insertion: a key selected twice must not remove its own fresh
    // copy.
    BatchRemoval removal(filial, spec);
    while (selection.next()) {
      ++stats.selected;
      removal.add(selection.value(spec.key));
      // Lets the progress repaint and a stop be asked for while the keys are gathered.
      context.rowDone(0);
    }
    stats.removed += removal.flush();
    if (stats.selected > 0) {
      selection.exec();
      while (selection.next()) {
        target.insert();
        rowCopy.copy(selection);
        target.post();
        ++stats.inserted;
        context.rowDone(stats.inserted);
      }
    }
  }
  selection.close();
  transaction.commit();
  context.tableFinished(stats);
  return stats;
}

}  // namespace copying
