#pragma once

#include "cli/RunnerStop.h"
#include "passes/PassContext.h"

#include <QElapsedTimer>
#include <QString>

#include <cstdio>

namespace app {

// A pass's progress on a stream: one line that keeps being rewritten on a terminal, plain lines
// (one when a table starts and one when it ends) otherwise. The rewritten line is cleared when
// the progress ends. The pass stops at its next row once the runner is asked to stop.
class StreamProgress : public passes::PassObserver {
 public:
  StreamProgress(FILE* stream, const RunnerStop& stop);
  ~StreamProgress() override { clearLine(); }
  StreamProgress(const StreamProgress&) = delete;
  StreamProgress& operator=(const StreamProgress&) = delete;

  // The table the pass started last, empty before the first.
  const QString& tableInProgress() const { return m_table; }

  bool wantsTotals() const override { return true; }
  void tableStarted(const QString& table, qint64 total) override;
  void rowsDone(qint64 done) override;
  void tableFinished(const passes::TableStats& stats) override;
  bool cancelRequested() override { return m_stop.requested(); }

 private:
  void rewrite(qint64 done);
  void clearLine();
  void write(const QString& text);

  FILE* m_stream;
  const RunnerStop& m_stop;
  bool m_terminal;
  bool m_lineShown = false;
  QString m_table;
  qint64 m_total = 0;
  QElapsedTimer m_sinceRefresh;
};

}  // namespace app
