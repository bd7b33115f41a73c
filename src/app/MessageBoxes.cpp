#include "app/MessageBoxes.h"

#include <QApplication>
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

void WidgetMessageBoxes::showMessage(const QString& text, const QStringList& details, bool wait) {
  QMessageBox box(QMessageBox::NoIcon, m_title, text, QMessageBox::Ok);
  // The summary per table shows under the sentence at once, not behind a button.
  if (!details.isEmpty()) box.setInformativeText(details.join(u'\n'));
  box.adjustSize();
  if (const QScreen* screen = QApplication::primaryScreen())
    box.move(screen->availableGeometry().center() - box.rect().center());
  present(box, wait);
}

void WidgetMessageBoxes::showError(const QString& text, bool wait) {
  QMessageBox box(QMessageBox::Critical, m_title, text, QMessageBox::Ok);
  present(box, wait);
}

}  // namespace app
