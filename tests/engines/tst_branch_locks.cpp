// A branch row that another program keeps locked: a pass on a server branch waits for it a
// bounded time, then stops naming the branch and the table, with the branch as it was.
#include "EnginePair.h"

#include "db/DbError.h"
#include "db/NamedDatabase.h"
#include "db/ServerCancel.h"
#include "db/Values.h"
#include "sync/MasterDataPasses.h"
#include "transfer/PreSalesTransfer.h"

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QtTest>

#include <chrono>
#include <condition_variable>
#include <csignal>
#include <mutex>
#include <thread>

using testing::Engine;
using testing::EnginePair;

namespace {

const QString kHolder = QStringLiteral("holder");

// Another program's connection to the branch, holding a changed row in an open transaction.
class RowLockHolder {
 public:
  RowLockHolder(db::NamedDatabase& branch, const QString& table, const QString& keyColumn,
                const QString& key) {
    m_db = QSqlDatabase::cloneDatabase(branch.connection(), kHolder);
    if (!m_db.open()) {
      m_error = m_db.lastError().text();
      return;
    }
    QSqlQuery setting(m_db);
    // Should the pass wait for ever, the server ends this holder after a while.
    setting.exec(QStringLiteral("SET idle_in_transaction_session_timeout = 20000"));
    m_db.transaction();
    QSqlQuery update(m_db);
    update.prepare(QStringLiteral("UPDATE %1 SET %2 = %2 WHERE %2 = ?").arg(table, keyColumn));
    update.addBindValue(key);
    if (!update.exec()) m_error = update.lastError().text();
  }
  ~RowLockHolder() {
    if (m_db.isOpen()) m_db.rollback();
    m_db.close();
    m_db = QSqlDatabase();
    QSqlDatabase::removeDatabase(kHolder);
  }
  const QString& error() const { return m_error; }

 private:
  QSqlDatabase m_db;
  QString m_error;
};

QString runSuppliers(EnginePair& pair) {
  try {
    copying::PassContext context(pair.session());
    return copying::suppliersPass(context).confirmation;
  } catch (const db::DbError& error) {
    return error.text();
  }
}

// Should a server wait without bound, its statement is cancelled after a while, so that the test
// fails instead of hanging.
class CancelAfter {
 public:
  explicit CancelAfter(std::chrono::seconds after)
      : m_thread([this, after] {
          std::unique_lock lock(m_mutex);
          if (!m_ended.wait_for(lock, after, [this] { return m_done; }))
            db::cancelServerStatements();
        }) {}
  ~CancelAfter() {
    {
      std::lock_guard lock(m_mutex);
      m_done = true;
    }
    m_ended.notify_all();
    m_thread.join();
  }
  CancelAfter(const CancelAfter&) = delete;
  CancelAfter& operator=(const CancelAfter&) = delete;

 private:
  std::mutex m_mutex;
  std::condition_variable m_ended;
  bool m_done = false;
  std::thread m_thread;
};

// The pair's settings as a Vadedudu.ini in a folder, for the runner.
bool writeIni(const QTemporaryDir& folder, const config::Settings& settings) {
  QFile ini(folder.filePath(QStringLiteral("Vadedudu.ini")));
  if (!ini.open(QIODevice::WriteOnly)) return false;
  ini.write(QStringLiteral("[BDados]\nTipoMatriz=%1\nMatriz=%2\nTipo=%3\nCaminho=%4\n"
                           "SenhaInterbase=%5\n")
                .arg(settings.tipoMatriz, settings.matriz, settings.tipo, settings.caminho,
                     settings.senhaInterbase)
                .toLatin1());
  return true;
}

// One row of a table on both sides, newer at the head office.
void putOnBoth(EnginePair& pair, const QString& table, const QString& keyColumn,
               const QString& textColumn) {
  for (db::NamedDatabase* side : {&pair.matriz(), &pair.filial()})
    pair.insert(
        *side, table,
        {{keyColumn, QStringLiteral("A")},
         {textColumn, side == &pair.matriz() ? QStringLiteral("novo") : QStringLiteral("velho")},
         {QStringLiteral("Sincronizacao"),
          db::makeDateTime(side == &pair.matriz() ? QDate(2024, 5, 2) : QDate(2024, 5, 1))}});
}

}  // namespace

class BranchLocks : public QObject {
  Q_OBJECT

 private slots:
  void lockedRowEndsThePassWithinTheWait_data() {
    QTest::addColumn<Engine>("branch");
    QTest::newRow("ODBC branch") << Engine::Odbc;
    QTest::newRow("Firebird branch") << Engine::Firebird;
  }

