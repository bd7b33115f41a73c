/*
 * Runs the receivables pass between two SQLite databases, a head office and a branch, and checks
 * that the branch's copies, marked 'S' in Criador, are replaced on later runs instead of piling
 * up. Each test fills its own pair of databases, runs the pass through a helper that turns a
 * database error into text, and then reads the branch back. One test also writes to the head
 * office from a second thread and connection while the pass is reading, so there the order of
 * locks, waits and joins matters. The rest cover null keys, date column types, other creators,
 * unreadable stamps and rollback.
 */
#include "TwoDatabases.h"

#include "db/DbError.h"
#include "db/NamedDatabase.h"
#include "db/Values.h"
#include "passes/receivables/ReceivablesTransfer.h"

#include <QDir>
#include <QTest>

#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <thread>

using testing::TwoDatabases;

namespace {

// The text must be one that parseDateTime can read, since the result is dereferenced without a
// check.
QDateTime at(const QString& text) { return *db::parseDateTime(text); }

// Answers the confirmation or the error's text, so a comparison with kDone that fails prints the
// reason. The context lives only for this call, and the caller reads the branch after it has
// ended.
QString run(TwoDatabases& dbs) {
  try {
    passes::PassContext context(dbs.session());
    return passes::receivablesTransfer(context).confirmation;
  } catch (const db::DbError& error) {
    return error.text();
  }
}

// Writes a null as "~", the same sign the data rows use, so expected lines can be built from the
// test's own input. Sorting on four columns keeps rows with the same Chave and Cliente in a fixed
// order.
QStringList branchRows(TwoDatabases& dbs) {
  QStringList out;
  for (const QVariantList& row :
       dbs.rows(dbs.filial(),
                "SELECT Chave, Cliente, Emissao, Valor, Criador FROM CAReceber "
                "ORDER BY Chave, Cliente, Criador, Valor")) {
    QStringList cells;
    for (const QVariant& v : row) cells.append(v.isNull() ? QStringLiteral("~") : db::asString(v));
    out.append(cells.join(u'|'));
  }
  return out;
}

// The reverse of the "~" that branchRows writes: a null QVariant is bound as SQL NULL, not as an
// empty text.
QVariant nullable(const QString& text) { return text == u"~" ? QVariant() : QVariant(text); }

const QString kDone = QStringLiteral("Contas a receber atualizadas com sucesso.");

// A receivables table whose issue date is declared as given.
void recreateReceivables(TwoDatabases& dbs, db::NamedDatabase& database, const QString& emissao) {
  dbs.exec(database, "DROP TABLE CAReceber");
  // SQLite numbers an INTEGER PRIMARY KEY itself when an insert leaves it out, so rows need no
  // Chave2. It keeps a date text as given under any of the date types used here, which lets a DATE
  // column hold a time of day.
  dbs.exec(database,
           QStringLiteral("CREATE TABLE CAReceber (Chave2 INTEGER PRIMARY KEY, Chave VARCHAR(10), "
                          "Cliente VARCHAR(10), Emissao %1, Valor NUMERIC, Criador CHAR(1), "
                          "Sincronizacao DATETIME)")
               .arg(emissao));
}

int markedCopies(TwoDatabases& dbs) {
  return dbs.scalar(dbs.filial(), "SELECT COUNT(*) FROM CAReceber WHERE Criador = 'S'").toInt();
}

// Another program on the head office: on the pass's first row it changes a receivable the pass
// did not select, as a cashier would while the pass runs. Its write waits for the pass's read
// lock, if any, the way a separate program's does.
class HeadOfficeEditor : public passes::PassObserver {
 public:
  HeadOfficeEditor(QString file, QByteArray sql) : m_file(std::move(file)), m_sql(std::move(sql)) {}
  // A check that fails returns from the test before finish() is called, and destroying a thread
  // that is still joinable would end the program.
  ~HeadOfficeEditor() override {
    if (m_writer.joinable()) m_writer.join();
  }

