/*
 * Starts the windowed program: the session and the message boxes are created first because the
 * window keeps references to both, then FormCreate prepares it and it is centred and shown.
 */
#include "app/ErrorText.h"
#include "app/Glyphs.h"
#include "app/MessageBoxes.h"
#include "app/UVerevedaCadastro.h"
#include "config/Session.h"
#include "db/Values.h"

#include <QApplication>
#include <QScreen>
#include <QTimer>

int main(int argc, char* argv[]) {
  db::pinLocalTimeZone();
  QApplication application(argc, argv);
  application.setWindowIcon(app::programIcon());
  app::WidgetMessageBoxes boxes(app::applicationTitle(QString::fromLocal8Bit(argv[0])));
  config::Session session;
  app::TFVerevedaCadastro window(session, boxes);
  window.FormCreate();
  if (const QScreen* screen = QApplication::primaryScreen())
    window.move(screen->availableGeometry().center() - window.frameGeometry().center());
  window.show();
  // Quitting before exec has started would have no effect, so the request is queued and handled
  // once the event loop runs.
  if (window.endRequested()) QTimer::singleShot(0, &application, &QApplication::quit);
  return application.exec();
}
