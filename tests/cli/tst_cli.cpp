/*
 * Tests the command-line runner, and briefly the demonstration's maker, from outside: as processes
 * judged by exit status, output and what they leave in the databases. The usual path is to fill a
 * fresh TwoDatabases, close both connections, start the runner through testing::runRunner and then
 * open the databases again to look. The closing matters wherever files are compared byte by byte
 * or another process is about to write. Besides the passes, the tests cover the dry run, the
 * history, the escaping of control characters, refused settings and the progress line on a
 * terminal.
 */
#include "RunnerProcess.h"
#include "TwoDatabases.h"

#include "DemoData.h"
#include "Schema.h"

#include "db/Values.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QMap>
#include <QProcess>
#include <QRegularExpression>
#include <QTest>

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

using Run = testing::RunnerRun;
using testing::TwoDatabases;

namespace {

// Every file of a folder and its bytes: a journal or log file left behind shows as well.
QMap<QString, QByteArray> filesOf(const QString& folder) {
  // Keyed by file name, so comparing two such maps shows a file that was added, removed or
  // changed. Subfolders are not entered.
  QMap<QString, QByteArray> files;
  QDirIterator it(folder, QDir::Files | QDir::Hidden);
  while (it.hasNext()) {
    QFile file(it.next());
    if (file.open(QIODevice::ReadOnly)) files.insert(it.fileName(), file.readAll());
  }
  return files;
}

// The head-office tables whose Sincronizacao column nullStamps looks at.
const QStringList kStampedTables{
    "Cad_Produtos",     "Cad_Grupos",   "Cad_Clientes", "Cad_GruposClientes",
    "Cad_Fornecedores", "Cad_Vendedor", "Pedidos",      "CAReceber"};

// Sums the rows without a stamp over all these tables. It uses the test's own head-office
// connection, so a caller must close that again before the runner works on the files.
int nullStamps(TwoDatabases& dbs) {
  int count = 0;
  for (const QString& table : kStampedTables)
    count +=
        dbs.scalar(dbs.matriz(), "SELECT COUNT(*) FROM " + table + " WHERE Sincronizacao IS NULL")
            .toInt();
  return count;
}

// A terminal for a runner's standard error: what the runner writes there arrives unchanged (no
// line discipline), and stays readable after the runner ended.
class Terminal {
 public:
  // A failure at any step leaves m_slave at -1 or the terminal not raw; the test checks slave()
  // before it goes on.
  Terminal() {
    // O_NOCTTY keeps the new terminal from becoming the controlling terminal of the test process.
    m_master = posix_openpt(O_RDWR | O_NOCTTY);
    // The slave side can be opened only after grantpt and unlockpt have succeeded.
    if (m_master < 0 || grantpt(m_master) != 0 || unlockpt(m_master) != 0) return;
    // Held open until the destructor: with a slave descriptor still open here, the master sees no
    // hang-up when the runner ends.
    m_slave = ::open(ptsname(m_master), O_RDWR | O_NOCTTY);
    termios raw{};
    if (m_slave >= 0 && tcgetattr(m_slave, &raw) == 0) {
      // Without raw mode the terminal would turn a newline into carriage return and newline, and
      // the test could not compare the exact bytes.
      cfmakeraw(&raw);
      tcsetattr(m_slave, TCSANOW, &raw);
    }
  }
  ~Terminal() {
    if (m_slave >= 0) ::close(m_slave);
    if (m_master >= 0) ::close(m_master);
  }
  // The object owns two descriptors; a copy would close them a second time.
  Terminal(const Terminal&) = delete;
  Terminal& operator=(const Terminal&) = delete;

  int slave() const { return m_slave; }
  // Takes out what has arrived so far, so a second call gives only what came since.
  QByteArray written() const {
    QByteArray bytes;
    // Once the buffer is empty, read then fails instead of blocking, which ends the loop below.
    fcntl(m_master, F_SETFL, fcntl(m_master, F_GETFL) | O_NONBLOCK);
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(m_master, buffer, sizeof buffer)) > 0) bytes.append(buffer, n);
    return bytes;
  }

 private:
  int m_master = -1;
  int m_slave = -1;
};

}  // namespace

// Each test function, and each data row, builds its own databases or folder, so no row depends on
// what another one left behind.
class TestCli : public QObject {
  Q_OBJECT

