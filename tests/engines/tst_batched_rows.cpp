// Rows written into a server branch several to a statement give the branch, the errors and the
// messages that rows written one at a time give, whatever the batch boundaries.
#include "EnginePair.h"

#include "db/BatchedRows.h"
#include "db/DbError.h"
#include "db/Table.h"
#include "db/Values.h"
#include "sync/CopyPass.h"

#include <QtTest>

using testing::Engine;
using testing::EnginePair;

Q_DECLARE_METATYPE(Engine)

namespace {

const QString kTable = QStringLiteral("Lote");
constexpr int kBatch = 7;

void createTables(EnginePair& pair) {
  pair.createOnBoth(
      kTable,
      QStringLiteral("Chave VARCHAR(20), Sincronizacao DATETIME, Texto VARCHAR(250), "
                     "Sigla CHAR(3), Valor NUMERIC(15,4), Dia DATE, Memo TEXT, Dados BLOB"),
      QStringLiteral("Chave VARCHAR(20), Sincronizacao TIMESTAMP, "
                     "Texto VARCHAR(250) CHARACTER SET WIN1252, Sigla CHAR(3), "
                     "Valor NUMERIC(15,4), Dia DATE, Memo BLOB SUB_TYPE TEXT, "
                     "Dados BLOB SUB_TYPE BINARY"),
      QStringLiteral("Chave VARCHAR(20), Sincronizacao TIMESTAMP(3), Texto VARCHAR(250), "
                     "Sigla CHAR(3), Valor NUMERIC(15,4), Dia DATE, Memo TEXT, Dados BYTEA"));
}

// Row i of the head office: every fifth all nulls, the others with accented texts of every
// length up to the column's, blobs of every byte and long memos now and then.
void insertRow(EnginePair& pair, int i, const QString& key, const QString& text) {
  db::Table table(pair.matriz(), kTable, kTable);
  table.insert();
  const auto set = [&](const char* name, const QVariant& value) {
    table.setValue(table.fieldByName(QLatin1String(name)), value);
  };
  set("Chave", key);
  set("Sincronizacao", db::makeDateTime(QDate(2024, 5, 1), QTime(8, 0).addSecs(i)));
  if (i % 5 != 4) {
    set("Texto", text);
    set("Sigla", QString(QStringLiteral("ÇÃO")).left(i % 4));
    set("Valor", i * 1.25 - 7);
    set("Dia", QDate(2024, 1, 1).addDays(i));
    if (i % 3 == 0) {
      QByteArray bytes;
      for (int b = 0; b < 256; ++b) bytes.append(static_cast<char>((b + i) % 256));
      set("Dados", bytes);
      set("Memo", QStringLiteral("Observação nº %1; 'aspas' \"duplas\"\r\n").arg(i).repeated(300));
    }
  }
  table.post();
}

QString textOf(int i) {
  return QStringLiteral("Ação São João Ñandú Œuvre %1 ").arg(i).repeated(10).left(250 - i % 17);
}

void fillHeadOffice(EnginePair& pair, int rows) {
  for (int i = 0; i < rows; ++i)
    insertRow(pair, i, QStringLiteral("K%1").arg(i, 5, 10, QLatin1Char('0')), textOf(i));
}

void copy(EnginePair& pair, bool rowByRow = false) {
  copying::PassContext context(pair.session());
  copying::copyTable(context, {.table = kTable,
                               .key = QStringLiteral("Chave"),
                               .tableObject = QStringLiteral("TLoteFilial"),
                               .rowByRow = rowByRow});
}

// The error of a copy, empty when it went through.
QString copyError(EnginePair& pair) {
  try {
    copy(pair);
  } catch (const db::DbError& error) {
    return error.text();
  }
  return {};
}

}  // namespace

class BatchedRows : public QObject {
  Q_OBJECT

 private:
  std::unique_ptr<EnginePair> open() {
    QFETCH(Engine, filial);
    return testing::openPairForTest(Engine::Embedded, filial, createTables);
  }

  static void branches() {
    QTest::addColumn<Engine>("filial");
    QTest::newRow("Firebird") << Engine::Firebird;
    QTest::newRow("ODBC") << Engine::Odbc;
  }

 private slots:
  void init() { db::setRowsPerBatchLimit(kBatch); }
  void cleanupTestCase() { db::setRowsPerBatchLimit(1000); }

