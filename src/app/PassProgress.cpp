#include "app/PassProgress.h"

#include <QApplication>
#include <QLocale>

#include <algorithm>

namespace app {

namespace {

// How often, at most, the dialog is updated and events are let through.
constexpr std::chrono::milliseconds kRefreshEvery{50};

}  // namespace

DialogProgress::DialogProgress(QWidget* window, std::chrono::milliseconds showAfter)
    : m_window(window), m_showAfter(showAfter) {
  m_sinceStart.start();
  // A pass that waits on a database before telling anything shows the dialog all the same, so
  // that it can be cancelled.
  m_showTimer.setSingleShot(true);
  QObject::connect(&m_showTimer, &QTimer::timeout, [this] {
    m_showAfter = std::chrono::milliseconds(0);
    refresh(true);
  });
  m_showTimer.start(showAfter);
}

DialogProgress::~DialogProgress() {
  if (m_dialog) QApplication::restoreOverrideCursor();
}

QString DialogProgress::labelText(const QString& table, qint64 done, qint64 total) {
  if (table.isEmpty()) return QStringLiteral("Aguardando o banco de dados…");
  const QLocale brazil(QLocale::Portuguese, QLocale::Brazil);
  return QStringLiteral("Copiando %1\n%2 de %3 linhas selecionadas")
      .arg(table, brazil.toString(done), brazil.toString(total));
}

void DialogProgress::tableStarted(const QString& table, qint64 total) {
  m_table = table;
  m_total = std::max<qint64>(total, 0);
  m_done = 0;
  refresh(true);
}

void DialogProgress::rowsDone(qint64 done) {
  m_done = done;
  // A catch-up may copy more rows than it selected (a repeated key's other rows): the total
  // grows with them.
  m_total = std::max(m_total, done);
  refresh(false);
}

bool DialogProgress::cancelRequested() { return m_dialog && m_dialog->wasCanceled(); }

void DialogProgress::refresh(bool now) {
  if (!m_dialog) {
    if (m_sinceStart.elapsed() < m_showAfter.count()) return;
    m_dialog = std::make_unique<QProgressDialog>(m_window);
    m_dialog->setWindowModality(Qt::ApplicationModal);
    m_dialog->setWindowTitle(m_window ? m_window->windowTitle() : QString());
    m_dialog->setCancelButtonText(QStringLiteral("Cancelar"));
    m_dialog->setAutoReset(false);
    m_dialog->setAutoClose(false);
    m_dialog->setMinimumDuration(0);
    m_dialog->setMinimumWidth(320);
    QObject::connect(m_dialog.get(), &QProgressDialog::canceled, [this] {
      if (m_onCancel) m_onCancel();
    });
    // The hourglass would hide that "Cancelar" can be clicked.
    QApplication::setOverrideCursor(QCursor(Qt::BusyCursor));
    m_dialog->show();
    now = true;
  }
  if (!now && m_sinceRefresh.isValid() && m_sinceRefresh.elapsed() < kRefreshEvery.count()) return;
  m_sinceRefresh.start();
  if (m_dialog->wasCanceled()) {
    QApplication::processEvents();
    return;
  }
  m_dialog->setLabelText(labelText(m_table, m_done, m_total));
  m_dialog->setMaximum(static_cast<int>(std::max<qint64>(m_total, 1)));
  m_dialog->setValue(static_cast<int>(std::min(m_done, m_total)));
  QApplication::processEvents();
}

}  // namespace app
