/*
 * Drives the window against a pair of databases and checks what the user meets: captions, enabled
 * buttons, tooltips, message boxes, and the behaviour while a database does not answer. Most tests
 * put rows in through TwoDatabases, build a Window on the ini path, click a button or call its
 * handler, and then compare the recorded boxes. Rows for the ECF table go in before the window is
 * built, because the rule is applied during FormCreate. The two tests with a silent database build
 * the window by hand, since their timers must be running before FormCreate is called.
 */
#include "TwoDatabases.h"

#include "run/ErrorText.h"
#include "window/MessageBoxes.h"
#include "window/UVerevedaCadastro.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <signal.h>

#include <optional>

using testing::Engine;
using testing::TwoDatabases;

namespace {

// One call made to the boxes, in the order it came. The error flag tells showError from
// showMessage, so a test can check both kinds in a single list.
struct Box {
  bool error;
  QString text;
  QStringList details;
  bool wait;
  // Sampled at the moment of the call. Looking after the click would not tell whether the busy
  // cursor was still up while the box was on screen.
  bool cursorOverridden;
};

// Takes the place of dialogs that would wait for a click. Both methods return at once, so the wait
// flag is only written down and a test never hangs on a modal box.
class RecordingBoxes : public app::MessageBoxes {
 public:
  void showMessage(const QString& text, const QStringList& details, bool wait) override {
    boxes.append({false, text, details, wait, QApplication::overrideCursor() != nullptr});
  }
  void showError(const QString& text, bool wait) override {
    // Errors come without details, so their list stays empty.
    boxes.append({true, text, {}, wait, QApplication::overrideCursor() != nullptr});
  }
  QList<Box> boxes;
};

// The member order matters: window is given session and boxes by reference or use, so they are
// declared first, built first and destroyed last. FormCreate runs in the constructor body, so a
// test that holds a Window finds the start already done.
struct Window {
  explicit Window(const QString& ini) : window(session, boxes) { window.FormCreate(ini); }
  config::Session session;
  RecordingBoxes boxes;
  app::TFVerevedaCadastro window;
};

// Takes raw bytes so that a test decides the encoding itself. The QFile is closed by its
// destructor on return, so the content is on disk before the caller opens the path.
QString writeFile(const QString& folder, const QByteArray& bytes) {
  const QString path = QDir(folder).filePath("Vadedudu.ini");
  QFile file(path);
  file.open(QIODevice::WriteOnly);
  file.write(bytes);
  return path;
}

// The position in the list is the meaning: Produtos, Clientes, Fornecedores, Vendedores, Pré
// vendas, CAR, Estoque. The expected lists in the tests rely on this order, so a change here must
// be made in them too.
QList<bool> enabledStates(app::TFVerevedaCadastro& w) {
  return {w.BBProdutos->isEnabled(),   w.BBClientes->isEnabled(),  w.BBFornecedores->isEnabled(),
          w.BBVendedores->isEnabled(), w.BBPrevendas->isEnabled(), w.BitBtn1->isEnabled(),
          w.BitBtn2->isEnabled()};
}

// Keeps a database from answering while it lives: the test's own Firebird server stopped
// (connections left open, nothing answered), or an embedded file held under another program's
// exclusive lock.
class SilentDatabase {
 public:
  // Silences one engine or the other. When it fails, both members keep their zero state and
  // silent() returns false, which callers must check before they rely on the silence.
  SilentDatabase(Engine engine, db::NamedDatabase& database) {
    if (engine == Engine::Firebird) {
      QFile file(qEnvironmentVariable("VEREVEDA_FB_PIDFILE"));
      // A file without a number gives 0, which counts as no server.
      if (file.open(QIODevice::ReadOnly)) m_serverPid = file.readAll().trimmed().toInt();
      // The test for a positive number comes first because kill() with 0 or a negative number
      // signals whole groups of processes, the test itself among them. If the stop fails the
      // number is cleared, so nothing is resumed later.
      if (m_serverPid > 0 && ::kill(m_serverPid, SIGSTOP) != 0) m_serverPid = 0;
      return;
    }
    // A second connection under its own name, so the lock belongs to someone other than the
    // connection the pair already has.
    QSqlDatabase holder = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), kHolder);
    holder.setDatabaseName(database.embeddedFile());
    // The exclusive transaction belongs to the connection and not to the temporary query, so the
    // lock stays until the ROLLBACK in answer().
    m_locked = holder.open() && QSqlQuery(holder).exec(QStringLiteral("BEGIN EXCLUSIVE"));
  }
  // The answer must come first: it resumes a stopped server, and it lets go of its handle to the
  // holder connection before that connection is removed. For Firebird no such connection was
  // added, and removing an unknown name does nothing.
  ~SilentDatabase() {
    answer();
    QSqlDatabase::removeDatabase(kHolder);
  }
  // A copy would release the same lock or resume the same server a second time, while the other
  // object still counted on the silence.
  SilentDatabase(const SilentDatabase&) = delete;
  SilentDatabase& operator=(const SilentDatabase&) = delete;

  bool silent() const { return m_serverPid > 0 || m_locked; }
  // Can be called repeatedly: it clears what it has released, so the call from a test's timer and
  // the later one from the destructor do not clash.
  void answer() {
    if (m_serverPid > 0) ::kill(m_serverPid, SIGCONT);
    m_serverPid = 0;
    if (!m_locked) return;
    // The constructor kept no handle, so the connection is found again by its name.
    QSqlDatabase holder = QSqlDatabase::database(kHolder);
    QSqlQuery(holder).exec(QStringLiteral("ROLLBACK"));
    holder.close();
    m_locked = false;
  }

 private:
  // One fixed name means one embedded database can be held at a time; adding a connection under a
  // name in use replaces the earlier one.
  static constexpr auto kHolder = "another-program";
  pid_t m_serverPid = 0;
  bool m_locked = false;
};