 private slots:
  // The status column tells the cases apart: 0 when all went well, 1 when a named pass failed or
  // was refused while the others ran, 2 when the arguments were rejected and nothing ran.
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
        << "todos: prevendas não será executado. Desativado nesta filial: com o ECF número 91";
    QTest::newRow("a disabled pass is refused, the others run")
        << 91 << "" << QStringList{"clientes", "vendedores"} << 1
        << QStringList{"Vendedores atualizados"}
        << "clientes: Desativado nesta filial: com o ECF número 91 (tabela ECF da filial), "
           "Clientes, Fornecedores e Pré vendas não são copiados da matriz.";
    // "vendedores" is valid and comes first, yet standard output must stay empty: all names are
    // checked before the first pass runs.
    QTest::newRow("unknown pass runs nothing")
        << 0 << "" << QStringList{"vendedores", "estoque"} << 2 << QStringList{}
        << "Passo desconhecido: 'estoque'";
    // Dropping the table on the branch makes this one pass fail there, hence the "Filial:" in the
    // error.
    QTest::newRow("a failing pass gives its error, the next still runs")
        << 0 << "DROP TABLE Cad_Fornecedores" << QStringList{"fornecedores", "vendedores"} << 1
        << QStringList{"Vendedores atualizados"} << "fornecedores: Filial:";
    QTest::newRow("no arguments") << 0 << "" << QStringList{} << 2 << QStringList{} << "Uso:";
    QTest::newRow("dry run with no pass")
        << 0 << "" << QStringList{"--simular"} << 2 << QStringList{} << "Uso:";
    QTest::newRow("dry run of an unknown pass runs nothing")
        << 0 << "" << QStringList{"--simular", "estoque"} << 2 << QStringList{}
        << "Passo desconhecido: 'estoque'";
    // The option stands after the first pass and still covers it: the announcement of the dry run
    // is the first text expected.
    QTest::newRow("a failing dry run gives its error, the next still runs")
        << 0 << "DROP TABLE Cad_Fornecedores"
        << QStringList{"fornecedores", "--simular", "vendedores"} << 1
        << QStringList{"Simulação: nada será gravado", "Vendedores seriam atualizados"}
        << "fornecedores: Filial:";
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
    // Zero means no ECF row at all, not a row holding 0.
    if (ecf) dbs.exec(dbs.filial(), "INSERT INTO ECF (NF) VALUES (:n)", {{":n", ecf}});
    if (!breakSql.isEmpty()) dbs.exec(dbs.filial(), breakSql);
    // The runner is another process; the test lets go of both files before it starts.
    dbs.filial().close();
    dbs.matriz().close();

