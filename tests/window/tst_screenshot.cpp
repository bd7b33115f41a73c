// The window's look: the captions fit their buttons with the fonts found here, and a screenshot
// of the window (on a real X server when the test runs under Xvfb) shows every button, with the
// three buttons of ECF number 91 and "Estoque" greyed out.

#include "DemoData.h"
#include "TwoDatabases.h"

#include "window/MessageBoxes.h"
#include "window/UVerevedaCadastro.h"

#include <QApplication>
#include <QDir>
#include <QFontInfo>
#include <QImage>
#include <QLabel>
#include <QProgressDialog>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QtTest>

namespace {

class SilentBoxes : public app::MessageBoxes {
 public:
  void showMessage(const QString& text, const QStringList&, bool) override { shown.append(text); }
  void showError(const QString& text, bool) override { shown.append(text); }
  QStringList shown;
};

const QStringList kButtons{"BBProdutos",  "BBClientes", "BBFornecedores", "BBVendedores",
                           "BBPrevendas", "BitBtn1",    "BitBtn2"};

bool greenish(QRgb c) { return qGreen(c) > qRed(c) + 40 && qGreen(c) > qBlue(c) + 40; }

int lightness(QRgb c) { return QColor(c).lightness(); }

bool hasText(const QImage& image) {
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x)
      if (lightness(image.pixel(x, y)) < 80) return true;
  return false;
}

// The pixels of a shown window: those the X server holds, once the window has painted its text,
// or the widget's own rendering on the offscreen platform. Saved as a PNG in the working folder.
QImage screenshot(QWidget& window, const QString& fileName) {
  QImage shot;
  if (!QTest::qWaitForWindowExposed(&window)) return shot;
  if (QGuiApplication::platformName() == u"xcb") {
    const bool painted = QTest::qWaitFor([&] {
      shot = window.screen()->grabWindow(window.winId()).toImage();
      return !shot.isNull() && hasText(shot);
    });
    if (!painted) return QImage();
  } else {
    shot = window.grab().toImage();
  }
  const QString file = QDir::current().filePath(fileName);
  if (!shot.save(file)) return QImage();
  qInfo("screenshot (%s): %s", qPrintable(QGuiApplication::platformName()), qPrintable(file));
  return shot;
}

}  // namespace

class TestScreenshot : public QObject {
  Q_OBJECT

 private slots:

  void captionsFit_data() {
    QTest::addColumn<QString>("name");
    for (const QString& name : kButtons) QTest::newRow(qPrintable(name)) << name;
  }

  void captionsFit() {
    QFETCH(QString, name);
    testing::TwoDatabases dbs;
    SilentBoxes boxes;
    app::TFVerevedaCadastro window(dbs.session(), boxes);
    auto* button = window.findChild<QPushButton*>(name);
    QVERIFY(button);
    QCOMPARE(button->height(), 25);
    const QFontInfo font(button->font());
    QCOMPARE(font.pixelSize(), 11);
    if (name == kButtons.first()) qInfo("font: %s", qPrintable(font.family()));
    // The style's own measure of icon, caption and margins.
    QVERIFY2(button->sizeHint().width() <= button->width(),
             qPrintable(QStringLiteral("%1 needs %2 pixels, has %3")
                            .arg(button->text())
                            .arg(button->sizeHint().width())
                            .arg(button->width())));
    const QFontMetrics metrics(button->font());
    QVERIFY(metrics.height() + 4 <= button->height());
  }

  // The short status shown while the databases open fits below the buttons.
  void statusFits() {
    testing::TwoDatabases dbs;
    SilentBoxes boxes;
    app::TFVerevedaCadastro window(dbs.session(), boxes);
    auto* status = window.findChild<QLabel*>(QStringLiteral("status"));
    QVERIFY(status);
    QVERIFY(!status->text().isEmpty());
    QVERIFY2(status->sizeHint().width() <= status->width(),
             qPrintable(QStringLiteral("%1 needs %2 pixels, has %3")
                            .arg(status->text())
                            .arg(status->sizeHint().width())
                            .arg(status->width())));
    QVERIFY(status->geometry().bottom() < app::TFVerevedaCadastro::kClientSize.height());
    QVERIFY(status->geometry().top() > window.BitBtn2->geometry().bottom());
  }