// A branch at ECF 91, which switches three buttons off.
std::unique_ptr<testing::TwoDatabases> pairAtEcf91(Engine matriz, Engine filial) {
  // The result may be null, in which case the calling tests return without checking anything
  // further.
  return testing::openPairForTest(matriz, filial, [](testing::TwoDatabases& pair) {
    pair.exec(pair.filial(), QStringLiteral("INSERT INTO ECF (NF) VALUES (91)"));
  });
}

// In the order of enabledStates: Produtos, Vendedores and CAR stay on. The last false is Estoque,
// which is off with or without the number 91.
const QList<bool> kEnabledAtEcf91{true, false, false, true, false, true, false};

}  // namespace

// Every test makes its own databases or none, so no test depends on what another left behind. Qt
// Test feeds a slot from the one with the same name and the ending _data, wherever the two stand
// in the class.
class TestWindow : public QObject {
  Q_OBJECT

 private slots:
  void design() {
    TwoDatabases dbs;
    Window w(dbs.writeIni());
    QCOMPARE(w.window.windowTitle(), QStringLiteral("Vereveda 4"));
    struct Expected {
      QPushButton* button;
      const char* caption;
      QRect geometry;
    };
    auto& f = w.window;
    const Expected expected[] = {
        {f.BBProdutos, "Produtos", {8, 7, 136, 25}},
        {f.BBClientes, "Clientes", {7, 43, 137, 25}},
        {f.BBFornecedores, "Fornecedores", {7, 79, 137, 25}},
        {f.BBVendedores, "Vendedores", {7, 111, 137, 25}},
        {f.BBPrevendas, "Pré vendas", {7, 147, 137, 25}},
        {f.BitBtn1, "CAR", {5, 179, 137, 25}},
        {f.BitBtn2, "Estoque", {5, 211, 137, 25}},
    };
    for (const Expected& e : expected) {
      QCOMPARE(e.button->text(), QString::fromUtf8(e.caption));
      QCOMPARE(e.button->geometry(), e.geometry);
      QVERIFY(!e.button->icon().isNull());
    }
    // Tab order: Produtos, Clientes, Fornecedores, Pré vendas, CAR, Estoque, Vendedores.
    QCOMPARE(f.BBPrevendas->nextInFocusChain(), static_cast<QWidget*>(f.BitBtn1));
    // Vendedores comes last in the chain although it stands at y 111, above Pré vendas at 147, so
    // the chain cannot be derived from the positions.
    QCOMPARE(f.BitBtn2->nextInFocusChain(), static_cast<QWidget*>(f.BBVendedores));
    QVERIFY(!(f.windowFlags() & Qt::WindowMinimizeButtonHint));
    QVERIFY(!(f.windowFlags() & Qt::WindowMaximizeButtonHint));
    QVERIFY(w.boxes.boxes.isEmpty());
  }

