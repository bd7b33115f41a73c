// A table's copy reads the head office before it holds the branch: a head office that stops
// answering in the middle of the copy leaves the store's other programs writing the embedded
// branch the whole time, and a branch changed while the head office was read is read for again.
#include "EnginePair.h"
#include "StoreWriter.h"

#include "db/DbError.h"
#include "db/NamedDatabase.h"
#include "db/ServerCancel.h"
#include "db/Values.h"
#include "passes/masterdata/MasterDataPasses.h"

#include <QElapsedTimer>
#include <QFile>
#include <QSqlError>
#include <QSqlQuery>
#include <QtTest>

#include <atomic>
#include <csignal>
#include <optional>
#include <thread>

using testing::Engine;
using testing::EnginePair;
using testing::StoreWriter;

namespace {

// The test's own Firebird server process, stopped (no answer to anything, connections left
// open) while the guard lives.
class PausedServer {
 public:
  PausedServer() {
    QFile file(qEnvironmentVariable("VEREVEDA_FB_PIDFILE"));
    if (file.open(QIODevice::ReadOnly)) m_pid = file.readAll().trimmed().toInt();
    if (m_pid > 0 && ::kill(m_pid, SIGSTOP) != 0) m_pid = 0;
  }
  ~PausedServer() { resume(); }
  PausedServer(const PausedServer&) = delete;
  PausedServer& operator=(const PausedServer&) = delete;
  bool paused() const { return m_pid > 0; }
  void resume() {
    if (m_pid > 0) ::kill(m_pid, SIGCONT);
    m_pid = 0;
  }

 private:
  pid_t m_pid = 0;
};

// Another program's connection to the head office, holding its suppliers' table against every
// reader until it goes.
class HeldTable {
 public:
  HeldTable(db::NamedDatabase& headOffice, const QString& table) {
    m_db = QSqlDatabase::cloneDatabase(headOffice.connection(), QStringLiteral("holder"));
    if (!m_db.open() || !m_db.transaction()) {
      m_error = m_db.lastError().text();
      return;
    }
    QSqlQuery lock(m_db);
    if (!lock.exec(QStringLiteral("LOCK TABLE %1 IN ACCESS EXCLUSIVE MODE").arg(table)))
      m_error = lock.lastError().text();
  }
  ~HeldTable() {
    if (m_db.isOpen()) m_db.rollback();
    m_db.close();
    m_db = QSqlDatabase();
    QSqlDatabase::removeDatabase(QStringLiteral("holder"));
  }
  HeldTable(const HeldTable&) = delete;
  HeldTable& operator=(const HeldTable&) = delete;
  const QString& error() const { return m_error; }

 private:
  QSqlDatabase m_db;
  QString m_error;
};

// Stalls the head office as the table's copy starts, or once it has read some of its rows.
class StallAt : public passes::PassObserver {
 public:
  StallAt(qint64 rows, std::function<void()> stall) : m_rows(rows), m_stall(std::move(stall)) {}
  void tableStarted(const QString&, qint64) override {
    if (m_rows == 0) fire();
  }
  void rowsDone(qint64 done) override {
    if (done == m_rows) fire();
  }
  bool stalled() const { return m_stalled; }

 private:
  void fire() {
    if (m_stalled) return;
    m_stalled = true;
    m_stall();
  }
  qint64 m_rows;
  std::function<void()> m_stall;
  bool m_stalled = false;
};

}  // namespace

Q_DECLARE_METATYPE(Engine)

class StalledHeadOffice : public QObject {
  Q_OBJECT

