/*
 * Shows a pass's progress from the calls the pass makes as tables start, advance and finish.
 * Whether the stream is a terminal is settled once, in the constructor, and chooses between one
 * rewritten line and plain lines. m_lineShown tells whether there is a line to erase, so clearing
 * twice does no harm.
 */
#include "cli/StreamProgress.h"

#include "passes/Counts.h"

#include <unistd.h>

#include <algorithm>

namespace app {

StreamProgress::StreamProgress(FILE* stream, const RunnerStop& stop)
    : m_stream(stream), m_stop(stop), m_terminal(isatty(fileno(stream))) {}

void StreamProgress::tableStarted(const QString& table, qint64 total) {
  m_table = table;
  m_total = total;
  if (m_terminal) {
    rewrite(0);
  } else {
    write(QStringLiteral("%1: copiando %2\n")
              .arg(table, passes::counted(total, QStringLiteral("linha selecionada"),
                                          QStringLiteral("linhas selecionadas"))));
  }
}

void StreamProgress::rowsDone(qint64 done) {
  // A catch-up may copy more rows than it selected (a repeated key's other rows).
  m_total = std::max(m_total, done);
  if (!m_terminal) return;
  // Limits rewriting to about ten times a second. rewrite restarts the timer, so the line drawn by
  // tableStarted counts too.
  if (m_sinceRefresh.isValid() && m_sinceRefresh.elapsed() < 100) return;
  rewrite(done);
}

void StreamProgress::tableFinished(const passes::TableStats& stats) {
  if (m_terminal) {
    clearLine();
  } else {
    write(QStringLiteral("%1: concluída\n").arg(stats.table));
  }
}

void StreamProgress::rewrite(qint64 done) {
  m_sinceRefresh.start();
  // The carriage return goes back to the line's start and \033[K erases what was there, so a
  // shorter text leaves no remains.
  QString line =
      QStringLiteral("\r\033[K%1: %2 de %3")
          .arg(m_table, passes::countText(done),
               passes::counted(m_total, QStringLiteral("linha"), QStringLiteral("linhas")));
  // An empty table has no percentage, which also avoids dividing by zero. The division rounds
  // down: 199 of 200 shows 99%.
  if (m_total > 0) line += QStringLiteral(" (%1%)").arg(done * 100 / m_total);
  write(line);
  m_lineShown = true;
}

void StreamProgress::clearLine() {
  if (!m_lineShown) return;
  write(QStringLiteral("\r\033[K"));
  m_lineShown = false;
}

void StreamProgress::write(const QString& text) {
  std::fputs(text.toUtf8().constData(), m_stream);
  std::fflush(m_stream);
}

}  // namespace app