  void ecfRule_data() {
    QTest::addColumn<QString>("ecf");  // "none", "null" or a number
    QTest::addColumn<QList<bool>>("enabled");
    // The usual state: even without the rule the seventh button, Estoque, is off.
    const QList<bool> all{true, true, true, true, true, true, false};
    QTest::newRow("no ECF row") << "none" << all;
    QTest::newRow("null NF") << "null" << all;
    QTest::newRow("0") << "0" << all;
    QTest::newRow("157") << "157" << all;
    QTest::newRow("91 switches three off")
        << "91" << QList<bool>{true, false, false, true, false, true, false};
  }

  void ecfRule() {
    QFETCH(QString, ecf);
    QFETCH(QList<bool>, enabled);
    TwoDatabases dbs;
    // With "none" the table gets no row from this test, which is a different case from a row whose
    // NF is null. Only the numeric texts reach toInt().
    if (ecf == u"null")
      dbs.exec(dbs.filial(), "INSERT INTO ECF (NF) VALUES (NULL)");
    else if (ecf != u"none")
      dbs.exec(dbs.filial(), "INSERT INTO ECF (NF) VALUES (:n)", {{":n", ecf.toInt()}});
    Window w(dbs.writeIni());
    QCOMPARE(enabledStates(w.window), enabled);
    QVERIFY(w.boxes.boxes.isEmpty());
  }

  void eachButtonConfirms_data() {
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("confirmation");
    QTest::newRow("Produtos") << "BBProdutos"
                              << "Produtos atualizados com sucesso.";
    QTest::newRow("Clientes") << "BBClientes"
                              << "Clientes atualizados com sucesso.";
    QTest::newRow("Fornecedores") << "BBFornecedores"
                                  << "Fornecedores atualizados com sucesso.";
    QTest::newRow("Vendedores") << "BBVendedores"
                                << "Vendedores atualizados com sucesso.";
    QTest::newRow("Pré vendas") << "BBPrevendas"
                                << "Pré vendas atualizadas com sucesso.";
    QTest::newRow("CAR") << "BitBtn1"
                         << "Contas a receber atualizadas com sucesso.";
  }

  void eachButtonConfirms() {
    QFETCH(QString, button);
    QFETCH(QString, confirmation);
    TwoDatabases dbs;
    Window w(dbs.writeIni());
    // A real click, unlike the direct handler calls elsewhere: it also proves that the button is
    // enabled and connected to its pass.
    QTest::mouseClick(w.window.findChild<QPushButton*>(button), Qt::LeftButton);
    QCOMPARE(w.boxes.boxes.size(), 1);
    const Box& box = w.boxes.boxes.first();
    QCOMPARE(box.error, false);
    QCOMPARE(box.text, confirmation);
    QVERIFY(box.wait);
    // The counts are given even though this test put no rows in the head office.
    QVERIFY(!box.details.isEmpty());
    QVERIFY2(!box.cursorOverridden, "the arrow is back before the confirmation");
  }

  void passBringsRowsOver() {
    TwoDatabases dbs;
    dbs.exec(dbs.matriz(), "INSERT INTO Cad_Fornecedores (Fornecedor, Nome) VALUES ('F1', 'Lima')");
    Window w(dbs.writeIni());
    // The handler returns once the pass is over, so the branch can be read on the next line.
    w.window.BBFornecedoresClick();
    QCOMPARE(dbs.scalar(dbs.filial(), "SELECT Nome FROM Cad_Fornecedores").toString(),
             QStringLiteral("Lima"));
  }

  void errorShowsTheBoxAndRestoresTheCursor() {
    TwoDatabases dbs;
    dbs.exec(dbs.matriz(), "INSERT INTO Cad_Vendedor (Vendedor) VALUES ('V1')");
    // The column is added to the head office alone, so the pass meets a field that the branch's
    // table lacks and fails.
    dbs.exec(dbs.matriz(), "ALTER TABLE Cad_Vendedor ADD COLUMN Apelido VARCHAR(5)");
    Window w(dbs.writeIni());
    w.window.BBVendedoresClick();
    // The second run shows that a failed pass leaves the window able to start another: two runs
    // must give two boxes with the same text.
    w.window.BBVendedoresClick();
    QCOMPARE(w.boxes.boxes.size(), 2);
    for (const Box& box : w.boxes.boxes) {
      QVERIFY(box.error);
      QCOMPARE(box.text, QStringLiteral("TVendedoresFilial: Field 'Apelido' not found."));
      QVERIFY(!box.cursorOverridden);
    }
    QVERIFY(QApplication::overrideCursor() == nullptr);
    QVERIFY(w.window.isEnabled());
    // A later pass that ends normally shows its confirmation as ever.
    w.window.BBFornecedoresClick();
    QCOMPARE(w.boxes.boxes.last().text, QStringLiteral("Fornecedores atualizados com sucesso."));
  }

