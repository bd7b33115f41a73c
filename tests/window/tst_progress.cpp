// Progress and cancellation of passes: the window's progress dialog and the runner's progress
// lines, over two real databases of the embedded kind, and the window against a server that
// stopped answering.

#include "DemoData.h"
#include "EnginePair.h"
#include "PausedServer.h"
#include "TwoDatabases.h"

#include "window/MessageBoxes.h"
#include "window/PassProgress.h"
#include "window/UVerevedaCadastro.h"

#include <QApplication>
#include <QProcess>
#include <QProgressDialog>
#include <QPushButton>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTimer>
#include <QtTest>

namespace {

// Records each box instead of opening it, so nothing blocks waiting for a user and the only modal
// widget the tests meet is the progress dialog. Boxes are kept in the order they were asked for,
// with the error flag telling the two kinds apart.
class RecordingBoxes : public app::MessageBoxes {
 public:
  struct Box {
    bool error;
    QString text;
    QStringList details;
  };
  void showMessage(const QString& text, const QStringList& details, bool) override {
    boxes.append({false, text, details});
  }
  void showError(const QString& text, bool) override { boxes.append({true, text, {}}); }
  QList<Box> boxes;
};

// Clicks "Cancelar" in the progress dialog as soon as it shows the given table: the pass then
// stops at its next row.
class Canceller : public QObject {
 public:
  // With an empty table it never clicks and only collects labels. It must exist before the pass
  // starts, since its timer does its work from the events handled while the pass runs.
  explicit Canceller(QString table, bool byEscape = false)
      : m_table(std::move(table)), m_byEscape(byEscape) {
    // An interval of 0 fires each time the event loop has dealt with its pending events, so a
    // table that is shown only briefly is still likely to be seen.
    m_timer.setInterval(0);
    connect(&m_timer, &QTimer::timeout, this, &Canceller::look);
    m_timer.start();
  }
  QStringList labels;
  // Stays empty until the click is made, so a test that compares it also proves that the
  // cancellation took place.
  QString cancelButtonText;

 private:
  void look() {
    auto* dialog = qobject_cast<QProgressDialog*>(QApplication::activeModalWidget());
    if (!dialog || dialog->wasCanceled()) return;
    // Only a change of label is recorded; the timer sees the same text many times over.
    if (labels.isEmpty() || labels.last() != dialog->labelText())
      labels.append(dialog->labelText());
    // The match is by prefix because the row counts follow the table name. "Cad_Grupos" would
    // therefore also match a label for Cad_GruposClientes, which matters when choosing the table
    // for a new case.
    if (m_table.isEmpty() || !dialog->labelText().startsWith(QStringLiteral("Copiando ") + m_table))
      return;
    auto* cancel = dialog->findChild<QPushButton*>();
    QVERIFY(cancel);
    cancelButtonText = cancel->text();
    // Stopped before the click and not started again, so one object cancels once. cancelInWindow
    // depends on this: its second pass runs with the same Canceller still alive and must reach its
    // end.
    m_timer.stop();
    if (m_byEscape)
      QTest::keyClick(dialog, Qt::Key_Escape);
    else
      QTest::mouseClick(cancel, Qt::LeftButton);
  }

  QString m_table;
  bool m_byEscape;
  QTimer m_timer;
};

// The table name is joined into the SQL as it stands, so it must be a plain identifier.
int count(testing::TwoDatabases& dbs, db::NamedDatabase& database, const QString& table) {
  return dbs.scalar(database, QStringLiteral("SELECT COUNT(*) FROM ") + table).toInt();
}

}  // namespace

// A pass started by a click runs to its end before the click returns. Whatever has to happen in
// the middle of it, such as a cancellation, is therefore set up beforehand on a timer, and the
// checks after the click see the finished state.
class TestProgress : public QObject {
  Q_OBJECT

 private slots:
  void labelNamesTableAndRows_data() {
    QTest::addColumn<QString>("table");
    QTest::addColumn<qint64>("done");
    QTest::addColumn<qint64>("total");
    QTest::addColumn<QString>("label");
    QTest::newRow("thousands") << "Cad_Produtos" << qint64(12345) << qint64(1000300)
                               << "Copiando Cad_Produtos\n12.345 de 1.000.300 linhas selecionadas";
    // The total decides between singular and plural, not the rows done: 0 of 1 still gives "linha
    // selecionada".
    QTest::newRow("one row") << "Cad_Grupos" << qint64(0) << qint64(1)
                             << "Copiando Cad_Grupos\n0 de 1 linha selecionada";
    QTest::newRow("before the first table")
        << "" << qint64(0) << qint64(0) << "Preparando a cópia…";
  }

