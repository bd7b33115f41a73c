/*
 * Copies supplier and seller rows from a head-office database (matriz) to a branch (filial) and
 * checks the branch rows, the head-office stamps and the reported text or error. Each test builds
 * its own TwoDatabases, seeds both sides, runs either a whole pass or copyTable directly, then
 * reads the tables back. Text specs go in through load and come out through branchRows, so
 * expected contents are plain string lists. Observers handed to the PassContext record progress,
 * ask for totals or request a stop.
 */
#include "TwoDatabases.h"

#include "db/DbError.h"
#include "db/Values.h"
#include "passes/masterdata/CopyPass.h"
#include "passes/masterdata/MasterDataPasses.h"
#include "run/PassCatalog.h"

#include <QTest>

#include <utility>

using testing::TwoDatabases;

namespace {

// "key|name|stamp" with an empty stamp for null and "~" for a null key.
using RowSpecs = QStringList;

// A non-empty text must be one db::parseDateTime accepts, since its result is dereferenced at
// once. Stamps it cannot read have to be put in by raw SQL, as unreadableStamps does.
QVariant stampOf(const QString& text) {
  if (text.isEmpty()) return QVariant();
  return *db::parseDateTime(text);
}

// An empty text stays an empty, non-null key, so "|vazia|..." and "~|sem chave|..." give two
// different keys.
QVariant keyOf(const QString& text) { return text == u"~" ? QVariant() : QVariant(text); }

// Every spec needs both bars, even without a stamp: "C|c|" splits into "C", "c" and "", while
// "C|c" would leave no f[2] to read. A key or name cannot itself contain a bar.
void load(TwoDatabases& dbs, db::NamedDatabase& database, const RowSpecs& rows) {
  for (const QString& row : rows) {
    const QStringList f = row.split(u'|');
    dbs.insert(database, "Cad_Fornecedores",
               {{"Fornecedor", keyOf(f[0])}, {"Nome", f[1]}, {"Sincronizacao", stampOf(f[2])}});
  }
}

// Sorting by key and then name makes the list comparable whatever order the rows were inserted in,
// duplicates included. SQLite puts null keys first, so "~|sem chave" comes before "Z|fica". Stamps
// are left out and need a query of their own.
QStringList branchRows(TwoDatabases& dbs) {
  QStringList out;
  for (const QVariantList& row : dbs.rows(
           dbs.filial(), "SELECT Fornecedor, Nome FROM Cad_Fornecedores ORDER BY Fornecedor, Nome"))
    out.append((row[0].isNull() ? QStringLiteral("~") : row[0].toString()) + u'|' +
               row[1].toString());
  return out;
}

// Success and database failure both come back as one string, which lets a data row hold either in
// a single outcome column. Exceptions other than DbError pass through and fail the test.
QString runSuppliers(TwoDatabases& dbs) {
  try {
    passes::PassContext context(dbs.session());
    return passes::suppliersPass(context).confirmation;
  } catch (const db::DbError& error) {
    return error.text();
  }
}

}  // namespace

class TestCopyPass : public QObject {
  Q_OBJECT