    const Run r = testing::runRunner(dbs.folder(), arguments);
    QVERIFY2(r.status == status, qPrintable(r.out + r.err));
    // Moves past each match, so the texts must appear in the listed order, though other lines may
    // stand between them.
    qsizetype from = 0;
    for (const QString& line : out) {
      const qsizetype at = r.out.indexOf(line, from);
      QVERIFY2(at >= 0, qPrintable(line + " not in order in:\n" + r.out));
      from = at + line.size();
    }
    // An empty list gives the loop nothing to check, so the silence is checked here.
    if (out.isEmpty()) QCOMPARE(r.out, QString());
    // Rows with an empty text pass whatever standard error holds.
    QVERIFY2(r.err.contains(err), qPrintable(r.err));
  }

  // A dry run leaves both files byte for byte as they were (no journal left behind, no history,
  // no table created on first use, the head office's null stamps still null), and reports what
  // the real run that follows then does: the same lines, and the same order numbers.
  void dryRun_data() {
    QTest::addColumn<QStringList>("passes");
    // The stamp of the branch rows: before the fill value, the null stamps are selected.
    QTest::addColumn<QDate>("branchStamp");
    // The branch holds the record of transferred orders already, with one order in it.
    QTest::addColumn<bool>("recordedBefore");
    // The two dates lie on either side of the fill value given to null stamps: with branch rows of
    // 1979 the null stamps count as newer and are selected, with rows of 2026 they are left out.
    const QDate old(1979, 6, 1), recent(2026, 1, 1);
    for (const char* pass :
         {"produtos", "clientes", "fornecedores", "vendedores", "prevendas", "car"})
      QTest::newRow(pass) << QStringList{pass} << old << false;
    QTest::newRow("prevendas, an order recorded before") << QStringList{"prevendas"} << old << true;
    QTest::newRow("todos, null stamps selected") << QStringList{"todos"} << old << false;
    QTest::newRow("todos, null stamps left out") << QStringList{"todos"} << recent << true;
  }

  // Prepares both sides, records their files, runs the dry run and compares the files, then does
  // the real run on the same data and compares the two reports. The order is essential, as the
  // real run changes what the dry run looked at.
  void dryRun() {
    QFETCH(QStringList, passes);
    QFETCH(QDate, branchStamp);
    QFETCH(bool, recordedBefore);
    TwoDatabases dbs;
    dbs.writeIni();
    demo::fillHeadOffice(dbs.matriz(), 30);
    demo::prepareBranch(dbs.filial());
    const QDateTime mark = db::makeDateTime(branchStamp);
    // Branch copies of head-office rows, which the passes remove.
    const std::pair<const char*, const char*> keys[] = {
        {"Cad_Produtos", "Produto"},        {"Cad_Grupos", "Grupo"},
        {"Cad_Clientes", "Cliente"},        {"Cad_GruposClientes", "Grupo"},
        {"Cad_Fornecedores", "Fornecedor"}, {"Cad_Vendedor", "Vendedor"}};
    for (const auto& [table, key] : keys) {
      // For the pair Cad_Grupos and Grupo this gives SELECT Grupo FROM Cad_Grupos WHERE Grupo IS
      // NOT NULL ORDER BY Grupo LIMIT 3. Sorting makes the choice the same on each run.
      const QString sql =
          QStringLiteral("SELECT %1 FROM %2 WHERE %1 IS NOT NULL ORDER BY %1 LIMIT 3")
              .arg(key, table);
      // Each copy has the key of a head-office row and the stamp of this data row, the stamp that
      // decides which rows the pass selects.
      for (const QVariantList& row : dbs.rows(dbs.matriz(), sql))
        dbs.insert(dbs.filial(), table, {{key, row[0]}, {"Sincronizacao", mark}});
    }
    for (const QVariantList& row :
         dbs.rows(dbs.matriz(), "SELECT Chave, Cliente, Emissao FROM CAReceber LIMIT 3")) {
      // Kept apart from the loop above because these rows carry the client, the issue date and
      // Criador besides a single key.
      dbs.insert(dbs.filial(), "CAReceber",
                 {{"Chave", row[0]},
                  {"Cliente", row[1]},
                  {"Emissao", row[2]},
                  {"Criador", "S"},
                  {"Sincronizacao", mark}});
    }
    // An order with key 00041 exists on the branch and the numbering stands at 00041, so the
    // numbers given to transferred orders have a known start.
    dbs.insert(dbs.filial(), "Pedidos", {{"Chave", "00041"}, {"Sincronizacao", mark}});
    dbs.insert(dbs.filial(), "Numeracao", {{"Chave", "1"}, {"Vendas", "00041"}});
    // The two newest orders: the first sent again under the second's key, the second recorded
    // as transferred when the row asks for it.
    const QList<QVariantList> newest = dbs.rows(
        dbs.matriz(),
        "SELECT Chave, Sincronizacao FROM Pedidos WHERE Sincronizacao IS NOT NULL ORDER BY "
        "Sincronizacao DESC LIMIT 2");
    // A second head-office row with the key of the newest order, stamped one day later: the same
    // order comes twice in one run.
    dbs.insert(
        dbs.matriz(), "Pedidos",
        {{"Chave", newest[0][0]}, {"Sincronizacao", db::asDateTime(newest[0][1]).addDays(1)}});
    if (recordedBefore) {
      const QVariant recordedOrder = newest[1][0];
      // The table is made by hand because the branch has it only from its first transfer on.
      dbs.exec(dbs.filial(),
               "CREATE TABLE PedidosTransferidos (Chave VARCHAR(40) NOT NULL PRIMARY KEY, "
               "Sincronizacao DATETIME, Numero VARCHAR(5) NOT NULL, Transferido DATETIME NOT "
               "NULL)");
      // Number 00040 lies below the numbering's start, so the query at the end can tell this row
      // from those the real run adds.
      dbs.insert(dbs.filial(), "PedidosTransferidos",
                 {{"Chave", recordedOrder},
                  {"Numero", "00040"},
                  {"Transferido", db::makeDateTime(QDate(2025, 2, 1))}});
    }
    const int nulls = nullStamps(dbs);
    // With no null stamp at the start, finding the count unchanged later would prove nothing.
    QVERIFY(nulls > 0);
    dbs.filial().close();
    dbs.matriz().close();
    // Taken after both connections are closed, so the test's own work can no longer change the
    // files.
    const QMap<QString, QByteArray> branch = filesOf(dbs.filialFolder());
    const QMap<QString, QByteArray> headOffice = filesOf(dbs.matrizFolder());

    const Run dry = testing::runRunner(dbs.folder(), QStringList{"--simular"} + passes);
    QVERIFY2(dry.status == 0, qPrintable(dry.out + dry.err));
    // The files are compared before nullStamps opens the head office again, which could itself
    // leave a trace in the folder.
    QVERIFY(filesOf(dbs.filialFolder()) == branch);
    QVERIFY(filesOf(dbs.matrizFolder()) == headOffice);
    QCOMPARE(nullStamps(dbs), nulls);
    // nullStamps opened this connection; the real run needs the file free.
    dbs.matriz().close();

    const Run real = testing::runRunner(dbs.folder(), passes);
    QVERIFY2(real.status == 0, qPrintable(real.out + real.err));
    QStringList dryLines = dry.out.split(u'\n', Qt::SkipEmptyParts);
    // Checks the announcement and takes it off the list, since the real run has no such line.
    QCOMPARE(dryLines.takeFirst(),
             QStringLiteral("Simulação: nada será gravado na matriz nem na filial."));
    const QRegularExpression numbered(QStringLiteral("^  Pedido '.*' da matriz: número \\d+$"));
    // The order numbers are announced by the dry run alone. They are copied out first and then
    // removed, so that what remains can be compared line by line with the real run.
    QStringList numbers = dryLines.filter(numbered);
    dryLines.removeIf([&](const QString& line) { return numbered.match(line).hasMatch(); });
    // Nothing was done: the dry run says what would be.
    QVERIFY2(!dry.out.contains("com sucesso"), qPrintable(dry.out));
    const QMap<QString, QString> wouldBe{
        {"Produtos atualizados com sucesso.", "Produtos seriam atualizados."},
        {"Clientes atualizados com sucesso.", "Clientes seriam atualizados."},
        {"Fornecedores atualizados com sucesso.", "Fornecedores seriam atualizados."},
        {"Vendedores atualizados com sucesso.", "Vendedores seriam atualizados."},
        {"Pré vendas atualizadas com sucesso.", "Pré vendas seriam atualizadas."},
        {"Contas a receber atualizadas com sucesso.", "Contas a receber seriam atualizadas."}};
    QStringList realLines = real.out.split(u'\n', Qt::SkipEmptyParts);
    // Rewrites a confirmation into its conditional form, "Produtos atualizados com sucesso." into
    // "Produtos seriam atualizados.", and leaves the lines with counts as they are.
    for (QString& line : realLines) line = wouldBe.value(line, line);
    QCOMPARE(dryLines, realLines);

    if (passes.contains("prevendas") || passes.contains("todos")) {
      QStringList given;
      // Reads what the real run recorded and words it as the dry run did. Comparing the numbers as
      // text works because they are padded with zeros to five digits.
      for (const QVariantList& row :
           dbs.rows(dbs.filial(),
                    "SELECT Chave, Numero FROM PedidosTransferidos WHERE Numero > '00040' "
                    "ORDER BY Numero"))
        given.append(QStringLiteral("  Pedido '%1' da matriz: número %2")
                         .arg(row[0].toString(), row[1].toString()));
      // Without a transferred order, two empty lists would compare equal.
      QVERIFY(!given.isEmpty());
      QCOMPARE(numbers, given);
      // One order counts as transferred before in any case, the one sent twice; the row recorded
      // by hand makes it two.
      QVERIFY2(dry.out.contains(recordedBefore ? QStringLiteral(", 2 já transferidos antes")
                                               : QStringLiteral(", 1 já transferido antes")),
               qPrintable(dry.out));
    }
  }

  // The latest runs, for support over the phone: newest first, all passes or one.
  void history() {
    TwoDatabases dbs;
    dbs.writeIni();
    // A single seller, so that the counts looked for below are 1.
    dbs.exec(dbs.matriz(), "INSERT INTO Cad_Vendedor (Vendedor) VALUES ('V1')");
    dbs.filial().close();
    dbs.matriz().close();
    // Asked before the first run: an empty history is a plain sentence and no heading.
    QCOMPARE(testing::runRunner(dbs.folder(), {"historico"}).out,
             QStringLiteral("Nenhuma execução registrada nesta filial.\n"));
    QCOMPARE(testing::runRunner(dbs.folder(), {"vendedores", "car"}).status, 0);

    Run r = testing::runRunner(dbs.folder(), {"historico"});
    QCOMPARE(r.status, 0);
    QStringList lines = r.out.split(u'\n', Qt::SkipEmptyParts);
    // The heading plus two lines for each run, the record and the counts of its one table. "car"
    // ran second and is therefore listed first.
    QVERIFY2(lines.size() == 5, qPrintable(r.out));
    QVERIFY(lines[0].startsWith("Passo"));
    QVERIFY2(lines[1].startsWith("car ") && lines[1].contains("concluída"), qPrintable(r.out));
    QCOMPARE(lines[2].trimmed(),
             QStringLiteral("CAReceber: 0 selecionados, 0 removidos, 0 inseridos"));
    QVERIFY2(lines[3].startsWith("vendedores ") && lines[3].contains("vereveda-cli (processo "),
             qPrintable(r.out));

    // With one run of one pass, the heading, the record and its counts remain.
    r = testing::runRunner(dbs.folder(), {"historico", "1", "vendedores"});
    lines = r.out.split(u'\n', Qt::SkipEmptyParts);
    QVERIFY2(lines.size() == 3 && lines[1].startsWith("vendedores "), qPrintable(r.out));
    // The inserted count comes just before the origin; two spaces or more separate the columns.
    QVERIFY2(lines[1].contains(QRegularExpression(" 1  +vereveda-cli")), qPrintable(r.out));

    // A word that is neither a number nor a pass is refused with the status for wrong arguments.
    r = testing::runRunner(dbs.folder(), {"historico", "ontem"});
    QCOMPARE(r.status, 2);
    QVERIFY2(r.err.contains("Argumento desconhecido: 'ontem'"), qPrintable(r.err));
  }

  // Text read from either database reaches the terminal and the journal with its control
  // characters escaped: a head-office value can neither drive the terminal nor print a line that
  // reads like the runner's own confirmation.
  void controlCharactersEscaped_data() {
    // The columns follow the order of the steps: SQL for each side before anything runs, an
    // optional first run of the runner, SQL on the branch after it, then the run whose output is
    // judged. Wherever the SQL says :v, the hostile text is bound.
    QTest::addColumn<QString>("matrizSql");
    QTest::addColumn<QString>("filialSql");
    QTest::addColumn<QStringList>("before");
    QTest::addColumn<QString>("filialSqlAfter");
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("shownAs");
    // The doubled backslashes make this the visible spelling: escape appears as the four
    // characters \x1b, carriage return as \x0d and newline as \x0a.
    const QString whole =
        QStringLiteral("X\\x1b[2J\\x07\\x0dY\\x0aVendedores atualizados com sucesso.\\x0aZ");
    const QString insertSeller =
        QStringLiteral("INSERT INTO Cad_Vendedor (Vendedor, Nome, Comissao) VALUES (%1)");
    QTest::newRow("conferir, a key only at the head office")
        << insertSeller.arg(":v, 'Ana', 1") << QString() << QStringList{} << QString()
        << QStringList{"conferir", "vendedores"} << whole;
    QTest::newRow("conferir, a value that differs")
        << insertSeller.arg("'V1', :v, 1") << insertSeller.arg("'V1', 'Ana', 1") << QStringList{}
        << QString() << QStringList{"conferir", "vendedores"} << whole;
    // The head office accepts the text as a commission and the branch does not, so the value
    // reaches the output through the error message.
    QTest::newRow("a value the branch refuses")
        << insertSeller.arg("'V1', 'Ana', :v") << QString() << QStringList{} << QString()
        << QStringList{"vendedores"} << whole;
    // The first run fails on the value and stores its error; reading the history must escape it
    // just the same.
    QTest::newRow("historico, the refused value's run")
        << insertSeller.arg("'V1', 'Ana', :v") << QString() << QStringList{"vendedores"}
        << QString() << QStringList{"historico"} << whole;
    // Its stored lines stay lines, each indented under its record.
    QTest::newRow("historico, a record another program wrote")
        << QString() << QString() << QStringList{"vendedores"}
        << QStringLiteral(
               "INSERT INTO HistoricoExecucoes (Passo, Origem, Inicio, Resultado, "
               "Detalhes, Erro) VALUES (:v, :v, '2026-01-02 03:00:00.000', 'falhou', "
               ":v, :v)")
        << QStringList{"historico"} << QStringLiteral("X\\x1b[2J\\x07\\x0dY");
  }

  void controlCharactersEscaped() {
    QFETCH(QString, matrizSql);
    QFETCH(QString, filialSql);
    QFETCH(QStringList, before);
    QFETCH(QString, filialSqlAfter);
    QFETCH(QStringList, arguments);
    QFETCH(QString, shownAs);
    // The middle line is the runner's own confirmation word for word. If the newlines got through,
    // it would stand on a line of its own as though the pass had succeeded.
    const QString forged =
        QStringLiteral("X\x1b[2J\x07\rY\nVendedores atualizados com sucesso.\nZ");
    TwoDatabases dbs;
    dbs.writeIni();
    if (!matrizSql.isEmpty()) dbs.exec(dbs.matriz(), matrizSql, {{":v", forged}});
    if (!filialSql.isEmpty()) dbs.exec(dbs.filial(), filialSql, {{":v", forged}});
    dbs.filial().close();
    dbs.matriz().close();
    if (!before.isEmpty()) testing::runRunner(dbs.folder(), before);
    // This SQL needs what the earlier run created, the history table, and opens the branch again,
    // which is why it is closed once more.
    if (!filialSqlAfter.isEmpty()) {
      dbs.exec(dbs.filial(), filialSqlAfter, {{":v", forged}});
      dbs.filial().close();
    }

    const Run r = testing::runRunner(dbs.folder(), arguments);
    // Both streams are joined because the value turns up in results for some rows and in errors
    // for others.
    const QString shown = r.out + r.err;
    // The failure message is percent-encoded so that the characters do not act on the terminal
    // showing the test's log.
    for (const char16_t control : {u'\x1b', u'\x07', u'\r'})
      QVERIFY2(!shown.contains(QChar(control)), qPrintable(shown.toUtf8().toPercentEncoding()));
    // Looks at line beginnings, where a newline let through would put the forged text. A row whose
    // judged run really updated the sellers could not pass here, as the true confirmation starts
    // the same way.
    for (const QString& line : shown.split(u'\n'))
      QVERIFY2(!line.startsWith(QStringLiteral("Vendedores atualizados")) && !line.startsWith(u'Z'),
               qPrintable(shown));
    QVERIFY2(shown.contains(shownAs), qPrintable(shown));
  }

  // Settings that name one database for both sides, or name none, stop before anything is
  // written. The runner starts in the branch's folder, which an unclear setting must never take
  // for the head office.
  void oneDatabaseOrNone_data() {
    QTest::addColumn<QString>("ini");    // %M head-office folder, %F branch folder, %D their parent
    QTest::addColumn<bool>("hardLink");  // the branch's file is a second name of the head office's
    QTest::addColumn<QString>("err");
    // The part of the message shared by the rows in which both settings lead to one database.
    const QString same = QStringLiteral("A matriz e a filial são o mesmo banco de dados");
    QTest::newRow("one folder on both sides") << "Matriz=%M\nCaminho=%M" << false << same;
    // The second path goes into the branch folder and back out to the head office, so comparing
    // the two settings as text would not find them equal.
    QTest::newRow("one folder by two paths")
        << "Matriz=%M\nCaminho=%D/filial/../matriz" << false << same;
    // Here even the resolved paths differ; the file itself has to be recognised as the same.
    QTest::newRow("one file by a hard link") << "Matriz=%M\nCaminho=%F" << true << same;
    QTest::newRow("empty Matriz") << "Matriz=\nCaminho=%F" << false << "Matriz está vazio";
    QTest::newRow("empty Caminho") << "Matriz=%M\nCaminho=" << false << "Caminho está vazio";
    // The names of the types are matched with their case, so "standard" is refused rather than
    // taken for Standard.
    QTest::newRow("TipoMatriz in lower case")
        << "TipoMatriz=standard\nMatriz=%M\nCaminho=%F" << false
        << "TipoMatriz=standard no Vadedudu.ini não é um tipo de banco de dados conhecido; use "
           "Standard, Interbase ou MSSQL";
    QTest::newRow("unknown Tipo") << "Matriz=%M\nTipo=Paradox\nCaminho=%F" << false
                                  << "Tipo=Paradox no Vadedudu.ini";
  }

  void oneDatabaseOrNone() {
    QFETCH(QString, ini);
    QFETCH(bool, hardLink);
    QFETCH(QString, err);
    TwoDatabases dbs;
    // The same receivable stands on both sides, so a pass that began to remove or insert would
    // show in the counts at the end.
    dbs.insert(dbs.matriz(), "CAReceber",
               {{"Chave", "R1"}, {"Cliente", "C1"}, {"Emissao", QDate(2025, 3, 10)}});
    dbs.insert(dbs.filial(), "CAReceber",
               {{"Chave", "R1"}, {"Cliente", "C1"}, {"Emissao", QDate(2025, 3, 10)}});
    dbs.filial().close();
    dbs.matriz().close();
    const QString branchFile = QDir(dbs.filialFolder()).filePath("vereveda.db");
    if (hardLink) {
      // link() does not replace an existing file, so the branch's own has to go first.
      QVERIFY(QFile::remove(branchFile));
      QVERIFY(::link(qPrintable(QDir(dbs.matrizFolder()).filePath("vereveda.db")),
                     qPrintable(branchFile)) == 0);
    }
    // Written into the branch's folder, where the runner is started below, and not into the common
    // parent as writeIni's users do.
    QFile file(QDir(dbs.filialFolder()).filePath("Vadedudu.ini"));
    QVERIFY(file.open(QIODevice::WriteOnly));
    // The placeholders are filled in with this run's folders, and a UTF-8 byte order mark goes in
    // front: the section heading must still be recognised behind it.
    file.write(("[BDados]\n" + QString(ini)
                                   .replace("%M", dbs.matrizFolder())
                                   .replace("%F", dbs.filialFolder())
                                   .replace("%D", dbs.folder()))
                   .toUtf8()
                   .prepend("\xEF\xBB\xBF"));
    file.close();

    const Run r = testing::runRunner(dbs.filialFolder(), {"car"});
    // Refused settings end with 1 here, whereas a head office not configured at all gives 2, as
    // unconfiguredHeadOffice checks.
    QCOMPARE(r.status, 1);
    QVERIFY2(r.err.contains(err), qPrintable(r.err));
    QCOMPARE(r.out, QString());
    QCOMPARE(dbs.scalar(dbs.matriz(), "SELECT COUNT(*) FROM CAReceber").toInt(), 1);
    QCOMPARE(dbs.scalar(dbs.filial(), "SELECT COUNT(*) FROM CAReceber").toInt(), 1);
    // Refused before it began: no run is left in the history as going on for ever.
    QVERIFY(
        !dbs.filial().connection().tables().contains("HistoricoExecucoes", Qt::CaseInsensitive));
  }

  // A folder named like a URI is the folder read, not one the engine would make of the name.
  void headOfficeFolderNamedLikeUri() {
    TwoDatabases dbs;
    const QString uriFolder = QDir(dbs.folder()).filePath("file:matriz");
    // The real head office moves to the odd name, and its old path becomes free for the decoy.
    QVERIFY(QDir().rename(dbs.matrizFolder(), uriFolder));
    // A decoy where a URI "file:matriz" would lead, relative to the working folder.
    demo::createEmbeddedFile(dbs.matrizFolder());
    {
      db::NamedDatabase decoy(QStringLiteral("Matriz"));
      decoy.addParam("PATH=" + dbs.matrizFolder());
      demo::createStandardTables(decoy);
      // The two sellers' names tell which folder the runner read.
      dbs.insert(decoy, "Cad_Vendedor", {{"Vendedor", "DECOY"}});
    }
    // Opened by its new path, since the database was moved after TwoDatabases set it up.
    db::NamedDatabase real(QStringLiteral("Matriz"));
    real.addParam("PATH=" + uriFolder);
    dbs.insert(real, "Cad_Vendedor", {{"Vendedor", "REAL"}});
    real.close();
    dbs.filial().close();
    dbs.matriz().close();
    QFile file(QDir(dbs.folder()).filePath("Vadedudu.ini"));
    QVERIFY(file.open(QIODevice::WriteOnly));
    // Both folders are given relative to the folder the runner starts in, so the name reaches it
    // exactly as "file:matriz".
    file.write(QStringLiteral("[BDados]\nMatriz=file:matriz\nCaminho=filial\n").toLatin1());
    file.close();

    const Run r = testing::runRunner(dbs.folder(), {"vendedores"});
    QVERIFY2(r.status == 0, qPrintable(r.out + r.err));
    // Exactly one row: the decoy must be neither copied instead nor added.
    QCOMPARE(dbs.rows(dbs.filial(), "SELECT Vendedor FROM Cad_Vendedor"),
             (QList<QVariantList>{{"REAL"}}));
  }

  void unconfiguredHeadOffice() {
    if (QFile::exists(QStringLiteral("/etc/vereveda/Vadedudu.ini")))
      QSKIP("this machine's shared Vadedudu.ini would be read");
    QTemporaryDir dir;
    const Run r = testing::runRunner(dir.path(), {"vendedores"});
    QCOMPARE(r.status, 2);
    QVERIFY(r.err.contains("A matriz precisa ser configurada no Vadedudu.ini."));
    // The message has to name the path that was searched, so that the user knows where the file
    // belongs.
    QVERIFY2(r.err.contains(QStringLiteral("procurado em: ") +
                            QDir(dir.path()).filePath("Vadedudu.ini")),
             qPrintable(r.err));
  }

  // The runner's summary and the history write counts as the window does, the word agreeing
  // with the count.
  void countsInTheRunnerAndTheHistory() {
    TwoDatabases dbs;
    dbs.writeIni();
    // The recursion adds 1 while i is below 1000, so its last step turns 999 into 1000 and the
    // table gets V1 to V1000: just enough rows to need a thousands separator.
    dbs.exec(dbs.matriz(),
             "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 1000) "
             "INSERT INTO Cad_Vendedor (Vendedor) SELECT 'V' || i FROM n");
    // A single supplier calls for the singular, "1 selecionado" and "1 inserido", beside the
    // plural used for 0.
    dbs.exec(dbs.matriz(), "INSERT INTO Cad_Fornecedores (Fornecedor) VALUES ('F1')");
    dbs.filial().close();
    dbs.matriz().close();
    Run r = testing::runRunner(dbs.folder(), {"vendedores", "fornecedores"});
    QVERIFY2(r.status == 0, qPrintable(r.out + r.err));
    const QString thousand =
        QStringLiteral("Cad_Vendedor: 1.000 selecionados, 0 removidos, 1.000 inseridos");
    QVERIFY2(r.out.contains(QStringLiteral("  ") + thousand), qPrintable(r.out));
    QVERIFY2(r.out.contains(
                 QStringLiteral("  Cad_Fornecedores: 1 selecionado, 0 removidos, 1 inserido")),
             qPrintable(r.out));
    // The progress goes to standard error and uses the same number format as the results on
    // standard output.
    QVERIFY2(r.err.contains(QStringLiteral("Cad_Vendedor: copiando 1.000 linhas selecionadas")),
             qPrintable(r.err));

    r = testing::runRunner(dbs.folder(), {"historico", "vendedores"});
    const QStringList lines = r.out.split(u'\n', Qt::SkipEmptyParts);
    QVERIFY2(lines.size() == 3, qPrintable(r.out));
    // The dot is escaped so that it matches the separator and not just any character; the columns
    // are selected, removed and inserted.
    QVERIFY2(lines[1].contains(QRegularExpression(QStringLiteral(" 1\\.000  +0  +1\\.000 "))),
             qPrintable(r.out));
    // The stored line is the one the runner printed, apart from the indentation.
    QCOMPARE(lines[2].trimmed(), thousand);
  }

  // Asking the demonstration's maker for help prints its usage and makes nothing; an option it
  // does not know is refused, not taken for a folder.
  // On a terminal the progress is one line, rewritten as the rows go and cleared when each table
  // ends; the results still go to standard output.
  void progressOnATerminal() {
    TwoDatabases dbs;
    demo::fillHeadOffice(dbs.matriz(), 4);
    demo::prepareBranch(dbs.filial());
    dbs.writeIni();
    Terminal terminal;
    QVERIFY(terminal.slave() >= 0);
    QProcess runner;
    runner.setWorkingDirectory(dbs.folder());
    runner.setStandardErrorFile(QProcess::nullDevice());
    const int slave = terminal.slave();
    // The modifier runs in the child after QProcess has set up its channels, so this replaces the
    // null device with the terminal. It must keep to calls allowed between fork and exec, such as
    // dup2, hence the plain int captured.
    runner.setChildProcessModifier([slave] { ::dup2(slave, 2); });
    runner.start(QStringLiteral(VEREVEDA_CLI), {QStringLiteral("produtos")});
    QVERIFY(runner.waitForFinished(60000));
    QCOMPARE(runner.exitCode(), 0);
    QCOMPARE(QString::fromUtf8(runner.readAllStandardOutput()).split(u'\n').first(),
             QStringLiteral("Produtos atualizados com sucesso."));

    // Read after the runner has ended, which works because the test still holds the slave side
    // open.
    const QString shown = QString::fromUtf8(terminal.written());
    // Carriage return goes back to the first column and the escape sequence erases the rest of the
    // line, so a shorter text leaves nothing of a longer one.
    const QString rewrite = QStringLiteral("\r\033[K");
    // Ending with the sequence means the last progress line was erased too.
    QVERIFY2(shown.startsWith(rewrite) && shown.endsWith(rewrite), qPrintable(shown));
    QVERIFY2(!shown.contains(u'\n'), qPrintable(shown));
    // Each piece is one state of the single line, in the order shown.
    const QStringList lines = shown.split(rewrite, Qt::SkipEmptyParts);
    // The 4 is the number given to fillHeadOffice above; the count starts at 0 before the first
    // row is copied.
    QCOMPARE(lines.first(), QStringLiteral("Cad_Produtos: 0 de 4 linhas (0%)"));
    QVERIFY(lines.contains(QStringLiteral("Cad_Grupos: 0 de 6 linhas (0%)")));
    // Each state must match as a whole, so two texts run together would fail.
    static const QRegularExpression progress(
        QStringLiteral(R"(^Cad_(Produtos|Grupos): \d+ de \d+ linhas \(\d+%\)$)"));
    for (const QString& line : lines) QVERIFY2(progress.match(line).hasMatch(), qPrintable(line));
    // Cleared between the tables too: the line of the first does not run into the second's.
    QVERIFY(shown.contains(rewrite + rewrite + QStringLiteral("Cad_Grupos")));
  }

  void demoUsage_data() {
    QTest::addColumn<QString>("argument");
    QTest::addColumn<int>("status");
    QTest::newRow("--help") << "--help" << 0;
    QTest::newRow("-h") << "-h" << 0;
    QTest::newRow("unknown option") << "--pasta" << 2;
  }

  void demoUsage() {
    QFETCH(QString, argument);
    QFETCH(int, status);
    // Starts out empty, so that anything the program made would be seen at the end.
    QTemporaryDir dir;
    QProcess process;
    process.setWorkingDirectory(dir.path());
    process.start(QStringLiteral(VEREVEDA_DEMO), {argument});
    QVERIFY(process.waitForFinished(60000));
    QCOMPARE(process.exitCode(), status);
    // Help that was asked for belongs on standard output; after a refused option the same usage
    // goes to standard error.
    const QByteArray usage =
        status == 0 ? process.readAllStandardOutput() : process.readAllStandardError();
    QVERIFY2(usage.startsWith("Uso: vereveda-demo [pasta]"), usage.constData());
    // Also catches a folder named after the unknown option.
    QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList());
  }

  // The scheduled run's unit marks its runs: the history tells them from runs started by hand.
  void scheduledRunsAreTold() {
    TwoDatabases dbs;
    dbs.writeIni();
    dbs.filial().close();
    dbs.matriz().close();
    QProcessEnvironment scheduled = QProcessEnvironment::systemEnvironment();
    scheduled.insert(QStringLiteral("VEREVEDA_ORIGEM"), QStringLiteral("agendada"));
    QProcessEnvironment byHand = QProcessEnvironment::systemEnvironment();
    // The test may itself have been started with the variable set, which would mark this run as
    // scheduled.
    byHand.remove(QStringLiteral("VEREVEDA_ORIGEM"));
    QCOMPARE(testing::runRunner(dbs.folder(), {"vendedores"}, scheduled).status, 0);
    QCOMPARE(testing::runRunner(dbs.folder(), {"car"}, byHand).status, 0);
    const QString out = testing::runRunner(dbs.folder(), {"historico"}).out;
    const QStringList lines = out.split(u'\n', Qt::SkipEmptyParts);
    QVERIFY2(lines.size() == 5, qPrintable(out));
    // The process number must follow the program's name directly, which excludes the mark of a
    // scheduled run.
    QVERIFY2(lines[1].startsWith("car ") && lines[1].contains(" vereveda-cli (processo "),
             qPrintable(out));
    QVERIFY2(lines[3].startsWith("vendedores ") &&
                 lines[3].contains(" vereveda-cli, execução agendada (processo "),
             qPrintable(out));
  }
};

// No window is involved, so the tests run without a display.
QTEST_GUILESS_MAIN(TestCli)
#include "tst_cli.moc"
