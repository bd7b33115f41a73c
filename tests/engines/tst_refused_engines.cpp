// SepararRecusados on a server branch, through the runner: the rows the branch refuses are set
// aside where the rows go in batches, the others arrive exactly, and the runner's confirmation,
// "historico" and "conferir" name the same refused rows.

#include "EnginePair.h"
#include "RunnerProcess.h"

#include "comparison/Comparison.h"
#include "db/DbError.h"
#include "db/Values.h"
#include "run/PassCatalog.h"

#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTest>

using testing::Engine;
using testing::EnginePair;
using Run = testing::RunnerRun;

namespace {

// The keys of the lines that name a refused row ("recusado: ..."), in order of appearance.
QStringList refusedKeys(const QString& out, const QRegularExpression& line) {
  QStringList keys;
  for (QRegularExpressionMatchIterator it = line.globalMatch(out); it.hasNext();)
    keys.append(it.next().captured(1));
  // Lower case first, then the sort: an engine may spell column names in its own case, and the
  // order of refusal must not matter when the list is compared with an expected one.
  for (QString& key : keys) key = key.toLower();
  keys.sort();
  return keys;
}

// The embedded head office stores a name of 61 characters, but both branches under test refuse it
// in Nome.
const QString kTooLong = QString(61, u'x');

}  // namespace

class RefusedEngines : public QObject {
  Q_OBJECT

 private slots:
  // The head office is embedded in both cases; only the branch's engine changes.
  void setAside_data() {
    QTest::addColumn<Engine>("filial");
    QTest::newRow("Firebird branch") << Engine::Firebird;
    QTest::newRow("PostgreSQL branch through ODBC") << Engine::Odbc;
  }

