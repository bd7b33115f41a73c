// The runner's commands for support: "estado" and "historico" read the branch alone, and
// "--json" gives what they and "conferir" say as one object per line.

#include "RunnerProcess.h"
#include "TwoDatabases.h"

#include "cli/ComparisonReport.h"
#include "comparison/ComparisonVerdict.h"
#include "run/PassCatalog.h"
#include "run/RunHistory.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTest>

using Run = testing::RunnerRun;
using testing::jsonLines;
using testing::TwoDatabases;

namespace {

// Any word but the three tested becomes Running, so "running" needs no test of its own, and a
// misspelt code in a data row would write an unfinished run without complaint.
app::RunOutcome outcomeOf(const QString& code) {
  if (code == u"ok") return app::RunOutcome::Ended;
  if (code == u"failed") return app::RunOutcome::Failed;
  if (code == u"stopped") return app::RunOutcome::Stopped;
  return app::RunOutcome::Running;
}

// Writes runs into the branch's history as the passes do: "pass outcome hoursAgo", where pass
// "*" stands for every pass of the catalogue and outcome is ok, failed, stopped or running.
void writeHistory(TwoDatabases& dbs, const QStringList& runs) {
  // The records go straight into the branch through RunHistory, so a row can place runs hours in
  // the past without running a pass.
  app::RunHistory history(dbs.filial());
  // One instant serves the whole list, so the distances between runs are exactly those the row
  // asks for: "* ok 3" and "clientes failed 1" start two hours apart.
  const QDateTime now = QDateTime::currentDateTime();
  for (const QString& run : runs) {
    // All three parts must be there, as parts[1] and parts[2] are read without a check on the size
    // of the list.
    const QStringList parts = run.split(u' ');
    QStringList passes{parts[0]};
    if (parts[0] == u"*") {
      passes.clear();
      for (const app::PassEntry& entry : app::passCatalog()) passes.append(entry.commandName);
    }
    for (const QString& pass : passes) {
      app::RunRecord record;
      record.pass = pass;
      record.origin = QStringLiteral("teste");
      // Hours may be fractions: "0.1" gives 360 seconds, a run begun six minutes ago.
      record.started = now.addSecs(-static_cast<qint64>(parts[2].toDouble() * 3600));
      // Cuts the start to a whole second: 10:15:30.482 becomes 10:15:30.000.
      record.started = record.started.addMSecs(-record.started.time().msec());
      record.outcome = outcomeOf(parts[1]);
      // A finished run ends a minute after it starts. "ok 30" therefore ended 29 h 59 min ago,
      // which is why the status row below expects "(há 29 h)" and not 30. A running one gets no
      // end at all.
      if (record.outcome != app::RunOutcome::Running) record.ended = record.started.addSecs(60);
      // The error has two lines on purpose; status() looks in the JSON for text from the first.
      if (record.outcome == app::RunOutcome::Failed)
        record.error = QStringLiteral("Filial: o disco encheu\nsegunda linha");
      record.inserted = 7;
      // An open run is only begun, any other is written by finish alone with no begin before it.
      // QVERIFY returns from this helper and not from the test that called it: the test is marked
      // failed but goes on, so the first message is the one to read.
      QVERIFY(record.outcome == app::RunOutcome::Running ? history.begin(record)
                                                         : history.finish(record));
    }
  }
}

}  // namespace

// Exercises the runner from outside: a slot fills a fresh pair of databases, closes its own
// connections, calls testing::runRunner on their folder and judges the exit status, the output and
// what is left in the databases. Qt Test calls each slot once per row of the _data slot of the
// same name. Across the cases status 0 means all is well, 1 that something failed or is behind,
// and 2 that the command line or the configuration cannot be used. Only verdict() stays in the
// process and calls the code directly.
class TestSupportCommands : public QObject {
  Q_OBJECT

