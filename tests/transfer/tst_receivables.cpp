/*
 * Runs the receivables pass between two embedded databases and checks which CAReceber rows the
 * branch holds afterwards. Each test seeds the head office, and where needed the branch, then
 * calls run, which turns the outcome into one text to compare with kDone or an error. branchRows
 * then gives the branch table as text in a fixed order. The databases are new in each test, so no
 * rows carry over. A null is written "~" both in the test data and in the rows read back, so one
 * string serves as input and expectation.
 */
#include "TwoDatabases.h"

#include "db/DbError.h"
#include "db/Values.h"
#include "transfer/ReceivablesTransfer.h"

#include <QTest>

using testing::TwoDatabases;

namespace {

// The text must be one that parseDateTime accepts, because the result is dereferenced without a
// check.
QDateTime at(const QString& text) { return *db::parseDateTime(text); }

// Each call has a PassContext of its own, so two runs share only the session. A DbError comes back
// as its text, so a failed comparison with kDone prints the reason.
QString run(TwoDatabases& dbs) {
  try {
    copying::PassContext context(dbs.session());
    return transfer::receivablesTransfer(context).confirmation;
  } catch (const db::DbError& error) {
    return error.text();
  }
}

// Criador and Valor take part in the sort so that rows sharing Chave and Cliente still come out in
// one order.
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

QVariant nullable(const QString& text) { return text == u"~" ? QVariant() : QVariant(text); }

const QString kDone = QStringLiteral("Contas a receber atualizadas com sucesso.");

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
    QTest::newRow("quotes in Chave and Cliente") << "R'1"
                                                 << "D'Ávila"
                                                 << "2024-03-01";
    QTest::newRow("null issue date") << "R1"
                                     << "C1"
                                     << "~";
    // In SQL nothing equals NULL, so a removal by plain equality would miss the first copy of this
    // row and the rerun would leave two.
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
    // The new Valor tells the copies apart: a rerun that skipped the row would leave 100, one that
    // did not remove the old copy would leave both 100 and 150.
    dbs.exec(dbs.matriz(), "UPDATE CAReceber SET Valor = 150");
    QCOMPARE(run(dbs), kDone);
    QCOMPARE(branchRows(dbs),
             QStringList{QStringLiteral("%1|%2|%3|150|S").arg(chave, cliente, emissao)});
    // The head office's 555 must not arrive; the branch row has its own Chave2.
    QCOMPARE(dbs.scalar(dbs.filial(), "SELECT Chave2 FROM CAReceber").toInt(), 1);
  }

  void otherCreatorsAreLeftAlone() {
    TwoDatabases dbs;
    const QDate issued(2024, 3, 1);
    dbs.insert(dbs.filial(), "CAReceber",
               {{"Chave", "R1"},
                {"Cliente", "C1"},
                {"Emissao", issued},
                {"Valor", 7},
                {"Criador", "F"},
                {"Sincronizacao", at("2024-03-01 00:00:00.000")}});
    // This row is marked S like a transferred one, but its key is not among the incoming rows, so
    // it must stay.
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
    // Both R1 rows remain because only the one marked S belongs to the transfer; F sorts before S,
    // which puts 7 ahead of 100.
    QCOMPARE(branchRows(dbs), (QStringList{"R1|C1|2024-03-01|7|F", "R1|C1|2024-03-01|100|S",
                                           "R2|C1|2024-03-01|8|S"}));
  }

  void creatorAndChave2SkippedWithoutRegardToCase() {
    TwoDatabases dbs;
    dbs.exec(dbs.matriz(), "DROP TABLE CAReceber");
    // The new table has no Valor, so the branch row shows "~" there. The INSERT below names no
    // columns and depends on this column order.
    dbs.exec(dbs.matriz(),
             "CREATE TABLE CAReceber (CHAVE VARCHAR(10), CLIENTE VARCHAR(10), "
             "EMISSAO DATE, CRIADOR CHAR(1), CHAVE2 INTEGER, SINCRONIZACAO DATETIME)");
    dbs.exec(dbs.matriz(),
             "INSERT INTO CAReceber VALUES ('R1', 'C1', '2024-03-01', 'M', 99, "
             "'2024-03-01 00:00:00.000')");
    QCOMPARE(run(dbs), kDone);
    QCOMPARE(branchRows(dbs), QStringList{"R1|C1|2024-03-01|~|S"});
    QCOMPARE(dbs.scalar(dbs.filial(), "SELECT Chave2 FROM CAReceber").toInt(), 1);
  }

  void failureRollsBackRemovalsToo() {
    TwoDatabases dbs;
    const QDate issued(2024, 3, 1);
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
    // The 61 characters in Historico make this row fail. Had the removal of R1 been committed
    // separately, the branch would no longer show its old Valor of 1.
    dbs.exec(dbs.matriz(),
             "INSERT INTO CAReceber (Chave, Historico, Sincronizacao) VALUES "
             "('R2', :h, '2024-03-01 10:00:00.000')",
             {{":h", QString(61, u'x')}});
    const QString error = run(dbs);
    QVERIFY2(error.startsWith("Invalid value for field 'Historico'"), qPrintable(error));
    QCOMPARE(branchRows(dbs), QStringList{"R1|C1|2024-03-01|1|S"});
  }
};

QTEST_GUILESS_MAIN(TestReceivables)
#include "tst_receivables.moc"