  void lockedRowEndsThePassWithinTheWait() {
    QFETCH(Engine, branch);
    auto pair = testing::openPairForTest(Engine::Embedded, branch);
    if (!pair) return;
    try {
      putOnBoth(*pair, QStringLiteral("Cad_Fornecedores"), QStringLiteral("Fornecedor"),
                QStringLiteral("Nome"));
    } catch (const db::DbError& error) {
      QFAIL(qPrintable(error.text()));
    }
    {
      RowLockHolder holder(pair->filial(), QStringLiteral("Cad_Fornecedores"),
                           QStringLiteral("Fornecedor"), QStringLiteral("A"));
      QVERIFY2(holder.error().isEmpty(), qPrintable(holder.error()));
      QElapsedTimer waited;
      waited.start();
      QString outcome;
      {
        CancelAfter guard(std::chrono::seconds(db::kBusyWaitSeconds + 20));
        outcome = runSuppliers(*pair);
      }
      QVERIFY2(waited.elapsed() < (db::kBusyWaitSeconds + 10) * 1000,
               qPrintable(QStringLiteral("waited %1 ms").arg(waited.elapsed())));
      QVERIFY2(outcome.startsWith(QStringLiteral("Filial: Cad_Fornecedores: ")) &&
                   outcome.contains(QStringLiteral("bloqueado por outro programa")),
               qPrintable(outcome));
    }
    QCOMPARE(db::asString(
                 pair->scalar(pair->filial(), QStringLiteral("SELECT Nome FROM Cad_Fornecedores"))),
             QStringLiteral("velho"));
    // Once the other program lets go, the same session copies the table.
    QCOMPARE(runSuppliers(*pair), QStringLiteral("Fornecedores atualizados com sucesso."));
    QCOMPARE(db::asString(
                 pair->scalar(pair->filial(), QStringLiteral("SELECT Nome FROM Cad_Fornecedores"))),
             QStringLiteral("novo"));
  }

  // One Ctrl+C stops the runner while a Firebird branch keeps it waiting for a locked row, well
  // within the server's lock wait; the table finished before stays and is named.
  void ctrlCStopsAWaitingFirebirdPass() {
    auto pair = testing::openPairForTest(Engine::Embedded, Engine::Firebird);
    if (!pair) return;
    try {
      putOnBoth(*pair, QStringLiteral("Cad_Clientes"), QStringLiteral("Cliente"),
                QStringLiteral("Nome"));
      putOnBoth(*pair, QStringLiteral("Cad_GruposClientes"), QStringLiteral("Grupo"),
                QStringLiteral("Descricao"));
    } catch (const db::DbError& error) {
      QFAIL(qPrintable(error.text()));
    }
    QTemporaryDir folder;
    QVERIFY(writeIni(folder, pair->settings()));
    {
      RowLockHolder holder(pair->filial(), QStringLiteral("Cad_GruposClientes"),
                           QStringLiteral("Grupo"), QStringLiteral("A"));
      QVERIFY2(holder.error().isEmpty(), qPrintable(holder.error()));
      QProcess runner;
      runner.setWorkingDirectory(folder.path());
      runner.start(QStringLiteral(VEREVEDA_CLI), {QStringLiteral("clientes")});
      QVERIFY(runner.waitForStarted());
      // Standard error is not a terminal: a line says when the locked table starts.
      QByteArray progress;
      QElapsedTimer reaching;
      reaching.start();
      while (!progress.contains("Cad_GruposClientes: copiando") && reaching.elapsed() < 20000 &&
             runner.state() == QProcess::Running) {
        runner.waitForReadyRead(100);
        progress += runner.readAllStandardError();
      }
      QVERIFY2(progress.contains("Cad_GruposClientes: copiando"), progress.constData());
      QTest::qWait(500);
      QCOMPARE(runner.state(), QProcess::Running);
      ::kill(static_cast<pid_t>(runner.processId()), SIGINT);
      const bool ended = runner.waitForFinished(8000);
      if (!ended) {
        runner.kill();
        runner.waitForFinished();
      }
      const QString errors = QString::fromUtf8(progress + runner.readAllStandardError());
      QVERIFY2(ended, "the runner kept waiting after Ctrl+C");
      QCOMPARE(runner.exitCode(), 130);
      QVERIFY2(errors.contains(QStringLiteral("cancelada")), qPrintable(errors));
      QVERIFY2(
          errors.contains(QStringLiteral("Concluído e mantido:\n  Cad_Clientes: 1 selecionado")) &&
              errors.contains(QStringLiteral("em andamento: Cad_GruposClientes")),
          qPrintable(errors));
    }
    QCOMPARE(db::asString(pair->scalar(pair->filial(),
                                       QStringLiteral("SELECT Descricao FROM Cad_GruposClientes"))),
             QStringLiteral("velho"));
    QCOMPARE(
        db::asString(pair->scalar(pair->filial(), QStringLiteral("SELECT Nome FROM Cad_Clientes"))),
        QStringLiteral("novo"));
  }