  void rowsArriveWhateverTheBoundaries_data() {
    QTest::addColumn<Engine>("filial");
    QTest::addColumn<int>("rows");
    QTest::addColumn<int>("limit");
    for (Engine filial : {Engine::Firebird, Engine::Odbc}) {
      const QString name = testing::engineName(filial);
      for (int rows : {0, 1, kBatch - 1, kBatch, kBatch + 1, 3 * kBatch + 2})
        QTest::newRow(qPrintable(QStringLiteral("%1, %2 rows").arg(name).arg(rows)))
            << filial << rows << kBatch;
      // Full statements at the size the servers' limits allow, and a short one after them.
      QTest::newRow(qPrintable(name + QStringLiteral(", 700 rows at the servers' sizes")))
          << filial << 700 << 1000;
    }
  }
  void rowsArriveWhateverTheBoundaries() {
    QFETCH(int, rows);
    QFETCH(int, limit);
    db::setRowsPerBatchLimit(limit);
    auto pair = open();
    if (!pair) return;
    try {
      fillHeadOffice(*pair, rows);
      copy(*pair);
      const QStringList branch = pair->snapshot(pair->filial(), kTable);
      QCOMPARE(branch.size(), qsizetype(rows));
      QCOMPARE(branch, pair->snapshot(pair->matriz(), kTable));
    } catch (const db::DbError& error) {
      QFAIL(qPrintable(error.text()));
    }
  }

  // A value refused in the second batch, by our checks or by the server's: the message the
  // same row gives when rows go one at a time, and the branch table as it was.
  void refusedRowInSecondBatch_data() {
    QTest::addColumn<Engine>("filial");
    QTest::addColumn<bool>("byServer");
    for (Engine filial : {Engine::Firebird, Engine::Odbc}) {
      const QString name = testing::engineName(filial);
      QTest::newRow(qPrintable(name + QStringLiteral(", text too long"))) << filial << false;
      QTest::newRow(qPrintable(name + QStringLiteral(", key the server refuses")))
          << filial << true;
    }
  }
  void refusedRowInSecondBatch() {
    QFETCH(bool, byServer);
    auto pair = open();
    if (!pair) return;
    try {
      fillHeadOffice(*pair, 2 * kBatch + 2);
      // The embedded kind keeps whatever it is given, as an older head office may have.
      pair->exec(
          pair->matriz(),
          byServer ? QStringLiteral("UPDATE Lote SET Chave = 'K00001' WHERE Chave = :k")
                   : QStringLiteral("UPDATE Lote SET Texto = :t WHERE Chave = :k"),
          {{QStringLiteral(":k"), QStringLiteral("K%1").arg(kBatch + 3, 5, 10, QLatin1Char('0'))},
           {QStringLiteral(":t"), QString(251, u'é')}});
      // Only the branch knows the key is unique.
      pair->exec(pair->filial(), QStringLiteral("CREATE UNIQUE INDEX Lote_Chave ON Lote (Chave)"));
      pair->insert(pair->filial(), kTable,
                   {{QStringLiteral("Chave"), QStringLiteral("Z1")},
                    {QStringLiteral("Texto"), QStringLiteral("Só na filial")},
                    {QStringLiteral("Sincronizacao"), db::makeDateTime(QDate(1979, 6, 1))}});
      const QStringList before = pair->snapshot(pair->filial(), kTable);

      db::setRowsPerBatchLimit(1);
      const QString alone = copyError(*pair);
      QVERIFY2(!alone.isEmpty(), "the copy went through");
      QVERIFY2(alone.contains(byServer ? QStringLiteral("Lote") : QStringLiteral("Lote.Texto"),
                              Qt::CaseInsensitive),
               qPrintable(alone));
      QCOMPARE(pair->snapshot(pair->filial(), kTable), before);

      db::setRowsPerBatchLimit(kBatch);
      QCOMPARE(copyError(*pair), alone);
      QCOMPARE(pair->snapshot(pair->filial(), kTable), before);
    } catch (const db::DbError& error) {
      QFAIL(qPrintable(error.text()));
    }
  }

  // In the row-by-row form a repeated key removes the copy inserted before it, whether that copy
  // went in with an earlier batch or is still held in the current one.
  void repeatedKeyAcrossBatches_data() { branches(); }
  void repeatedKeyAcrossBatches() {
    auto pair = open();
    if (!pair) return;
    try {
      for (int i = 0; i < 2 * kBatch + 1; ++i) {
        const bool repeated = i == kBatch - 2 || i == kBatch + 1 || i == kBatch + 4;
        insertRow(*pair, i,
                  repeated ? QStringLiteral("REPETIDA")
                           : QStringLiteral("K%1").arg(i, 5, 10, QLatin1Char('0')),
                  repeated ? QStringLiteral("cópia %1").arg(i) : textOf(i));
      }
      copy(*pair, true);
      const auto kept =
          pair->rows(pair->filial(), QStringLiteral("SELECT Texto FROM Lote WHERE Chave = :k"),
                     {{QStringLiteral(":k"), QStringLiteral("REPETIDA")}});
      QCOMPARE(kept.size(), 1);
      QCOMPARE(db::asString(kept[0][0]), QStringLiteral("cópia %1").arg(kBatch + 4));
      QCOMPARE(pair->snapshot(pair->filial(), kTable).size(), 2 * kBatch - 1);
    } catch (const db::DbError& error) {
      QFAIL(qPrintable(error.text()));
    }
  }
};

QTEST_GUILESS_MAIN(BatchedRows)
#include "tst_batched_rows.moc"