  void setAside() {
    QFETCH(Engine, filial);
    auto pair = testing::openPairForTest(Engine::Embedded, filial, [](EnginePair& p) {
      const QString row = QStringLiteral(
          "INSERT INTO Cad_Vendedor (Vendedor, Nome, Comissao, Sincronizacao) "
          "VALUES (:v, :n, :c, :s)");
      // The branch's V3 is dated between these two: older than recent, newer than old.
      const QDateTime recent = db::makeDateTime(QDate(2024, 6, 10));
      const QDateTime old = db::makeDateTime(QDate(2024, 1, 1));
      p.exec(
          p.filial(), row,
          {{":v", "V3"}, {":n", "antes"}, {":c", 1}, {":s", db::makeDateTime(QDate(2024, 6, 1))}});
      p.exec(p.matriz(), row, {{":v", "V1"}, {":n", "Ana"}, {":c", 1}, {":s", recent}});
      // Refused for its name, while its neighbours V1 and V3 in the same selection must still
      // arrive.
      p.exec(p.matriz(), row, {{":v", "V2"}, {":n", kTooLong}, {":c", 2}, {":s", recent}});
      p.exec(p.matriz(), row, {{":v", "V3"}, {":n", "Bia"}, {":c", 3}, {":s", recent}});
      // Given back with V3, whose branch copy the run removes.
      p.exec(p.matriz(), row, {{":v", "V3"}, {":n", kTooLong}, {":c", 4}, {":s", old}});
      // Refused for another column: the name fits, but 1e20 is more than the branch takes in
      // Comissao.
      p.exec(p.matriz(), row, {{":v", "V4"}, {":n", "Cid"}, {":c", 1e20}, {":s", recent}});
      // W0 to W39 are forty ordinary rows, so that the refused ones travel among many accepted
      // ones.
      for (int i = 0; i < 40; ++i) {
        p.exec(p.matriz(), row,
               {{":v", QStringLiteral("W%1").arg(i)}, {":n", "Dan"}, {":c", i}, {":s", recent}});
      }
    });
    // Without a pair the test has already been skipped or failed, and there is nothing to run on.
    if (!pair) return;
    const QString table = QStringLiteral("Cad_Vendedor");
    const QString folder = pair->folder();
    QStringList before;
    try {
      before = pair->snapshot(pair->filial(), table);
    } catch (const db::DbError& error) {
      QFAIL(qPrintable(error.text()));
    }

    // Off: the table fails whole, as always.
    pair->writeIni();
    // One refused row is enough to end the run with an error, and the snapshot shows that V3 was
    // neither removed nor replaced.
    Run r = testing::runRunner(folder, {"vendedores"});
    QVERIFY2(r.status != 0 && r.err.contains("Invalid value for field 'Nome'", Qt::CaseInsensitive),
             qPrintable(r.out + r.err));
    QCOMPARE(pair->snapshot(pair->filial(), table), before);

    pair->writeIni(QStringLiteral("SepararRecusados=1\r\n"));
    r = testing::runRunner(folder, {"vendedores"});
    QVERIFY2(r.status == 0, qPrintable(r.out + r.err));
    // Column names as the branch's catalogue spells them.
    const QStringList expected{"vendedor='v2'|nome", "vendedor='v3'|nome",
                               "vendedor='v4'|comissao"};
    // The group takes key and column together: "Vendedor='V2', Nome" becomes "vendedor='v2',
    // nome", and the replacement below turns it into "vendedor='v2'|nome".
    static const QRegularExpression passLine(
        QStringLiteral("recusado: Cad_Vendedor, (Vendedor='\\w+', \\w+) \\("));
    QStringList inRun = refusedKeys(r.out, passLine);
    inRun.replaceInStrings(QStringLiteral(", "), QStringLiteral("|"));
    QCOMPARE(inRun, expected);
    // Selected: V1, V2, V3 twice, V4 and the 40 W rows, 45 in all. Removed: the branch's old V3.
    // Refused: V2, the older V3 and V4, which leaves 45 - 3 = 42 inserted.
    QVERIFY2(r.out.contains("Cad_Vendedor: 45 selecionados, 1 removido, 42 inseridos, 3 recusados"),
             qPrintable(r.out));

    Run history = testing::runRunner(folder, {"historico"});
    QStringList inHistory = refusedKeys(history.out, passLine);
    inHistory.replaceInStrings(QStringLiteral(", "), QStringLiteral("|"));
    QCOMPARE(inHistory, expected);

    // The comparison: the same rows refused, nothing else; the other rows arrived exactly.
    QStringList compared, others;
    for (const comparison::TableComparison& result :
         app::findPass(QStringLiteral("vendedores"))->compare(pair->session(), -1)) {
      // A refused row must carry at least one column, the one that refused it; a difference of
      // another kind means that a row did not arrive as it was.
      for (const comparison::Difference& difference : result.listed) {
        if (difference.kind == comparison::DifferenceKind::Refused)
          compared.append(difference.key + u'|' + difference.columns.at(0).column);
        else
          others.append(difference.key);
      }
    }
    for (QString& key : compared) key = key.toLower();
    compared.sort();
    QCOMPARE(compared, expected);
    QVERIFY2(others.isEmpty(), qPrintable(others.join(u'\n')));
    r = testing::runRunner(folder, {"conferir", "vendedores"});
    // These lines give the key without a column, hence the shorter expected list.
    static const QRegularExpression compareLine(QStringLiteral("  recusado: (Vendedor='\\w+')"));
    QCOMPARE(refusedKeys(r.out, compareLine),
             (QStringList{"vendedor='v2'", "vendedor='v3'", "vendedor='v4'"}));

    // Again: refused again, nothing duplicated.
    const QStringList after = pair->snapshot(pair->filial(), table);
    // The accepted V3 is in the branch by now, so this run must replace what the first one wrote
    // and end with the same rows.
    r = testing::runRunner(folder, {"vendedores"});
    QVERIFY2(r.status == 0, qPrintable(r.out + r.err));
    inRun = refusedKeys(r.out, passLine);
    inRun.replaceInStrings(QStringLiteral(", "), QStringLiteral("|"));
    QCOMPARE(inRun, expected);
    QCOMPARE(pair->snapshot(pair->filial(), table), after);
  }
};

QTEST_GUILESS_MAIN(RefusedEngines)
#include "tst_refused_engines.moc"
