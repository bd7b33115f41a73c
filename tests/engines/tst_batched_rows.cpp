// Rows written into a server branch several to a statement give the branch, the errors and the
// messages that rows written one at a time give, whatever the batch boundaries.
#include "EnginePair.h"

#include "db/BatchedRows.h"
#include "db/DbError.h"
#include "db/Table.h"
#include "db/Transaction.h"
#include "db/Values.h"
#include "passes/masterdata/CopyPass.h"

#include <QElapsedTimer>
#include <QScopeGuard>
#include <QSqlError>
#include <QSqlQuery>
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
  passes::PassContext context(pair.session());
  passes::copyTable(context, {.table = kTable,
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

// Another program's connection to the branch, holding a new row of the table in an open
// transaction: a row of ours with the same key in a unique index waits for it.
class PendingKeyHolder {
 public:
  PendingKeyHolder(db::NamedDatabase& branch, const QString& key) {
    m_db = QSqlDatabase::cloneDatabase(branch.connection(), kHolder);
    if (!m_db.open()) {
      m_error = m_db.lastError().text();
      return;
    }
    m_db.transaction();
    QSqlQuery insert(m_db);
    insert.prepare(QStringLiteral("INSERT INTO Lote (Chave, Texto) VALUES (?, 'do outro')"));
    insert.addBindValue(key);
    if (!insert.exec()) m_error = insert.lastError().text();
  }
  ~PendingKeyHolder() {
    if (m_db.isOpen()) m_db.rollback();
    m_db.close();
    m_db = QSqlDatabase();
    QSqlDatabase::removeDatabase(kHolder);
  }
  const QString& error() const { return m_error; }

 private:
  static inline const QString kHolder = QStringLiteral("pendingKeyHolder");
  QSqlDatabase m_db;
  QString m_error;
};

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

  // Statements cut short by the bytes of their values, at sizes that vary from one to the next,
  // still bring every row as it was.
  void largeValuesAmongSmallOnes_data() { branches(); }
  void largeValuesAmongSmallOnes() {
    db::setRowsPerBatchLimit(1000);
    auto pair = open();
    if (!pair) return;
    try {
      for (int i = 0; i < 24; ++i)
        insertRow(*pair, i, QStringLiteral("G%1").arg(i, 3, 10, QLatin1Char('0')), textOf(i));
      // Memos of 0.6 MB and 1.2 MB as held in memory, every so often.
      for (int i : {1, 5, 6, 11, 12, 13, 20})
        pair->exec(pair->matriz(), QStringLiteral("UPDATE Lote SET Memo = :m WHERE Chave = :k"),
                   {{":m", QStringLiteral("memória %1 ").arg(i).repeated(i % 2 ? 50000 : 25000)},
                    {":k", QStringLiteral("G%1").arg(i, 3, 10, QLatin1Char('0'))}});
      copy(*pair);
      const QStringList branch = pair->snapshot(pair->filial(), kTable);
      QCOMPARE(branch.size(), qsizetype(24));
      QVERIFY(branch == pair->snapshot(pair->matriz(), kTable));
    } catch (const db::DbError& error) {
      QFAIL(qPrintable(error.text()));
    }
  }

  // Where a statement ends, for rows of the sizes given: the count of rows of each statement.
  void statementsBoundedByBytes_data() {
    QTest::addColumn<int>("capacity");
    QTest::addColumn<QList<qint64>>("rowBytes");
    QTest::addColumn<QList<int>>("statements");
    constexpr qint64 kMB = 1024 * 1024;
    QTest::newRow("small rows: by count") << 7 << QList<qint64>(16, 100) << QList<int>{7, 7, 2};
    QTest::newRow("4 MB values: each alone")
        << 255 << QList<qint64>(5, 4 * kMB) << QList<int>{1, 1, 1, 1, 1};
    QTest::newRow("a 4 MB value between small rows")
        << 7 << QList<qint64>{100, 100, 4 * kMB, 100, 100} << QList<int>{2, 1, 2};
    QTest::newRow("values adding up past the bytes")
        << 255 << QList<qint64>(10, 300 * 1024) << QList<int>{3, 3, 3, 1};
    QTest::newRow("values reaching the bytes exactly")
        << 255 << QList<qint64>{kMB / 2, kMB / 2, 10} << QList<int>{2, 1};
  }
  void statementsBoundedByBytes() {
    QFETCH(int, capacity);
    QFETCH(QList<qint64>, rowBytes);
    QFETCH(QList<int>, statements);
    db::BatchFill fill(capacity);
    QList<int> written;
    int held = 0;
    for (qint64 bytes : rowBytes) {
      if (fill.writeBefore(bytes)) {
        written.append(held);
        held = 0;
        fill.clear();
      }
      fill.hold(bytes);
      ++held;
      if (fill.full()) {
        written.append(held);
        held = 0;
        fill.clear();
      }
    }
    if (held) written.append(held);
    QCOMPARE(written, statements);
  }

  void bytesOfARow_data() {
    QTest::addColumn<QVariantList>("values");
    QTest::addColumn<qint64>("bytes");
    QTest::newRow("text, by its length") << QVariantList{QString(1000, u'é')} << qint64(2000);
    QTest::newRow("bytes, by their length")
        << QVariantList{QByteArray(4 * 1024 * 1024, '\0')} << qint64(4 * 1024 * 1024);
    QTest::newRow("numbers, dates and nulls")
        << QVariantList{QVariant(42), QVariant(QDate(2024, 1, 1)), QVariant()} << qint64(48);
  }
  void bytesOfARow() {
    QFETCH(QVariantList, values);
    QFETCH(qint64, bytes);
    QCOMPARE(db::BatchFill::bytesOf({values.begin(), values.end()}), bytes);
  }

  // A value refused in the second batch, by our checks or by the server's: the message the
  // same row gives when rows go one at a time, and the branch table as it was.
  void refusedRowInSecondBatch_data() {
    QTest::addColumn<Engine>("filial");
    QTest::addColumn<int>("tooLong");   // the row whose text is too long, -1: none
    QTest::addColumn<int>("repeated");  // the row whose key the server refuses, -1: none
    for (Engine filial : {Engine::Firebird, Engine::Odbc}) {
      const QString name = testing::engineName(filial);
      QTest::newRow(qPrintable(name + QStringLiteral(", text too long")))
          << filial << kBatch + 3 << -1;
      QTest::newRow(qPrintable(name + QStringLiteral(", key the server refuses")))
          << filial << -1 << kBatch + 3;
      QTest::newRow(qPrintable(name + QStringLiteral(", refused key before a text too long")))
          << filial << kBatch + 3 << kBatch + 1;
    }
  }
  void refusedRowInSecondBatch() {
    QFETCH(int, tooLong);
    QFETCH(int, repeated);
    auto pair = open();
    if (!pair) return;
    const bool byServer = repeated >= 0;
    const auto keyOf = [](int i) { return QStringLiteral("K%1").arg(i, 5, 10, QLatin1Char('0')); };
    try {
      fillHeadOffice(*pair, 2 * kBatch + 2);
      // The embedded kind keeps whatever it is given, as an older head office may have.
      if (tooLong >= 0)
        pair->exec(
            pair->matriz(), QStringLiteral("UPDATE Lote SET Texto = :t WHERE Chave = :k"),
            {{QStringLiteral(":k"), keyOf(tooLong)}, {QStringLiteral(":t"), QString(251, u'é')}});
      if (repeated >= 0)
        pair->exec(pair->matriz(), QStringLiteral("UPDATE Lote SET Chave = :r WHERE Chave = :k"),
                   {{QStringLiteral(":k"), keyOf(repeated)}, {QStringLiteral(":r"), keyOf(1)}});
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
      QVERIFY2(alone.contains(byServer ? QStringLiteral("K00001") : QStringLiteral("Lote.Texto"),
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

  // A row that meets another program's lock on its key, in a batch or alone: the write waits for
  // the lock once (not once for the batch and again for its rows) and fails as locked, naming
  // the branch and the table.
  void lockedKeyFailsOnceAsLocked_data() {
    QTest::addColumn<Engine>("filial");
    QTest::addColumn<int>("rowsPerBatch");
    for (Engine filial : {Engine::Firebird, Engine::Odbc}) {
      const QString name = testing::engineName(filial);
      QTest::newRow(qPrintable(name + QStringLiteral(", in a batch"))) << filial << kBatch;
      QTest::newRow(qPrintable(name + QStringLiteral(", row by row"))) << filial << 1;
    }
  }
  void lockedKeyFailsOnceAsLocked() {
    QFETCH(int, rowsPerBatch);
    auto pair = open();
    if (!pair) return;
    const auto keyOf = [](int i) { return QStringLiteral("K%1").arg(i, 5, 10, QLatin1Char('0')); };
    try {
      pair->exec(pair->filial(), QStringLiteral("CREATE UNIQUE INDEX Lote_Chave ON Lote (Chave)"));
    } catch (const db::DbError& error) {
      QFAIL(qPrintable(error.text()));
    }
    db::setRowsPerBatchLimit(rowsPerBatch);
    PendingKeyHolder holder(pair->filial(), keyOf(3));
    QVERIFY2(holder.error().isEmpty(), qPrintable(holder.error()));
    QElapsedTimer waited;
    waited.start();
    QString failure;
    db::ErrorKind kind = db::ErrorKind::Other;
    try {
      db::Transaction transaction(pair->filial());
      db::Table table(pair->filial(), kTable, kTable);
      table.writeInBatches();
      for (int i = 0; i < 2 * kBatch; ++i) {
        table.insert();
        table.setValue(table.fieldByName(QStringLiteral("Chave")), keyOf(i));
        table.post();
      }
      table.flush();
      transaction.commit();
    } catch (const db::DbError& error) {
      failure = error.text();
      kind = error.kind();
    }
    QVERIFY2(waited.elapsed() < (2 * db::kBusyWaitSeconds - 1) * 1000,
             qPrintable(QStringLiteral("waited %1 ms").arg(waited.elapsed())));
    QVERIFY2(kind == db::ErrorKind::Locked &&
                 failure.startsWith(QStringLiteral("Filial: Lote: ")) &&
                 failure.contains(QStringLiteral("bloqueado por outro programa")),
             qPrintable(failure));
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