  void labelNamesTableAndRows() {
    QFETCH(QString, table);
    QFETCH(qint64, done);
    QFETCH(qint64, total);
    QFETCH(QString, label);
    QCOMPARE(app::DialogProgress::labelText(table, done, total), label);
  }

  void placement_data() {
    QTest::addColumn<QRect>("window");
    QTest::addColumn<QRect>("screen");
    QTest::addColumn<QPoint>("topLeft");
    // The box is 320 × 120.
    const QRect screen(0, 0, 1024, 768);
    // QRect::center works with whole pixels: x is (352 + 671) / 2 = 511 and y is (200 + 499) / 2 =
    // 349. Taking off half the box, 160 and 60, gives 351 and 289.
    QTest::newRow("centred on the window")
        << QRect(352, 200, 320, 300) << screen << QPoint(351, 289);
    // Centring alone would give (-78, -11). The left edge is held at 0 and the top at 32, leaving
    // room above the box for its title bar.
    QTest::newRow("window at the corner: the title bar stays on screen")
        << QRect(0, 0, 165, 100) << screen << QPoint(0, 32);
    // Centring would put the left edge at 1082 - 160 = 922; the last place where the whole box
    // fits is 1024 - 320 = 704.
    QTest::newRow("window past the right edge")
        << QRect(1000, 300, 165, 282) << screen << QPoint(704, 380);
    // An empty screen rectangle means no limits apply, so the negative position of plain centring
    // is kept.
    QTest::newRow("screen not known") << QRect(0, 0, 100, 100) << QRect() << QPoint(-111, -11);
  }

  void placement() {
    QFETCH(QRect, window);
    QFETCH(QRect, screen);
    QFETCH(QPoint, topLeft);
    QCOMPARE(app::DialogProgress::placement(window, QSize(320, 120), screen), topLeft);
  }

  // A pass that reports nothing for a while (a large table being counted) still gets its box on
  // time once events run, centred on the window.
  void showsOnTimeOverTheWindow() {
    QWidget window;
    window.setGeometry(300, 200, 400, 300);
    window.show();
    // No table is ever announced here, so the box has to appear from the delay alone.
    app::DialogProgress progress(&window, std::chrono::milliseconds(100));
    QProgressDialog* dialog = nullptr;
    QTRY_VERIFY_WITH_TIMEOUT(
        [&] {
          // The dialog is looked up among the application's top-level widgets on each try. A
          // hidden one does not count, as the point is that it becomes visible.
          for (QWidget* widget : QApplication::topLevelWidgets())
            if (auto* found = qobject_cast<QProgressDialog*>(widget); found && found->isVisible())
              dialog = found;
          return dialog != nullptr;
        }(),
        500);
    // Compares frames, title bars included. The two pixels of tolerance cover the rounding when
    // odd sizes are halved.
    const QPoint off = dialog->frameGeometry().center() - window.frameGeometry().center();
    QVERIFY2(off.manhattanLength() <= 2,
             qPrintable(QStringLiteral("%1, %2").arg(off.x()).arg(off.y())));
  }

  // Rows beyond the announced total (a catch-up copying a repeated key's other rows) raise it.
  void totalGrowsWithRowsBeyondIt() {
    app::DialogProgress progress(nullptr, std::chrono::milliseconds(0));
    progress.tableStarted(QStringLiteral("Cad_Vendedor"), 2);
    progress.rowsDone(1);
    // The dialog is repainted a few times a second, not at every row.
    QTest::qWait(200);
    // rowsDone takes the running count, not an increment: after 1, passing 3 gives 3 rows and not
    // 4. That is above the announced 2, so the total becomes 3 as well.
    progress.rowsDone(3);
    QProgressDialog* dialog = nullptr;
    for (QWidget* widget : QApplication::topLevelWidgets())
      if (auto* found = qobject_cast<QProgressDialog*>(widget)) dialog = found;
    QVERIFY(dialog);
    QCOMPARE(dialog->labelText(),
             QStringLiteral("Copiando Cad_Vendedor\n3 de 3 linhas selecionadas"));
    // The bar's maximum must have grown along with the label, leaving it exactly full.
    QCOMPARE(dialog->value(), dialog->maximum());
  }