 private slots:
  // A monitoring system calls "estado": 0 only when every pass enabled at the branch ended well
  // within the hours asked, with no failure since and no run left hanging.
  void status_data() {
    // The number put into the branch's ECF table; 0 means that no row is added.
    QTest::addColumn<int>("ecf");
    QTest::addColumn<QStringList>("runs");  // as writeHistory takes them, oldest first
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("exitStatus");
    QTest::addColumn<QString>("seen");  // a text of the output

    QTest::newRow("nothing ever ran") << 0 << QStringList{} << QStringList{} << 1
                                      << "produtos: ATENÇÃO — nenhuma execução concluída";
    QTest::newRow("every pass fresh")
        << 0 << QStringList{"* ok 2"} << QStringList{} << 0 << "Filial em dia";
    // Five of the six passes enabled by default have ended well, so the sixth alone must bring the
    // status to 1.
    QTest::newRow("one pass never ran")
        << 0
        << QStringList{"produtos ok 1", "clientes ok 1", "fornecedores ok 1", "vendedores ok 1",
                       "prevendas ok 1"}
        << QStringList{} << 1 << "car: ATENÇÃO — nenhuma execução concluída";
    QTest::newRow("a failure after the last success")
        << 0 << QStringList{"* ok 3", "clientes failed 1"} << QStringList{} << 1 << "falhou em";
    // The mirror of the row above: the same two kinds of run in the other order. The later success
    // clears the failure, so what counts is which came last, not whether a failure exists.
    QTest::newRow("a failure before the last success")
        << 0 << QStringList{"clientes failed 5", "* ok 3"} << QStringList{} << 0
        << "clientes: em dia";
    // With no --max-horas the default limit applies, and it must be shorter than the 29 hours
    // since these runs ended. The next row keeps the same history and widens the limit to 48.
    QTest::newRow("a success too old")
        << 0 << QStringList{"* ok 30"} << QStringList{} << 1 << "(há 29 h)";
    QTest::newRow("the same success within a longer limit")
        << 0 << QStringList{"* ok 30"} << QStringList{"--max-horas", "48"} << 0
        << "últimas 48 horas";
    // An open run begun after the last success and now seven hours old counts as hanging. Compare
    // "a run going on now", six minutes old: the text says "não terminou" there too, but the
    // status stays 0, so age decides and not the missing end.
    QTest::newRow("a run that never ended")
        << 0 << QStringList{"* ok 8", "produtos running 7"} << QStringList{} << 1 << "não terminou";
    QTest::newRow("a run that never ended, then a success")
        << 0 << QStringList{"produtos running 7", "* ok 2"} << QStringList{} << 0
        << "Filial em dia";
    QTest::newRow("a run going on now") << 0 << QStringList{"* ok 2", "produtos running 0.1"}
                                        << QStringList{} << 0 << "não terminou";
    // A stopped run is not a failure: the success two hours ago still stands for "car".
    QTest::newRow("a stop after the last success")
        << 0 << QStringList{"* ok 2", "car stopped 1"} << QStringList{} << 0 << "car: em dia";
    // Just these three passes have a history, and the status is still 0: the others must be
    // neither reported nor counted. status() expects three lines for this number and six
    // otherwise.
    QTest::newRow("passes disabled at ECF 91 are left out")
        << 91 << QStringList{"produtos ok 1", "vendedores ok 1", "car ok 1"} << QStringList{} << 0
        << "Filial em dia";
    // The rows with status 2 are refused before any report. Their expected text is empty, which
    // any output contains, so the status alone is tested.
    QTest::newRow("unknown argument") << 0 << QStringList{} << QStringList{"--ontem"} << 2 << "";
    QTest::newRow("limit without hours")
        << 0 << QStringList{} << QStringList{"--max-horas"} << 2 << "";
    QTest::newRow("limit of no hours")
        << 0 << QStringList{} << QStringList{"--max-horas", "0"} << 2 << "";
  }

  void status() {
    QFETCH(int, ecf);
    QFETCH(QStringList, runs);
    QFETCH(QStringList, arguments);
    QFETCH(int, exitStatus);
    QFETCH(QString, seen);
    TwoDatabases dbs;
    dbs.writeIni();
    if (ecf) dbs.exec(dbs.filial(), "INSERT INTO ECF (NF) VALUES (:n)", {{":n", ecf}});
    writeHistory(dbs, runs);
    // The runner opens both databases by itself, so the test lets go of its own connections once
    // the history is written.
    dbs.filial().close();
    dbs.matriz().close();

    const Run r = testing::runRunner(dbs.folder(), QStringList{"estado"} + arguments);
    QVERIFY2(r.status == exitStatus, qPrintable(r.out + r.err));
    QVERIFY2(r.out.contains(seen), qPrintable(r.out));
    // A refused command line gives no report, so there are no pass lines to count and no JSON to
    // compare.
    if (exitStatus == 2) return;
    // One line per enabled pass, the indented lines telling why, and the verdict.
    const int passes = ecf == 91 ? 3 : 6;
    // Without SkipEmptyParts the newline at the end of the output would add an empty line to the
    // count.
    QStringList lines = r.out.split(u'\n', Qt::SkipEmptyParts);
    lines.removeIf([](const QString& line) { return line.startsWith(u' '); });
    QCOMPARE(lines.size(), passes + 1);

    // The same question in JSON must end with the same status. It gives one object per pass and no
    // closing verdict, hence passes here and passes + 1 for the text.
    const Run json = testing::runRunner(dbs.folder(), QStringList{"estado", "--json"} + arguments);
    QCOMPARE(json.status, exitStatus);
    const QList<QJsonObject> objects = jsonLines(json.out);
    QCOMPARE(objects.size(), passes);
    int upToDate = 0;
    for (const QJsonObject& object : objects) {
      // "passo" must hold a command name findPass knows, so that a script can hand it back to the
      // runner.
      QVERIFY(app::findPass(object["passo"].toString()));
      upToDate += object["emDia"].toBool();
      const bool ended = object["ultimaConclusao"].isObject();
      // The hours are a number exactly when there is a successful end to count from; a pass that
      // never ended well must not show 0, which would read as just finished.
      QCOMPARE(object["horasDesdeConclusao"].isDouble(), ended);
      if (ended) {
        QCOMPARE(object["ultimaConclusao"].toObject()["resultado"].toString(),
                 QStringLiteral("concluido"));
      }
      if (object["ultimaFalha"].isObject())
        QVERIFY(object["ultimaFalha"].toObject()["erro"].toString().contains("o disco encheu"));
    }
    // Ties the flags to the status in both directions: five of six up to date with status 0 fails,
    // and so does six of six with status 1.
    QCOMPARE(upToDate == passes, exitStatus == 0);
  }

