#pragma once

#include "config/Session.h"
#include "run/PassCatalog.h"
#include "window/MessageBoxes.h"

#include <QHash>
#include <QLabel>
#include <QPushButton>
#include <QWidget>

#include <chrono>
#include <memory>

namespace app {

// The main window: one button per kind of data, each running one pass inside the frame (busy
// cursor, pass, arrow, confirmation or error box).
class TFVerevedaCadastro : public QWidget {
  Q_OBJECT

 public:
  TFVerevedaCadastro(config::Session& session, MessageBoxes& boxes, QWidget* parent = nullptr);

  // Reads the configuration, then opens both databases and applies the ECF-number rule and the
  // tooltips on a thread of its own, the window taking events meanwhile: the pass buttons stay
  // disabled and a short status shows until then. Returns once that is known, or once the window
  // closed. An error ends the step where it occurs and shows in the error box; the window opens
  // all the same. Without a file name, the first Vadedudu.ini of the working folder and the
  // shared folder.
  void FormCreate(const QString& iniFileName = {});
  void FormCreate(const config::Settings& settings);
  bool endRequested() const { return m_endRequested; }
  // Whether a pass that took up no stop, or a start the window closed on, is still running on
  // its thread (its database does not answer): the program then ends without waiting for it.
  bool threadLeftRunning() const;
  // How long a stopped pass is waited for before the window stops waiting.
  void setStopGrace(std::chrono::milliseconds grace) { m_stopGrace = grace; }
  // How long a pass runs before its progress dialog shows.
  void setProgressDelay(std::chrono::milliseconds delay) { m_progressDelay = delay; }

  QPushButton* BBProdutos;
  QPushButton* BBClientes;
  QPushButton* BBFornecedores;
  QPushButton* BBVendedores;
  QPushButton* BBPrevendas;
  QPushButton* BitBtn1;
  QPushButton* BitBtn2;

  // Outer size of the window and the client area it leaves inside a classic frame.
  static constexpr QSize kOuterSize{165, 282};
  static constexpr QSize kClientSize{157, 255};

 public slots:
  // Stops the running pass, if any, and closes the window once it has ended, asking nothing and
  // waiting for no box (the program was asked to end).
  void stopAndClose();
  void BBProdutosClick();
  void BBClientesClick();
  void BBFornecedoresClick();
  void BBVendedoresClick();
  void BBPrevendasClick();
  void BitBtn1Click();
  void BitBtn2Click();

 protected:
  // Closing the window while a pass runs asks first; then the pass stops and the window closes
  // once it has ended.
  void closeEvent(QCloseEvent* event) override;

 private:
  void requestStop();
  void runFrame(const QString& commandName);
  // While the databases open: the pass buttons disabled and the status shown; then each button
  // as designed and as the ECF-number rule says.
  void setStarting(bool starting);
  // Each button's tooltip tells when its pass last brought the branch up to date, or why it is
  // disabled here.
  void applyTooltips(const QHash<QString, QString>& lastUpdates);
  QPushButton* button(const QString& name) const;
  bool waitForBoxes() const { return !m_endRequested; }

  config::Session& m_session;
  MessageBoxes& m_boxes;
  bool m_endRequested = false;
  bool m_passRunning = false;
  int m_ecfNumber = 0;
  bool m_passLeftRunning = false;
  bool m_closeWhenEnded = false;
  std::chrono::milliseconds m_progressDelay{500};
  std::chrono::milliseconds m_stopGrace{6000};
  // The pass now running, while one runs.
  std::shared_ptr<class PassThread> m_pass;
  // The start being waited for, and one the window closed on.
  std::shared_ptr<class StartThread> m_start;
  std::shared_ptr<class StartThread> m_startLeft;
  QLabel* m_status;
};

}  // namespace app