  void cancelInWindow_data() {
    // The button is given by its object name, which findChild uses to reach it in the window.
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("cancelAt");
    QTest::addColumn<bool>("byEscape");
    // Rows in the branch tables after the stop, by table.
    QTest::addColumn<QVariantMap>("branchRows");
    QTest::addColumn<QStringList>("boxLines");

    // The one product left is the copy inserted before the pass. 0 would mean its removal was
    // kept, 30 that the copied rows were.
    QTest::newRow("products: first table undone, nothing kept")
        << "BBProdutos"
        << "Cad_Produtos" << false << QVariantMap{{"Cad_Produtos", 1}, {"Cad_Grupos", 0}}
        << QStringList{"Operação cancelada pelo usuário.", "Nada foi concluído.",
                       "Desfeito por inteiro o que estava em andamento: Cad_Produtos."};
    // The 1 removed is that same earlier copy, replaced by the head office's row, so the branch
    // ends with 30 products and not 31. Each table is completed on its own, which is why the first
    // survives a stop in the second.
    QTest::newRow("products: finished table kept, second undone")
        << "BBProdutos"
        << "Cad_Grupos" << false << QVariantMap{{"Cad_Produtos", 30}, {"Cad_Grupos", 0}}
        << QStringList{"Operação cancelada pelo usuário.", "Concluído e mantido:",
                       "  Cad_Produtos: 30 selecionados, 1 removido, 30 inseridos",
                       "Desfeito por inteiro o que estava em andamento: Cad_Grupos."};
    QTest::newRow("customers, Esc: finished table kept, second undone")
        << "BBClientes"
        << "Cad_GruposClientes" << true
        << QVariantMap{{"Cad_Clientes", 30}, {"Cad_GruposClientes", 0}}
        << QStringList{"Operação cancelada pelo usuário.", "Concluído e mantido:",
                       "  Cad_Clientes: 30 selecionados, 0 removidos, 30 inseridos",
                       "Desfeito por inteiro o que estava em andamento: Cad_GruposClientes."};
    // Here the unit that is kept is an order, not a table: the stop comes while Pedidos is shown,
    // yet the order already transferred stays, and no line speaks of undone work. The %1 is filled
    // in by the test with the number of items.
    QTest::newRow("pre-sales: the order done before the stop stays")
        << "BBPrevendas"
        << "Pedidos" << false << QVariantMap{{"Pedidos", 1}, {"PedidosTransferidos", 1}}
        << QStringList{"Operação cancelada pelo usuário.", "Concluído e mantido:",
                       "  Pedidos: 1 transferido, 0 já transferidos antes, %1 (Número dado: "
                       "00001)"};
    QTest::newRow("receivables: the only table undone")
        << "BitBtn1"
        << "CAReceber" << false << QVariantMap{{"CAReceber", 0}}
        << QStringList{"Operação cancelada pelo usuário.", "Nada foi concluído.",
                       "Desfeito por inteiro o que estava em andamento: CAReceber."};
  }