  // Support asks the branch what happened when the head office cannot be reached: the history
  // lies in the branch, and neither command opens the head office.
  void branchAlone_data() {
    QTest::addColumn<QString>("headOffice");  // the Matriz line of Vadedudu.ini
    // "%M" stands for the head office folder, known only once the databases exist; branchAlone()
    // puts it in.
    QTest::newRow("head office folder gone") << "Matriz=%M";
    QTest::newRow("head office not configured") << "";
    QTest::newRow("head office of an unknown kind") << "TipoMatriz=Oracle\nMatriz=%M";
  }

  void branchAlone() {
    QFETCH(QString, headOffice);
    TwoDatabases dbs;
    // The history must be written while the branch is open. writeIni is not called here, as the
    // test writes its own Vadedudu.ini below.
    writeHistory(dbs, {"* ok 1"});
    dbs.filial().close();
    dbs.matriz().close();
    // Comes after the close above, since some systems refuse to remove a file that is still open.
    QVERIFY(QDir(dbs.matrizFolder()).removeRecursively());
    QFile file(QDir(dbs.folder()).filePath("Vadedudu.ini"));
    QVERIFY(file.open(QIODevice::WriteOnly));
    // The replacement works on a copy, so headOffice keeps the text of the row for the test on it
    // at the end. The two-argument arg() fills both places in one pass, so a "%" followed by a
    // digit within a folder name is not taken for a place marker.
    file.write(QStringLiteral("[BDados]\n%1\nCaminho=%2\n")
                   .arg(QString(headOffice).replace("%M", dbs.matrizFolder()), dbs.filialFolder())
                   .toUtf8());
    file.close();

    Run r = testing::runRunner(dbs.folder(), {"estado"});
    QVERIFY2(r.status == 0, qPrintable(r.out + r.err));
    // The history holds one run for each pass of the catalogue, more than two, so three lines show
    // that the number given does limit the list.
    r = testing::runRunner(dbs.folder(), {"historico", "2"});
    QVERIFY2(r.status == 0, qPrintable(r.out + r.err));
    QCOMPARE(r.out.count(u'\n'), 1 + 2);  // the header and the runs
    // What needs the head office still says so.
    r = testing::runRunner(dbs.folder(), {"conferir", "vendedores"});
    // No head office in the configuration is a setup error, 2; one that is configured but cannot
    // be opened is a failure of the run, 1.
    QCOMPARE(r.status, headOffice.isEmpty() ? 2 : 1);
  }