  void rowsDone(qint64) override {
    // The thread stays joinable until it is joined, even after its work is done, so later rows do
    // not start a second writer.
    if (m_writer.joinable()) return;
    m_writer = std::thread([this] {
      // A connection of its own makes SQLite treat this write as another program's. Without the
      // create flag, a wrong path gives an error instead of a new empty database.
      sqlite3* db = nullptr;
      sqlite3_open_v2(m_file.toUtf8().constData(), &db, SQLITE_OPEN_READWRITE, nullptr);
      // Longer than the ten seconds rowsDone waits, so a write still blocked when the pass goes on
      // can commit once the pass lets go of its lock.
      sqlite3_busy_timeout(db, 30000);
      m_result = sqlite3_exec(db, m_sql.constData(), nullptr, nullptr, nullptr);
      sqlite3_close(db);
      m_finished = true;
    });
    // Goes on once the change is committed, or once it waits for the pass's read lock alone:
    // new readers are then kept out until it commits.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // In write-ahead mode the writer commits beside a reader and m_finished ends the wait. With a
    // rollback journal the commit waits for readers to leave, and the probe's busy answer ends it.
    // The deadline keeps the test from hanging if neither happens.
    while (!m_finished && !newReadersWait() && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }

  // Waits for the change to be committed; answers the engine's result code.
  int finish() {
    // Joining first makes the result final. Call it only after the pass has released its read
    // lock, or the writer may wait out its busy timeout.
    if (m_writer.joinable()) m_writer.join();
    return m_result;
  }

 private:
  // Opens a new connection each time, because one already reading would not be turned away. No
  // busy timeout is set, so a lock is reported at once, and counting the rows forces a real read
  // lock.
  bool newReadersWait() const {
    sqlite3* db = nullptr;
    sqlite3_open_v2(m_file.toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr);
    const int rc = sqlite3_exec(db, "SELECT COUNT(*) FROM CAReceber", nullptr, nullptr, nullptr);
    sqlite3_close(db);
    return rc == SQLITE_BUSY;
  }

  QString m_file;
  QByteArray m_sql;
  std::thread m_writer;
  // Set by the writer after it has closed its connection, and polled by the thread running the
  // pass, hence atomic.
  std::atomic<bool> m_finished = false;
  // No SQLite result code is -1, so a pass that never reported a row fails the check for
  // SQLITE_OK.
  std::atomic<int> m_result = -1;
};

}  // namespace

class TestReceivables : public QObject {
  Q_OBJECT

 private slots:
  // One head-office receivable, transferred twice (the second time within the overlap): exactly
  // one marked copy must remain, whatever is null in it.
  void rerunLeavesOneMarkedCopy_data() {
    QTest::addColumn<QString>("chave");
    QTest::addColumn<QString>("cliente");
    QTest::addColumn<QString>("emissao");
    QTest::newRow("plain") << "R1"
                           << "C1"
                           << "2024-03-01";
    // A quote would end an SQL literal early if these values were pasted into the statement that
    // removes the old copy.
    QTest::newRow("quotes in Chave and Cliente") << "R'1"
                                                 << "D'Ávila"
                                                 << "2024-03-01";
    // In SQL, NULL = NULL is not true: a removal comparing with a plain "=" would miss the old
    // copy and leave two. The null rows below try this on each matched column and on all three
    // together.
    QTest::newRow("null issue date") << "R1"
                                     << "C1"
                                     << "~";
    QTest::newRow("null Chave") << "~"
                                << "C1"
                                << "2024-03-01";
    QTest::newRow("null Cliente") << "R1"
                                  << "~"
                                  << "2024-03-01";
    QTest::newRow("all three null") << "~"
                                    << "~"
                                    << "~";
  }

