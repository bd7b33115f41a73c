#pragma once

#include "app/MessageBoxes.h"
#include "app/PassCatalog.h"
#include "config/Session.h"

#include <QPushButton>
#include <QWidget>

#include <chrono>

namespace app {

// The main window: one button per kind of data, each running one pass inside the frame (busy
// cursor, pass, arrow, confirmation or error box).
class TFVerevedaCadastro : public QWidget {
  Q_OBJECT

 public:
  TFVerevedaCadastro(config::Session& session, MessageBoxes& boxes, QWidget* parent = nullptr);

  // Reads the configuration, opens both databases and applies the ECF-number rule. An error ends
  // the step where it occurs and shows in the error box; the window opens all the same.
  // Without a file name, the first Vadedudu.ini of the working folder and the shared folder.
  void FormCreate(const QString& iniFileName = {});
  bool endRequested() const { return m_endRequested; }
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
  void BBProdutosClick();
  void BBClientesClick();
  void BBFornecedoresClick();
  void BBVendedoresClick();
  void BBPrevendasClick();
  void BitBtn1Click();
  void BitBtn2Click();

 private:
  void runFrame(const QString& commandName);
  // Each button's tooltip tells when its pass last brought the branch up to date.
  void refreshTooltips();
  QPushButton* button(const QString& name) const;
  bool waitForBoxes() const { return !m_endRequested; }

  config::Session& m_session;
  MessageBoxes& m_boxes;
  bool m_endRequested = false;
  bool m_passRunning = false;
  int m_ecfNumber = 0;
  std::chrono::milliseconds m_progressDelay{500};
};

}  // namespace app