  // "historico --json": each run one object, newest first, the fields as the text shows them.
  void historyJson() {
    TwoDatabases dbs;
    dbs.writeIni();
    // One seller gives the pass a count of exactly 1, which the singular wording of "detalhes"
    // below depends on.
    dbs.exec(dbs.matriz(), "INSERT INTO Cad_Vendedor (Vendedor) VALUES ('V1')");
    dbs.filial().close();
    dbs.matriz().close();
    // With no runs the output is empty, not "[]": the format is one object per line with no array
    // around them.
    QCOMPARE(testing::runRunner(dbs.folder(), {"historico", "--json"}).out, QString());
    QCOMPARE(testing::runRunner(dbs.folder(), {"vendedores"}).status, 0);
    QCOMPARE(testing::runRunner(dbs.folder(), {"fornecedores"}).status, 0);
    // Dropping the branch's table makes the second seller run fail after the first has succeeded,
    // so one history holds both outcomes of the same pass.
    dbs.exec(dbs.filial(), "DROP TABLE Cad_Vendedor");
    dbs.filial().close();
    QCOMPARE(testing::runRunner(dbs.folder(), {"vendedores"}).status, 1);

    const Run r = testing::runRunner(dbs.folder(), {"historico", "--json"});
    QCOMPARE(r.status, 0);
    const QList<QJsonObject> runs = jsonLines(r.out);
    QCOMPARE(runs.size(), 3);
    // Newest first: index 0 is the failed seller run, 1 the suppliers and 2 the first seller run.
    QCOMPARE(runs[0]["passo"].toString(), QStringLiteral("vendedores"));
    QCOMPARE(runs[0]["resultado"].toString(), QStringLiteral("falhou"));
    QVERIFY(runs[0]["erro"].toString().contains("Cad_Vendedor"));
    QCOMPARE(runs[1]["passo"].toString(), QStringLiteral("fornecedores"));
    QCOMPARE(runs[2]["resultado"].toString(), QStringLiteral("concluido"));
    QCOMPARE(runs[2]["inseridos"].toInt(), 1);
    QCOMPARE(runs[2]["selecionados"].toInt(), 1);
    // The field is present and null. A missing key would give Undefined instead and fail here.
    QCOMPARE(runs[2]["erro"].type(), QJsonValue::Null);
    QCOMPARE(runs[2]["detalhes"].toArray(),
             QJsonArray{QStringLiteral("Cad_Vendedor: 1 selecionado, 0 removidos, 1 inserido")});
    // The process number changes with each run, so only the text before it can be compared.
    QVERIFY(runs[2]["origem"].toString().startsWith("vereveda-cli (processo "));
    for (const QJsonObject& run : runs) {
      const QDateTime started = QDateTime::fromString(run["inicio"].toString(), Qt::ISODate);
      const QDateTime ended = QDateTime::fromString(run["fim"].toString(), Qt::ISODate);
      // Equal times are allowed, since a short run can start and end within the same second.
      QVERIFY2(started.isValid() && ended.isValid() && started <= ended,
               qPrintable(run["inicio"].toString() + " " + run["fim"].toString()));
      // Ten minutes leave room for a slow machine, yet a time written in UTC and read as local
      // would be hours off in most zones and fail.
      QVERIFY(qAbs(started.secsTo(QDateTime::currentDateTime())) < 600);
    }
    // The newest run of all is a seller run. Getting the suppliers shows that the pass is chosen
    // first and the limit of 1 applied after; taking the newest run first would leave nothing.
    QCOMPARE(jsonLines(
                 testing::runRunner(dbs.folder(), {"historico", "1", "fornecedores", "--json"}).out)
                 .first()["passo"]
                 .toString(),
             QStringLiteral("fornecedores"));
  }

  // A pass that fails after committing some of its work says what stays, in its error and in
  // the history: orders commit one by one, tables one at a time.
  void failedRunSaysWhatItKept_data() {
    QTest::addColumn<QString>("pass");
    QTest::addColumn<QString>("breakSql");  // on the branch, after the head office is filled
    QTest::addColumn<QString>("kept");      // empty: nothing stays
    QTest::addColumn<int>("inserted");
    // Numbering goes on from 00041, so the five orders would become 00042 to 00046. The trigger
    // refuses 00045, the fourth, and the three before it stay, with one item each.
    QTest::newRow("the fourth order refused")
        << "prevendas"
        << "CREATE TRIGGER refuse BEFORE INSERT ON Pedidos WHEN NEW.Chave = "
           "'00045' BEGIN SELECT RAISE(ABORT, 'pedido recusado'); END"
        << "Pedidos: 3 transferidos, 0 já transferidos antes, 3 itens (Números dados: 00042 a "
           "00044)"
        << 3;
    // Products are copied before groups, so the five products are already committed when the
    // missing table stops the pass.
    QTest::newRow("the second table missing")
        << "produtos"
        << "DROP TABLE Cad_Grupos"
        << "Cad_Produtos: 5 selecionados, 0 removidos, 5 inseridos" << 5;
    QTest::newRow("the first table missing") << "fornecedores"
                                             << "DROP TABLE Cad_Fornecedores"
                                             << "" << 0;
  }

  void failedRunSaysWhatItKept() {
    QFETCH(QString, pass);
    QFETCH(QString, breakSql);
    QFETCH(QString, kept);
    QFETCH(int, inserted);
    TwoDatabases dbs;
    dbs.writeIni();
    // Holds the last number given, so the first order transferred becomes 00042.
    dbs.exec(dbs.filial(), "INSERT INTO Numeracao (Chave, Vendas) VALUES ('1', '00041')");
    const QDateTime stamp(QDate(2025, 5, 1), QTime(10, 0));
    // Every row gets the data of all the passes tested, whichever one it runs: five orders with
    // one item each, five products and five groups. The orders' stamps lie a second apart, so no
    // two are equal.
    for (int i = 1; i <= 5; ++i) {
      const QString key = QStringLiteral("M%1").arg(i);
      dbs.insert(dbs.matriz(), "Pedidos", {{"Chave", key}, {"Sincronizacao", stamp.addSecs(i)}});
      dbs.insert(dbs.matriz(), "MovimentoPedidos",
                 {{"Chave2", i}, {"Chave1", key}, {"Tipo", "Saída2"}, {"Produto", "P"}});
      dbs.insert(dbs.matriz(), "Cad_Produtos", {{"Produto", key}, {"Sincronizacao", stamp}});
      dbs.insert(dbs.matriz(), "Cad_Grupos", {{"Grupo", key}, {"Sincronizacao", stamp}});
    }
    // The damage is done to the branch alone and after the filling, so the head office can be read
    // in full and the failure comes from writing.
    dbs.exec(dbs.filial(), breakSql);
    dbs.filial().close();
    dbs.matriz().close();

    const Run r = testing::runRunner(dbs.folder(), {pass});
    QCOMPARE(r.status, 1);
    if (kept.isEmpty()) {
      // When nothing was kept the heading must be absent too, not printed over an empty list.
      QVERIFY2(!r.err.contains("mantido"), qPrintable(r.err));
    } else {
      QVERIFY2(r.err.contains("Concluído e mantido antes do erro:\n  " + kept), qPrintable(r.err));
    }

    const QList<QJsonObject> runs =
        jsonLines(testing::runRunner(dbs.folder(), {"historico", "--json"}).out);
    QCOMPARE(runs.size(), 1);
    QCOMPARE(runs[0]["resultado"].toString(), QStringLiteral("falhou"));
    QCOMPARE(runs[0]["inseridos"].toInt(), inserted);
    // The history must carry the same sentence as the error output, and an empty array when
    // nothing stayed.
    QCOMPARE(runs[0]["detalhes"].toArray(),
             kept.isEmpty() ? QJsonArray{} : QJsonArray{QJsonValue(kept)});
  }