  // Read from the branch's history when the window opens and after each pass.
  void tooltipsTellTheLastUpdate() {
    TwoDatabases dbs;
    dbs.exec(dbs.matriz(), "INSERT INTO Cad_Fornecedores (Fornecedor, Nome) VALUES ('F1', 'Lima')");
    dbs.exec(dbs.matriz(), "INSERT INTO Cad_Vendedor (Vendedor) VALUES ('V1')");
    dbs.exec(dbs.matriz(), "ALTER TABLE Cad_Vendedor ADD COLUMN Apelido VARCHAR(5)");
    const QString never = QStringLiteral("Nunca executado nesta filial.");
    const QString today = QDate::currentDate().toString(QStringLiteral("dd/MM/yyyy"));
    {
      // The inner scope destroys this window before the next one is built, so the later tooltip
      // can only come from what the branch has stored.
      Window w(dbs.writeIni());
      QCOMPARE(w.window.BBFornecedores->toolTip(), never);
      // Kept to show below that the longer tooltips do not change the window's size.
      const QSize size = w.window.size();
      w.window.BBFornecedoresClick();
      const QString ended = w.window.BBFornecedores->toolTip();
      QVERIFY2(ended.startsWith(QStringLiteral("Última atualização: ") + today), qPrintable(ended));
      // The singular is used for one row; countsInTheBoxAndTheTooltip covers the plural.
      QVERIFY2(ended.endsWith(QStringLiteral(" — 1 inserido")), qPrintable(ended));
      w.window.BBVendedoresClick();
      const QString failed = w.window.BBVendedores->toolTip();
      QVERIFY2(failed.startsWith(QStringLiteral("Nenhuma atualização concluída")),
               qPrintable(failed));
      QVERIFY2(failed.contains(QStringLiteral("falhou: TVendedoresFilial: Field 'Apelido'")),
               qPrintable(failed));
      // The two passes above must leave the tooltip of a button that was not used as it was.
      QCOMPARE(w.window.BBClientes->toolTip(), never);
      QCOMPARE(w.window.size(), size);
    }
    Window reopened(dbs.writeIni());
    QVERIFY(reopened.window.BBFornecedores->toolTip().startsWith(
        QStringLiteral("Última atualização: ")));
  }

  // A count reads the same in the box and the tooltip as in the runner and the history.
  void countsInTheBoxAndTheTooltip() {
    TwoDatabases dbs;
    // The recursion starts at 1 and adds a row while i is below 1000, which gives V1 to V1000. A
    // thousand rows is the smallest count that shows the separator, as "1.000".
    dbs.exec(dbs.matriz(),
             "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 1000) "
             "INSERT INTO Cad_Vendedor (Vendedor) SELECT 'V' || i FROM n");
    dbs.exec(dbs.matriz(), "INSERT INTO Cad_Fornecedores (Fornecedor) VALUES ('F1')");
    Window w(dbs.writeIni());
    w.window.BBVendedoresClick();
    w.window.BBFornecedoresClick();
    QCOMPARE(w.boxes.boxes.size(), 2);
    QCOMPARE(w.boxes.boxes[0].details,
             QStringList{"Cad_Vendedor: 1.000 selecionados, 0 removidos, 1.000 inseridos"});
    // One row takes the singular and zero takes the plural: "1 selecionado" but "0 removidos".
    QCOMPARE(w.boxes.boxes[1].details,
             QStringList{"Cad_Fornecedores: 1 selecionado, 0 removidos, 1 inserido"});
    QVERIFY2(w.window.BBVendedores->toolTip().endsWith(QStringLiteral(" — 1.000 inseridos")),
             qPrintable(w.window.BBVendedores->toolTip()));
  }

