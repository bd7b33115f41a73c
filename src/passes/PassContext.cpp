/*
 * Follows a pass from table to table, tells the observer of its progress and turns the results
 * into lines for a person to read. tableStarted and tableFinished both reset what was noted of
 * partial commits; rowDone belongs between them and is where a cancel takes effect. stopped and
 * kept tell what was already done when a pass ends early.
 */
#include "passes/PassContext.h"

#include "db/DbError.h"
#include "passes/Counts.h"

namespace passes {

PassContext::PassContext(config::Session& session, PassObserver* observer)
    : m_session(session), m_observer(observer) {
  // Copying a database into itself only piles up copies of its rows.
  m_session.requireTwoDatabases();
}

void PassContext::tableStarted(const QString& table, qint64 total) {
  m_current = table;
  m_committedSoFar.clear();
  m_committedRows = 0;
  if (m_observer) m_observer->tableStarted(table, total);
}

// Progress goes out before the cancel is asked about, so the observer has the latest count when
// the exception leaves here.
void PassContext::rowDone(qint64 done) {
  if (!m_observer) return;
  m_observer->rowsDone(done);
  if (!m_observer->cancelRequested()) return;
  throw stopped();
}

db::PassCancelled PassContext::stopped() const {
  QStringList completed = details();
  if (!m_committedSoFar.isEmpty()) completed.append(m_committedSoFar);
  // The current table is named only when nothing of it was committed; otherwise its partial line
  // is already in completed.
  return db::PassCancelled(completed, m_committedSoFar.isEmpty() ? m_current : QString());
}

// A table cut short after some commits is added with its inserted count alone.
QList<TableStats> PassContext::kept() const {
  QList<TableStats> tables = m_finished;
  if (!m_committedSoFar.isEmpty() && m_committedRows > 0)
    tables.append({.table = m_current, .inserted = m_committedRows});
  return tables;
}

void PassContext::tableFinished(const TableStats& stats) {
  m_finished.append(stats);
  m_current.clear();
  m_committedSoFar.clear();
  m_committedRows = 0;
  if (m_observer) m_observer->tableFinished(stats);
}

QStringList PassContext::details() const {
  QStringList lines;
  for (const TableStats& stats : m_finished) {
    lines.append(describe(stats));
    for (const RefusedRow& row : stats.refusedRows) lines.append(describe(stats.table, row));
    // refusedRows may hold fewer rows than refused counts: with 25 refused and 20 listed, the line
    // speaks of 5 more.
    if (const qint64 left = stats.refused - stats.refusedRows.size(); left > 0) {
      lines.append(
          QStringLiteral("  … e mais %1 (conferir --todos mostra todos)")
              .arg(counted(left, QStringLiteral("recusado"), QStringLiteral("recusados"))));
    }
  }
  return lines;
}

QString describe(const TableStats& stats) {
  QString line =
      QStringLiteral("%1: %2, %3, %4")
          .arg(stats.table,
               counted(stats.selected, QStringLiteral("selecionado"),
                       QStringLiteral("selecionados")),
               counted(stats.removed, QStringLiteral("removido"), QStringLiteral("removidos")),
               counted(stats.inserted, QStringLiteral("inserido"), QStringLiteral("inseridos")));
  if (stats.refused > 0)
    line += QStringLiteral(", ") +
            counted(stats.refused, QStringLiteral("recusado"), QStringLiteral("recusados"));
  return line;
}

QString describe(const QString& table, const RefusedRow& row) {
  return QStringLiteral("  recusado: %1, %2, %3: %4").arg(table, row.key, row.column, row.reason);
}

}  // namespace passes