  // "conferir --reparar" copies again exactly the keys found missing, different or duplicated;
  // rows only at the branch stay unless asked; a dry run changes nothing and says "seriam".
  void repair_data() {
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<QString>("said");
    // The three keys are V2 missing, V3 different and V4 duplicated. Removing takes one row of V3
    // and both of V4, three in all; inserting puts back one row each for V2, V3 and V4. V9 is only
    // mentioned.
    QTest::newRow("rows only at the branch kept")
        << QStringList{}
        << "Cad_Vendedor: 3 chaves copiadas de novo da matriz (1 faltando, 1 diferente, 1 "
           "duplicado); 3 linhas removidas, 3 inseridas; 1 só na filial mantida "
           "(--remover-so-filial a remove)";
    // The row of V9 joins the three removed before, making four; the rows inserted are still
    // three.
    QTest::newRow("rows only at the branch removed")
        << QStringList{"--remover-so-filial"}
        << "Cad_Vendedor: 3 chaves copiadas de novo da matriz (1 faltando, 1 diferente, 1 "
           "duplicado); 4 linhas removidas, 3 inseridas; 1 só na filial removida";
    // Uses the option that removes the most, so the unchanged branch checked below also shows that
    // V9 was left alone. The figures match the real run's.
    QTest::newRow("dry run") << QStringList{"--simular", "--remover-so-filial"}
                             << "Cad_Vendedor: 3 chaves seriam copiadas de novo da matriz (1 "
                                "faltando, 1 diferente, 1 duplicado); 4 linhas seriam "
                                "removidas, 3 seriam inseridas; 1 só na filial seria removida";
  }