  // A button that cannot be used says why.
  void disabledButtonsSayWhy() {
    TwoDatabases dbs;
    dbs.exec(dbs.filial(), "INSERT INTO ECF (NF) VALUES (91)");
    Window w(dbs.writeIni());
    const QString why = QStringLiteral(
        "Desativado nesta filial: com o ECF número 91 (tabela ECF da filial), Clientes, "
        "Fornecedores e Pré vendas não são copiados da matriz.");
    for (QPushButton* button : {w.window.BBClientes, w.window.BBFornecedores, w.window.BBPrevendas})
      QCOMPARE(button->toolTip(), why);
    for (QPushButton* button : {w.window.BBProdutos, w.window.BBVendedores, w.window.BitBtn1})
      QCOMPARE(button->toolTip(), QStringLiteral("Nunca executado nesta filial."));
    // Estoque has a reason of its own, which does not come from the ECF number.
    QVERIFY(w.window.BitBtn2->toolTip().startsWith(QStringLiteral("Sempre desativado")));
  }

  void wholeCatalogueReloadIsSaid_data() {
    QTest::addColumn<int>("ecf");
    QTest::addColumn<bool>("said");
    QTest::newRow("157") << 157 << true;
    QTest::newRow("158") << 158 << true;
    QTest::newRow("other branches copy what changed") << 12 << false;
  }

  void wholeCatalogueReloadIsSaid() {
    QFETCH(int, ecf);
    QFETCH(bool, said);
    TwoDatabases dbs;
    dbs.exec(dbs.filial(), "INSERT INTO ECF (NF) VALUES (:n)", {{":n", ecf}});
    // The product is put in the branch alone, so a full reload has a row to remove.
    dbs.exec(dbs.filial(), "INSERT INTO Cad_Produtos (Produto) VALUES ('P1')");
    Window w(dbs.writeIni());
    w.window.BBProdutosClick();
    QCOMPARE(w.boxes.boxes.size(), 1);
    const QStringList details = w.boxes.boxes.first().details;
    const QString line = QStringLiteral(
                             "ECF %1: o catálogo de produtos da filial é recarregado por inteiro "
                             "a cada execução; os produtos removidos foram substituídos pelos da "
                             "matriz.")
                             .arg(ecf);
    // Compares whole entries, so the sentence must be a line of its own with the number filled in,
    // for example "ECF 157: ...". For 12 it must be absent.
    QCOMPARE(details.contains(line), said);
  }

  // The head office's troubles are told as the head office's, in Portuguese, whichever
  // database the pass happens to touch first.
  void headOfficeTroubleNamesTheHeadOffice_data() {
    QTest::addColumn<bool>("atStart");  // the folder is gone before the window opens
    QTest::addColumn<QString>("begins");
    QTest::newRow("folder missing at start") << true << "Matriz: a pasta '";
    // Each pass opens connections of its own, so a folder gone since the window opened is found
    // gone as the pass opens the head office.
    QTest::newRow("folder removed while the window is open") << false << "Matriz: a pasta '";
  }

  void headOfficeTroubleNamesTheHeadOffice() {
    QFETCH(bool, atStart);
    QFETCH(QString, begins);
    TwoDatabases dbs;
    dbs.exec(dbs.matriz(), "INSERT INTO Cad_Fornecedores (Fornecedor) VALUES ('F1')");
    const QString ini = dbs.writeIni();
    const QString folder = dbs.matrizFolder();
    if (atStart) {
      // The test's own connection is closed before its folder is deleted.
      dbs.matriz().close();
      QVERIFY(QDir(folder).removeRecursively());
    }
    Window w(ini);
    if (!atStart) QVERIFY(QDir(folder).removeRecursively());
    // When the folder was gone from the start, FormCreate has already recorded its own error.
    // Clearing the list leaves just the box of the pass to be counted.
    w.boxes.boxes.clear();
    w.window.BBFornecedoresClick();
    QCOMPARE(w.boxes.boxes.size(), 1);
    QVERIFY(w.boxes.boxes.first().error);
    QVERIFY2(w.boxes.boxes.first().text.startsWith(begins), qPrintable(w.boxes.boxes.first().text));
  }

  void estoqueDoesNothing() {
    TwoDatabases dbs;
    Window w(dbs.writeIni());
    QVERIFY(!w.window.BitBtn2->isEnabled());
    // The handler is called directly because a disabled button ignores clicks.
    w.window.BitBtn2Click();
    QVERIFY(w.boxes.boxes.isEmpty());
  }

