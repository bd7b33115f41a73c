/*
 * Starts the command-line runner as a process of its own against a fresh pair of databases and
 * checks its exit status, standard output and standard error. A test fills the databases through
 * TwoDatabases, closes both connections and then starts the runner in their folder. The rows of
 * run_data fix the meaning of the status: 0 when all went well, 1 when a pass failed or was
 * refused, 2 when the arguments or the settings let nothing run.
 */
#include "TwoDatabases.h"

#include <QProcess>
#include <QRegularExpression>
#include <QTest>

using testing::TwoDatabases;

namespace {

struct Run {
  int status;
  QString out;
  QString err;
};

Run runCli(const QString& folder, const QStringList& arguments) {
  QProcess process;
  process.setWorkingDirectory(folder);
  process.start(QStringLiteral(VEREVEDA_CLI), arguments);
  process.waitForFinished(120000);
  // A crash gives -1, which no test expects, so it cannot pass for an ordinary failure.
  return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
          QString::fromUtf8(process.readAllStandardOutput()),
          QString::fromUtf8(process.readAllStandardError())};
}

}  // namespace

class TestCli : public QObject {
  Q_OBJECT

 private slots:
  void run_data() {
    QTest::addColumn<int>("ecf");
    QTest::addColumn<QString>("breakSql");  // run on the branch before the runner
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("status");
    QTest::addColumn<QStringList>("out");  // in this order
    QTest::addColumn<QString>("err");

    QTest::newRow("one pass") << 0 << "" << QStringList{"fornecedores"} << 0
                              << QStringList{"Fornecedores atualizados com sucesso."} << "";
    QTest::newRow("todos runs every pass in the buttons' order")
        << 0 << "" << QStringList{"todos"} << 0
        << QStringList{"Produtos atualizados",     "Clientes atualizados",
                       "Fornecedores atualizados", "Vendedores atualizados",
                       "Pré vendas atualizadas",   "Contas a receber atualizadas"}
        << "";
    QTest::newRow("todos leaves out what ECF 91 disables")
        << 91 << "" << QStringList{"todos"} << 0
        << QStringList{"Produtos atualizados", "Vendedores atualizados",
                       "Contas a receber atualizadas"}
        << "";
    QTest::newRow("a disabled pass is refused, the others run")
        << 91 << "" << QStringList{"clientes", "vendedores"} << 1
        << QStringList{"Vendedores atualizados"} << "desativado";
    // The known pass comes first and still prints nothing: the names are checked before the first
    // pass runs.
    QTest::newRow("unknown pass runs nothing")
        << 0 << "" << QStringList{"vendedores", "estoque"} << 2 << QStringList{}
        << "Passo desconhecido: 'estoque'";
    QTest::newRow("a failing pass gives its error, the next still runs")
        << 0 << "DROP TABLE Cad_Fornecedores" << QStringList{"fornecedores", "vendedores"} << 1
        << QStringList{"Vendedores atualizados"} << "fornecedores: Filial:";
    QTest::newRow("no arguments") << 0 << "" << QStringList{} << 2 << QStringList{} << "Uso:";
  }

  void run() {
    QFETCH(int, ecf);
    QFETCH(QString, breakSql);
    QFETCH(QStringList, arguments);
    QFETCH(int, status);
    QFETCH(QStringList, out);
    QFETCH(QString, err);
    TwoDatabases dbs;
    dbs.writeIni();
    // Zero stands for a branch without an ECF row.
    if (ecf) dbs.exec(dbs.filial(), "INSERT INTO ECF (NF) VALUES (:n)", {{":n", ecf}});
    if (!breakSql.isEmpty()) dbs.exec(dbs.filial(), breakSql);
    // Both connections are closed so that the runner, another process, finds the files free.
    dbs.filial().close();
    dbs.matriz().close();

    const Run r = runCli(dbs.folder(), arguments);
    QVERIFY2(r.status == status, qPrintable(r.out + r.err));
    // Each search starts behind the previous match, which is what checks the order: with "Produtos
    // atualizados" found at 0, the next text is looked for from 20 on.
    qsizetype from = 0;
    for (const QString& line : out) {
      const qsizetype at = r.out.indexOf(line, from);
      QVERIFY2(at >= 0, qPrintable(line + " not in order in:\n" + r.out));
      from = at + line.size();
    }
    // The loop checks nothing for an empty list, so silence on standard output is checked here.
    if (out.isEmpty()) QCOMPARE(r.out, QString());
    // An empty expected text is contained in everything; such rows leave standard error unchecked.
    QVERIFY2(r.err.contains(err), qPrintable(r.err));
  }

  // The latest runs, for support over the phone: newest first, all passes or one.
  void history() {
    TwoDatabases dbs;
    dbs.writeIni();
    // One row at the head office, so that the later run of vendedores has a count of 1 to show.
    dbs.exec(dbs.matriz(), "INSERT INTO Cad_Vendedor (Vendedor) VALUES ('V1')");
    dbs.filial().close();
    dbs.matriz().close();
    QCOMPARE(runCli(dbs.folder(), {"historico"}).out,
             QStringLiteral("Nenhuma execução registrada nesta filial.\n"));
    QCOMPARE(runCli(dbs.folder(), {"vendedores", "car"}).status, 0);

    Run r = runCli(dbs.folder(), {"historico"});
    QCOMPARE(r.status, 0);
    QStringList lines = r.out.split(u'\n', Qt::SkipEmptyParts);
    // A heading, then two lines for each of the two runs: the record and its table's counts. The
    // run of car came last and so stands first.
    QVERIFY2(lines.size() == 5, qPrintable(r.out));
    QVERIFY(lines[0].startsWith("Passo"));
    QVERIFY2(lines[1].startsWith("car ") && lines[1].contains("concluída"), qPrintable(r.out));
    QCOMPARE(lines[2].trimmed(),
             QStringLiteral("CAReceber: 0 selecionados, 0 removidos, 0 inseridos"));
    QVERIFY2(lines[3].startsWith("vendedores ") && lines[3].contains("vereveda-cli (processo "),
             qPrintable(r.out));

    // The number limits the runs and the name picks the pass, leaving the heading and one run of
    // two lines.
    r = runCli(dbs.folder(), {"historico", "1", "vendedores"});
    lines = r.out.split(u'\n', Qt::SkipEmptyParts);
    QVERIFY2(lines.size() == 3 && lines[1].startsWith("vendedores "), qPrintable(r.out));
    // The count just before the origin column is the one seller inserted.
    QVERIFY2(lines[1].contains(QRegularExpression(" 1  +vereveda-cli")), qPrintable(r.out));

    r = runCli(dbs.folder(), {"historico", "ontem"});
    QCOMPARE(r.status, 2);
    QVERIFY2(r.err.contains("Argumento desconhecido: 'ontem'"), qPrintable(r.err));
  }

  void unconfiguredHeadOffice() {
    // An empty folder: no settings file is written for this run.
    QTemporaryDir dir;
    const Run r = runCli(dir.path(), {"vendedores"});
    QCOMPARE(r.status, 2);
    QVERIFY(r.err.contains("A matriz precisa ser configurada no Vadedudu.ini."));
  }
};

QTEST_GUILESS_MAIN(TestCli)
#include "tst_cli.moc"