  void repair() {
    QFETCH(QStringList, options);
    QFETCH(QString, said);
    const bool dryRun = options.contains("--simular");
    const bool removeOnlyAtBranch = options.contains("--remover-so-filial");
    TwoDatabases dbs;
    dbs.writeIni();
    const QDateTime stamp(QDate(2025, 5, 1), QTime(10, 0));
    // The last seller stamped later: the branch's mark leaves the others behind.
    for (int i = 1; i <= 7; ++i) {
      dbs.insert(dbs.matriz(), "Cad_Vendedor",
                 {{"Vendedor", QStringLiteral("V%1").arg(i)},
                  {"Nome", QStringLiteral("Nome %1").arg(i)},
                  {"Sincronizacao", i < 7 ? stamp : stamp.addDays(10)}});
    }
    dbs.filial().close();
    dbs.matriz().close();
    // Fills the branch with all seven sellers, so the changes below are the only differences
    // between the two sides.
    QCOMPARE(testing::runRunner(dbs.folder(), {"vendedores"}).status, 0);
    // Missing, different, duplicated, only at the branch; the stamps stay old, so no pass would
    // ever mend them.
    dbs.exec(dbs.filial(), "DELETE FROM Cad_Vendedor WHERE Vendedor = 'V2'");
    dbs.exec(dbs.filial(), "UPDATE Cad_Vendedor SET Nome = 'mudado' WHERE Vendedor = 'V3'");
    // A second copy equal in name and stamp to the first, so V4 counts as duplicated and not as
    // different.
    dbs.insert(dbs.filial(), "Cad_Vendedor",
               {{"Vendedor", "V4"}, {"Nome", "Nome 4"}, {"Sincronizacao", stamp}});
    dbs.insert(dbs.filial(), "Cad_Vendedor",
               {{"Vendedor", "V9"}, {"Nome", "local"}, {"Sincronizacao", stamp}});
    // The name is a second sort key so that rows sharing a seller come in a settled order, as the
    // lists are compared position by position.
    const QString rowsSql = QStringLiteral(
        "SELECT Vendedor, Nome, Sincronizacao FROM Cad_Vendedor ORDER BY Vendedor, Nome");
    // Eight rows at the branch: seven, less V2, plus the second V4 and V9. The head office still
    // has seven.
    const QList<QVariantList> before = dbs.rows(dbs.filial(), rowsSql);
    const QList<QVariantList> headOffice = dbs.rows(dbs.matriz(), rowsSql);
    dbs.filial().close();
    dbs.matriz().close();
    // The ordinary pass succeeds and the comparison after it still finds differences, which shows
    // that the repair, and not this pass, mends them.
    QCOMPARE(testing::runRunner(dbs.folder(), {"vendedores"}).status, 0);
    QCOMPARE(testing::runRunner(dbs.folder(), {"conferir", "vendedores"}).status, 1);

    const Run r = testing::runRunner(
        dbs.folder(), QStringList{"conferir", "--reparar"} + options + QStringList{"vendedores"});
    QVERIFY2(r.status == 0, qPrintable(r.out + r.err));
    QVERIFY2(r.out.contains("  " + said + "\n"), qPrintable(r.out));

    const Run after = testing::runRunner(dbs.folder(), {"conferir", "vendedores"});
    const QList<QVariantList> rows = dbs.rows(dbs.filial(), rowsSql);
    if (dryRun) {
      QCOMPARE(rows, before);
      QCOMPARE(after.status, 1);
      // The closing word of a real repair must not appear when nothing was written.
      QVERIFY(!r.out.contains("concluído"));
      return;
    }
    QVERIFY2(after.status == 0 && after.out.endsWith("Filial em dia com a matriz.\n"),
             qPrintable(after.out));
    // After the repair the branch equals the head office row by row, stamps included: seven rows,
    // or eight when V9 is kept.
    QList<QVariantList> expected = headOffice;
    if (!removeOnlyAtBranch) expected.append(before.last());  // V9, last in key order
    QCOMPARE(rows, expected);
    // A row only at the branch is still reported but does not spoil the verdict: the status above
    // is 0 in both cases.
    QVERIFY(after.out.contains(removeOnlyAtBranch ? "0 só na filial" : "1 só na filial"));

    const QList<QJsonObject> runs =
        jsonLines(testing::runRunner(dbs.folder(), {"historico", "--json"}).out);
    QVERIFY(!runs.isEmpty());
    // The repair is recorded under a name of its own, so it does not replace the last run of the
    // pass "vendedores" that "estado" looks for.
    QCOMPARE(runs[0]["passo"].toString(), QStringLiteral("reparo vendedores"));
    QCOMPARE(runs[0]["resultado"].toString(), QStringLiteral("concluido"));
    QCOMPARE(runs[0]["inseridos"].toInt(), 3);
    for (const QJsonObject& run : runs)
      QVERIFY(run["resultado"].toString() != QStringLiteral("andamento"));
    // The seller pass's own last run is still the one "estado" reads.
    QVERIFY(testing::runRunner(dbs.folder(), {"estado"}).out.contains("vendedores: em dia"));
  }

