#pragma once

#include "passes/PassContext.h"

#include <QElapsedTimer>
#include <QPointer>
#include <QProgressDialog>
#include <QString>
#include <QTimer>

#include <QTimer>

#include <chrono>
#include <functional>
#include <memory>

namespace app {

// Shows how a pass goes in a modal progress dialog over the window, once the pass has run for a
// while (whether or not it has told anything yet): the table being copied and the rows done out
// of the rows selected, with a "Cancelar" button. Told on the window's thread; the dialog's
// modality keeps every other input away from the window.
class DialogProgress : public passes::PassObserver {
 public:
  DialogProgress(QWidget* window, std::chrono::milliseconds showAfter);
  ~DialogProgress() override;
  DialogProgress(const DialogProgress&) = delete;
  DialogProgress& operator=(const DialogProgress&) = delete;

  bool wantsTotals() const override { return true; }
  void tableStarted(const QString& table, qint64 total) override;
  void rowsDone(qint64 done) override;
  bool cancelRequested() override;
  // Called when "Cancelar" (or Esc) is taken, at once.
  void setOnCancel(std::function<void()> onCancel) { m_onCancel = std::move(onCancel); }

  // The label's text for a table and its rows.
  static QString labelText(const QString& table, qint64 done, qint64 total);
  // Where the box goes: centred on the window's frame, kept within the screen's usable part.
  static QPoint placement(const QRect& window, const QSize& box, const QRect& screen);

 private:
  void refresh(bool now);

  QWidget* m_window;
  std::chrono::milliseconds m_showAfter;
  QElapsedTimer m_sinceStart;
  QElapsedTimer m_sinceRefresh;
  QTimer m_showTimer;
  bool m_showDue = false;  // the timer fired, which a coarse timer may do a little early
  std::unique_ptr<QProgressDialog> m_dialog;
  std::function<void()> m_onCancel;
  QString m_table;
  qint64 m_total = 0;
  qint64 m_done = 0;
};

}  // namespace app