 private slots:
  // A stamp the selection cannot read fails the table, named, before the branch is touched,
  // even for a reload that would first empty it.
  // Whether the rows are counted for a progress bar or not, which changes the read that checks.
  void unreadableStamps_data() {
    QTest::addColumn<QString>("stamp");  // as SQL
    QTest::addColumn<bool>("counted");
    // The values are SQL literals pasted into an UPDATE: the numbers are stored as numbers, and
    // the texts bring their own quotes.
    const std::pair<const char*, const char*> stamps[] = {
        {"Julian day number", "2460745.1"},
        {"Unix time", "1741617000"},
        {"empty text", "''"},
        {"leading blank", "' 2025-03-10 14:30:00.000'"},
        {"day first", "'10/03/2025 14:30'"}};
    for (const auto& [name, stamp] : stamps)
      for (const bool counted : {false, true})
        QTest::addRow("%s, %s", name, counted ? "counted" : "not counted")
            << QString::fromLatin1(stamp) << counted;
  }
  void unreadableStamps() {
    QFETCH(QString, stamp);
    QFETCH(bool, counted);
    // Asking for totals is all this observer does; the uncounted runs pass a null observer
    // instead.
    struct Counting : passes::PassObserver {
      bool wantsTotals() const override { return true; }
    } counting;
    TwoDatabases dbs;
    // Both rows start with readable stamps because load parses them; the UPDATE then spoils only
    // key 2. The one good row left is why the error must speak of exactly 1 linha.
    load(dbs, dbs.matriz(), {"1|um|2025-03-10 14:30:00.000", "2|dois|2025-03-10 14:30:00.000"});
    dbs.exec(dbs.matriz(), QStringLiteral("UPDATE Cad_Fornecedores SET Sincronizacao = %1 WHERE "
                                          "Fornecedor = '2'")
                               .arg(stamp));
    // Keys 7 and 8 do not exist in the head office, so they could not come back from the copy if
    // the branch were emptied.
    load(dbs, dbs.filial(), {"7|sete|2020-01-01 00:00:00.000", "8|oito|2020-01-01 00:00:00.000"});
    QString error;
    try {
      passes::PassContext context(dbs.session(), counted ? &counting : nullptr);
      passes::copyTable(context, {.table = QStringLiteral("Cad_Fornecedores"),
                                  .key = QStringLiteral("Fornecedor"),
                                  .tableObject = QStringLiteral("TFornecedoresFilial"),
                                  .emptyFirst = true});
    } catch (const db::DbError& e) {
      // When nothing is thrown the error stays empty and the prefix check below fails, so a copy
      // that wrongly succeeds is caught.
      error = e.text();
    }
    QVERIFY2(error.startsWith("Matriz: Cad_Fornecedores.Sincronizacao: 1 linha(s)"),
             qPrintable(error));
    QCOMPARE(branchRows(dbs), (QStringList{"7|sete", "8|oito"}));
  }