  void cancelInWindow() {
    QFETCH(QString, button);
    QFETCH(QString, cancelAt);
    QFETCH(bool, byEscape);
    QFETCH(QVariantMap, branchRows);
    QFETCH(QStringList, boxLines);

    testing::TwoDatabases dbs;
    demo::fillHeadOffice(dbs.matriz(), 30);
    demo::prepareBranch(dbs.filial());
    // A branch copy of a selected product, which the products pass removes first: a stop in
    // that table must bring it back.
    dbs.insert(dbs.filial(), QStringLiteral("Cad_Produtos"),
               {{"Produto", "000001"}, {"Descricao", "Cópia anterior"}});
    dbs.exec(dbs.matriz(), QStringLiteral("UPDATE Pedidos SET Sincronizacao = '2030-01-01 "
                                          "00:00:00.000' WHERE Sincronizacao IS NULL"));

    // Declared before the window that is given it, so it is destroyed after the window.
    RecordingBoxes boxes;
    app::TFVerevedaCadastro window(dbs.session(), boxes);
    // Without a delay the dialog comes up even for a pass this short; otherwise the Canceller
    // might find nothing to click.
    window.setProgressDelay(std::chrono::milliseconds(0));
    window.show();
    Canceller canceller(cancelAt, byEscape);
    QTest::mouseClick(window.findChild<QPushButton*>(button), Qt::LeftButton);

    QCOMPARE(canceller.cancelButtonText, QStringLiteral("Cancelar"));
    // A cancellation is reported once and as an ordinary message, not as an error.
    QCOMPARE(boxes.boxes.size(), 1);
    QVERIFY(!boxes.boxes[0].error);
    if (button == u"BBPrevendas") {
      // The number of items is read from the branch rather than written in the test, so the
      // expected line follows the demo data, "1 item" or, for example, "3 itens".
      const int lines = count(dbs, dbs.filial(), QStringLiteral("MovimentoPedidos"));
      boxLines.last() = boxLines.last().arg(lines == 1 ? QStringLiteral("1 item")
                                                       : QStringLiteral("%1 itens").arg(lines));
    }
    QCOMPARE(boxes.boxes[0].text.split(u'\n'), boxLines);
    for (auto it = branchRows.cbegin(); it != branchRows.cend(); ++it)
      QCOMPARE(count(dbs, dbs.filial(), it.key()), it.value().toInt());
    // The count of 1 does not show which row is there; the description proves that the earlier
    // copy came back.
    if (cancelAt == u"Cad_Produtos") {
      QCOMPARE(dbs.scalar(dbs.filial(), "SELECT Descricao FROM Cad_Produtos").toString(),
               QStringLiteral("Cópia anterior"));
    }
    // Leaving a pass early must still restore the cursor and close the dialog, or the window would
    // stay unusable.
    QCOMPARE(QApplication::overrideCursor(), nullptr);
    QCOMPARE(QApplication::activeModalWidget(), nullptr);

    // Nothing of the stopped pass is left open: the same pass runs again to its end.
    QTest::mouseClick(window.findChild<QPushButton*>(button), Qt::LeftButton);
    QCOMPARE(boxes.boxes.size(), 2);
    QVERIFY(boxes.boxes[1].text.endsWith(QStringLiteral("com sucesso.")));
  }

  void passToItsEndShowsEveryTable() {
    testing::TwoDatabases dbs;
    demo::fillHeadOffice(dbs.matriz(), 12);
    demo::prepareBranch(dbs.filial());
    RecordingBoxes boxes;
    app::TFVerevedaCadastro window(dbs.session(), boxes);
    window.setProgressDelay(std::chrono::milliseconds(0));
    window.show();
    // The empty table name makes this an observer that lets the pass finish.
    Canceller watcher{QString()};
    QTest::mouseClick(window.BBProdutos, Qt::LeftButton);

    QCOMPARE(boxes.boxes.size(), 1);
    QCOMPARE(boxes.boxes[0].text, QStringLiteral("Produtos atualizados com sucesso."));
    // After a full pass the counts are in the details and the text holds only the confirmation,
    // whereas after a stop they are lines of the text itself.
    QCOMPARE(boxes.boxes[0].details,
             (QStringList{"Cad_Produtos: 12 selecionados, 0 removidos, 12 inseridos",
                          "Cad_Grupos: 6 selecionados, 0 removidos, 6 inseridos"}));
    // Looks for the first label of each table and not for a complete list, since which counts in
    // between get painted depends on timing.
    QVERIFY(
        watcher.labels.contains(QStringLiteral("Copiando Cad_Produtos\n0 de 12 linhas "
                                               "selecionadas")));
    QVERIFY(
        watcher.labels.contains(QStringLiteral("Copiando Cad_Grupos\n0 de 6 linhas "
                                               "selecionadas")));
    QCOMPARE(QApplication::overrideCursor(), nullptr);
    QCOMPARE(QApplication::activeModalWidget(), nullptr);
  }

