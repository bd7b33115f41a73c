// A branch row that another program keeps locked: a pass on a server branch waits for it a
// bounded time, then stops naming the branch and the table, with the branch as it was.
#include "EnginePair.h"

#include "db/DbError.h"
#include "db/NamedDatabase.h"
#include "db/Values.h"
#include "sync/MasterDataPasses.h"

#include <QElapsedTimer>
#include <QSqlError>
#include <QSqlQuery>
#include <QtTest>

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
};

QTEST_GUILESS_MAIN(BranchLocks)
#include "tst_branch_locks.moc"