  void copy_data() {
    QTest::addColumn<RowSpecs>("headOffice");
    QTest::addColumn<RowSpecs>("branchBefore");
    QTest::addColumn<QString>("setUp");  // extra SQL on the head office
    QTest::addColumn<RowSpecs>("branchAfter");
    QTest::addColumn<QString>("outcome");  // confirmation or start of the error

    const QString ok = QStringLiteral("Fornecedores atualizados com sucesso.");
    // With no branch rows the selection starts at midnight on 31 Dec 1978: A lies exactly on it
    // and is taken, B is one millisecond earlier and is not. C is selected through the stamp it is
    // filled with.
    QTest::newRow("empty branch takes rows from 31 Dec 1978 on, null stamps included")
        << RowSpecs{"A|a|1978-12-31 00:00:00.000", "B|b|1978-12-30 23:59:59.999", "C|c|"}
        << RowSpecs{} << "" << RowSpecs{"A|a", "C|c"} << ok;
    // The mark is the branch's latest stamp, X's 2024-05-10 12:00, so the selection starts at
    // 2024-05-09 12:00. A is exactly on that limit and replaces its old row; B misses it by one
    // millisecond.
    QTest::newRow("row stamped one day before the mark is copied again, once")
        << RowSpecs{"A|novo|2024-05-09 12:00:00.000", "B|novo|2024-05-09 11:59:59.999"}
        << RowSpecs{"A|velho|2024-05-09 12:00:00.000", "X|so na filial|2024-05-10 12:00:00.000"}
        << "" << RowSpecs{"A|novo", "X|so na filial"} << ok;
    // Only the row whose whole key is 12'A may be replaced; key 12, the part before the quote, has
    // to survive.
    QTest::newRow("quote in key matched as a value")
        << RowSpecs{"12'A|novo|2024-01-02 00:00:00.000"}
        << RowSpecs{"12'A|velho|2024-01-01 00:00:00.000", "12|outro|2024-01-01 00:00:00.000"} << ""
        << RowSpecs{"12|outro", "12'A|novo"} << ok;
    // Q and R would disappear if the key's text became part of the delete's condition.
    QTest::newRow("SQL text in key matched as a value")
        << RowSpecs{"' OR 1=1--|novo|2024-01-02 00:00:00.000"}
        << RowSpecs{"Q|fica|2024-01-01 00:00:00.000", "R|fica|2024-01-01 00:00:00.000"} << ""
        << RowSpecs{"' OR 1=1--|novo", "Q|fica", "R|fica"} << ok;
    // The copied row keeps its null key, though the branch row it replaces had an empty text.
    QTest::newRow("null key removes the empty-text key")
        << RowSpecs{"~|sem chave|2024-01-02 00:00:00.000"}
        << RowSpecs{"|vazia|2024-01-01 00:00:00.000", "Z|fica|2024-01-01 00:00:00.000"} << ""
        << RowSpecs{"~|sem chave", "Z|fica"} << ok;
    // The old D row goes, but removing by key for the second row must not take away the first one
    // just inserted.
    QTest::newRow("duplicate keys both inserted")
        << RowSpecs{"D|primeiro|2024-01-02 00:00:00.000", "D|segundo|2024-01-02 00:00:00.000"}
        << RowSpecs{"D|velho|2024-01-01 00:00:00.000"} << "" << RowSpecs{"D|primeiro", "D|segundo"}
        << ok;
    // The branch's mark of 5 January puts the limit at 4 January, so the row of 1 January is not
    // selected. The pass still reports success.
    QTest::newRow("empty selection changes nothing")
        << RowSpecs{"A|novo|2024-01-01 00:00:00.000"} << RowSpecs{"A|velho|2024-01-05 00:00:00.000"}
        << "" << RowSpecs{"A|velho"} << ok;
    QTest::newRow("head-office column the branch lacks: nothing changes")
        << RowSpecs{"A|novo|2024-01-02 00:00:00.000"} << RowSpecs{"A|velho|2024-01-01 00:00:00.000"}
        << "ALTER TABLE Cad_Fornecedores ADD COLUMN Extra VARCHAR(5)" << RowSpecs{"A|velho"}
        << "TFornecedoresFilial: Field 'Extra' not found";
    // The long name is built in SQL, 61 characters of x. A has a valid new row, yet its old one
    // must be back as well, so the failure undoes more than the row that caused it.
    QTest::newRow("value too long in the second row: whole table rolled back")
        << RowSpecs{"A|novo|2024-01-02 00:00:00.000"}
        << RowSpecs{"A|velho|2024-01-01 00:00:00.000", "B|velho|2024-01-01 00:00:00.000"}
        << "INSERT INTO Cad_Fornecedores (Fornecedor, Nome, Sincronizacao) VALUES ('B', '" +
               QString(61, u'x') + "', '2024-01-02 00:00:00.000')"
        << RowSpecs{"A|velho", "B|velho"} << "Invalid value for field 'Nome'";
  }

  void copy() {
    QFETCH(RowSpecs, headOffice);
    QFETCH(RowSpecs, branchBefore);
    QFETCH(QString, setUp);
    QFETCH(RowSpecs, branchAfter);
    QFETCH(QString, outcome);
    TwoDatabases dbs;
    if (!setUp.isEmpty()) dbs.exec(dbs.matriz(), setUp);
    load(dbs, dbs.matriz(), headOffice);
    load(dbs, dbs.filial(), branchBefore);

    const QString result = runSuppliers(dbs);
    // Only the start is compared, since an error may carry more text after the part given in the
    // data row.
    QVERIFY2(result.startsWith(outcome), qPrintable(result));
    QCOMPARE(branchRows(dbs), branchAfter);
    // The fill of null head-office stamps stands whatever happens afterwards.
    QCOMPARE(dbs.scalar(dbs.matriz(),
                        "SELECT COUNT(*) FROM Cad_Fornecedores WHERE Sincronizacao IS NULL")
                 .toInt(),
             0);
  }