 private slots:
  void branchStaysWritable_data() {
    QTest::addColumn<Engine>("headOffice");
    QTest::addColumn<qint64>("stallAtRow");
    QTest::newRow("Firebird head office paused in mid-read") << Engine::Firebird << qint64(10);
    // The driver reads a whole selection as it runs it: the table is held as the copy starts.
    QTest::newRow("PostgreSQL head office's table held by another program")
        << Engine::Odbc << qint64(0);
  }
  void branchStaysWritable() {
    QFETCH(Engine, headOffice);
    QFETCH(qint64, stallAtRow);
    auto pair = testing::openPairForTest(headOffice, Engine::Embedded, [](EnginePair& p) {
      for (int i = 1; i <= 3000; ++i)
        p.insert(p.matriz(), QStringLiteral("Cad_Fornecedores"),
                 {{QStringLiteral("Fornecedor"), QStringLiteral("F%1").arg(i, 5, 10, QChar(u'0'))},
                  {QStringLiteral("Nome"), QStringLiteral("Fornecedor %1").arg(i)},
                  {QStringLiteral("Sincronizacao"), db::makeDateTime(QDate(2024, 5, 2))}});
      p.insert(p.filial(), QStringLiteral("Cad_Fornecedores"),
               {{QStringLiteral("Fornecedor"), QStringLiteral("F00001")},
                {QStringLiteral("Nome"), QStringLiteral("velho")},
                {QStringLiteral("Sincronizacao"), db::makeDateTime(QDate(2024, 5, 1))}});
    });
    if (!pair) return;
    const QStringList before = pair->snapshot(pair->filial(), QStringLiteral("Cad_Fornecedores"));
    const std::chrono::seconds limit = db::waitLimit();
    db::setWaitLimit(std::chrono::seconds(2));

    std::optional<PausedServer> paused;
    std::optional<HeldTable> held;
    QElapsedTimer stalledFor;
    int writtenBeforeStall = 0;
    std::optional<StoreWriter> writer;
    StallAt observer(stallAtRow, [&] {
      if (headOffice == Engine::Firebird)
        paused.emplace();
      else
        held.emplace(pair->matriz(), QStringLiteral("Cad_Fornecedores"));
      writtenBeforeStall = writer->written();
      stalledFor.start();
    });
    writer.emplace(pair->filial().embeddedFile());
    QString outcome;
    try {
      passes::PassContext context(pair->session(), &observer);
      outcome = passes::suppliersPass(context).confirmation;
    } catch (const db::DbError& error) {
      outcome = error.text();
    }
    // The branch's other program goes on a while after the pass ended.
    QTest::qWait(300);
    const qint64 stall = stalledFor.isValid() ? stalledFor.elapsed() : 0;
    writer->stop();
    if (paused) paused->resume();
    const QString holding = held ? held->error() : QString();
    held.reset();
    db::setWaitLimit(limit);

    QVERIFY2(observer.stalled(), "the head office was never stalled");
    QVERIFY2(holding.isEmpty(), qPrintable(holding));
    QVERIFY2(outcome.startsWith(QStringLiteral("Matriz: ")), qPrintable(outcome));
    QVERIFY2(writer->failed() == 0, qPrintable(QStringLiteral("%1 of the store's writes failed: %2")
                                                   .arg(writer->failed())
                                                   .arg(writer->firstFailure())));
    // Writes went on during the stall, which lasted at least the wait limit.
    QVERIFY2(stall >= 2000, qPrintable(QString::number(stall)));
    QVERIFY2(writer->written() - writtenBeforeStall >= 20,
             qPrintable(QString::number(writer->written() - writtenBeforeStall)));
    QCOMPARE(pair->snapshot(pair->filial(), QStringLiteral("Cad_Fornecedores")), before);
  }

  // Another program writes a row of the table into the branch while the pass reads the head
  // office: the branch it then holds is not the one the rows were chosen for, so the head office
  // is read again, and the other program's copy of a selected key is replaced like any other.
  void branchChangedWhileReadingIsReadAgain() {
    auto pair = testing::openPairForTest(Engine::Firebird, Engine::Embedded, [](EnginePair& p) {
      for (int i = 1; i <= 100; ++i)
        p.insert(p.matriz(), QStringLiteral("Cad_Fornecedores"),
                 {{QStringLiteral("Fornecedor"), QStringLiteral("F%1").arg(i, 5, 10, QChar(u'0'))},
                  {QStringLiteral("Nome"), QStringLiteral("Fornecedor %1").arg(i)},
                  {QStringLiteral("Sincronizacao"), db::makeDateTime(QDate(2024, 5, 2))}});
    });
    if (!pair) return;
    const QString file = pair->filial().embeddedFile();
    class WriteWhileReading : public passes::PassObserver {
     public:
      explicit WriteWhileReading(QString file) : m_file(std::move(file)) {}
      void tableStarted(const QString&, qint64) override { ++started; }
      void rowsDone(qint64 done) override {
        if (done != 5 || written) return;
        written = true;
        QSqlDatabase other = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), otherName());
        other.setDatabaseName(m_file);
        if (!other.open()) {
          error = other.lastError().text();
        } else {
          QSqlQuery write(other);
          if (!write.exec(QStringLiteral("INSERT INTO Cad_Fornecedores (Fornecedor, Nome, "
                                         "Sincronizacao) VALUES ('F00001', 'loja', "
                                         "'2024-05-01 00:00:00.000')")))
            error = write.lastError().text();
        }
        other.close();
        other = QSqlDatabase();
        QSqlDatabase::removeDatabase(otherName());
      }
      int started = 0;
      bool written = false;
      QString error;

     private:
      static QString otherName() { return QStringLiteral("other"); }
      QString m_file;
    } observer(file);
    QStringList details;
    try {
      passes::PassContext context(pair->session(), &observer);
      details = passes::suppliersPass(context).details;
    } catch (const db::DbError& error) {
      QFAIL(qPrintable(error.text()));
    }
    QVERIFY(observer.written);
    QVERIFY2(observer.error.isEmpty(), qPrintable(observer.error));
    QCOMPARE(observer.started, 2);
    QCOMPARE(details, QStringList{QStringLiteral(
                          "Cad_Fornecedores: 100 selecionados, 1 removido, 100 inseridos")});
    QCOMPARE(pair->snapshot(pair->filial(), QStringLiteral("Cad_Fornecedores")),
             pair->snapshot(pair->matriz(), QStringLiteral("Cad_Fornecedores")));
  }
};

QTEST_GUILESS_MAIN(StalledHeadOffice)
#include "tst_stalled_head_office.moc"
