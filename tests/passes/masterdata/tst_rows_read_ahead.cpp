// Head-office rows read ahead of the branch's write transaction come back exactly as read, in
// order and as often as asked, whether they stayed in memory or went to the scratch file.
#include "TwoDatabases.h"

#include "db/DbError.h"
#include "db/Query.h"
#include "db/Values.h"
#include "passes/masterdata/RowsReadAhead.h"

#include <QTest>

using testing::TwoDatabases;

class TestRowsReadAhead : public QObject {
  Q_OBJECT

 private slots:
  void rowsComeBackAsRead_data() {
    QTest::addColumn<qint64>("memoryBytes");
    QTest::addColumn<bool>("spills");
    // The default limit is far above what the 40 rows take, so nothing may be spilled.
    QTest::newRow("all in memory") << passes::RowsReadAhead::kMemoryBytes << false;
    // A limit of one byte is passed by any row, yet the first is still held in memory.
    QTest::newRow("all but the first in the scratch file") << qint64(1) << true;
    // Rows grow with their number, Longo alone by 50 characters a row, so the early ones fit in
    // 2000 bytes and the later ones do not. This covers the passage from memory to file within one
    // playback.
    QTest::newRow("some in memory, the rest in the file") << qint64(2000) << true;
  }
  void rowsComeBackAsRead() {
    QFETCH(qint64, memoryBytes);
    QFETCH(bool, spills);
    TwoDatabases dbs;
    dbs.exec(dbs.matriz(), QStringLiteral("CREATE TABLE Valores (Chave TEXT, Inteiro INTEGER, "
                                          "Real REAL, Data DATETIME, Bytes BLOB, Longo TEXT)"));
    for (int i = 0; i < 40; ++i) {
      // Mixes what a round trip could lose: null keys and numbers, integers beyond 32 bits (i <<
      // 40), fractions with no exact binary form, milliseconds, and bytes that are not text. Every
      // third row has an empty byte array, which must not come back as null.
      dbs.insert(
          dbs.matriz(), QStringLiteral("Valores"),
          {{QStringLiteral("Chave"),
            i % 7 == 0 ? QVariant() : QVariant(QStringLiteral("Ç%1").arg(i))},
           {QStringLiteral("Inteiro"), i % 5 == 0 ? QVariant() : QVariant(qlonglong(i) << 40)},
           {QStringLiteral("Real"), 0.1 * i},
           {QStringLiteral("Data"),
            db::makeDateTime(QDate(2024, 1, 1).addDays(i), QTime(23, 59, 59, 999))},
           {QStringLiteral("Bytes"),
            i % 3 == 0 ? QVariant(QByteArray("")) : QVariant(QByteArray(i, '\xff'))},
           {QStringLiteral("Longo"), QString(i * 50, u'x')}});
    }
    const QString sql = QStringLiteral("SELECT * FROM Valores ORDER BY rowid");
    // The key is given in lower case while the column is "Chave": the lookup ignores case, and
    // names() keeps the spelling of the selection.
    passes::RowsReadAhead rows(QStringLiteral("chave"), memoryBytes);
    QList<QVariantList> expected;
    {
      // The query lives in this block only, so the playback below cannot lean on it and must come
      // wholly from what was held.
      db::Query selection(dbs.matriz(), sql);
      selection.exec();
      while (selection.next()) {
        rows.append(selection);
        QVariantList values;
        for (int i = 0; i < selection.fieldCount(); ++i) values.append(selection.value(i));
        expected.append(values);
      }
    }
    QCOMPARE(rows.size(), qint64(expected.size()));
    QCOMPARE(rows.spilled(), spills);
    QCOMPARE(rows.keyField(), 0);
    QCOMPARE(rows.names().first(), QStringLiteral("Chave"));
    // The second round shows that playing the rows does not use them up and starts again from the
    // first.
    for (int pass = 0; pass < 2; ++pass) {
      QList<QVariantList> got;
      rows.forEach([&](const QVariantList& values) { got.append(values); });
      QCOMPARE(got.size(), expected.size());
      for (qsizetype r = 0; r < got.size(); ++r) {
        for (qsizetype c = 0; c < got[r].size(); ++c) {
          const QVariant& a = got[r][c];
          const QVariant& b = expected[r][c];
          // QVariant's == may convert between types before comparing, so an integer returned as a
          // real could pass. The type and the nullness are therefore compared as well.
          QVERIFY2(a.typeId() == b.typeId() && db::isNull(a) == db::isNull(b) && a == b,
                   qPrintable(QStringLiteral("row %1 column %2: %3 against %4")
                                  .arg(r)
                                  .arg(c)
                                  .arg(db::asString(a), db::asString(b))));
        }
      }
    }
  }

  // A selection without the key column fails on its first row, as the copy always reported it.
  void missingKeyFailsAsAFieldLookup() {
    TwoDatabases dbs;
    db::Query selection(dbs.matriz(), QStringLiteral("SELECT 1 AS Outra"));
    selection.exec();
    QVERIFY(selection.next());
    passes::RowsReadAhead rows(QStringLiteral("Fornecedor"));
    // The error has to come from append itself, while the rows are being read, and not later
    // during playback. Reaching QFAIL means the row was accepted.
    try {
      rows.append(selection);
      QFAIL("a row without its key was held");
    } catch (const db::DbError& error) {
      QVERIFY2(error.text().contains(QStringLiteral("Fornecedor")), qPrintable(error.text()));
    }
  }
};

// Console only; no display is needed.
QTEST_GUILESS_MAIN(TestRowsReadAhead)
#include "tst_rows_read_ahead.moc"