  // The filled stamp must be written to the head office and also travel with the row. As 1 January
  // 1980 is later than the empty branch's limit of 31 Dec 1978, the row is selected.
  void nullStampFilledWithFirstOfJanuary1980() {
    TwoDatabases dbs;
    load(dbs, dbs.matriz(), {"C|c|"});
    QCOMPARE(runSuppliers(dbs), QStringLiteral("Fornecedores atualizados com sucesso."));
    const QVariant expected(db::makeDateTime(QDate(1980, 1, 1)));
    QCOMPARE(dbs.scalar(dbs.matriz(), "SELECT Sincronizacao FROM Cad_Fornecedores"), expected);
    QCOMPARE(dbs.scalar(dbs.filial(), "SELECT Sincronizacao FROM Cad_Fornecedores"), expected);
  }

  // The read that counts the selection finds null stamps: when the copy fills them, it starts
  // again on the filled rows, the first attempt undone (a reload empties the branch once) and
  // the table announced once. A copy not asked to fill leaves them out.
  void nullStampsFoundWhileCounting_data() {
    QTest::addColumn<bool>("fill");
    QTest::addColumn<qint64>("total");
    QTest::addColumn<RowSpecs>("branchAfter");
    QTest::addColumn<QString>("details");
    QTest::addColumn<int>("nullsLeft");
    // Both cases remove the branch's two old rows, A and X. The filled case empties the branch
    // again after its restart, so a count carried over from the undone attempt would show 4
    // removidos.
    QTest::newRow("filled, then copied") << true << qint64(2) << RowSpecs{"A|a", "C|c"}
                                         << "Cad_Fornecedores: 2 selecionados, 2 removidos, 2 "
                                            "inseridos"
                                         << 0;
    // Counts of one also exercise the singular wording, "selecionado" and "inserido".
    QTest::newRow("left out unfilled") << false << qint64(1) << RowSpecs{"A|a"}
                                       << "Cad_Fornecedores: 1 selecionado, 2 removidos, 1 "
                                          "inserido"
                                       << 1;
  }
  void nullStampsFoundWhileCounting() {
    QFETCH(bool, fill);
    QFETCH(qint64, total);
    QFETCH(RowSpecs, branchAfter);
    QFETCH(QString, details);
    QFETCH(int, nullsLeft);
    struct Starts : passes::PassObserver {
      bool wantsTotals() const override { return true; }
      void tableStarted(const QString& table, qint64 rows) override {
        // Appending keeps every announcement, so a restart that announced the table again would
        // leave two entries and fail the comparison with a one-entry list.
        started.append(table + u':' + QString::number(rows));
      }
      QStringList started;
    } starts;
    TwoDatabases dbs;
    load(dbs, dbs.matriz(), {"A|a|2024-01-02 00:00:00.000", "C|c|"});
    load(dbs, dbs.filial(), {"A|velho|2020-01-01 00:00:00.000", "X|x|2020-01-01 00:00:00.000"});
    passes::PassContext context(dbs.session(), &starts);
    const passes::TableStats stats =
        passes::copyTable(context, {.table = QStringLiteral("Cad_Fornecedores"),
                                    .key = QStringLiteral("Fornecedor"),
                                    .tableObject = QStringLiteral("TFornecedoresFilial"),
                                    .emptyFirst = true,
                                    .fillFoundStamps = fill});
    QCOMPARE(passes::describe(stats), details);
    QCOMPARE(starts.started, QStringList{"Cad_Fornecedores:" + QString::number(total)});
    QCOMPARE(branchRows(dbs), branchAfter);
    QCOMPARE(dbs.scalar(dbs.matriz(),
                        "SELECT COUNT(*) FROM Cad_Fornecedores WHERE Sincronizacao IS NULL")
                 .toInt(),
             nullsLeft);
  }

