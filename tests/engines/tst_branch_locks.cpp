// A branch row that another program keeps locked: a pass on a server branch waits for it a
// bounded time, then stops naming the branch and the table, with the branch as it was.
#include "EnginePair.h"

#include "db/DbError.h"
#include "db/NamedDatabase.h"
#include "db/Values.h"
#include "sync/MasterDataPasses.h"

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>

using testing::Engine;
using testing::EnginePair;

namespace {

const QString kHolder = QStringLiteral("holder");

// Another program's connection to the branch, holding a changed row in an open transaction.
class RowLockHolder {
 public:
  RowLockHolder(db::NamedDatabase& branch, const QString& key) {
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
    update.prepare(
        QStringLiteral("UPDATE Cad_Fornecedores SET Nome = 'preso' WHERE Fornecedor = ?"));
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

}  // namespace

class BranchLocks : public QObject {
  Q_OBJECT

 private slots:
  void lockedRowEndsThePassWithinTheWait() {
    auto pair = testing::openPairForTest(Engine::Embedded, Engine::Odbc);
    if (!pair) return;
    try {
      for (db::NamedDatabase* side : {&pair->matriz(), &pair->filial()})
        pair->insert(*side, QStringLiteral("Cad_Fornecedores"),
                     {{QStringLiteral("Fornecedor"), QStringLiteral("A")},
                      {QStringLiteral("Nome"),
                       side == &pair->matriz() ? QStringLiteral("novo") : QStringLiteral("velho")},
                      {QStringLiteral("Sincronizacao"), db::makeDateTime(QDate(2024, 5, 1))}});
    } catch (const db::DbError& error) {
      QFAIL(qPrintable(error.text()));
    }
    {
      RowLockHolder holder(pair->filial(), QStringLiteral("A"));
      QVERIFY2(holder.error().isEmpty(), qPrintable(holder.error()));
      QElapsedTimer waited;
      waited.start();
      const QString outcome = runSuppliers(*pair);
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

  // One Ctrl+C stops the runner while a Firebird branch keeps it waiting for a locked row,
  // which the server would otherwise wait for as long as the row is held.
  void ctrlCStopsAWaitingFirebirdPass() {
    auto pair = testing::openPairForTest(Engine::Embedded, Engine::Firebird);
    if (!pair) return;
    try {
      for (db::NamedDatabase* side : {&pair->matriz(), &pair->filial()})
        pair->insert(*side, QStringLiteral("Cad_Fornecedores"),
                     {{QStringLiteral("Fornecedor"), QStringLiteral("A")},
                      {QStringLiteral("Nome"),
                       side == &pair->matriz() ? QStringLiteral("novo") : QStringLiteral("velho")},
                      {QStringLiteral("Sincronizacao"), db::makeDateTime(QDate(2024, 5, 1))}});
    } catch (const db::DbError& error) {
      QFAIL(qPrintable(error.text()));
    }
    QTemporaryDir folder;
    QFile ini(folder.filePath(QStringLiteral("Vadedudu.ini")));
    QVERIFY(ini.open(QIODevice::WriteOnly));
    const config::Settings& settings = pair->settings();
    ini.write(QStringLiteral("[BDados]\nTipoMatriz=%1\nMatriz=%2\nTipo=%3\nCaminho=%4\n"
                             "SenhaInterbase=%5\n")
                  .arg(settings.tipoMatriz, settings.matriz, settings.tipo, settings.caminho,
                       settings.senhaInterbase)
                  .toLatin1());
    ini.close();
    {
      RowLockHolder holder(pair->filial(), QStringLiteral("A"));
      QVERIFY2(holder.error().isEmpty(), qPrintable(holder.error()));
      QProcess runner;
      runner.setWorkingDirectory(folder.path());
      runner.start(QStringLiteral(VEREVEDA_CLI), {QStringLiteral("fornecedores")});
      QVERIFY(runner.waitForStarted());
      // Time to reach the locked row.
      QTest::qWait(3000);
      QCOMPARE(runner.state(), QProcess::Running);
      ::kill(static_cast<pid_t>(runner.processId()), SIGINT);
      const bool ended = runner.waitForFinished(8000);
      if (!ended) {
        runner.kill();
        runner.waitForFinished();
      }
      const QString errors = QString::fromUtf8(runner.readAllStandardError());
      QVERIFY2(ended, "the runner kept waiting after Ctrl+C");
      QCOMPARE(runner.exitCode(), 130);
      QVERIFY2(errors.contains(QStringLiteral("cancelada")), qPrintable(errors));
    }
    QCOMPARE(db::asString(
                 pair->scalar(pair->filial(), QStringLiteral("SELECT Nome FROM Cad_Fornecedores"))),
             QStringLiteral("velho"));
  }
};

QTEST_GUILESS_MAIN(BranchLocks)
#include "tst_branch_locks.moc"