  // The first run copies the receivable at 100, the second must replace that copy with 150. Two
  // rows mean the removal missed, and a single row at 100 means the change was not carried over.
  void rerunLeavesOneMarkedCopy() {
    QFETCH(QString, chave);
    QFETCH(QString, cliente);
    QFETCH(QString, emissao);
    TwoDatabases dbs;
    const QVariant issued =
        emissao == u"~" ? QVariant() : QVariant(QDate::fromString(emissao, Qt::ISODate));
    dbs.insert(dbs.matriz(), "CAReceber",
               {{"Chave", nullable(chave)},
                {"Cliente", nullable(cliente)},
                {"Emissao", issued},
                {"Valor", 100},
                {"Criador", "M"},
                {"Chave2", 555},
                {"Sincronizacao", at("2024-03-01 10:00:00.000")}});
    QCOMPARE(run(dbs), kDone);
    // The stamp is left alone, so the second run picks the row up only because its selection
    // reaches back over stamps already transferred.
    dbs.exec(dbs.matriz(), "UPDATE CAReceber SET Valor = 150");
    QCOMPARE(run(dbs), kDone);
    QCOMPARE(branchRows(dbs),
             QStringList{QStringLiteral("%1|%2|%3|150|S").arg(chave, cliente, emissao)});
    // The head office's 555 is not carried over: the copy gets the branch's own number.
    QCOMPARE(dbs.scalar(dbs.filial(), "SELECT Chave2 FROM CAReceber").toInt(), 1);
  }

  // The copy is stored as the branch column holds it: the removal must find it in that form, or
  // every run adds another copy.
  void issueDateMatchedAsTheBranchHoldsIt_data() {
    QTest::addColumn<QString>("matrizType");
    QTest::addColumn<QString>("filialType");
    QTest::addColumn<QString>("emissao");  // as written in the head office's column

    QTest::newRow("date into a date-time column") << "DATE"
                                                  << "DATETIME"
                                                  << "2024-03-01";
    QTest::newRow("midnight date-time into a date column") << "DATETIME"
                                                           << "DATE"
                                                           << "2024-03-01 00:00:00.000";
    // The branch column is declared without a time, so the form it holds may differ from the head
    // office's value, and a removal looking for 14:30 could miss the copy.
    QTest::newRow("date-time with a time of day into a date column") << "TIMESTAMP"
                                                                     << "DATE"
                                                                     << "2024-03-01 14:30:00.000";
    QTest::newRow("time of day held in a date column, date at the branch")
        << "DATE"
        << "DATE"
        << "2024-03-01 14:30:00.000";
    QTest::newRow("time of day held in a date column, date-time at the branch")
        << "DATE"
        << "DATETIME"
        << "2024-03-01 14:30:00.000";
    QTest::newRow("date-time into a timestamp column") << "DATETIME"
                                                       << "TIMESTAMP"
                                                       << "2024-03-01 14:30:00.000";
  }

  void issueDateMatchedAsTheBranchHoldsIt() {
    QFETCH(QString, matrizType);
    QFETCH(QString, filialType);
    QFETCH(QString, emissao);
    TwoDatabases dbs;
    recreateReceivables(dbs, dbs.matriz(), matrizType);
    recreateReceivables(dbs, dbs.filial(), filialType);
    // Bound as text and not as a QDate, so the head office's column holds exactly what the data
    // row says, time of day included.
    dbs.exec(dbs.matriz(),
             "INSERT INTO CAReceber (Chave, Cliente, Emissao, Valor, Criador, Sincronizacao) "
             "VALUES ('R1', 'C1', :e, 100, 'M', '2024-03-01 10:00:00.000')",
             {{":e", emissao}});
    // Valor goes 101, 102, 103, so each run must both remove the previous copy and write a new
    // one. Counting first ensures the Valor read next comes from the only marked row.
    for (int pass = 1; pass <= 3; ++pass) {
      dbs.exec(dbs.matriz(), "UPDATE CAReceber SET Valor = :v", {{":v", 100 + pass}});
      QCOMPARE(run(dbs), kDone);
      QCOMPARE(markedCopies(dbs), 1);
      QCOMPARE(dbs.scalar(dbs.filial(), "SELECT Valor FROM CAReceber").toInt(), 100 + pass);
    }
  }

  // A head-office program re-stamps a receivable the pass did not select while the pass reads
  // the head office: the pass must not copy it without removing its earlier copy.
  void receivableRestampedDuringThePass_data() {
    QTest::addColumn<QString>("journal");
    QTest::newRow("rollback journal") << "DELETE";
    QTest::newRow("write-ahead log") << "WAL";
  }