  // The progress hears of a table before any of its rows, with the number selected, however
  // the head office's count is made: beside the copy into an empty branch table, or before it
  // (a branch with rows, a head office in WAL mode). A stop asked for at once undoes the table.
  void announcedBeforeItsRows_data() {
    QTest::addColumn<bool>("branchHasRows");
    QTest::addColumn<QString>("journal");
    QTest::addColumn<bool>("fillFound");
    QTest::addColumn<bool>("stopAtOnce");
    // Two fill settings, two stop settings and three branch or journal states give twelve data
    // rows.
    for (const bool fill : {false, true}) {
      for (const bool stop : {false, true}) {
        const QString how =
            QString(fill ? QStringLiteral(", null stamp filled first") : QString()) +
            (stop ? QStringLiteral(", stop asked at once") : QString());
        QTest::addRow("empty branch%s", qPrintable(how))
            << false << QStringLiteral("delete") << fill << stop;
        QTest::addRow("empty branch, head office in WAL mode%s", qPrintable(how))
            << false << QStringLiteral("wal") << fill << stop;
        QTest::addRow("branch with rows%s", qPrintable(how))
            << true << QStringLiteral("delete") << fill << stop;
      }
    }
  }
  void announcedBeforeItsRows() {
    QFETCH(bool, branchHasRows);
    QFETCH(QString, journal);
    QFETCH(bool, fillFound);
    QFETCH(bool, stopAtOnce);
    struct Events : passes::PassObserver {
      bool wantsTotals() const override { return true; }
      void tableStarted(const QString& table, qint64 rows) override {
        events.append(QStringLiteral("%1: %2").arg(table).arg(rows));
      }
      void rowsDone(qint64 done) override {
        // Rows reported before the table leave a marker that breaks the comparison of events
        // below. It is written only while the list is empty, which avoids thousands of repeats.
        if (events.isEmpty()) events.append(QStringLiteral("rows before the table"));
        last = done;
      }
      bool cancelRequested() override { return stop; }
      QStringList events;
      // Starts at -1 so that no report at all differs from a report of 0 rows.
      qint64 last = -1;
      bool stop = false;
    } observer;
    observer.stop = stopAtOnce;
    TwoDatabases dbs;
    // SQLite keeps WAL mode in the database file, so it still holds after this connection is
    // closed below.
    dbs.exec(dbs.matriz(), QStringLiteral("PRAGMA journal_mode = %1").arg(journal));
    // Rows enough for the count beside the copy to end after its first rows, and a null stamp
    // the count must not take, unless it is filled first.
    dbs.exec(dbs.matriz(),
             "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 20000) "
             "INSERT INTO Cad_Fornecedores (Fornecedor, Nome, Sincronizacao) SELECT i, 'f' || i, "
             "CASE WHEN i = 7 THEN NULL ELSE '2024-01-02 00:00:00.000' END FROM n");
    // X's stamp moves the selection's start to 31 Dec 2019. Its key is not among the generated 1
    // to 20000, so the copy replaces nothing.
    if (branchHasRows) load(dbs, dbs.filial(), {"X|fica|2020-01-01 00:00:00.000"});
    const QStringList before = branchRows(dbs);
    dbs.matriz().close();

    QString undone;
    try {
      passes::PassContext context(dbs.session(), &observer);
      passes::copyTable(context, {.table = QStringLiteral("Cad_Fornecedores"),
                                  .key = QStringLiteral("Fornecedor"),
                                  .tableObject = QStringLiteral("TFornecedoresFilial"),
                                  .fillFoundStamps = fillFound});
    } catch (const db::PassCancelled& stopped) {
      undone = stopped.undone();
    }
    // The fill's stamp is older than a branch's own rows.
    const qint64 selected = fillFound && !branchHasRows ? 20000 : 19999;
    // The single announcement is expected even when a stop is requested at once, so the table is
    // announced before the stop takes effect.
    QCOMPARE(observer.events, QStringList{QStringLiteral("Cad_Fornecedores: %1").arg(selected)});
    // A fill is kept even if the copy after it is stopped; only the branch's changes are undone.
    QCOMPARE(dbs.scalar(dbs.matriz(),
                        "SELECT COUNT(*) FROM Cad_Fornecedores WHERE Sincronizacao IS NULL")
                 .toInt(),
             fillFound ? 0 : 1);
    if (stopAtOnce) {
      QCOMPARE(undone, QStringLiteral("Cad_Fornecedores"));
      QCOMPARE(branchRows(dbs), before);
    } else {
      QCOMPARE(undone, QString());
      QCOMPARE(observer.last, selected);
      QCOMPARE(branchRows(dbs).size(), before.size() + selected);
    }
  }