  void screenshotForEcf91() {
    testing::TwoDatabases dbs;
    demo::prepareBranch(dbs.filial(), 91);
    SilentBoxes boxes;
    app::TFVerevedaCadastro window(dbs.session(), boxes);
    window.FormCreate(dbs.writeIni());
    QVERIFY2(boxes.shown.isEmpty(), qPrintable(boxes.shown.join(u'\n')));
    window.show();
    const QImage shot = screenshot(window, QStringLiteral("vereveda-window.png"));
    QVERIFY(!shot.isNull());

    QCOMPARE(shot.size(), app::TFVerevedaCadastro::kClientSize);
    const QRgb face = shot.pixel(2, 2);

    for (const QString& name : kButtons) {
      auto* button = window.findChild<QPushButton*>(name);
      const QRect r = button->geometry();
      const bool enabled = name == u"BBProdutos" || name == u"BBVendedores" || name == u"BitBtn1";
      QCOMPARE(button->isEnabled(), enabled);

      // Visible: its frame differs from the window's face.
      int differing = 0;
      for (int x = r.left(); x <= r.right(); ++x)
        if (shot.pixel(x, r.top()) != face || shot.pixel(x, r.bottom()) != face) ++differing;
      QVERIFY2(differing > r.width() / 2, qPrintable(name));

      // The glyph is green only on enabled buttons; the caption is dark on enabled buttons and
      // grey on disabled ones.
      int green = 0, darkest = 255;
      for (int y = r.top() + 3; y < r.bottom() - 2; ++y) {
        for (int x = r.left() + 3; x < r.right() - 2; ++x) {
          const QRgb c = shot.pixel(x, y);
          if (greenish(c)) ++green;
          darkest = std::min(darkest, lightness(c));
        }
      }
      if (enabled) {
        QVERIFY2(green >= 10, qPrintable(name));
        QVERIFY2(darkest < 60, qPrintable(name));
      } else {
        QVERIFY2(green == 0, qPrintable(name));
        QVERIFY2(darkest > 90, qPrintable(name));
      }
    }
  }

  // The progress dialog over the window, and the confirmation with its summary: nothing of their
  // texts is cut off.
  void progressAndConfirmation() {
    testing::TwoDatabases dbs;
    demo::fillHeadOffice(dbs.matriz(), 40);
    demo::prepareBranch(dbs.filial());
    SilentBoxes boxes;
    app::TFVerevedaCadastro window(dbs.session(), boxes);
    window.setProgressDelay(std::chrono::milliseconds(0));
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));

    QImage progressShot;
    QString label;
    bool busy = false;
    QTimer look;
    look.setInterval(0);
    connect(&look, &QTimer::timeout, this, [&] {
      auto* dialog = qobject_cast<QProgressDialog*>(QApplication::activeModalWidget());
      if (busy || !dialog || !dialog->labelText().startsWith(u"Copiando Cad_Produtos")) return;
      busy = true;
      look.stop();
      label = dialog->labelText();
      progressShot = screenshot(*dialog, QStringLiteral("vereveda-progress.png"));
      QTest::mouseClick(dialog->findChild<QPushButton*>(), Qt::LeftButton);
    });
    look.start();
    window.BBProdutosClick();
    QVERIFY(!progressShot.isNull());
    auto* labelWidget = window.findChild<QProgressDialog*>();
    QVERIFY(labelWidget == nullptr);  // gone with the pass
    const QFontMetrics metrics(QApplication::font("QLabel"));
    for (const QString& line : label.split(u'\n'))
      QVERIFY2(metrics.horizontalAdvance(line) < progressShot.width(), qPrintable(line));

    QStringList details;
    {
      boxes.shown.clear();
      window.setProgressDelay(std::chrono::hours(1));
      class Keep : public app::MessageBoxes {
       public:
        void showMessage(const QString& text, const QStringList& d, bool) override {
          sentence = text;
          details = d;
        }
        void showError(const QString& text, bool) override { sentence = text; }
        QString sentence;
        QStringList details;
      } keep;
      app::TFVerevedaCadastro again(dbs.session(), keep);
      again.BBProdutosClick();
      QCOMPARE(keep.sentence, QStringLiteral("Produtos atualizados com sucesso."));
      details = keep.details;
    }
    QCOMPARE(details.size(), 2);
    app::WidgetMessageBoxes real(QStringLiteral("Vereveda"));
    auto box = real.messageBox(QStringLiteral("Produtos atualizados com sucesso."), details);
    box->show();
    const QImage boxShot = screenshot(*box, QStringLiteral("vereveda-confirmation.png"));
    QVERIFY(!boxShot.isNull());
    for (const QString& line : details)
      QVERIFY2(QFontMetrics(box->font()).horizontalAdvance(line) < boxShot.width(),
               qPrintable(line));
  }
};

QTEST_MAIN(TestScreenshot)
#include "tst_screenshot.moc"