  void receivableRestampedDuringThePass() {
    QFETCH(QString, journal);
    TwoDatabases dbs;
    // Write-ahead mode is recorded in the database file, so the editor's separate connection
    // follows it too.
    dbs.exec(dbs.matriz(), QStringLiteral("PRAGMA journal_mode = %1").arg(journal));
    const QDate issued(2024, 1, 10);
    // Both receivables already have copies at the branch. The newest copy is stamped 1 March, so
    // R1 falls within the selection again, while R2, stamped in January, stays out until the
    // editor moves it to 2 March.
    for (const auto& [chave, stamp] :
         {std::pair{"R1", "2024-03-01 10:00:00.000"}, std::pair{"R2", "2024-01-10 10:00:00.000"}}) {
      for (db::NamedDatabase* side : {&dbs.matriz(), &dbs.filial()}) {
        dbs.insert(*side, "CAReceber",
                   {{"Chave", chave},
                    {"Cliente", "C1"},
                    {"Emissao", issued},
                    {"Valor", 100},
                    {"Criador", side == &dbs.matriz() ? "M" : "S"},
                    {"Sincronizacao", at(stamp)}});
      }
    }
    // Rows of the branch's day before the newest copy are selected again: R1, and R2 once it
    // is re-stamped.
    for (int i = 0; i < 20; ++i) {
      // Twenty new receivables give the pass rows to report, and so a moment for the editor to
      // write in. With R1 and R2 they make the 22 marked copies expected below.
      dbs.insert(dbs.matriz(), "CAReceber",
                 {{"Chave", QStringLiteral("N%1").arg(i)},
                  {"Cliente", "C1"},
                  {"Emissao", issued},
                  {"Valor", i},
                  {"Sincronizacao", at("2024-03-01 11:00:00.000")}});
    }

    // Declared outside the block that holds the context, because the pass calls it through a
    // pointer and it must outlive that context.
    HeadOfficeEditor editor(
        QDir(dbs.matrizFolder()).filePath(QLatin1String(db::kEmbeddedFileName)),
        "UPDATE CAReceber SET Valor = 222, Sincronizacao = '2024-03-02 09:00:00.000' "
        "WHERE Chave = 'R2'");
    {
      // The block ends the context before finish() is called: a writer still waiting for the
      // pass's read lock could not commit while the test waited for it.
      passes::PassContext context(dbs.session(), &editor);
      QCOMPARE(passes::receivablesTransfer(context).confirmation, kDone);
    }
    // Checked before the counts, which would prove nothing if the head office had never been
    // changed.
    QCOMPARE(editor.finish(), SQLITE_OK);
    // A second R2 here would mean the pass read the new stamp when copying but not when removing.
    QCOMPARE(dbs.scalar(dbs.filial(), "SELECT COUNT(*) FROM CAReceber WHERE Chave = 'R2'").toInt(),
             1);
    QCOMPARE(markedCopies(dbs), 22);

    // The new stamp now brings R2 into the selection, so its copy is replaced with the 222 and the
    // total stays at 22.
    QCOMPARE(run(dbs), kDone);
    QCOMPARE(dbs.scalar(dbs.filial(), "SELECT Valor FROM CAReceber WHERE Chave = 'R2'").toInt(),
             222);
    QCOMPARE(markedCopies(dbs), 22);
  }

  void otherCreatorsAreLeftAlone() {
    TwoDatabases dbs;
    const QDate issued(2024, 3, 1);
    // Has the same Chave, Cliente and Emissao as the head office's row and differs in Criador, so
    // only the creator can save it from removal.
    dbs.insert(dbs.filial(), "CAReceber",
               {{"Chave", "R1"},
                {"Cliente", "C1"},
                {"Emissao", issued},
                {"Valor", 7},
                {"Criador", "F"},
                {"Sincronizacao", at("2024-03-01 00:00:00.000")}});
    // A marked copy with no counterpart at the head office: it must stay, since the pass removes
    // only copies of the receivables it brings.
    dbs.insert(dbs.filial(), "CAReceber",
               {{"Chave", "R2"},
                {"Cliente", "C1"},
                {"Emissao", issued},
                {"Valor", 8},
                {"Criador", "S"},
                {"Sincronizacao", at("2024-03-01 00:00:00.000")}});
    dbs.insert(dbs.matriz(), "CAReceber",
               {{"Chave", "R1"},
                {"Cliente", "C1"},
                {"Emissao", issued},
                {"Valor", 100},
                {"Criador", "M"},
                {"Sincronizacao", at("2024-03-01 10:00:00.000")}});
    QCOMPARE(run(dbs), kDone);
    QCOMPARE(branchRows(dbs), (QStringList{"R1|C1|2024-03-01|7|F", "R1|C1|2024-03-01|100|S",
                                           "R2|C1|2024-03-01|8|S"}));
  }

