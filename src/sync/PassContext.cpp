/*
 * Carries a pass's progress to an optional observer, turns the observer's cancel request into an
 * exception, and collects the finished tables' figures for the closing details.
 */
#include "sync/PassContext.h"

#include "db/DbError.h"

namespace copying {

PassContext::PassContext(config::Session& session, PassObserver* observer)
    : m_session(session), m_observer(observer) {}

void PassContext::tableStarted(const QString& table, qint64 total) {
  if (m_observer) m_observer->tableStarted(table, total);
}

void PassContext::rowDone(qint64 done) {
  if (!m_observer) return;
  m_observer->rowsDone(done);
  // Progress is reported before the stop is checked. The exception unwinds the copying loop, so a
  // commit placed after it is not reached; without an observer no stop is raised here.
  if (m_observer->cancelRequested()) throw db::PassCancelled();
}

void PassContext::tableFinished(const TableStats& stats) { m_finished.append(stats); }

QStringList PassContext::details() const {
  QStringList lines;
  for (const TableStats& stats : m_finished) lines.append(describe(stats));
  return lines;
}

QString describe(const TableStats& stats) {
  return QStringLiteral("%1: %2 selecionados, %3 removidos, %4 inseridos")
      .arg(stats.table)
      .arg(stats.selected)
      .arg(stats.removed)
      .arg(stats.inserted);
}

}  // namespace copying