  void keyViolationRollsBackAndSamePassRunsAgain() {
    TwoDatabases dbs;
    // The index exists only in the branch, so the head office can hold two D rows and the failure
    // comes from the branch's insert. The old D row must then be back.
    dbs.exec(dbs.filial(), "CREATE UNIQUE INDEX ufor ON Cad_Fornecedores (Fornecedor)");
    load(dbs, dbs.filial(), {"D|velho|2024-01-01 00:00:00.000"});
    load(dbs, dbs.matriz(),
         {"D|primeiro|2024-01-02 00:00:00.000", "D|segundo|2024-01-02 00:00:00.000"});
    const QString error = runSuppliers(dbs);
    QVERIFY2(error.startsWith("Filial: Cad_Fornecedores:"), qPrintable(error));
    QCOMPARE(branchRows(dbs), QStringList{"D|velho"});

    // Nothing the failed run opened stands in the way of the next one.
    dbs.exec(dbs.matriz(), "DELETE FROM Cad_Fornecedores WHERE Nome = 'segundo'");
    QCOMPARE(runSuppliers(dbs), QStringLiteral("Fornecedores atualizados com sucesso."));
    QCOMPARE(branchRows(dbs), QStringList{"D|primeiro"});
  }

  // A default applies only when the insert leaves the column out; an explicit null would replace
  // it. The copy therefore must not name columns found only in the branch.
  void branchOnlyColumnsKeepTheirDefault() {
    TwoDatabases dbs;
    dbs.exec(dbs.filial(), "ALTER TABLE Cad_Fornecedores ADD COLUMN Ativo CHAR(1) DEFAULT 'S'");
    load(dbs, dbs.matriz(), {"A|a|2024-01-02 00:00:00.000"});
    QCOMPARE(runSuppliers(dbs), QStringLiteral("Fornecedores atualizados com sucesso."));
    QCOMPARE(dbs.scalar(dbs.filial(), "SELECT Ativo FROM Cad_Fornecedores").toString(),
             QStringLiteral("S"));
  }

  // The branch table is rebuilt with upper-case column names while the head office keeps mixed
  // case, so a case-sensitive match would find none of them.
  void columnNamesMatchWithoutRegardToCase() {
    TwoDatabases dbs;
    dbs.exec(dbs.filial(), "DROP TABLE Cad_Vendedor");
    dbs.exec(dbs.filial(),
             "CREATE TABLE Cad_Vendedor (VENDEDOR VARCHAR(6), NOME VARCHAR(60), "
             "COMISSAO NUMERIC(15,4), SINCRONIZACAO DATETIME)");
    dbs.insert(dbs.matriz(), "Cad_Vendedor",
               {{"Vendedor", "V1"},
                {"Nome", "Ana"},
                {"Comissao", 2.5},
                {"Sincronizacao", db::makeDateTime(QDate(2024, 1, 1))}});
    passes::PassContext context(dbs.session());
    QCOMPARE(passes::sellersPass(context).confirmation,
             QStringLiteral("Vendedores atualizados com sucesso."));
    QCOMPARE(dbs.rows(dbs.filial(), "SELECT VENDEDOR, NOME, COMISSAO FROM Cad_Vendedor"),
             (QList<QVariantList>{{"V1", "Ana", 2.5}}));
  }

  // A and B are both selected, but only A has an older branch row to remove, hence 2, 1 and 2.
  void summaryCountsEachTable() {
    TwoDatabases dbs;
    load(dbs, dbs.filial(), {"A|velho|2024-01-01 00:00:00.000"});
    load(dbs, dbs.matriz(), {"A|novo|2024-01-02 00:00:00.000", "B|b|2024-01-02 00:00:00.000"});
    passes::PassContext context(dbs.session());
    const passes::PassResult result = passes::suppliersPass(context);
    QCOMPARE(result.details,
             QStringList{"Cad_Fornecedores: 2 selecionados, 1 removido, 2 inseridos"});
  }
};

// Runs the slots without needing a display. The moc file is included below because the Q_OBJECT
// class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TestCopyPass)
#include "tst_copypass.moc"