  void startupMessages_data() {
    QTest::addColumn<QByteArray>("ini");
    QTest::addColumn<QStringList>("texts");
    QTest::addColumn<QList<bool>>("waits");
    const QString head = QStringLiteral("A matriz precisa ser configurada no Vadedudu.ini.");
    const QString branch = QStringLiteral("A filial precisa ser configurada no Vadedudu.ini.");
    // The bytes are Latin-1, where \xE1 is á; the escape ends there because the l after it is not
    // a hex digit.
    QTest::newRow("both invalid: the second box does not wait")
        << QByteArray("[BDados]\nMatriz=Inv\xE1lido\nCaminho=Inv\xE1lido\n")
        << QStringList{head, branch} << QList<bool>{true, false};
  }

  void startupMessages() {
    QFETCH(QByteArray, ini);
    QFETCH(QStringList, texts);
    QFETCH(QList<bool>, waits);
    // Declared before the window, so the folder outlives it.
    QTemporaryDir dir;
    Window w(writeFile(dir.path(), ini));
    QVERIFY(w.window.endRequested());
    // A lower bound, since errors from opening the databases may follow the two configuration
    // messages; the second loop checks those.
    QVERIFY(w.boxes.boxes.size() >= texts.size());
    for (int i = 0; i < texts.size(); ++i) {
      QCOMPARE(w.boxes.boxes[i].text, texts[i]);
      QCOMPARE(w.boxes.boxes[i].wait, waits[i]);
    }
    // The database cannot open at "Inválido": its error shows without waiting either.
    for (int i = texts.size(); i < w.boxes.boxes.size(); ++i) {
      QVERIFY(w.boxes.boxes[i].error);
      QVERIFY(!w.boxes.boxes[i].wait);
    }
  }

  void missingConfigurationFile() {
    QTemporaryDir dir;
    Window w(QDir(dir.path()).filePath("Vadedudu.ini"));
    QVERIFY(w.window.endRequested());
    QCOMPARE(w.boxes.boxes.first().text,
             QStringLiteral("A matriz precisa ser configurada no Vadedudu.ini."));
    // Which file was looked for, so the user knows where to put it.
    QCOMPARE(w.boxes.boxes.first().details,
             QStringList{QStringLiteral("Nenhum Vadedudu.ini encontrado; procurado em: ") +
                         QDir(dir.path()).filePath("Vadedudu.ini")});
    QVERIFY(w.boxes.boxes.first().wait);
  }

  void headOfficeThatFailsToOpenSkipsTheEcfRule() {
    TwoDatabases dbs;
    dbs.exec(dbs.filial(), "INSERT INTO ECF (NF) VALUES (91)");
    // Only the head office points to a folder that does not exist; the branch is good. Passing
    // both paths to one arg() call fills them in a single step, so a percent sign in the first
    // path cannot be taken for a place marker.
    const QByteArray ini = QStringLiteral("[BDados]\nMatriz=%1\nCaminho=%2\n")
                               .arg(QDir(dbs.folder()).filePath("nao-existe"), dbs.filialFolder())
                               .toLatin1();
    Window w(writeFile(dbs.folder(), ini));
    QCOMPARE(w.boxes.boxes.size(), 1);
    QVERIFY(w.boxes.boxes.first().error);
    QVERIFY2(w.boxes.boxes.first().text.startsWith("Matriz: a pasta"),
             qPrintable(w.boxes.boxes.first().text));
    QVERIFY(w.boxes.boxes.first().wait);
    // The branch holds 91, yet the three buttons stay on: the rule was not applied because the
    // head office failed to open.
    QCOMPARE(enabledStates(w.window), (QList<bool>{true, true, true, true, true, true, false}));
    // Unlike a missing configuration, a head office that cannot be opened does not end the
    // program.
    QVERIFY(!w.window.endRequested());
  }

  // The databases open on a thread of their own: while one does not answer, the window goes on
  // taking events with every button disabled and its status shown, and once it answers the ECF
  // rule and the tooltips apply as ever.
  void silentDatabaseAtStart_data() {
    QTest::addColumn<Engine>("matriz");
    QTest::addColumn<Engine>("filial");
    QTest::addColumn<bool>("silentHeadOffice");
    QTest::newRow("paused Firebird head office") << Engine::Firebird << Engine::Embedded << true;
    QTest::newRow("paused Firebird branch") << Engine::Embedded << Engine::Firebird << false;
    QTest::newRow("embedded branch locked by another program")
        << Engine::Embedded << Engine::Embedded << false;
  }