  void creatorAndChave2SkippedWithoutRegardToCase() {
    TwoDatabases dbs;
    dbs.exec(dbs.matriz(), "DROP TABLE CAReceber");
    // The column names are in capitals, so a case-sensitive comparison would let CRIADOR and
    // CHAVE2 through as ordinary columns. There is no Valor column, which is why the expected row
    // shows "~" for it.
    dbs.exec(dbs.matriz(),
             "CREATE TABLE CAReceber (CHAVE VARCHAR(10), CLIENTE VARCHAR(10), "
             "EMISSAO DATE, CRIADOR CHAR(1), CHAVE2 INTEGER, SINCRONIZACAO DATETIME)");
    dbs.exec(dbs.matriz(),
             "INSERT INTO CAReceber VALUES ('R1', 'C1', '2024-03-01', 'M', 99, "
             "'2024-03-01 00:00:00.000')");
    QCOMPARE(run(dbs), kDone);
    QCOMPARE(branchRows(dbs), QStringList{"R1|C1|2024-03-01|~|S"});
    // A 99 here would mean CHAVE2 had been copied.
    QCOMPARE(dbs.scalar(dbs.filial(), "SELECT Chave2 FROM CAReceber").toInt(), 1);
  }

  // A stamp the selection cannot read would leave its receivable behind without a word.
  void unreadableStampStopsThePass() {
    TwoDatabases dbs;
    dbs.exec(dbs.matriz(),
             "INSERT INTO CAReceber (Chave, Cliente, Sincronizacao) VALUES "
             "('R1', 'C1', '2024-03-01 10:00:00.000'), ('R2', 'C1', '10/03/2025 14:30')");
    // One row of the two is unreadable, hence the count of 1 in the message. R1 could have been
    // copied, but the branch must stay empty: the pass stops as a whole.
    const QString error = run(dbs);
    QVERIFY2(error.startsWith("Matriz: CAReceber.Sincronizacao: 1 linha(s)"), qPrintable(error));
    QCOMPARE(branchRows(dbs), QStringList{});
  }

  void failureRollsBackRemovalsToo() {
    TwoDatabases dbs;
    const QDate issued(2024, 3, 1);
    // The copy that must survive. Its Valor of 1 tells it apart from the head office's 2.
    dbs.insert(dbs.filial(), "CAReceber",
               {{"Chave", "R1"},
                {"Cliente", "C1"},
                {"Emissao", issued},
                {"Valor", 1},
                {"Criador", "S"},
                {"Sincronizacao", at("2024-03-01 00:00:00.000")}});
    dbs.insert(dbs.matriz(), "CAReceber",
               {{"Chave", "R1"},
                {"Cliente", "C1"},
                {"Emissao", issued},
                {"Valor", 2},
                {"Sincronizacao", at("2024-03-01 10:00:00.000")}});
    // SQLite does not enforce a declared text length, so the head office takes the 61 characters
    // and the error comes only when the pass handles the row.
    dbs.exec(dbs.matriz(),
             "INSERT INTO CAReceber (Chave, Historico, Sincronizacao) VALUES "
             "('R2', :h, '2024-03-01 10:00:00.000')",
             {{":h", QString(61, u'x')}});
    const QString error = run(dbs);
    QVERIFY2(error.startsWith("Invalid value for field 'Historico'"), qPrintable(error));
    // Valor 1 alone shows that both the removal of the old copy and any new row were undone
    // together. Undoing only the inserts could leave the branch without R1.
    QCOMPARE(branchRows(dbs), QStringList{"R1|C1|2024-03-01|1|S"});
  }
};

QTEST_GUILESS_MAIN(TestReceivables)
#include "tst_receivables.moc"
