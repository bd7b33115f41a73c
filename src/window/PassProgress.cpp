#include "window/PassProgress.h"

#include "passes/Counts.h"

#include <QApplication>
#include <QScreen>

#include <algorithm>

namespace app {

namespace {

// How often, at most, the dialog is updated and events are let through.
constexpr std::chrono::milliseconds kRefreshEvery{50};

}  // namespace

DialogProgress::DialogProgress(QWidget* window, std::chrono::milliseconds showAfter)
    : m_window(window), m_showAfter(showAfter) {
  m_sinceStart.start();
  // A pass can spend long before its first report (counting a large table, say): whenever the
  // event loop runs meanwhile, the box shows on time all the same.
  m_showTimer.setSingleShot(true);
  QObject::connect(&m_showTimer, &QTimer::timeout, [this] {
    m_showDue = true;
    if (!m_dialog) refresh(true);
  });
  m_showTimer.start(m_showAfter);
}

QPoint DialogProgress::placement(const QRect& window, const QSize& box, const QRect& screen) {
  // Centred on the window, and never with its title bar above or beside the screen's usable
  // part (a window manager may place a box whose parent it has not mapped yet at the corner).
  constexpr int kTitleBar = 32;
  QPoint topLeft = window.center() - QPoint(box.width() / 2, box.height() / 2);
  if (screen.isValid()) {
    topLeft.setX(std::clamp(topLeft.x(), screen.left(),
                            std::max(screen.left(), screen.right() + 1 - box.width())));
    topLeft.setY(
        std::clamp(topLeft.y(), screen.top() + kTitleBar,
                   std::max(screen.top() + kTitleBar, screen.bottom() + 1 - box.height())));
  }
  return topLeft;
}

DialogProgress::~DialogProgress() {
  if (m_dialog) QApplication::restoreOverrideCursor();
}

QString DialogProgress::labelText(const QString& table, qint64 done, qint64 total) {
  if (table.isEmpty()) return QStringLiteral("Preparando a cópia…");
  return QStringLiteral("Copiando %1\n%2 de %3")
      .arg(table, passes::countText(done),
           passes::counted(total, QStringLiteral("linha selecionada"),
                           QStringLiteral("linhas selecionadas")));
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
    if (!m_showDue && m_sinceStart.elapsed() < m_showAfter.count()) return;
    m_dialog = std::make_unique<QProgressDialog>(m_window);
    m_dialog->setWindowModality(Qt::ApplicationModal);
    m_dialog->setWindowTitle(m_window ? m_window->windowTitle() : QString());
    m_dialog->setCancelButtonText(QStringLiteral("Cancelar"));
    m_dialog->setAutoReset(false);
    m_dialog->setAutoClose(false);
    m_dialog->setMinimumDuration(0);
    m_dialog->setMinimumWidth(320);
    m_dialog->setLabelText(labelText(m_table, m_done, m_total));
    m_dialog->adjustSize();
    if (m_window) {
      const QScreen* screen = m_window->screen();
      m_dialog->move(placement(m_window->frameGeometry(), m_dialog->size(),
                               screen ? screen->availableGeometry() : QRect()));
    }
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