  // While the pass waits for a branch that another program keeps write-locked, the window goes
  // on taking events, and "Cancelar" ends the wait at once, well within the lock wait: the box
  // comes after the history's one try of a second to record the stop, says the pass was
  // cancelled, and the branch is as it was.
  void cancelWhileWaitingForTheBranch() {
    testing::TwoDatabases dbs;
    demo::fillHeadOffice(dbs.matriz(), 30);
    demo::prepareBranch(dbs.filial());
    const int before = count(dbs, dbs.filial(), QStringLiteral("Cad_Fornecedores"));
    const QString other = QStringLiteral("another-program");
    {
      QSqlDatabase holder = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), other);
      holder.setDatabaseName(dbs.filial().embeddedFile());
      QVERIFY(holder.open());
      // BEGIN IMMEDIATE takes SQLite's write lock at once, without any change to the file. Other
      // connections can then not write until this transaction ends.
      QVERIFY(QSqlQuery(holder).exec(QStringLiteral("BEGIN IMMEDIATE")));

      RecordingBoxes boxes;
      app::TFVerevedaCadastro window(dbs.session(), boxes);
      window.setProgressDelay(std::chrono::milliseconds(0));
      window.show();
      // Grows only while events are being handled, so it measures whether the window stays
      // responsive during the wait.
      int ticks = 0;
      QTimer ticker;
      QObject::connect(&ticker, &QTimer::timeout, [&] { ++ticks; });
      ticker.start(50);
      // Keeps its -1 if the timer below never fires, which then fails the check for at least 10
      // ticks.
      int ticksWhileWaiting = -1;
      QElapsedTimer sinceCancel;
      // Fires inside the click further down, while the pass is waiting. At 50 ms a tick, 1500 ms
      // allows for about 30, so asking for 10 leaves room for a slow machine.
      QTimer::singleShot(1500, [&] {
        auto* dialog = qobject_cast<QProgressDialog*>(QApplication::activeModalWidget());
        // A failure here leaves only the lambda, not the test. The clock then stays invalid, and
        // the later isValid check ends the test.
        QVERIFY(dialog);
        ticksWhileWaiting = ticks;
        sinceCancel.start();
        QTest::mouseClick(dialog->findChild<QPushButton*>(), Qt::LeftButton);
      });
      QTest::mouseClick(window.BBFornecedores, Qt::LeftButton);

