#pragma once

#include <QMessageBox>
#include <QString>
#include <QStringList>

#include <memory>

namespace app {

// The two boxes the program talks to the user with. The window shows every message through this
// interface, so that tests can read and answer them.
class MessageBoxes {
 public:
  virtual ~MessageBoxes() = default;
  // A plain box: the text centred, no icon, one OK button. With wait false the box opens and
  // closes again at once (an end request is pending).
  virtual void showMessage(const QString& text, const QStringList& details, bool wait) = 0;
  // The error box: the error icon and one OK button.
  virtual void showError(const QString& text, bool wait) = 0;
};

// The real boxes, titled with the program's title.
class WidgetMessageBoxes : public MessageBoxes {
 public:
  explicit WidgetMessageBoxes(QString title) : m_title(std::move(title)) {}
  void showMessage(const QString& text, const QStringList& details, bool wait) override;
  void showError(const QString& text, bool wait) override;

  // The plain box showMessage shows, not yet shown.
  std::unique_ptr<QMessageBox> messageBox(const QString& text, const QStringList& details) const;

 private:
  QString m_title;
};

}  // namespace app
