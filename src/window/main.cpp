#include "config/Session.h"
#include "db/Values.h"
#include "run/ErrorText.h"
#include "run/StopSignals.h"
#include "window/Glyphs.h"
#include "window/MessageBoxes.h"
#include "window/UVerevedaCadastro.h"

#include <QApplication>
#include <QScreen>
#include <QTimer>

#include <unistd.h>

int main(int argc, char* argv[]) {
  // Before anything else starts a thread: SIGINT and SIGTERM stop the running pass and close the
  // window once it has ended; a program that has not ended some seconds later ends at once.
  app::StopSignals stopSignals(
      [] {
        if (QCoreApplication* application = QCoreApplication::instance())
          QMetaObject::invokeMethod(
              application,
              [] {
                for (QWidget* widget : QApplication::topLevelWidgets())
                  if (auto* window = qobject_cast<app::TFVerevedaCadastro*>(widget))
                    window->stopAndClose();
              },
              Qt::QueuedConnection);
      },
      std::chrono::seconds(15),
      "Vereveda: o banco de dados não respondeu ao pedido de parada; o programa termina sem "
      "esperar por ele.\n");
  db::pinLocalTimeZone();
  QApplication application(argc, argv);
  application.setWindowIcon(app::programIcon());
  app::WidgetMessageBoxes boxes(app::applicationTitle(QString::fromLocal8Bit(argv[0])));
  config::Session session;
  app::TFVerevedaCadastro window(session, boxes);
  if (const QScreen* screen = QApplication::primaryScreen())
    window.move(screen->availableGeometry().center() - window.frameGeometry().center());
  window.show();
  window.FormCreate();
  // Closed while the databases opened, or asked to end by the settings.
  if (window.endRequested() || !window.isVisible())
    QTimer::singleShot(0, &application, &QApplication::quit);
  const int status = application.exec();
  // A pass that took up no stop, or the start, still waits on its database: nothing is left to
  // wait for.
  if (window.threadLeftRunning()) _exit(status);
  return status;
}
