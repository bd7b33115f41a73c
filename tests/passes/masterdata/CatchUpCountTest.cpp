// Between two embedded databases the count of a catch-up's selection runs beside its removal and
// copy: what the count finds afterwards (null stamps to fill first, stamps that cannot be read)
// must still undo all that was done, as when it ran before them.

#include "TwoDatabases.h"

#include "db/DbError.h"
#include "passes/PassContext.h"
#include "passes/masterdata/CopyPass.h"

#include <QTest>

namespace {

using testing::TwoDatabases;

// Head-office rows 1..n stamped in 2024 but for the last one, whose stamp is given; the branch
// holds keys 1..100 with older stamps and other names, which the catch-up replaces.
void fill(TwoDatabases& dbs, const QString& table, int n, const QString& lastStamp) {
  const QString columns = table == u"Cad_Produtos" ? QStringLiteral("Produto, Descricao")
                                                   : QStringLiteral("Fornecedor, Nome");
  dbs.exec(dbs.matriz(),
           QStringLiteral("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE "
                          "i < %1) INSERT INTO %2 (%3, Sincronizacao) SELECT i, 'novo ' || i, "
                          "CASE WHEN i = %1 THEN %4 ELSE '2024-01-02 00:00:00.000' END FROM n")
               .arg(n)
               .arg(table, columns, lastStamp));
  dbs.exec(dbs.filial(),
           QStringLiteral("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE "
                          "i < 100) INSERT INTO %1 (%2, Sincronizacao) SELECT i, 'velho ' || i, "
                          "'2020-01-01 00:00:00.000' FROM n")
               .arg(table, columns));
}

}  // namespace

class CatchUpCountTest : public QObject {
  Q_OBJECT

 private slots:
  void countFoundAfterTheRemoval_data() {
    QTest::addColumn<QString>("table");
    QTest::addColumn<QString>("key");
    QTest::addColumn<bool>("rowByRow");
    QTest::addColumn<QString>("lastStamp");
    QTest::addColumn<QString>("refusal");  // empty: the copy succeeds
    const QString unreadable = QStringLiteral(
        "Cad_%1.Sincronizacao: 1 linha(s) com uma data que não pode ser lida (não está na forma "
        "aaaa-mm-dd hh:mm:ss). Nada foi copiado desta tabela; corrija essas datas na matriz.");
    for (const bool rowByRow : {false, true}) {
      const QString table =
          rowByRow ? QStringLiteral("Cad_Produtos") : QStringLiteral("Cad_Fornecedores");
      const QString key = rowByRow ? QStringLiteral("Produto") : QStringLiteral("Fornecedor");
      const char* how = rowByRow ? "row by row" : "whole table";
      QTest::addRow("null stamp filled first, %s", how)
          << table << key << rowByRow << QStringLiteral("NULL") << QString();
      QTest::addRow("unreadable stamp refused, %s", how)
          << table << key << rowByRow << QStringLiteral("'02/01/2024'")
          << unreadable.arg(table.mid(4));
    }
  }

  void countFoundAfterTheRemoval() {
    QFETCH(QString, table);
    QFETCH(QString, key);
    QFETCH(bool, rowByRow);
    QFETCH(QString, lastStamp);
    QFETCH(QString, refusal);
    struct Starts : passes::PassObserver {
      bool wantsTotals() const override { return true; }
      void tableStarted(const QString& name, qint64 rows) override {
        started.append(name + u':' + QString::number(rows));
      }
      QStringList started;
    } starts;
    TwoDatabases dbs;
    // Rows enough for the count to end after the removal has run.
    const int n = 20000;
    fill(dbs, table, n, lastStamp);
    const QString names =
        QStringLiteral(
            "SELECT group_concat(%1 || '=' || %2, ',') FROM (SELECT "
            "* FROM %3 ORDER BY CAST(%1 AS INTEGER))")
            .arg(key,
                 table == u"Cad_Produtos" ? QStringLiteral("Descricao") : QStringLiteral("Nome"),
                 table);
    const QVariant before = dbs.scalar(dbs.filial(), names);
    dbs.matriz().close();

    passes::PassContext context(dbs.session(), &starts);
    const passes::CopyPlan plan{.table = table,
                                .key = key,
                                .tableObject = QStringLiteral("T"),
                                .rowByRow = rowByRow,
                                .fillFoundStamps = true};
    if (!refusal.isEmpty()) {
      try {
        passes::copyTable(context, plan);
        QFAIL("the copy went through");
      } catch (const db::DbError& error) {
        QVERIFY2(error.text().contains(refusal), qPrintable(error.text()));
      }
      QCOMPARE(dbs.scalar(dbs.filial(), names), before);
      return;
    }
    const passes::TableStats stats = passes::copyTable(context, plan);
    // The filled stamp is older than the branch's mark: that row stays out.
    QCOMPARE(stats.selected, qint64(n - 1));
    QCOMPARE(stats.removed, qint64(100));
    QCOMPARE(stats.inserted, qint64(n - 1));
    QCOMPARE(starts.started, QStringList{table + u':' + QString::number(n - 1)});
    QCOMPARE(dbs.scalar(dbs.filial(), QStringLiteral("SELECT COUNT(*) FROM %1").arg(table)),
             QVariant(qint64(n - 1)));
    QCOMPARE(dbs.scalar(dbs.filial(),
                        QStringLiteral("SELECT COUNT(*) FROM %1 WHERE %2 LIKE "
                                       "'velho%'")
                            .arg(table, table == u"Cad_Produtos" ? QStringLiteral("Descricao")
                                                                 : QStringLiteral("Nome"))),
             QVariant(qint64(0)));
    QCOMPARE(dbs.scalar(
                 dbs.matriz(),
                 QStringLiteral("SELECT COUNT(*) FROM %1 WHERE Sincronizacao IS NULL").arg(table)),
             QVariant(qint64(0)));
  }
};

QTEST_GUILESS_MAIN(CatchUpCountTest)
#include "CatchUpCountTest.moc"
