#include "app/MessageBoxes.h"

#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QScreen>

namespace app {

namespace {

void present(QMessageBox& box, bool wait) {
  if (wait) {
    box.exec();
    return;
  }
  box.show();
  QApplication::processEvents();
  box.close();
}

}  // namespace

std::unique_ptr<QMessageBox> WidgetMessageBoxes::messageBox(const QString& text,
                                                            const QStringList& details) const {
  auto box = std::make_unique<QMessageBox>(QMessageBox::NoIcon, m_title, text, QMessageBox::Ok);
  // The summary per table shows under the sentence at once, not behind a button.
  if (!details.isEmpty()) {
    box->setInformativeText(details.join(u'\n'));
    // One line per table: the box widens to the longest instead of breaking lines.
    if (auto* label = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel")))
      label->setWordWrap(false);
  }
  box->adjustSize();
  if (const QScreen* screen = QApplication::primaryScreen())
    box->move(screen->availableGeometry().center() - box->rect().center());
  return box;
}

void WidgetMessageBoxes::showMessage(const QString& text, const QStringList& details, bool wait) {
  present(*messageBox(text, details), wait);
}

void WidgetMessageBoxes::showError(const QString& text, bool wait) {
  QMessageBox box(QMessageBox::Critical, m_title, text, QMessageBox::Ok);
  present(box, wait);
}

}  // namespace app
