/*
 * Builds the main window from a table of buttons and runs its slow work, the opening of the
 * databases and then one pass per click, on other threads. FormCreate and runFrame wait for that
 * work in a local event loop, so clicks, close requests and stop requests arrive while either
 * method is still on the stack. The members m_start, m_pass, m_passRunning, m_endRequested and
 * m_closeWhenEnded tell those nested calls what is going on. FormCreate has to finish before a
 * pass can start, and closing during a pass is put off until runFrame returns.
 */
#include "window/UVerevedaCadastro.h"

#include "db/DbError.h"
#include "run/ErrorText.h"
#include "window/BusyCursor.h"
#include "window/Glyphs.h"
#include "window/PassProgress.h"
#include "window/PassThread.h"
#include "window/StartThread.h"

#include <QCloseEvent>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QMessageBox>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>

#include <optional>

namespace app {

namespace {

struct ButtonDesign {
  // Becomes the Qt object name, by which button() finds the widget; the button names in the pass
  // catalog must match it.
  const char* name;
  const char* caption;
  // The tab order differs from the row order: BBVendedores stands fourth but has 6, so the focus
  // goes from BBFornecedores (2) to BBPrevendas (3) and reaches BBVendedores last.
  int left, top, width, tabOrder;
  bool enabled;
};

// Positions, sizes and tab order as the window was designed; every button is 25 pixels high.
constexpr ButtonDesign kButtons[] = {
    {"BBProdutos", "Produtos", 8, 7, 136, 0, true},
    {"BBClientes", "Clientes", 7, 43, 137, 1, true},
    {"BBFornecedores", "Fornecedores", 7, 79, 137, 2, true},
    {"BBVendedores", "Vendedores", 7, 111, 137, 6, true},
    {"BBPrevendas", "Pré vendas", 7, 147, 137, 3, true},
    {"BitBtn1", "CAR", 5, 179, 137, 4, true},
    {"BitBtn2", "Estoque", 5, 211, 137, 5, false},
};

QFont windowFont() {
  // The font the window was designed with is not found on Linux desktops: the nearest sans-serif
  // faces stand in for it, at the same pixel height, the narrower ones first (DejaVu Sans, the
  // one every Debian desktop has, is the widest and still fits every caption).
  QFont::insertSubstitutions(
      QStringLiteral("MS Sans Serif"),
      {QStringLiteral("Microsoft Sans Serif"), QStringLiteral("Tahoma"),
       QStringLiteral("Liberation Sans"), QStringLiteral("Arimo"), QStringLiteral("DejaVu Sans")});
  QFont font(QStringLiteral("MS Sans Serif"));
  // A size in pixels does not grow with the screen's DPI, so the captions keep fitting the fixed
  // button widths.
  font.setPixelSize(11);
  return font;
}

}  // namespace

// The window keeps references to the session and the boxes, so both must outlive it.
TFVerevedaCadastro::TFVerevedaCadastro(config::Session& session, MessageBoxes& boxes,
                                       QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint),
      m_session(session),
      m_boxes(boxes) {
  setObjectName(QStringLiteral("FVerevedaCadastro"));
  setWindowTitle(QStringLiteral("Vereveda 4"));
  setWindowIcon(programIcon());
  // Set on the window before the children exist; they inherit it.
  setFont(windowFont());

  auto* area = new QScrollArea(this);
  area->setFrameShape(QFrame::NoFrame);
  area->setWidgetResizable(false);
  auto* client = new QWidget;
  client->setFixedSize(kClientSize);
  // The scroll area takes ownership of the client, which keeps its fixed size and scrolls when the
  // window is made smaller.
  area->setWidget(client);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(area);

  const QIcon glyph = checkMarkGlyph();
  std::vector<std::pair<int, QPushButton*>> tabOrder;
  for (const ButtonDesign& design : kButtons) {
    auto* b = new QPushButton(QString::fromUtf8(design.caption), client);
    b->setObjectName(QLatin1String(design.name));
    b->setGeometry(design.left, design.top, design.width, 25);
    b->setIcon(glyph);
    b->setIconSize(QSize(18, 18));
    b->setEnabled(design.enabled);
    b->setAutoDefault(false);
    tabOrder.emplace_back(design.tabOrder, b);
  }
  std::sort(tabOrder.begin(), tabOrder.end(),
            [](const auto& a, const auto& b) { return a.first < b.first; });
  // Links neighbours in sorted order, each call continuing the chain of the one before; hence the
  // sort above.
  for (std::size_t i = 1; i < tabOrder.size(); ++i)
    setTabOrder(tabOrder[i - 1].second, tabOrder[i].second);

  BBProdutos = button(QStringLiteral("BBProdutos"));
  BBClientes = button(QStringLiteral("BBClientes"));
  BBFornecedores = button(QStringLiteral("BBFornecedores"));
  BBVendedores = button(QStringLiteral("BBVendedores"));
  BBPrevendas = button(QStringLiteral("BBPrevendas"));
  BitBtn1 = button(QStringLiteral("BitBtn1"));
  BitBtn2 = button(QStringLiteral("BitBtn2"));
  BitBtn2->setToolTip(QStringLiteral("Sempre desativado: o estoque não é copiado da matriz."));
  connect(BBProdutos, &QPushButton::clicked, this, &TFVerevedaCadastro::BBProdutosClick);
  connect(BBClientes, &QPushButton::clicked, this, &TFVerevedaCadastro::BBClientesClick);
  connect(BBFornecedores, &QPushButton::clicked, this, &TFVerevedaCadastro::BBFornecedoresClick);
  connect(BBVendedores, &QPushButton::clicked, this, &TFVerevedaCadastro::BBVendedoresClick);
  connect(BBPrevendas, &QPushButton::clicked, this, &TFVerevedaCadastro::BBPrevendasClick);
  connect(BitBtn1, &QPushButton::clicked, this, &TFVerevedaCadastro::BitBtn1Click);
  connect(BitBtn2, &QPushButton::clicked, this, &TFVerevedaCadastro::BitBtn2Click);

  // The last button ends at 211 + 25 = 236, so the label fits below it, from 238 to 254 in a
  // client area 255 high.
  m_status = new QLabel(QStringLiteral("Conectando…"), client);
  m_status->setObjectName(QStringLiteral("status"));
  m_status->setGeometry(5, 238, 147, 16);
  m_status->setToolTip(
      QStringLiteral("Abrindo os bancos de dados da matriz e da filial; os botões se habilitam "
                     "em seguida."));
  m_status->hide();

  resize(kClientSize);
}

// Gives null for an unknown name. The callers use the result unchecked, so a name passed here must
// be one from kButtons.
QPushButton* TFVerevedaCadastro::button(const QString& name) const {
  return findChild<QPushButton*>(name);
}

void TFVerevedaCadastro::FormCreate(const QString& iniFileName) {
  FormCreate(iniFileName.isEmpty() ? config::Settings::find()
                                   : config::Settings::read(iniFileName));
}

void TFVerevedaCadastro::FormCreate(const config::Settings& settings) {
  // Once the end has been asked for, a box opens and closes at once: the message loop it runs
  // carries the end request out.
  const config::StartupNotice notice = config::checkSettings(settings);
  for (const QString& message : notice.messages) {
    // The flag is read anew for each message: with two messages the first box waits for the user
    // and the second does not, because the first has set m_endRequested by then.
    m_boxes.showMessage(message, {notice.where}, waitForBoxes());
    m_endRequested = true;
  }
  setStarting(true);
  const std::shared_ptr<StartThread> start = StartThread::start(settings);
  // Set before the loop runs, so that closeEvent can abandon the start and runFrame can refuse
  // clicks.
  m_start = start;
  {
    QEventLoop loop;
    connect(start.get(), &StartThread::done, &loop, &QEventLoop::quit);
    // A start that ended before the connection was made has already sent its signal, and exec
    // would wait for it in vain.
    if (!start->ended()) loop.exec();
  }
  m_start.reset();
  // The window was closed meanwhile: the outcome is not read, and the start is kept so that
  // threadLeftRunning can ask whether it has ended.
  if (start->abandoned()) {
    m_startLeft = start;
    return;
  }
  const StartThread::Outcome& outcome = start->outcome();
  m_session.configureLike(*outcome.configured);
  // Must come before setStarting and applyTooltips, which both judge the buttons by this number;
  // it stays 0 when none was found.
  if (outcome.ecfNumber) m_ecfNumber = *outcome.ecfNumber;
  setStarting(false);
  applyTooltips(outcome.tooltips);
  if (outcome.error) m_boxes.showError(errorBoxText(*outcome.error), waitForBoxes());
}

void TFVerevedaCadastro::setStarting(bool starting) {
  m_status->setVisible(starting);
  for (const PassEntry& entry : passCatalog())
    button(entry.buttonName)->setEnabled(!starting && passEnabled(entry, m_ecfNumber));
}

// An abandoned pass counts as running from then on, while an abandoned start is asked each time.
bool TFVerevedaCadastro::threadLeftRunning() const {
  return m_passLeftRunning || (m_startLeft && !m_startLeft->ended());
}

// The command name must be one findPass knows, since the entry is used unchecked. The inner block
// ends before a box opens, so the busy cursor and the progress dialog are gone by then.
void TFVerevedaCadastro::runFrame(const QString& commandName) {
  // A click that slipped through while the databases open or a pass runs must not start one.
  if (m_start || m_passRunning) return;
  m_passRunning = true;
  const PassEntry* entry = findPass(commandName);
  std::optional<db::PassCancelled> abandoned;
  std::shared_ptr<PassThread> pass;
  {
    BusyCursor busy;
    DialogProgress progress(this, m_progressDelay);
    progress.setOnCancel([this] { requestStop(); });
    pass = PassThread::start(*entry, m_session, &progress);
    m_pass = pass;
    // The window goes on repainting and taking input while the pass runs; a stop asked for is
    // asked again every second, and waited for a while.
    QEventLoop loop;
    connect(pass.get(), &PassThread::done, &loop, &QEventLoop::quit);
    QTimer repeat;
    QElapsedTimer sinceStop;
    qint64 askedAt = 0;
    connect(&repeat, &QTimer::timeout, &loop, [&] {
      if (!pass->stopRequested()) return;
      // The grace period counts from the first tick that sees the stop request, up to 200 ms after
      // it was made.
      if (!sinceStop.isValid()) sinceStop.start();
      // Tested before the repeat: with the default grace of 6000 ms the stop is asked again at
      // about 1000, 2000 and so on up to 5000 ms, and the first tick at or after 6000 ms gives the
      // pass up.
      if (sinceStop.elapsed() >= m_stopGrace.count()) {
        abandoned = pass->abandon();
        loop.quit();
      } else if (sinceStop.elapsed() - askedAt >= 1000) {
        askedAt = sinceStop.elapsed();
        pass->requestStop(std::chrono::seconds(1));
      }
    });
    repeat.start(std::chrono::milliseconds(200));
    if (!pass->ended()) loop.exec();
    m_pass.reset();
  }
  // Cleared before the result box opens, so a close arriving from then on goes through without the
  // question.
  m_passRunning = false;
  const bool wait = !m_endRequested;
  if (abandoned) {
    m_passLeftRunning = true;
    m_boxes.showMessage(
        cancellationText(*abandoned) +
            QStringLiteral("\nO banco de dados não respondeu ao pedido de parada; nada do que "
                           "estava em andamento será gravado."),
        {}, wait);
  } else {
    const PassThread::Outcome& outcome = pass->outcome();
    applyTooltips(outcome.tooltips);
    if (outcome.result)
      m_boxes.showMessage(outcome.result->confirmation, outcome.result->details, wait);
    else if (outcome.cancelled)
      m_boxes.showMessage(cancellationText(*outcome.cancelled), {}, wait);
    else
      m_boxes.showError(errorBoxText(outcome.error), wait);
  }
  // Posted rather than called, so that runFrame and the click that started it return before the
  // window closes.
  if (m_closeWhenEnded) QTimer::singleShot(0, this, &QWidget::close);
}

void TFVerevedaCadastro::requestStop() {
  // Does nothing between passes, when m_pass is null.
  if (m_pass) m_pass->requestStop();
}

void TFVerevedaCadastro::stopAndClose() {
  // Both flags are set first: the boxes then do not wait, and a running pass closes the window
  // from runFrame. With no pass running, close() goes through closeEvent, which also abandons a
  // start.
  m_endRequested = true;
  m_closeWhenEnded = true;
  if (m_passRunning)
    requestStop();
  else
    close();
}

void TFVerevedaCadastro::closeEvent(QCloseEvent* event) {
  // Nothing is written while the databases open: the window closes without waiting for them.
  if (m_start) m_start->abandon();
  if (!m_passRunning) {
    QWidget::closeEvent(event);
    return;
  }
  // The window stays open while the pass runs; a second close, once the stop is under way, asks
  // nothing more.
  event->ignore();
  if (m_closeWhenEnded) return;
  const auto answer = QMessageBox::question(
      this, windowTitle(),
      QStringLiteral("Uma cópia está em andamento. Interromper a cópia e fechar o programa? O que "
                     "estava em andamento será desfeito."));
  if (answer != QMessageBox::Yes) return;
  // Set before the stop is asked for, because runFrame reads it at its end.
  m_closeWhenEnded = true;
  // The pass may have ended while the question was up.
  if (m_passRunning)
    requestStop();
  else
    QTimer::singleShot(0, this, &QWidget::close);
}

// The reason for being disabled wins over the last update; a button with neither keeps the tooltip
// it has.
void TFVerevedaCadastro::applyTooltips(const QHash<QString, QString>& lastUpdates) {
  for (const PassEntry& entry : passCatalog()) {
    const QString reason = disabledReason(entry, m_ecfNumber);
    if (!reason.isEmpty())
      button(entry.buttonName)->setToolTip(reason);
    else if (const auto it = lastUpdates.constFind(entry.buttonName); it != lastUpdates.cend())
      button(entry.buttonName)->setToolTip(*it);
  }
}

void TFVerevedaCadastro::BBProdutosClick() { runFrame(QStringLiteral("produtos")); }
void TFVerevedaCadastro::BBClientesClick() { runFrame(QStringLiteral("clientes")); }
void TFVerevedaCadastro::BBFornecedoresClick() { runFrame(QStringLiteral("fornecedores")); }
void TFVerevedaCadastro::BBVendedoresClick() { runFrame(QStringLiteral("vendedores")); }
void TFVerevedaCadastro::BBPrevendasClick() { runFrame(QStringLiteral("prevendas")); }
void TFVerevedaCadastro::BitBtn1Click() { runFrame(QStringLiteral("car")); }
void TFVerevedaCadastro::BitBtn2Click() {}

}  // namespace app