      QVERIFY2(ticksWhileWaiting >= 10, qPrintable(QString::number(ticksWhileWaiting)));
      QVERIFY(sinceCancel.isValid());
      QVERIFY2(sinceCancel.elapsed() < 2000, qPrintable(QString::number(sinceCancel.elapsed())));
      QCOMPARE(boxes.boxes.size(), 1);
      QVERIFY(!boxes.boxes[0].error);
      QCOMPARE(boxes.boxes[0].text.split(u'\n').first(),
               QStringLiteral("Operação cancelada pelo usuário."));
      QCOMPARE(QApplication::overrideCursor(), nullptr);
      QCOMPARE(QApplication::activeModalWidget(), nullptr);
      // The lock is held until after the checks, so the pass cannot have ended by getting hold of
      // the branch.
      QSqlQuery(holder).exec(QStringLiteral("ROLLBACK"));
      holder.close();
    }
    // Qt wants no QSqlDatabase or query still using a connection when it is removed, hence the
    // block around holder.
    QSqlDatabase::removeDatabase(other);
    QCOMPARE(count(dbs, dbs.filial(), QStringLiteral("Cad_Fornecedores")), before);
  }

  // A head office whose server stopped answering: the window goes on taking events while the
  // pass waits for it, and "Cancelar" ends the pass within a few seconds, the box saying so.
  void cancelWhileTheServerIsSilent_data() {
    QTest::addColumn<testing::Engine>("headOffice");
    QTest::newRow("Firebird head office") << testing::Engine::Firebird;
    QTest::newRow("ODBC head office") << testing::Engine::Odbc;
  }

  void cancelWhileTheServerIsSilent() {
    QFETCH(testing::Engine, headOffice);
    auto pair = testing::openPairForTest(headOffice, testing::Engine::Embedded);
    // A null pair means the test has already been marked as skipped or failed.
    if (!pair) return;
    RecordingBoxes boxes;
    app::TFVerevedaCadastro window(pair->session(), boxes);
    window.setProgressDelay(std::chrono::milliseconds(0));
    window.show();
    // The server is paused only now, because opening the pair needs it to answer.
    testing::PausedServer server(headOffice);
    if (!server.paused()) QSKIP("the test's own server is not known");
    int ticks = 0;
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&] { ++ticks; });
    ticker.start(50);
    int ticksWhileWaiting = -1;
    QElapsedTimer sinceCancel;
    QTimer::singleShot(1500, [&] {
      auto* dialog = qobject_cast<QProgressDialog*>(QApplication::activeModalWidget());
      QVERIFY(dialog);
      ticksWhileWaiting = ticks;
      sinceCancel.start();
      QTest::mouseClick(dialog->findChild<QPushButton*>(), Qt::LeftButton);
    });
    QTest::mouseClick(window.BBFornecedores, Qt::LeftButton);
    // Read before the server resumes, so the time covers only the cancellation; -1 stands for a
    // cancellation that never happened.
    const qint64 afterCancel = sinceCancel.isValid() ? sinceCancel.elapsed() : -1;
    // Comes before the checks because a failing one returns from the test at once.
    server.resume();

    QVERIFY2(ticksWhileWaiting >= 10, qPrintable(QString::number(ticksWhileWaiting)));
    QVERIFY2(afterCancel >= 0 && afterCancel < 5000, qPrintable(QString::number(afterCancel)));
    QCOMPARE(boxes.boxes.size(), 1);
    QVERIFY(!boxes.boxes[0].error);
    QCOMPARE(boxes.boxes[0].text.split(u'\n').first(),
             QStringLiteral("Operação cancelada pelo usuário."));
    QCOMPARE(QApplication::overrideCursor(), nullptr);
    QCOMPARE(QApplication::activeModalWidget(), nullptr);
    // With the server back, the same window runs the pass to its end.
    QTest::mouseClick(window.BBFornecedores, Qt::LeftButton);
    QCOMPARE(boxes.boxes.size(), 2);
    QCOMPARE(boxes.boxes[1].text, QStringLiteral("Fornecedores atualizados com sucesso."));
  }

  void quickPassShowsNoDialog() {
    testing::TwoDatabases dbs;
    demo::fillHeadOffice(dbs.matriz(), 3);
    demo::prepareBranch(dbs.filial());
    RecordingBoxes boxes;
    app::TFVerevedaCadastro window(dbs.session(), boxes);
    // No pass lasts an hour, so the delay cannot run out before the work is done.
    window.setProgressDelay(std::chrono::hours(1));
    Canceller watcher{QString()};
    window.BBVendedoresClick();
    QVERIFY(watcher.labels.isEmpty());
    // The watcher sees only an active modal dialog; this also rules out one that was created under
    // the window and kept hidden.
    QVERIFY(window.findChildren<QProgressDialog*>().isEmpty());
    QCOMPARE(boxes.boxes.size(), 1);
    QCOMPARE(boxes.boxes[0].text, QStringLiteral("Vendedores atualizados com sucesso."));
  }

  void runnerWritesPlainLinesWhenNotATerminal() {
    testing::TwoDatabases dbs;
    demo::fillHeadOffice(dbs.matriz(), 4);
    demo::prepareBranch(dbs.filial());
    // The runner gets its databases from this file, which is why its working directory is the
    // fixture's folder.
    dbs.writeIni();
    QProcess runner;
    runner.setWorkingDirectory(dbs.folder());
    runner.start(QStringLiteral(VEREVEDA_CLI), {QStringLiteral("produtos")});
    QVERIFY(runner.waitForFinished(60000));
    QCOMPARE(runner.exitCode(), 0);
    // QProcess connects the runner's output to pipes, so it takes the form for something other
    // than a terminal. Progress goes to standard error and the result to standard output; the last
    // empty string in both lists comes from the closing line break.
    QCOMPARE(
        QString::fromUtf8(runner.readAllStandardError()).split(u'\n'),
        (QStringList{"Cad_Produtos: copiando 4 linhas selecionadas", "Cad_Produtos: concluída",
                     "Cad_Grupos: copiando 6 linhas selecionadas", "Cad_Grupos: concluída", ""}));
    QCOMPARE(QString::fromUtf8(runner.readAllStandardOutput()).split(u'\n'),
             (QStringList{"Produtos atualizados com sucesso.",
                          "  Cad_Produtos: 4 selecionados, 0 removidos, 4 inseridos",
                          "  Cad_Grupos: 6 selecionados, 0 removidos, 6 inseridos", ""}));
  }
};

// These tests create widgets, which need a full QApplication and not just the core one.
QTEST_MAIN(TestProgress)
#include "tst_progress.moc"