  void silentDatabaseAtStart() {
    QFETCH(Engine, matriz);
    QFETCH(Engine, filial);
    QFETCH(bool, silentHeadOffice);
    const auto pair = pairAtEcf91(matriz, filial);
    // No pair could be had for these engines, so there is nothing to test.
    if (!pair) return;
    config::Session session;
    RecordingBoxes boxes;
    app::TFVerevedaCadastro window(session, boxes);
    window.show();
    auto* status = window.findChild<QLabel*>(QStringLiteral("status"));
    QVERIFY(status);

    int ticks = 0;
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&] { ++ticks; });
    ticker.start(50);
    // Stays at -1 if the look never happens, which the check for at least 10 ticks then reports.
    int ticksWhileSilent = -1;
    QList<bool> enabledWhileSilent;
    bool statusWhileSilent = false;
    {
      // Silenced only once the pair is open and the window is shown. The look timer is declared
      // after it and so destroyed before it, which keeps the reference in the lambda valid.
      SilentDatabase silence(silentHeadOffice ? matriz : filial,
                             silentHeadOffice ? pair->matriz() : pair->filial());
      if (!silence.silent()) QSKIP("the database cannot be kept from answering here");
      QTimer look;
      look.setSingleShot(true);
      // The state is sampled before answer(), because once the database replies the start can go
      // on and enable the buttons.
      QObject::connect(&look, &QTimer::timeout, [&] {
        ticksWhileSilent = ticks;
        enabledWhileSilent = enabledStates(window);
        statusWhileSilent = status->isVisible();
        silence.answer();
      });
      // Must be started before FormCreate, which takes events while it waits and returns after the
      // silence ends. At 1500 ms a 50 ms ticker has had time for about 30 ticks; asking for 10
      // leaves room for a slow machine.
      look.start(1500);
      window.FormCreate(pair->settings());
    }
    QVERIFY2(ticksWhileSilent >= 10, qPrintable(QString::number(ticksWhileSilent)));
    QCOMPARE(enabledWhileSilent, QList<bool>(7, false));
    QVERIFY(statusWhileSilent);

    // The status belongs to the start alone and is hidden again when it ends.
    QVERIFY(!status->isVisible());
    QCOMPARE(enabledStates(window), kEnabledAtEcf91);
    QCOMPARE(window.BBProdutos->toolTip(), QStringLiteral("Nunca executado nesta filial."));
    QVERIFY(window.BBClientes->toolTip().startsWith(QStringLiteral("Desativado nesta filial")));
    QVERIFY2(boxes.boxes.isEmpty(), qPrintable(boxes.boxes.value(0).text));
    QVERIFY(!window.threadLeftRunning());
    // The passes take the settings the start read.
    window.BBVendedoresClick();
    QCOMPARE(boxes.boxes.size(), 1);
    QCOMPARE(boxes.boxes.first().text, QStringLiteral("Vendedores atualizados com sucesso."));
  }

  // Closing the window while a database does not answer closes it at once: nothing was being
  // written. The start's thread is left to end by itself, which the program does not wait for.
  void closedWhileTheDatabasesOpen() {
    const auto pair = pairAtEcf91(Engine::Embedded, Engine::Embedded);
    if (!pair) return;
    config::Session session;
    RecordingBoxes boxes;
    app::TFVerevedaCadastro window(session, boxes);
    window.show();
    SilentDatabase silence(Engine::Embedded, pair->filial());
    QVERIFY(silence.silent());
    QElapsedTimer sinceClose;
    QTimer closer;
    closer.setSingleShot(true);
    QObject::connect(&closer, &QTimer::timeout, [&] {
      // The clock starts just before the close, so the later reading covers the time from there
      // until FormCreate has returned.
      sinceClose.start();
      window.close();
    });
    closer.start(300);
    window.FormCreate(pair->settings());
    // Valid only if the closer fired, which proves that FormCreate was still waiting 300 ms after
    // it began.
    QVERIFY(sinceClose.isValid());
    QVERIFY2(sinceClose.elapsed() < 500, qPrintable(QString::number(sinceClose.elapsed())));
    QVERIFY(!window.isVisible());
    // The lock is still held here, so the thread cannot have finished and must be reported as
    // running.
    QVERIFY(window.threadLeftRunning());
    // Released only after the checks above. The wait that follows lets the thread end before the
    // window and the databases go out of scope.
    silence.answer();
    QTRY_VERIFY_WITH_TIMEOUT(!window.threadLeftRunning(), 10000);
    // A start given up by closing reports nothing, even when its database answers later.
    QVERIFY(boxes.boxes.isEmpty());
  }

  // A pass leaves the tooltip of a button disabled here saying why.
  void disabledReasonStaysAfterAPass() {
    TwoDatabases dbs;
    dbs.exec(dbs.filial(), "INSERT INTO ECF (NF) VALUES (91)");
    Window w(dbs.writeIni());
    const QString why = w.window.BBClientes->toolTip();
    QVERIFY(why.startsWith(QStringLiteral("Desativado nesta filial")));
    // The pass changes the tooltip of its own button, while the reason on Clientes must come
    // through unchanged.
    w.window.BBProdutosClick();
    QCOMPARE(w.window.BBClientes->toolTip(), why);
    QVERIFY(w.window.BBProdutos->toolTip().startsWith(QStringLiteral("Última atualização: ")));
  }

  // A full stop is added after a final letter or question mark. The other endings listed here get
  // none, and an empty text stays empty.
  void errorBoxFullStopRule_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("shown");
    QTest::newRow("letter") << "Falhou"
                            << "Falhou.";
    QTest::newRow("question mark") << "Falhou?"
                                   << "Falhou?.";
    QTest::newRow("full stop") << "Falhou."
                               << "Falhou.";
    QTest::newRow("exclamation") << "Falhou!"
                                 << "Falhou!";
    QTest::newRow("closing parenthesis") << "(x)"
                                         << "(x)";
    QTest::newRow("comma") << "x,"
                           << "x,";
    QTest::newRow("dash") << "x-"
                          << "x-";
    QTest::newRow("blank") << "x "
                           << "x ";
    QTest::newRow("line break") << "x\n"
                                << "x\n";
    QTest::newRow("quote") << "'x'"
                           << "'x'";
    QTest::newRow("empty") << ""
                           << "";
    // Control characters appear as visible codes, so the escape character becomes the four
    // characters \x1b. The text ends in a quote, so no full stop follows.
    QTest::newRow("escape and bell in a quoted value") << "valor 'a\x1b[31mb\x07'"
                                                       << "valor 'a\\x1b[31mb\\x07'";
    // The carriage return turns into \x0d while the line break stays a real one; the final y is a
    // letter and so gets its full stop.
    QTest::newRow("line breaks kept, a carriage return shown") << "x\r\ny"
                                                               << "x\\x0d\ny.";
  }

  // What the boxes show is taken as plain text: a value written like markup stays as written.
  void boxesShowPlainText() {
    app::WidgetMessageBoxes boxes(QStringLiteral("Vereveda"));
    const auto box = boxes.messageBox(QStringLiteral("<b>Vendedores</b> atualizados"),
                                      {QStringLiteral("Chave='<img src=x>\x1b'")});
    QCOMPARE(box->textFormat(), Qt::PlainText);
    // This is the name QMessageBox itself gives to the label of its informative text. The lookup
    // depends on it, hence the check for null.
    const auto* details = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel"));
    QVERIFY(details);
    QCOMPARE(details->textFormat(), Qt::PlainText);
    // The tag is kept letter by letter and the escape character is shown as its code, so details
    // follow the same treatment as the error text.
    QCOMPARE(details->text(), QStringLiteral("Chave='<img src=x>\\x1b'"));
  }

  void errorBoxFullStopRule() {
    QFETCH(QString, text);
    QFETCH(QString, shown);
    QCOMPARE(app::errorBoxText(text), shown);
  }

  void applicationTitle_data() {
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("title");
    QTest::newRow("plain") << "/usr/bin/Vereveda"
                           << "Vereveda";
    // The folder and the ending are dropped, the first letter is kept and the rest lowered:
    // VEREVEDA.EXE gives V and then ereveda.
    QTest::newRow("first kept, rest lower") << "/x/VEREVEDA.EXE"
                                            << "Vereveda";
    // Cut at the first dot and not the last, so ".old" goes as well. The small v shows that the
    // first letter is kept as it is and not raised.
    QTest::newRow("up to the first dot") << "c:/a/vereveda.old.exe"
                                         << "vereveda";
  }

  void applicationTitle() {
    QFETCH(QString, path);
    QFETCH(QString, title);
    QCOMPARE(app::applicationTitle(path), title);
  }
};

// Supplies a main() with the QApplication that widgets need. The moc output is included after it
// because a class with Q_OBJECT is defined in this source and not in a header.
QTEST_MAIN(TestWindow)
#include "tst_window.moc"
