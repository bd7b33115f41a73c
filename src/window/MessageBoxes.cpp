#include "window/MessageBoxes.h"

#include "db/ShownText.h"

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
  // Texts may quote the databases' values: shown as they are, never read as markup.
  box->setTextFormat(Qt::PlainText);
  // The summary per table shows under the sentence at once, not behind a button.
  if (!details.isEmpty()) {
    QStringList lines;
    for (const QString& line : details) lines.append(db::escapeControls(line));
    box->setInformativeText(lines.join(u'\n'));
    // One line per table: the box widens to the longest instead of breaking lines.
    if (auto* label = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel"))) {
      label->setWordWrap(false);
      label->setTextFormat(Qt::PlainText);
    }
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
  box.setTextFormat(Qt::PlainText);
  present(box, wait);
}

}  // namespace app
