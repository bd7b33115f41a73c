// The window's look: the captions fit their buttons with the fonts found here, and a screenshot
// of the window (on a real X server when the test runs under Xvfb) shows every button, with the
// three buttons of ECF number 91 and "Estoque" greyed out.

#include "DemoData.h"
#include "TwoDatabases.h"

#include "app/MessageBoxes.h"
#include "app/UVerevedaCadastro.h"

#include <QApplication>
#include <QDir>
#include <QFontInfo>
#include <QImage>
#include <QPushButton>
#include <QScreen>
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

  void screenshotForEcf91() {
    testing::TwoDatabases dbs;
    demo::prepareBranch(dbs.filial(), 91);
    SilentBoxes boxes;
    app::TFVerevedaCadastro window(dbs.session(), boxes);
    window.FormCreate(dbs.writeIni());
    QVERIFY2(boxes.shown.isEmpty(), qPrintable(boxes.shown.join(u'\n')));
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));

    QImage shot;
    const bool realServer = QGuiApplication::platformName() == u"xcb";
    if (realServer) {
      // The pixels the X server holds, once the window has painted them.
      QVERIFY(QTest::qWaitFor([&] {
        shot = window.screen()->grabWindow(window.winId()).toImage();
        return !shot.isNull() &&
               lightness(shot.pixel(window.BBProdutos->geometry().center())) < 250;
      }));
    } else {
      shot = window.grab().toImage();
    }
    const QString file = QDir::current().filePath(QStringLiteral("vereveda-window.png"));
    QVERIFY(shot.save(file));
    qInfo("screenshot (%s): %s", qPrintable(QGuiApplication::platformName()), qPrintable(file));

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
};

QTEST_MAIN(TestScreenshot)
#include "tst_screenshot.moc"