  void repairRefusesWhatItCannotDo_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("exitStatus");
    QTest::addColumn<QString>("err");
    QTest::newRow("no pass") << QStringList{"conferir", "--reparar"} << 2 << "Diga que passos";
    QTest::newRow("unknown pass") << QStringList{"conferir", "--reparar", "estoque"} << 2
                                  << "Argumento desconhecido";
    // The command line is well formed and the pass exists, so this is a refusal by the repair, 1,
    // and not a usage error, 2.
    QTest::newRow("orders are renumbered, not repaired")
        << QStringList{"conferir", "--reparar", "prevendas"} << 1 << "não se aplica";
  }

  void repairRefusesWhatItCannotDo() {
    QFETCH(QStringList, arguments);
    QFETCH(int, exitStatus);
    QFETCH(QString, err);
    TwoDatabases dbs;
    dbs.writeIni();
    dbs.filial().close();
    dbs.matriz().close();
    const Run r = testing::runRunner(dbs.folder(), arguments);
    QCOMPARE(r.status, exitStatus);
    QVERIFY2(r.err.contains(err), qPrintable(r.err));
  }

  // Where the real run would refuse, the dry run refuses the same way, not saying it would
  // transfer what the real run never will.
  void dryRunEndsLikeTheRealRun_data() {
    QTest::addColumn<QString>("headOfficeSql");
    QTest::addColumn<QString>("branchSql");
    QTest::addColumn<QString>("error");
    // The key has 41 characters, and replaces that of the third order of four. The head office
    // accepts it; the refusal comes when the value reaches the record's field "Chave".
    QTest::newRow("an order key longer than the record's")
        << "UPDATE Pedidos SET Chave = '" + QString(41, u'K') + "' WHERE Chave = 'M3'"
        << ""
        << "Invalid value for field 'Chave'";
    // In SQLite tables and views share one set of names, so a view of this name stands in the way
    // of creating the table.
    QTest::newRow("a record table that cannot be made")
        << ""
        << "CREATE VIEW PedidosTransferidos AS SELECT Chave FROM Pedidos"
        << "PedidosTransferidos";
  }

  void dryRunEndsLikeTheRealRun() {
    QFETCH(QString, headOfficeSql);
    QFETCH(QString, branchSql);
    QFETCH(QString, error);
    TwoDatabases dbs;
    dbs.writeIni();
    dbs.exec(dbs.filial(), "INSERT INTO Numeracao (Chave, Vendas) VALUES ('1', '00041')");
    const QDateTime stamp(QDate(2025, 5, 1), QTime(10, 0));
    for (int i = 1; i <= 4; ++i) {
      dbs.insert(dbs.matriz(), "Pedidos",
                 {{"Chave", QStringLiteral("M%1").arg(i)}, {"Sincronizacao", stamp.addSecs(i)}});
    }
    // Must follow the loop above, as the update looks for the order M3.
    if (!headOfficeSql.isEmpty()) dbs.exec(dbs.matriz(), headOfficeSql);
    if (!branchSql.isEmpty()) dbs.exec(dbs.filial(), branchSql);
    dbs.filial().close();
    dbs.matriz().close();

    // The dry run goes first because the real one may commit orders before it fails, and a dry run
    // after it would start from a different branch.
    const Run dry = testing::runRunner(dbs.folder(), {"--simular", "prevendas"});
    const Run real = testing::runRunner(dbs.folder(), {"prevendas"});
    QCOMPARE(real.status, 1);
    QVERIFY2(real.err.contains(error), qPrintable(real.err));
    QCOMPARE(dry.status, real.status);
    QVERIFY2(!dry.out.contains("seriam atualizadas"), qPrintable(dry.out));
    // Only the first line is compared: the real run may add lines on what it kept before the
    // error, which a dry run has no cause to print.
    QCOMPARE(dry.err.section(u'\n', 0, 0), real.err.section(u'\n', 0, 0));
  }

  // Head-office orders with no stamp, which no run selects, are counted apart from the orders
  // missing at the branch, in the text, the JSON and the verdict; they keep no branch behind.
  void ordersNoPassSelects_data() {
    QTest::addColumn<int>("unstamped");
    QTest::addColumn<bool>("orderRemoved");  // at the branch, after the pass
    QTest::addColumn<int>("exitStatus");
    QTest::addColumn<QString>("verdict");
    QTest::newRow("every order stamped") << 0 << false << 0 << "Filial em dia com a matriz.";
    // An order with no stamp is announced in the verdict but leaves the status at 0, since another
    // run would not bring it either.
    QTest::newRow("one with no stamp")
        << 1 << false << 0
        << "1 linha da matriz sem Sincronizacao, que nenhum passo trará. Filial em dia com a "
           "matriz.";
    // The verdict offers no "conferir --reparar" after the difference, as the repair does not
    // apply to orders.
    QTest::newRow("two with no stamp, one transferred order missing")
        << 2 << true << 1
        << "2 linhas da matriz sem Sincronizacao, que nenhum passo trará. 1 diferença em 1 "
           "tabela.";
  }

  void ordersNoPassSelects() {
    QFETCH(int, unstamped);
    QFETCH(bool, orderRemoved);
    QFETCH(int, exitStatus);
    QFETCH(QString, verdict);
    TwoDatabases dbs;
    dbs.writeIni();
    dbs.exec(dbs.filial(), "INSERT INTO Numeracao (Chave, Vendas) VALUES ('1', '00041')");
    const QDateTime stamp(QDate(2025, 5, 1), QTime(10, 0));
    // The first three orders are stamped and the rest get a null: with two unstamped, M1 to M3
    // carry stamps and M4 and M5 none.
    for (int i = 1; i <= 3 + unstamped; ++i) {
      dbs.insert(dbs.matriz(), "Pedidos",
                 {{"Chave", QStringLiteral("M%1").arg(i)},
                  {"Sincronizacao", i <= 3 ? QVariant(stamp.addSecs(i)) : QVariant()}});
    }
    dbs.filial().close();
    dbs.matriz().close();
    QCOMPARE(testing::runRunner(dbs.folder(), {"prevendas"}).status, 0);
    // 00042 is a number given by the branch, the first after 00041, and not a key of the head
    // office.
    if (orderRemoved) dbs.exec(dbs.filial(), "DELETE FROM Pedidos WHERE Chave = '00042'");
    dbs.filial().close();

    const Run r = testing::runRunner(dbs.folder(), {"conferir", "prevendas"});
    QCOMPARE(r.status, exitStatus);
    // The branch's figure stays 3 even when an order has been deleted there, so it does not count
    // the rows left in Pedidos. The last case reads "5 na matriz, 3 na filial; 1 faltando".
    const QString summary = QStringLiteral("Pedidos: %1 na matriz, %2 na filial; %3 faltando")
                                .arg(3 + unstamped)
                                .arg(3)
                                .arg(orderRemoved ? 1 : 0);
    QVERIFY2(r.out.startsWith(summary), qPrintable(r.out));
    // Compares two booleans, so the clause must be there when orders have no stamp, and a clause
    // counting 0 must not be printed when all have one.
    QCOMPARE(
        r.out.section(u'\n', 0, 0)
            .endsWith(QStringLiteral("; %1 sem Sincronizacao na matriz, que nenhum passo trará")
                          .arg(unstamped)),
        unstamped > 0);
    QVERIFY2(r.out.endsWith(verdict + u'\n'), qPrintable(r.out));

    const QList<QJsonObject> tables =
        jsonLines(testing::runRunner(dbs.folder(), {"conferir", "prevendas", "--json"}).out);
    QCOMPARE(tables.size(), 1);
    QCOMPARE(tables[0]["semSincronizacao"].toInt(), unstamped);
    QCOMPARE(tables[0]["faltando"].toInt(), orderRemoved ? 1 : 0);
    // Only the missing order decides "emDia"; the count of unstamped ones has a field of its own
    // and does not change it.
    QCOMPARE(tables[0]["emDia"].toBool(), !orderRemoved);
  }

  // "conferir"'s closing line: the differences a pass mends, with the rows no pass will bring
  // counted apart and rows only at the branch not counted.
  void verdict_data() {
    // Counts by kind of difference, then 1 when "conferir --reparar" mends the table.
    QTest::addColumn<QList<QList<qint64>>>("tables");
    // True when some table could not be compared, so the counts given do not cover everything.
    QTest::addColumn<bool>("failed");
    QTest::addColumn<QString>("line");
    using Tables = QList<QList<qint64>>;
    QTest::newRow("in step") << Tables{{0, 0, 0, 0, 0, 1}, {0, 0, 0, 0, 0, 0}} << false
                             << "Filial em dia com a matriz.";
    QTest::newRow("rows only at the branch")
        << Tables{{0, 0, 0, 0, 3, 1}} << false << "Filial em dia com a matriz.";
    // The second table cannot be repaired but has no differences, so it does not hold back the
    // advice to repair.
    QTest::newRow("one missing") << Tables{{1, 0, 0, 0, 0, 1}, {0, 0, 0, 0, 0, 0}} << false
                                 << "1 diferença em 1 tabela; conferir --reparar corrige.";
    // 2 + 1 + 1234 makes 1.237, with the dot for thousands; the 4 in the fifth place are rows only
    // at the branch and stay out of the sum.
    QTest::newRow("every kind over two tables")
        << Tables{{2, 1, 0, 0, 4, 1}, {0, 0, 1234, 0, 0, 1}} << false
        << "1.237 diferenças em 2 tabelas; conferir --reparar corrige.";
    // One table with a difference the repair does not mend is enough to drop the advice, though
    // the other could be repaired.
    QTest::newRow("a table the repair does not mend")
        << Tables{{2, 0, 0, 0, 0, 1}, {1, 0, 0, 0, 0, 0}} << false << "3 diferenças em 2 tabelas.";
    // The fourth place counts rows whose values the branch refuses. They are not differences a
    // pass can mend, so they get a clause of their own.
    QTest::newRow("refused only")
        << Tables{{0, 0, 0, 1, 0, 1}} << false
        << "Nenhuma diferença que um passo corrija; 1 linha da matriz que nenhum passo trará (a "
           "filial recusa um valor).";
    QTest::newRow("refused apart from missing")
        << Tables{{1, 0, 0, 2, 0, 1}} << false
        << "1 diferença em 1 tabela; conferir --reparar corrige; 2 linhas da matriz que nenhum "
           "passo trará (a filial recusa um valor).";
    // All counts are zero, yet the line must not say the branch is in step, because one table was
    // never compared.
    QTest::newRow("a table not compared")
        << Tables{{0, 0, 0, 0, 0, 1}} << true
        << "Nenhuma diferença nas tabelas conferidas; alguma tabela não pôde ser conferida.";
  }

  // Builds the verdict by hand and calls verdictLine directly, with no databases, so combinations
  // hard to produce with real tables can be tried.
  void verdict() {
    QFETCH(QList<QList<qint64>>, tables);
    QFETCH(bool, failed);
    QFETCH(QString, line);
    comparison::ComparisonVerdict verdict;
    for (const QList<qint64>& counts : tables) {
      comparison::TableComparison table;
      // Reads as many numbers as the table has kinds of difference and leaves the last of the row
      // for the repair flag. A row must therefore hold exactly one number more than counts; if a
      // kind is added, every row above has to grow with it.
      for (size_t i = 0; i < table.counts.size(); ++i)
        table.counts[i] = counts[static_cast<qsizetype>(i)];
      verdict.add(table, counts.last() == 1);
    }
    // Set on the verdict as a whole, apart from add, because a table that could not be compared
    // has no counts to hand over.
    verdict.failed = failed;
    QCOMPARE(app::verdictLine(verdict), line);
  }
};

// The tests need an event loop but no windows, so they also run on a machine without a display.
QTEST_GUILESS_MAIN(TestSupportCommands)
#include "tst_support_commands.moc"