  // Two runs of the pre-sales pass on one Firebird branch at once (the window and a scheduled
  // run): each group of orders sees the other's committed orders, so no order goes twice and the
  // counter steps once per order. A run kept out past the wait says the branch was held.
  void twoRunsOnOneFirebirdBranch() {
    auto pair = testing::openPairForTest(Engine::Embedded, Engine::Firebird);
    if (!pair) return;
    constexpr int kOrders = 200;
    try {
      pair->insert(pair->filial(), QStringLiteral("Numeracao"),
                   {{QStringLiteral("Chave"), QStringLiteral("1")},
                    {QStringLiteral("Vendas"), QStringLiteral("00000")}});
      const QDateTime stamp = db::makeDateTime(QDate(2024, 3, 1), QTime(9, 0));
      for (int i = 1; i <= kOrders; ++i) {
        const QString key = QStringLiteral("M%1").arg(i);
        pair->insert(pair->matriz(), QStringLiteral("Pedidos"),
                     {{QStringLiteral("Chave"), key},
                      {QStringLiteral("Cliente"), QStringLiteral("C1")},
                      {QStringLiteral("Sincronizacao"), stamp.addSecs(i)}});
        pair->insert(pair->matriz(), QStringLiteral("MovimentoPedidos"),
                     {{QStringLiteral("Chave1"), key},
                      {QStringLiteral("Tipo"), QStringLiteral("Saída2")},
                      {QStringLiteral("Produto"), QStringLiteral("P")}});
      }
    } catch (const db::DbError& error) {
      QFAIL(qPrintable(error.text()));
    }
    QTemporaryDir folder;
    QVERIFY(writeIni(folder, pair->settings()));
    const auto branchHolds = [&] {
      return QStringList{
          db::asString(pair->scalar(pair->filial(),
                                    QStringLiteral("SELECT COUNT(*) FROM PedidosTransferidos"))),
          db::asString(pair->scalar(
              pair->filial(),
              QStringLiteral("SELECT COUNT(DISTINCT Chave) FROM PedidosTransferidos"))),
          db::asString(
              pair->scalar(pair->filial(), QStringLiteral("SELECT COUNT(*) FROM Pedidos"))),
          db::asString(pair->scalar(pair->filial(),
                                    QStringLiteral("SELECT COUNT(*) FROM MovimentoPedidos"))),
          db::asString(
              pair->scalar(pair->filial(), QStringLiteral("SELECT Vendas FROM Numeracao")))};
    };

    QProcess runs[2];
    for (QProcess& run : runs) {
      run.setWorkingDirectory(folder.path());
      run.start(QStringLiteral(VEREVEDA_CLI), {QStringLiteral("prevendas")});
    }
    for (QProcess& run : runs) {
      QVERIFY(run.waitForFinished(120000));
      const QString output =
          QString::fromUtf8(run.readAllStandardOutput() + run.readAllStandardError());
      // Either it ran, or it was kept out and said by whom, never a bare engine conflict.
      QVERIFY2(
          run.exitCode() == 0 || (output.contains(QStringLiteral("bloqueado por outro programa")) &&
                                  output.contains(QStringLiteral("Em uso por"))),
          qPrintable(output));
    }
    // Whatever each run did, every order went once, and a run after them has nothing to do.
    QProcess again;
    again.setWorkingDirectory(folder.path());
    again.start(QStringLiteral(VEREVEDA_CLI), {QStringLiteral("prevendas")});
    QVERIFY(again.waitForFinished(120000));
    QCOMPARE(again.exitCode(), 0);
    const QString total = QString::number(kOrders);
    QCOMPARE(branchHolds(),
             (QStringList{total, total, total, total, transfer::ZeroPad(kOrders, 5)}));
  }
};

QTEST_GUILESS_MAIN(BranchLocks)
#include "tst_branch_locks.moc"
