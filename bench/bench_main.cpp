// Measures the products pass and the pre-sales transfer against the engine's own bulk copy of
// the same rows, each run in a process of its own so that peak memory is its own:
//   vereveda-bench [--sizes 10000,100000,1000000] [--processes 100000,1000000] [--orders 10000]
//                  [--firebird 100000] [--odbc 100000] [--branches 16] [--server-orders 2000]
//                  [--other-shape 100000] [--catch-up 1000000] [--keep FOLDER]
//   vereveda-bench --prepare N FOLDER   (data for a profiler, see main)

#include "BenchData.h"
#include "Schema.h"

#include "cli/ComparisonReport.h"
#include "comparison/Comparison.h"
#include "config/Session.h"
#include "db/BatchedRows.h"
#include "db/DbError.h"
#include "db/NamedDatabase.h"
#include "db/Query.h"
#include "db/Values.h"
#include "passes/masterdata/MasterDataPasses.h"
#include "passes/presales/PreSalesTransfer.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QSysInfo>
#include <QTemporaryDir>
#include <QThread>

#include <sqlite3.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <vector>

namespace {

void print(const QString& text) {
  std::fputs(text.toUtf8().constData(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

// The kernel keeps the highest resident size in a line such as "VmHWM: 51200 kB", of which the
// first word after the label is taken. It covers the process since its start, hence one child per
// run. Without /proc the answer is 0, which formatRow shows as a dash.
qint64 peakKiB() {
  QFile status(QStringLiteral("/proc/self/status"));
  if (!status.open(QIODevice::ReadOnly)) return 0;
  for (const QByteArray& line : status.readAll().split('\n'))
    if (line.startsWith("VmHWM:")) return line.mid(6).trimmed().split(' ').value(0).toLongLong();
  return 0;
}

// One measured run. The child fills seconds, rows and note and sends them with its peak and
// processor time in the RESULT line; measure builds the figure from that line by position, so the
// order of the members matters. A peak of 0 means not known.
struct Figure {
  double seconds = 0;
  qint64 rows = 0;
  qint64 peak = 0;  // KiB
  QString note;
  double processor = 0;         // the child's own processor seconds, user and system
  double serverProcessor = -1;  // the Firebird server's over the same time, when known
};

// RUSAGE_SELF covers all threads of this process but no child processes, so in a child it is the
// cost of that one run.
double processorSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  const auto seconds = [](const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// The processor seconds the Firebird server of the engine tests has used, or -1 when there is
// none to ask (scripts/start-servers.sh writes its pid file).
double firebirdServerSeconds() {
  // The variable names a file holding the server's process id; when it is unset the name is empty,
  // opening fails and the answer is -1.
  QFile pidFile(qEnvironmentVariable("VEREVEDA_FB_PIDFILE"));
  if (!pidFile.open(QIODevice::ReadOnly)) return -1;
  QFile stat(QStringLiteral("/proc/%1/stat").arg(pidFile.readAll().trimmed().toLongLong()));
  if (!stat.open(QIODevice::ReadOnly)) return -1;
  const QByteArray line = stat.readAll();
  // The fields after the command's name, which is in parentheses: utime and stime are 14 and 15.
  const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
  // The command's name may itself hold spaces or parentheses, so the split starts after the last
  // closing one. The first field left is stat's third, which puts the 14th and 15th at index 11
  // and 12. Ticks become seconds: 250 at 100 ticks a second are 2.5.
  if (fields.size() < 13) return -1;
  return (fields[11].toDouble() + fields[12].toDouble()) / sysconf(_SC_CLK_TCK);
}

// A Firebird database is named "fb:host:path", an ODBC data source "odbc:name"; anything else is
// a folder of the embedded kind.
constexpr auto kFirebirdPrefix = "fb:";
constexpr auto kOdbcPrefix = "odbc:";

// Location strings carry no password; a child inherits the environment and reads it here for
// itself.
QString firebirdPassword() { return qEnvironmentVariable("VEREVEDA_FB_PASSWORD"); }

// Splits a location into a kind and what follows the prefix: fb:host:/data/x.fdb gives Interbase
// and host:/data/x.fdb. The 3 and 5 are the lengths of the prefixes and recur in openServer,
// dropFirebird and resetOdbc, so a changed prefix needs them changed too.
void locate(const QString& location, QString& kind, QString& where) {
  if (location.startsWith(QLatin1String(kFirebirdPrefix))) {
    kind = QStringLiteral("Interbase");
    where = location.mid(3);
  } else if (location.startsWith(QLatin1String(kOdbcPrefix))) {
    // Every ODBC source is configured as MSSQL, the one whose rows are labelled PostgreSQL
    // included.
    kind = QStringLiteral("MSSQL");
    where = location.mid(5);
  } else {
    kind = QStringLiteral("Standard");
    where = location;
  }
}

// ---- work done in the child process ----

// kind: "products", "orders", "products-alone" for the products with one row per statement,
// "branch" for the products and the orders, as a branch runs them, or "comparison" for the
// products compared between head office and branch.
Figure runPass(const QString& kind, const QString& headOffice, const QString& branch) {
  // These switches take no session, so they outlast this function; nothing sets them back because
  // a child runs one pass and ends. Both products-alone and orders-alone get one row per batch,
  // and orders-alone one order per commit as well.
  if (kind.endsWith(u"-alone")) db::setRowsPerBatchLimit(1);
  if (kind == u"orders-alone") passes::setOrdersPerCommitLimit(1);
  // This kind does not end in "-alone", so the row and commit limits stay as they are while the
  // two order switches are off.
  if (kind == u"orders-order-by-order") {
    passes::setInEngineOrders(false);
    passes::setBatchedOrders(false);
  }
  config::Settings settings;
  locate(headOffice, settings.tipoMatriz, settings.matriz);
  locate(branch, settings.tipo, settings.caminho);
  settings.senhaInterbase = firebirdPassword();
  // The clock starts before the session is made, so configuring it counts towards the pass; the
  // start of the process does not.
  QElapsedTimer timer;
  timer.start();
  config::Session session;
  session.configure(settings);
  if (kind == u"comparison") {
    const comparison::TableComparison products = comparison::compareTable(
        session, comparison::ComparisonPlan::of(passes::productsTable(false)), 20);
    Figure figure;
    figure.seconds = timer.nsecsElapsed() / 1e9;
    // The rows counted are the head office's, so the rate can be set beside that of the full copy
    // of the same products.
    figure.rows = products.matrizRows;
    figure.note = app::summaryLine(products);
    return figure;
  }
  passes::PassContext context(session);
  if (kind == u"branch") {
    // What a branch's run waits for most: the catalogue and the orders.
    passes::productsPass(context);
    const passes::PassResult orders = passes::preSalesTransfer(context);
    Figure figure;
    figure.seconds = timer.nsecsElapsed() / 1e9;
    // Both passes add to the same context, so entry 0 is the products and entry 2 is read after
    // the pre-sales transfer. The indexes follow the order in which tables finish: a pass that
    // handled one more table before these would shift them.
    figure.rows = context.finished().at(0).selected + context.finished().at(2).selected;
    figure.note = orders.details.join(QStringLiteral("; "));
    return figure;
  }
  // The prefix test also takes products-alone. Any kind not handled above and not starting with
  // products runs the pre-sales transfer.
  const passes::PassResult result = kind.startsWith(u"products")
                                        ? passes::productsPass(context)
                                        : passes::preSalesTransfer(context);
  Figure figure;
  figure.seconds = timer.nsecsElapsed() / 1e9;
  if (kind.startsWith(u"products")) {
    const passes::TableStats& products = context.finished().at(0);
    figure.rows = products.selected;
    figure.note =
        QStringLiteral("%1 removed, %2 inserted").arg(products.removed).arg(products.inserted);
  } else {
    figure.note = result.details.join(QStringLiteral("; "));
    // The count of orders is the fourth word of the first detail line, so that wording is relied
    // on here: "a b c 120 d" gives 120. A missing line or a word that is no number gives 0.
    figure.rows = result.details.value(0).section(u' ', 3, 3).toLongLong();
  }
  return figure;
}

// Opens a plain Qt connection beside the application's own database layer. Qt keeps it under the
// name until removeDatabase, so callers must let go of their QSqlDatabase and QSqlQuery objects
// first. Throws with the driver's text when it cannot connect.
QSqlDatabase openServer(const QString& name, const QString& location) {
  QSqlDatabase database;
  if (location.startsWith(QLatin1String(kFirebirdPrefix))) {
    database = QSqlDatabase::addDatabase(QStringLiteral("QIBASE"), name);
    database.setDatabaseName(location.mid(3));
    database.setUserName(QStringLiteral("SYSDBA"));
    database.setPassword(firebirdPassword());
  } else if (location.startsWith(QLatin1String(kOdbcPrefix))) {
    database = QSqlDatabase::addDatabase(QStringLiteral("QODBC"), name);
    database.setDatabaseName(location.mid(5));
    database.setUserName(QStringLiteral("sa"));
  } else {
    database = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
    database.setDatabaseName(QDir(location).filePath(QLatin1String(db::kEmbeddedFileName)));
  }
  if (!database.open()) throw std::runtime_error(database.lastError().text().toStdString());
  return database;
}

// What a program of its own could do on a server: the head office's rows read, and written by an
// INSERT prepared once, in one transaction on the branch, through the same client library.
Figure runServerLimit(const QString& headOffice, const QString& branch) {
  QElapsedTimer timer;
  timer.start();
  Figure figure;
  {
    // The inner block destroys the queries and both connection objects at its end; removeDatabase
    // below needs that, since Qt warns and leaves queries unusable when a connection is still in
    // use.
    QSqlDatabase from = openServer(QStringLiteral("from"), headOffice);
    QSqlDatabase to = openServer(QStringLiteral("to"), branch);
    const auto check = [](bool ok, const QSqlQuery& query) {
      if (!ok) throw std::runtime_error(query.lastError().text().toStdString());
    };
    QSqlQuery select(from);
    // Forward only lets Qt drop rows already passed, so its result cache does not grow with the
    // table.
    select.setForwardOnly(true);
    check(select.exec(QStringLiteral("SELECT * FROM Cad_Produtos")), select);
    // Naming the columns as the SELECT reports them makes the INSERT independent of the branch's
    // column order. Columns A and B give INSERT INTO Cad_Produtos (A,B) VALUES (?,?), and value i
    // of a row goes to mark i.
    const QSqlRecord record = select.record();
    QStringList names, marks;
    for (int i = 0; i < record.count(); ++i) {
      names.append(record.fieldName(i));
      marks.append(QStringLiteral("?"));
    }
    to.transaction();
    QSqlQuery insert(to);
    check(insert.prepare(QStringLiteral("INSERT INTO Cad_Produtos (%1) VALUES (%2)")
                             .arg(names.join(u','), marks.join(u','))),
          insert);
    while (select.next()) {
      for (int i = 0; i < record.count(); ++i) insert.bindValue(i, select.value(i));
      check(insert.exec(), insert);
      ++figure.rows;
    }
    // Ends both statements before the commit, so no open cursor is left on either connection.
    insert.finish();
    select.finish();
    if (!to.commit()) throw std::runtime_error(to.lastError().text().toStdString());
  }
  QSqlDatabase::removeDatabase(QStringLiteral("from"));
  QSqlDatabase::removeDatabase(QStringLiteral("to"));
  figure.seconds = timer.nsecsElapsed() / 1e9;
  return figure;
}

// The engine's own copy of the same rows: the head office attached, one transaction.
Figure runLimit(const QString& kind, const QString& headOffice, const QString& branch) {
  // ATTACH reaches only embedded files, so runs with a server on either side go to the prepared
  // loop.
  if (kind == u"server") return runServerLimit(headOffice, branch);
  QElapsedTimer timer;
  timer.start();
  bench::EngineFile file(branch);
  const QString hq = QDir(headOffice).filePath(QLatin1String(db::kEmbeddedFileName));
  // A quote in the path is doubled for the SQL literal: /tmp/d'x becomes '/tmp/d''x'. From here
  // main is the branch and m the head office.
  file.exec(QStringLiteral("ATTACH DATABASE '%1' AS m").arg(QString(hq).replace(u'\'', "''")));
  // The branch's newest stamp less one day, the lower bound of the selection: 2024-12-31
  // 12:00:00.000 gives 2024-12-30 12:00:00.000, and an empty branch gives 1978-12-31 00:00:00.000,
  // which is before every generated stamp. Stamps are text in one fixed form, so >= compares them
  // in time order. arg fills in %1 and leaves strftime's %Y and the other letters alone.
  const QString from = QStringLiteral(
      "(SELECT strftime('%Y-%m-%d %H:%M:%f', COALESCE(MAX(Sincronizacao), '1979-01-01'), "
      "'-1 day') FROM main.%1)");
  file.exec(QStringLiteral("BEGIN"));
  Figure figure;
  if (kind == u"products" || kind == u"catch-up") {
    const QString selected =
        QStringLiteral("FROM m.Cad_Produtos WHERE Sincronizacao >= ") + from.arg("Cad_Produtos");
    // The chosen rows are set aside first, because the bound depends on the branch's own table:
    // the DELETE and INSERT below can change its newest stamp, and each step must see the same
    // rows.
    file.exec(QStringLiteral("CREATE TEMP TABLE chosen AS SELECT * ") + selected);
    // Rows whose codes are selected again are deleted so that the INSERT replaces them; a full
    // copy goes into an empty table and needs no DELETE.
    if (kind == u"catch-up")
      file.exec(QStringLiteral(
          "DELETE FROM main.Cad_Produtos WHERE Produto IN (SELECT Produto FROM temp.chosen)"));
    file.exec(QStringLiteral("INSERT INTO main.Cad_Produtos SELECT * FROM temp.chosen"));
    figure.rows = file.scalar(QStringLiteral("SELECT COUNT(*) FROM temp.chosen"));
    file.exec(QStringLiteral("DROP TABLE temp.chosen"));
  } else {
    const QString orders =
        QStringLiteral("FROM m.Pedidos WHERE Sincronizacao >= ") + from.arg("Pedidos");
    file.exec(QStringLiteral("CREATE TEMP TABLE chosen AS SELECT * ") + orders);
    // Lines have no stamp test here; they follow the chosen orders by Chave1. The columns are
    // named, so any others in the table take their defaults.
    file.exec(QStringLiteral(
        "INSERT INTO main.MovimentoPedidos (Chave1, Tipo, Produto, Quantidade, Preco) "
        "SELECT Chave1, Tipo, Produto, Quantidade, Preco FROM m.MovimentoPedidos "
        "WHERE Tipo = 'Saída2' AND Chave1 IN (SELECT Chave FROM temp.chosen)"));
    file.exec(QStringLiteral("INSERT INTO main.Pedidos SELECT * FROM temp.chosen"));
    figure.rows = file.scalar(QStringLiteral("SELECT COUNT(*) FROM temp.chosen"));
    file.exec(QStringLiteral("DROP TABLE temp.chosen"));
  }
  file.exec(QStringLiteral("COMMIT"));
  figure.seconds = timer.nsecsElapsed() / 1e9;
  return figure;
}

// Runs one measurement and answers on stdout with a single tab-separated line: RESULT, then for
// instance 1.234 seconds, 10000 rows, 51200 KiB, the note and 0.987 processor seconds. The parent
// splits it at tabs, so a note must hold neither a tab nor a line break. A caught exception
// becomes an ERROR line and exit code 1, which measure sees as a missing RESULT.
int child(const QStringList& args) {
  const QString what = args.value(0), kind = args.value(1);
  try {
    const Figure figure = what == u"pass" ? runPass(kind, args.value(2), args.value(3))
                                          : runLimit(kind, args.value(2), args.value(3));
    // Peak memory and processor time are read here, after the work has ended, so they include all
    // of it.
    print(QStringLiteral("RESULT\t%1\t%2\t%3\t%4\t%5")
              .arg(figure.seconds, 0, 'f', 3)
              .arg(figure.rows)
              .arg(peakKiB())
              .arg(figure.note)
              .arg(processorSeconds(), 0, 'f', 3));
    return 0;
  } catch (const db::DbError& error) {
    print(QStringLiteral("ERROR\t") + error.text());
  } catch (const std::exception& error) {
    print(QStringLiteral("ERROR\t") + QString::fromUtf8(error.what()));
  }
  return 1;
}

// ---- the parent: data, children, table ----

Figure measure(const QString& what, const QString& kind, const QString& headOffice,
               const QString& branch) {
  // The child is this same executable with --child first, which main hands to child(). Its stderr
  // passes straight through and stdout alone is read, so warnings written to stderr cannot mix
  // with the RESULT line.
  QProcess process;
  process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  // The server's processor time is a running total, so the run's share is the difference around
  // it. It covers whatever else the server did meanwhile; -1 stands for not known and is passed on
  // as -1.
  const double serverBefore = firebirdServerSeconds();
  process.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--child"), what, kind, headOffice, branch});
  // -1 waits without limit; Qt's default of 30 seconds would cut off a large copy.
  process.waitForFinished(-1);
  const double serverAfter = firebirdServerSeconds();
  const QString out = QString::fromUtf8(process.readAllStandardOutput());
  for (const QString& line : out.split(u'\n')) {
    const QStringList f = line.split(u'\t');
    if (f.value(0) == u"RESULT")
      return {f.value(1).toDouble(),   f.value(2).toLongLong(),
              f.value(3).toLongLong(), f.value(4),
              f.value(5).toDouble(),   serverBefore < 0 ? -1 : serverAfter - serverBefore};
  }
  // No RESULT line means the child failed or died; its whole stdout, ERROR line included, goes
  // into the exception.
  throw std::runtime_error(QStringLiteral("%1 %2 failed: %3").arg(what, kind, out).toStdString());
}

// The head office's round trips in a child's run: the calls that read the server's answers, as
// counted by strace (the run is slower under it, so it is timed apart); -1 without strace.
qint64 countRoundTrips(const QString& kind, const QString& headOffice, const QString& branch) {
  QTemporaryDir folder;
  const QString counts = QDir(folder.path()).filePath(QStringLiteral("strace.txt"));
  QProcess process;
  process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  // -f follows the child's threads, -c gives one summary row per system call at the end, and -o
  // writes it to a file apart from the child's own output. recvmsg and read are traced as well,
  // but only the recvfrom row is taken below.
  process.start(QStringLiteral("strace"),
                {QStringLiteral("-f"), QStringLiteral("-qq"), QStringLiteral("-c"),
                 QStringLiteral("-e"), QStringLiteral("trace=recvfrom,recvmsg,read"),
                 QStringLiteral("-o"), counts, QCoreApplication::applicationFilePath(),
                 QStringLiteral("--child"), QStringLiteral("pass"), kind, headOffice, branch});
  if (!process.waitForStarted()) return -1;
  process.waitForFinished(-1);
  if (process.exitCode() != 0) return -1;
  QFile file(counts);
  if (!file.open(QIODevice::ReadOnly)) return -1;
  // Columns: % time, seconds, usecs/call, calls, [errors,] syscall.
  for (const QByteArray& line : file.readAll().split('\n')) {
    // simplified() squeezes the padding, so "12.5 0.001 5 200 recvfrom" splits into five fields
    // with the calls at index 3. A row with errors has six, and the calls still stand at index 3.
    const QList<QByteArray> fields = line.simplified().split(' ');
    if (fields.size() >= 5 && fields.last() == "recvfrom") return fields[3].toLongLong();
  }
  return 0;
}

// The same child started `count` times at once, each into its own branch; the wall time until
// the last ends.
Figure measureAtOnce(const QString& kind, const QString& headOffice, const QStringList& branches) {
  QElapsedTimer timer;
  timer.start();
  // QProcess can be neither copied nor moved, so the vector holds pointers. All are started before
  // the first wait, or they would run one after another.
  std::vector<std::unique_ptr<QProcess>> processes;
  for (const QString& branch : branches) {
    processes.push_back(std::make_unique<QProcess>());
    processes.back()->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    processes.back()->start(
        QCoreApplication::applicationFilePath(),
        {QStringLiteral("--child"), QStringLiteral("pass"), kind, headOffice, branch});
  }
  Figure figure;
  // Waiting in the order of starting still ends with the slowest. Rows add up over the branches,
  // while the peak is the largest of a single process. One branch without a RESULT line throws,
  // and destroying the remaining QProcess objects kills their children.
  for (auto& process : processes) {
    process->waitForFinished(-1);
    const QString out = QString::fromUtf8(process->readAllStandardOutput());
    bool done = false;
    for (const QString& line : out.split(u'\n')) {
      const QStringList f = line.split(u'\t');
      if (f.value(0) != u"RESULT") continue;
      figure.rows += f.value(2).toLongLong();
      figure.peak = std::max(figure.peak, f.value(3).toLongLong());
      done = true;
    }
    if (!done) throw std::runtime_error(("a branch at once failed: " + out).toStdString());
  }
  figure.seconds = timer.nsecsElapsed() / 1e9;
  return figure;
}

// Firebird numbers every transaction begun on a database; asking is one more.
qint64 firebirdTransactions(const QString& location) {
  qint64 next = 0;
  {
    QSqlDatabase database = openServer(QStringLiteral("counter"), location);
    QSqlQuery query(database);
    // The query runs in a transaction that takes a number too, which callers subtract. The inner
    // block ends before removeDatabase for the same reason as in runServerLimit.
    if (!query.exec(QStringLiteral("SELECT MON$NEXT_TRANSACTION FROM MON$DATABASE")) ||
        !query.next())
      throw std::runtime_error(query.lastError().text().toStdString());
    next = query.value(0).toLongLong();
  }
  QSqlDatabase::removeDatabase(QStringLiteral("counter"));
  return next;
}

// Any earlier folder of that name is deleted first, so with --keep a second run starts from empty
// tables rather than adding to the old rows. Returns the folder's path, which serves as a location
// of the embedded kind.
QString fresh(const QString& root, const QString& name,
              bench::Shape shape = bench::Shape::Benchmark) {
  const QString folder = QDir(root).filePath(name);
  QDir(folder).removeRecursively();
  bench::createDatabase(folder, shape);
  return folder;
}

// The target is removed first because QFile::copy does not overwrite. Only the database file
// itself is copied, so no connection may be writing to the source at the time.
void copyDatabase(const QString& from, const QString& to) {
  QDir(to).removeRecursively();
  QDir().mkpath(to);
  const QString name = QLatin1String(db::kEmbeddedFileName);
  if (!QFile::copy(QDir(from).filePath(name), QDir(to).filePath(name)))
    throw std::runtime_error("cannot copy " + from.toStdString());
}

QString cpuName() {
  QFile info(QStringLiteral("/proc/cpuinfo"));
  if (info.open(QIODevice::ReadOnly))
    for (const QByteArray& line : info.readAll().split('\n'))
      if (line.startsWith("model name"))
        return QString::fromUtf8(line.mid(line.indexOf(':') + 1)).trimmed();
  return QStringLiteral("?");
}

// Firebird databases on the server the engine tests use (scripts/start-servers.sh), made and
// dropped with the server's own tool.
void firebirdTool(const QString& script) {
  // isql reads the script from stdin and ends when the channel closes; it gets two minutes. Any
  // text on stderr counts as failure besides the exit code, so that an error reported only there
  // is not missed.
  QProcess isql;
  isql.start(QStringLiteral("isql-fb"), {QStringLiteral("-q")});
  if (!isql.waitForStarted()) throw std::runtime_error("isql-fb did not start");
  isql.write(script.toUtf8());
  isql.closeWriteChannel();
  isql.waitForFinished(120000);
  const QString errors = QString::fromLocal8Bit(isql.readAllStandardError()).trimmed();
  if (isql.exitCode() != 0 || !errors.isEmpty())
    throw std::runtime_error("isql-fb: " + errors.toStdString());
}

// The process id in the file name keeps two benchmarks on one server apart: role matriz in process
// 4711 gives bench-matriz-4711.fdb. WIN1252 covers the accented letters of the generated texts.
// The tables are created but hold no products; the answer carries the fb: prefix, so it can be
// passed to a child or to dropFirebird.
QString createFirebird(const QString& role) {
  const QString where = QStringLiteral("%1:%2/bench-%3-%4.fdb")
                            .arg(qEnvironmentVariable("VEREVEDA_FB_HOST"),
                                 qEnvironmentVariable("VEREVEDA_FB_DIR"), role)
                            .arg(QCoreApplication::applicationPid());
  firebirdTool(QStringLiteral("CREATE DATABASE '%1' USER 'SYSDBA' PASSWORD '%2' "
                              "DEFAULT CHARACTER SET WIN1252;\n")
                   .arg(where, firebirdPassword()));
  {
    db::NamedDatabase database(QStringLiteral("Bench"));
    database.setAliasName(QLatin1String(config::kHeadOfficeInterbaseAlias),
                          QLatin1String(db::kInterbaseDriver));
    database.addParam(QStringLiteral("SERVER NAME=") + where);
    database.addParam(QStringLiteral("USER NAME=SYSDBA"));
    database.addParam(QStringLiteral("PASSWORD=") + firebirdPassword());
    bench::createServerTables(database);
  }
  return QLatin1String(kFirebirdPrefix) + where;
}

// DROP DATABASE removes the one connected to and fails while anyone else is connected, so it is
// called after the children that used it have ended.
void dropFirebird(const QString& location) {
  firebirdTool(QStringLiteral("CONNECT '%1' USER 'SYSDBA' PASSWORD '%2';\nDROP DATABASE;\n")
                   .arg(location.mid(3), firebirdPassword()));
}

// The standard tables of the ODBC data source made anew, empty.
void resetOdbc(const QString& location) {
  // Only standard tables that are present are dropped; others are left alone. Names are compared
  // without case because servers fold unquoted names, PostgreSQL to small letters: Cad_Produtos is
  // then listed as cad_produtos.
  db::NamedDatabase database(QStringLiteral("Bench"));
  database.setAliasName(location.mid(5));
  database.addParam(QStringLiteral("USER NAME=sa"));
  const QStringList present = database.connection().tables();
  for (const demo::TableDef& table : demo::standardTables())
    if (present.contains(table.name, Qt::CaseInsensitive))
      db::execute(database, QStringLiteral("DROP TABLE %1").arg(table.name));
  bench::createServerTables(database);
}

// One line of the table: the measured run and the run it is held against. limit is not always the
// engine's copy; a comparison is set against the full copy, and many branches against one. Without
// it the last two columns show a dash.
struct Row {
  QString scenario;
  Figure pass;
  std::optional<Figure> limit;
};

// Columns follow the header that parent prints. 10000 rows in 2.5 s give a rate of 4000, and a
// limit of 2 s a ratio of 1.25; below 1 the pass was faster. Seconds are tested first to avoid
// dividing by zero. Peak goes from KiB to MB, 51200 to 50.0.
QString formatRow(const Row& row) {
  const double rate = row.pass.seconds > 0 ? row.pass.rows / row.pass.seconds : 0;
  return QStringLiteral("| %1 | %2 | %3 | %4 | %5 | %6 | %7 |")
      .arg(row.scenario)
      .arg(row.pass.rows)
      .arg(row.pass.seconds, 0, 'f', 2)
      .arg(rate, 0, 'f', 0)
      .arg(row.pass.peak > 0 ? QString::number(row.pass.peak / 1024.0, 'f', 1)
                             : QStringLiteral("-"))
      .arg(row.limit ? QString::number(row.limit->seconds, 'f', 2) : QStringLiteral("-"))
      .arg(row.limit && row.limit->seconds > 0
               ? QString::number(row.pass.seconds / row.limit->seconds, 'f', 2)
               : QStringLiteral("-"));
}

// Seconds a program takes from start to end, its standard input given; throws when it fails.
double timeProcess(const QString& program, const QStringList& arguments, const QString& folder,
                   const QByteArray& input = {}) {
  // The clock starts before the program does, so loading it counts. Closing the input tells the
  // sqlite3 command that the script has ended. A crash is tested apart from the exit code, which
  // has no meaning then, and the merged output goes into the exception.
  QProcess process;
  process.setWorkingDirectory(folder);
  process.setProcessChannelMode(QProcess::MergedChannels);
  QElapsedTimer timer;
  timer.start();
  process.start(program, arguments);
  if (!process.waitForStarted()) throw std::runtime_error("cannot start " + program.toStdString());
  process.write(input);
  process.closeWriteChannel();
  process.waitForFinished(-1);
  const double seconds = timer.nsecsElapsed() / 1e9;
  if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
    throw std::runtime_error(program.toStdString() +
                             " failed: " + QString::fromUtf8(process.readAll()).toStdString());
  return seconds;
}

// The whole runner process ("vereveda-cli produtos" with a Vadedudu.ini naming a head office of
// n products and an empty branch) against the sqlite3 command copying the same rows: ATTACH and
// INSERT ... SELECT in one transaction. Runs alternate; each figure is the median of `runs`.
// With keepData the folders stay, the branch as the last runner left it, for a profiler.
// A working folder with a Vadedudu.ini naming two embedded databases, for the runner.
void writeRunnerIni(const QString& work, const QString& hq, const QString& branch) {
  // The runner is started in this folder with a task name alone, so this ini is what tells it the
  // two databases. Truncate replaces an ini left there by an earlier run.
  QDir().mkpath(work);
  QFile ini(QDir(work).filePath(QStringLiteral("Vadedudu.ini")));
  if (!ini.open(QIODevice::WriteOnly | QIODevice::Truncate))
    throw std::runtime_error("cannot write Vadedudu.ini");
  ini.write(QStringLiteral("[BDados]\r\nTipoMatriz=Standard\r\nMatriz=%1\r\nTipo=Standard\r\n"
                           "Caminho=%2\r\n")
                .arg(hq, branch)
                .toLatin1());
}

// The parameter is a copy, so sorting leaves the caller's values in order. Five runs give the
// third smallest; an even number gives the upper of the two middle ones. values must not be empty.
double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

Row runnerAgainstSqliteCommand(const QString& root, qint64 n, int runs, bool keepData,
                               bench::Shape shape = bench::Shape::Benchmark) {
  // The suffix keeps the folders of the two shapes apart when both are measured with the same n:
  // 100000 and 100000-outra-forma.
  const QString tag = QStringLiteral("%1%2").arg(n).arg(
      shape == bench::Shape::Other ? QStringLiteral("-outra-forma") : QString());
  const QString hq = fresh(root, QStringLiteral("matriz-processo-%1").arg(tag), shape);
  bench::fillProducts(hq, n, shape);
  // An empty branch is made once and copied before every run, so each run starts from the same
  // file.
  const QString empty = fresh(root, QStringLiteral("filial-vazia-%1").arg(tag), shape);
  const QString branch = QDir(root).filePath(QStringLiteral("filial-processo-%1").arg(tag));
  const QString work = QDir(root).filePath(QStringLiteral("processo-%1").arg(tag));
  writeRunnerIni(work, hq, branch);
  const QString file = QLatin1String(db::kEmbeddedFileName);
  // The runner selects the stamps from a day before the empty branch's mark: every row.
  const QByteArray script = QStringLiteral(
                                "ATTACH '%1' AS m; BEGIN; INSERT INTO Cad_Produtos "
                                "SELECT * FROM m.Cad_Produtos WHERE Sincronizacao >= "
                                "'1978-12-31'; COMMIT;\n")
                                .arg(QDir(hq).filePath(file))
                                .toUtf8();
  std::vector<double> runner, command;
  // The command runs first in each turn and the runner second, so the last turn leaves the branch
  // as the runner wrote it. Alternating spreads a drift in the machine's speed over both.
  for (int i = 0; i < runs; ++i) {
    copyDatabase(empty, branch);
    command.push_back(
        timeProcess(QStringLiteral("sqlite3"), {QDir(branch).filePath(file)}, work, script));
    copyDatabase(empty, branch);
    runner.push_back(timeProcess(QStringLiteral(VEREVEDA_CLI), {QStringLiteral("produtos")}, work));
  }
  Row row{QStringLiteral("runner process, %1 products%2, against the sqlite3 command")
              .arg(n)
              .arg(shape == bench::Shape::Other
                       ? QStringLiteral(" of another shape (codes P0000001, REAL prices)")
                       : QString()),
          {},
          {}};
  // Only time is measured for a whole process, so the peak stays 0 and prints as a dash. The row
  // count is n, not a number reported by the runner.
  row.pass.seconds = median(runner);
  row.pass.rows = n;
  row.limit = Figure{};
  row.limit->seconds = median(command);
  if (!keepData)
    for (const QString& folder : {hq, empty, branch, work}) QDir(folder).removeRecursively();
  return row;
}

// The nightly catch-up as the whole runner process ("vereveda-cli produtos" into a branch that
// holds a copy of the head office's n products, of which 1 % were restamped since) against the
// sqlite3 command's own catch-up of the same rows, in one transaction: the branch's mark, the
// branch rows of the selected keys deleted, the selected rows inserted. Once on the tables as
// created, once with indexes on the stamps (both) and the key (branch). Runs alternate, each on
// a fresh copy of the branch; each figure is the median of `runs`.
std::vector<Row> runnerCatchUpAgainstSqliteCommand(const QString& root, qint64 n, int runs) {
  const QString hq = fresh(root, QStringLiteral("matriz-processo-atualizacao"));
  bench::fillProducts(hq, n);
  const QString copied = fresh(root, QStringLiteral("filial-atualizada"));
  const QString branch = QDir(root).filePath(QStringLiteral("filial-processo-atualizacao"));
  const QString work = QDir(root).filePath(QStringLiteral("processo-atualizacao"));
  writeRunnerIni(work, hq, branch);
  const QString file = QLatin1String(db::kEmbeddedFileName);
  {
    // The branch receives the products before any is restamped, so afterwards it differs from the
    // head office in the touched rows alone. The block closes the connection before the file is
    // copied. SELECT * fits because both tables were created alike.
    bench::EngineFile target(copied);
    target.exec(QStringLiteral("ATTACH '%1' AS m; INSERT INTO Cad_Produtos SELECT * FROM "
                               "m.Cad_Produtos; DETACH m")
                    .arg(QDir(hq).filePath(file)));
  }
  const qint64 touched = bench::touchOnePercent(hq, QStringLiteral("2025-01-20"));
  // The bound is kept in a temporary table because the DELETE may take away the newest stamp it is
  // computed from. With the branch's newest stamp at 2024-12-31 12:00 the bound is 2024-12-30
  // 12:00, which selects the products stamped 2025-01-20 and also product 1. Of a million products
  // that is 10001 rows, while the printed count is the 10000 touched.
  const QByteArray script =
      QStringLiteral(
          "ATTACH '%1' AS m; BEGIN; "
          "CREATE TEMP TABLE marca AS SELECT strftime('%Y-%m-%d %H:%M:%f', "
          "COALESCE(MAX(Sincronizacao), '1979-01-01'), '-1 day') AS desde FROM main.Cad_Produtos; "
          "DELETE FROM main.Cad_Produtos WHERE Produto IN (SELECT Produto FROM m.Cad_Produtos "
          "WHERE Sincronizacao >= (SELECT desde FROM temp.marca)); "
          "INSERT INTO main.Cad_Produtos SELECT * FROM m.Cad_Produtos "
          "WHERE Sincronizacao >= (SELECT desde FROM temp.marca); COMMIT;\n")
          .arg(QDir(hq).filePath(file))
          .toUtf8();
  std::vector<Row> rows;
  for (const bool indexed : {false, true}) {
    // The indexes are added to the head office and to the template branch and stay there, so the
    // round without them must come first. No new restamping is needed: each run starts from the
    // template, which never receives a catch-up.
    if (indexed) {
      bench::EngineFile(hq).exec(
          QStringLiteral("CREATE INDEX bench_stamp ON Cad_Produtos (Sincronizacao)"));
      bench::EngineFile(copied).exec(
          QStringLiteral("CREATE INDEX bench_stamp ON Cad_Produtos (Sincronizacao); "
                         "CREATE INDEX bench_key ON Cad_Produtos (Produto)"));
    }
    std::vector<double> runner, command;
    for (int i = 0; i < runs; ++i) {
      // The copy's writes reach the disk before the clock starts.
      copyDatabase(copied, branch);
      sync();
      command.push_back(
          timeProcess(QStringLiteral("sqlite3"), {QDir(branch).filePath(file)}, work, script));
      copyDatabase(copied, branch);
      sync();
      runner.push_back(
          timeProcess(QStringLiteral(VEREVEDA_CLI), {QStringLiteral("produtos")}, work));
    }
    // parent looks for ", indexed" in this text to choose the goal, so the wording is more than a
    // label.
    Row row{QStringLiteral("runner process, catch-up of %1 of %2 products%3, against the sqlite3 "
                           "command's catch-up")
                .arg(touched)
                .arg(n)
                .arg(indexed ? QStringLiteral(", indexed") : QString()),
            {},
            {}};
    row.pass.seconds = median(runner);
    row.pass.rows = touched;
    row.limit = Figure{};
    row.limit->seconds = median(command);
    rows.push_back(row);
  }
  // This function is not told of --keep, so its folders are removed in any case.
  for (const QString& folder : {hq, copied, branch, work}) QDir(folder).removeRecursively();
  return rows;
}

// The whole runner process ("vereveda-cli prevendas") into an empty branch against the sqlite3
// command copying the same rows (the orders and their outgoing lines, ATTACH and INSERT ...
// SELECT in one transaction). Runs alternate; each figure is the median of `runs`.
Row runnerOrdersAgainstSqliteCommand(const QString& root, qint64 orders, int runs) {
  const QString hq = fresh(root, QStringLiteral("matriz-processo-pedidos"));
  bench::fillOrders(hq, orders, 5);
  const QString empty = fresh(root, QStringLiteral("filial-vazia-pedidos"));
  const QString branch = QDir(root).filePath(QStringLiteral("filial-processo-pedidos"));
  const QString work = QDir(root).filePath(QStringLiteral("processo-pedidos"));
  writeRunnerIni(work, hq, branch);
  const QString file = QLatin1String(db::kEmbeddedFileName);
  // 1978-12-31 is the bound runLimit computes for an empty branch, and every generated order is
  // later, so all are copied. Lines are matched to the orders by key, not by a stamp.
  const QByteArray script =
      QStringLiteral(
          "ATTACH '%1' AS m; BEGIN; "
          "INSERT INTO MovimentoPedidos (Chave1, Tipo, Produto, Quantidade, Preco) "
          "SELECT Chave1, Tipo, Produto, Quantidade, Preco FROM m.MovimentoPedidos "
          "WHERE Tipo = 'Saída2' AND Chave1 IN "
          "(SELECT Chave FROM m.Pedidos WHERE Sincronizacao >= '1978-12-31'); "
          "INSERT INTO Pedidos SELECT * FROM m.Pedidos WHERE Sincronizacao >= '1978-12-31'; "
          "COMMIT;\n")
          .arg(QDir(hq).filePath(file))
          .toUtf8();
  std::vector<double> runner, command;
  for (int i = 0; i < runs; ++i) {
    copyDatabase(empty, branch);
    command.push_back(
        timeProcess(QStringLiteral("sqlite3"), {QDir(branch).filePath(file)}, work, script));
    copyDatabase(empty, branch);
    runner.push_back(
        timeProcess(QStringLiteral(VEREVEDA_CLI), {QStringLiteral("prevendas")}, work));
  }
  Row row{QStringLiteral("runner process, %1 orders of 5 lines, against the sqlite3 command")
              .arg(orders),
          {},
          {}};
  row.pass.seconds = median(runner);
  row.pass.rows = orders;
  row.limit = Figure{};
  row.limit->seconds = median(command);
  for (const QString& folder : {hq, empty, branch, work}) QDir(folder).removeRecursively();
  return row;
}

int parent(const QStringList& args) {
  // Each count can be set by its option, and 0 leaves its section out, as the sections test for a
  // positive number. Text that is no number converts to 0 with the same effect. An option without
  // its value falls through to the usage text and exit code 2.
  QList<qint64> sizes{10000, 100000, 1000000};
  QList<qint64> processes{100000, 1000000};
  qint64 orderCount = 10000;
  qint64 firebirdCount = 100000;
  int branchesAtOnce = 16;
  qint64 serverOrderCount = 2000;
  qint64 odbcCount = 100000;
  qint64 otherShapeCount = 100000;
  qint64 catchUpCount = 1000000;
  QString keep;
  for (int i = 0; i < args.size(); ++i) {
    if (args[i] == u"--sizes" && i + 1 < args.size()) {
      sizes.clear();
      for (const QString& n : args[++i].split(u',')) sizes.append(n.toLongLong());
    } else if (args[i] == u"--processes" && i + 1 < args.size()) {
      processes.clear();
      for (const QString& n : args[++i].split(u',')) processes.append(n.toLongLong());
    } else if (args[i] == u"--orders" && i + 1 < args.size()) {
      orderCount = args[++i].toLongLong();
    } else if (args[i] == u"--firebird" && i + 1 < args.size()) {
      firebirdCount = args[++i].toLongLong();
    } else if (args[i] == u"--branches" && i + 1 < args.size()) {
      branchesAtOnce = args[++i].toInt();
    } else if (args[i] == u"--server-orders" && i + 1 < args.size()) {
      serverOrderCount = args[++i].toLongLong();
    } else if (args[i] == u"--odbc" && i + 1 < args.size()) {
      odbcCount = args[++i].toLongLong();
    } else if (args[i] == u"--other-shape" && i + 1 < args.size()) {
      otherShapeCount = args[++i].toLongLong();
    } else if (args[i] == u"--catch-up" && i + 1 < args.size()) {
      catchUpCount = args[++i].toLongLong();
    } else if (args[i] == u"--keep" && i + 1 < args.size()) {
      keep = args[++i];
    } else {
      print(
          QStringLiteral("Usage: vereveda-bench [--sizes N,N,...] [--processes N,N,...] "
                         "[--orders N] [--firebird N] "
                         "[--odbc N] [--branches N] [--server-orders N] [--other-shape N] "
                         "[--catch-up N] [--keep FOLDER]"));
      return 2;
    }
  }
  // The temporary folder and all in it disappear when this function ends, by return or by
  // exception. A folder given with --keep becomes the root instead and is not removed.
  QTemporaryDir temporary;
  const QString root = keep.isEmpty() ? temporary.path() : keep;
  QDir().mkpath(root);

  print(QStringLiteral("Machine: %1, %2 cores, %3; SQLite %4, Qt %5")
            .arg(cpuName())
            .arg(QThread::idealThreadCount())
            .arg(QSysInfo::prettyProductName(), QString::fromLatin1(sqlite3_libversion()),
                 QString::fromLatin1(qVersion())));
  print(QStringLiteral("Data in %1").arg(root));

  std::vector<Row> rows;
  // Kept by product count because the goals at the end compare sizes with each other and with the
  // comparison and catch-up of the same size.
  std::map<qint64, Figure> full;
  std::map<qint64, Figure> comparisons;
  std::optional<Figure> catchUp, catchUpIndexed;
  const qint64 largest = sizes.isEmpty() ? 0 : *std::max_element(sizes.begin(), sizes.end());
  for (qint64 n : sizes) {
    if (n <= 0) continue;
    QElapsedTimer timer;
    timer.start();
    const QString hq = fresh(root, QStringLiteral("matriz-%1").arg(n));
    bench::fillProducts(hq, n);
    print(QStringLiteral("Generated %1 products in %2 s").arg(n).arg(timer.elapsed() / 1000.0));

    Row row{QStringLiteral("full copy, %1 products").arg(n), {}, {}};
    // The engine's copy goes first, into a branch of its own that is removed at once; the pass
    // then gets another empty one. That second branch is kept, as the comparison and the catch-up
    // below start from what the pass wrote.
    row.limit = measure(QStringLiteral("limit"), QStringLiteral("products"), hq,
                        fresh(root, QStringLiteral("limite-%1").arg(n)));
    QDir(QDir(root).filePath(QStringLiteral("limite-%1").arg(n))).removeRecursively();
    const QString branch = fresh(root, QStringLiteral("filial-%1").arg(n));
    row.pass = measure(QStringLiteral("pass"), QStringLiteral("products"), hq, branch);
    print(formatRow(row));
    full[n] = row.pass;
    rows.push_back(row);

    // The branch just copied, compared with its head office; against the full copy's time.
    Row comparisonRow{QStringLiteral("comparison, %1 products").arg(n), {}, row.pass};
    comparisonRow.pass = measure(QStringLiteral("pass"), QStringLiteral("comparison"), hq, branch);
    print(formatRow(comparisonRow));
    comparisons[n] = comparisonRow.pass;
    rows.push_back(comparisonRow);

    if (n == largest) {
      // Once on the tables as created, once more with indexes on the stamps and the key, as a
      // head office and branch may well have them.
      for (const bool indexed : {false, true}) {
        if (indexed) {
          bench::EngineFile(hq).exec(
              QStringLiteral("CREATE INDEX bench_stamp ON Cad_Produtos (Sincronizacao)"));
          bench::EngineFile(branch).exec(
              QStringLiteral("CREATE INDEX bench_stamp ON Cad_Produtos (Sincronizacao); "
                             "CREATE INDEX bench_key ON Cad_Produtos (Produto)"));
        }
        // Both rounds restamp the same rows, the second on a later day, because the first catch-up
        // has already moved the branch's newest stamp to 2025-01-20. A bound of one day less then
        // lies on 2025-01-19, and the stamps of 2025-03-20 are above it; a day before that bound
        // would leave the second round nothing to select.
        const qint64 touched = bench::touchOnePercent(
            hq, indexed ? QStringLiteral("2025-03-20") : QStringLiteral("2025-01-20"));
        Row catchRow{QStringLiteral("catch-up, %1 of %2 changed%3")
                         .arg(touched)
                         .arg(n)
                         .arg(indexed ? QStringLiteral(", indexed") : QString()),
                     {},
                     {}};
        const QString limitBranch = QDir(root).filePath(QStringLiteral("limite-%1").arg(n));
        // The engine's run works on a copy taken before the pass, as the pass brings the branch
        // itself up to date and would leave no changes to catch up.
        copyDatabase(branch, limitBranch);
        catchRow.limit =
            measure(QStringLiteral("limit"), QStringLiteral("catch-up"), hq, limitBranch);
        QDir(limitBranch).removeRecursively();
        catchRow.pass = measure(QStringLiteral("pass"), QStringLiteral("products"), hq, branch);
        print(formatRow(catchRow));
        if (!indexed)
          catchUp = catchRow.pass;
        else
          catchUpIndexed = catchRow.pass;
        rows.push_back(catchRow);
      }
    }
    QDir(hq).removeRecursively();
    QDir(branch).removeRecursively();
  }

  std::map<qint64, Row> runnerCopies;
  for (qint64 n : processes) {
    if (n <= 0) continue;
    const Row row = runnerAgainstSqliteCommand(root, n, 5, !keep.isEmpty());
    print(formatRow(row));
    rows.push_back(row);
    runnerCopies[n] = row;
  }
  std::optional<Row> otherShape;
  if (otherShapeCount > 0) {
    otherShape =
        runnerAgainstSqliteCommand(root, otherShapeCount, 5, !keep.isEmpty(), bench::Shape::Other);
    print(formatRow(*otherShape));
    rows.push_back(*otherShape);
  }
  std::vector<Row> runnerCatchUps;
  if (catchUpCount > 0) {
    runnerCatchUps = runnerCatchUpAgainstSqliteCommand(root, catchUpCount, 5);
    for (const Row& row : runnerCatchUps) {
      print(formatRow(row));
      rows.push_back(row);
    }
  }

  // Firebird to Firebird: the head office is filled by the pass itself from an embedded one.
  // Each pass into a server is measured as it runs and again with one row per statement.
  std::optional<Row> firebird, firebirdAlone;
  QString firebirdSkipped;
  const auto alone = [](const QString& scenario) {
    return scenario + QStringLiteral(", one row per statement");
  };
  // The reason is remembered because it is printed in place of the goal at the end, so a result
  // without this section says why.
  if (firebirdCount <= 0) {
    firebirdSkipped = QStringLiteral("not asked for");
  } else if (qEnvironmentVariableIsEmpty("VEREVEDA_FB_DIR")) {
    firebirdSkipped = QStringLiteral(
        "no Firebird server configured (VEREVEDA_FB_*, written by scripts/start-servers.sh)");
  } else {
    // fillProducts writes embedded files only, so the products are generated there and carried
    // over by a pass, which is measured as a row of its own.
    const QString source = fresh(root, QStringLiteral("matriz-firebird"));
    bench::fillProducts(source, firebirdCount);
    // Each run needs an empty target, so there is one database per run. hq, filled by the first
    // pass, is then the source of all three Firebird to Firebird runs.
    const QString hq = createFirebird(QStringLiteral("matriz"));
    const QString hqAlone = createFirebird(QStringLiteral("matriz-sozinha"));
    const QString branch = createFirebird(QStringLiteral("filial"));
    const QString branchAlone = createFirebird(QStringLiteral("filial-sozinha"));
    const QString limitBranch = createFirebird(QStringLiteral("limite"));
    Row fill{QStringLiteral("embedded to Firebird, %1 products").arg(firebirdCount), {}, {}};
    fill.pass = measure(QStringLiteral("pass"), QStringLiteral("products"), source, hq);
    Row fillAlone{alone(fill.scenario), {}, {}};
    fillAlone.pass =
        measure(QStringLiteral("pass"), QStringLiteral("products-alone"), source, hqAlone);
    for (const Row& measured : {fill, fillAlone}) {
      print(formatRow(measured));
      rows.push_back(measured);
    }
    Row row{QStringLiteral("Firebird to Firebird, %1 products").arg(firebirdCount), {}, {}};
    row.limit = measure(QStringLiteral("limit"), QStringLiteral("server"), hq, limitBranch);
    row.pass = measure(QStringLiteral("pass"), QStringLiteral("products"), hq, branch);
    // The same limit figure serves both rows, so their ratios differ only by the time of the pass.
    Row rowAlone{alone(row.scenario), {}, row.limit};
    rowAlone.pass =
        measure(QStringLiteral("pass"), QStringLiteral("products-alone"), hq, branchAlone);
    for (const Row& measured : {row, rowAlone}) {
      print(formatRow(measured));
      rows.push_back(measured);
    }
    firebird = row;
    firebirdAlone = rowAlone;
    // With --keep the server's databases stay too, for a profiler.
    if (keep.isEmpty())
      for (const QString& location : {hq, hqAlone, branch, branchAlone, limitBranch})
        dropFirebird(location);
    QDir(source).removeRecursively();
  }

  // Embedded to ODBC (the data source the engine tests use), into the emptied branch tables.
  if (odbcCount > 0 && !qEnvironmentVariableIsEmpty("VEREVEDA_ODBC_FILIAL")) {
    const QString source = fresh(root, QStringLiteral("matriz-odbc"));
    bench::fillProducts(source, odbcCount);
    const QString branch =
        QLatin1String(kOdbcPrefix) + qEnvironmentVariable("VEREVEDA_ODBC_FILIAL");
    Row row{QStringLiteral("embedded to ODBC, %1 products").arg(odbcCount), {}, {}};
    // One data source serves as the branch for three runs, so its tables are made anew before
    // each; otherwise the second and third would find the rows of the run before.
    resetOdbc(branch);
    row.limit = measure(QStringLiteral("limit"), QStringLiteral("server"), source, branch);
    resetOdbc(branch);
    row.pass = measure(QStringLiteral("pass"), QStringLiteral("products"), source, branch);
    resetOdbc(branch);
    Row rowAlone{alone(row.scenario), {}, row.limit};
    rowAlone.pass =
        measure(QStringLiteral("pass"), QStringLiteral("products-alone"), source, branch);
    for (const Row& measured : {row, rowAlone}) {
      print(formatRow(measured));
      rows.push_back(measured);
    }
    QDir(source).removeRecursively();
  }

  // Branches at once against one Firebird head office: products and orders, as a head office
  // with many branches serves them, against one branch alone.
  std::optional<Row> atOnce;
  qint64 aloneTransactions = 0, atOnceTransactions = 0;
  if (branchesAtOnce > 0 && !qEnvironmentVariableIsEmpty("VEREVEDA_FB_DIR")) {
    const qint64 products = 20000, orders = 2000;
    const QString source = fresh(root, QStringLiteral("matriz-ramos"));
    bench::fillProducts(source, products);
    bench::fillOrders(source, orders, 5);
    const QString hq = createFirebird(QStringLiteral("matriz-ramos"));
    // Fills the Firebird head office with products and orders in one run of the branch kind; the
    // figure it returns is not used.
    measure(QStringLiteral("pass"), QStringLiteral("branch"), source, hq);
    QStringList branches;
    for (int i = 0; i < branchesAtOnce; ++i)
      branches.append(fresh(root, QStringLiteral("filial-ramo-%1").arg(i)));
    // This folder name hides the lambda called alone until the end of the block.
    const QString alone = fresh(root, QStringLiteral("filial-sozinha"));

    Row row{QStringLiteral("%1 branches at once, Firebird head office, %2 products and %3 orders")
                .arg(branchesAtOnce)
                .arg(products)
                .arg(orders),
            {},
            {}};
    qint64 before = firebirdTransactions(hq);
    row.limit = measure(QStringLiteral("pass"), QStringLiteral("branch"), hq, alone);
    // The second asking takes a number as well and is subtracted: readings of 100 and 109 differ
    // by 9, so the run itself began 8 transactions. The numbers are the database's, not a
    // client's, so nothing else may use hq meanwhile.
    aloneTransactions = firebirdTransactions(hq) - before - 1;
    before = firebirdTransactions(hq);
    row.pass = measureAtOnce(QStringLiteral("branch"), hq, branches);
    // An average over the branches, with the fraction dropped: 130 transactions for 16 branches
    // give 8.
    atOnceTransactions = (firebirdTransactions(hq) - before - 1) / branchesAtOnce;
    print(formatRow(row));
    rows.push_back(row);
    atOnce = row;
    dropFirebird(hq);
    for (const QString& folder : branches) QDir(folder).removeRecursively();
    QDir(alone).removeRecursively();
    QDir(source).removeRecursively();
  }

  // Orders from a server head office into an embedded branch: Firebird against PostgreSQL
  // through ODBC, and the round trips the Firebird head office sees per order.
  std::optional<Row> fromFirebird, fromOdbc;
  qint64 firebirdRoundTrips = -1;
  if (serverOrderCount > 0 && !qEnvironmentVariableIsEmpty("VEREVEDA_FB_DIR")) {
    const QString source = fresh(root, QStringLiteral("matriz-pedidos-servidores"));
    bench::fillOrders(source, serverOrderCount, 3);
    const QString hq = createFirebird(QStringLiteral("matriz-pedidos"));
    measure(QStringLiteral("pass"), QStringLiteral("orders"), source, hq);
    Row row{
        QStringLiteral("orders from a Firebird head office, %1 with 3 lines").arg(serverOrderCount),
        {},
        {}};
    row.pass = measure(QStringLiteral("pass"), QStringLiteral("orders"), hq,
                       fresh(root, QStringLiteral("filial-de-firebird")));
    // The counted run gets an empty branch of its own; the one just filled already holds the
    // orders.
    firebirdRoundTrips = countRoundTrips(QStringLiteral("orders"), hq,
                                         fresh(root, QStringLiteral("filial-de-firebird-contada")));
    fromFirebird = row;
    if (!qEnvironmentVariableIsEmpty("VEREVEDA_ODBC_MATRIZ")) {
      const QString odbcHq =
          QLatin1String(kOdbcPrefix) + qEnvironmentVariable("VEREVEDA_ODBC_MATRIZ");
      // Emptied before it is filled, since an earlier run may have left rows, and again after the
      // measurement, so that no orders stay behind in the data source.
      resetOdbc(odbcHq);
      measure(QStringLiteral("pass"), QStringLiteral("orders"), source, odbcHq);
      Row odbcRow{QStringLiteral("orders from a PostgreSQL head office (ODBC), %1 with 3 lines")
                      .arg(serverOrderCount),
                  {},
                  {}};
      odbcRow.pass = measure(QStringLiteral("pass"), QStringLiteral("orders"), odbcHq,
                             fresh(root, QStringLiteral("filial-de-odbc")));
      fromOdbc = odbcRow;
      resetOdbc(odbcHq);
      row.limit = odbcRow.pass;
    }
    // Without an ODBC head office value_or gives an empty Row, and its empty scenario is the sign
    // to skip it.
    for (const Row& measured : {row, fromOdbc.value_or(Row{})})
      if (!measured.scenario.isEmpty()) {
        print(formatRow(measured));
        rows.push_back(measured);
      }
    // row may have gained its limit since the first assignment, so it is stored once more.
    fromFirebird = row;
    if (keep.isEmpty()) {
      dropFirebird(hq);
      QDir(source).removeRecursively();
    } else {
      print(QStringLiteral("Firebird head office of orders kept: %1").arg(hq));
    }
  }

  // Orders commit in groups; each is measured again with one order per commit, as before.
  std::optional<Row> orders, runnerOrders, intoFirebird;
  qint64 intoFirebirdRoundTrips = -1;
  if (orderCount > 0) {
    const QString hq = fresh(root, QStringLiteral("matriz-pedidos"));
    bench::fillOrders(hq, orderCount, 5);
    Row row{QStringLiteral("orders, %1 with 5 lines").arg(orderCount), {}, {}};
    // The three variants read the same head office, each into its own empty branch, and share the
    // engine's figure as the limit, so the ratios can be compared with one another directly.
    row.limit = measure(QStringLiteral("limit"), QStringLiteral("orders"), hq,
                        fresh(root, QStringLiteral("limite-pedidos")));
    row.pass = measure(QStringLiteral("pass"), QStringLiteral("orders"), hq,
                       fresh(root, QStringLiteral("filial-pedidos")));
    Row rowAlone{QStringLiteral("orders, %1 with 5 lines, one order per commit").arg(orderCount),
                 {},
                 row.limit};
    rowAlone.pass = measure(QStringLiteral("pass"), QStringLiteral("orders-alone"), hq,
                            fresh(root, QStringLiteral("filial-pedidos-sozinhos")));
    Row rowByOrder{QStringLiteral("orders, %1 with 5 lines, order by order (not in the engine)")
                       .arg(orderCount),
                   {},
                   row.limit};
    rowByOrder.pass = measure(QStringLiteral("pass"), QStringLiteral("orders-order-by-order"), hq,
                              fresh(root, QStringLiteral("filial-pedidos-um-a-um")));
    runnerOrders = runnerOrdersAgainstSqliteCommand(root, orderCount, 5);
    for (const Row& measured : {row, rowAlone, rowByOrder, *runnerOrders}) {
      print(formatRow(measured));
      rows.push_back(measured);
    }
    orders = row;
    if (!qEnvironmentVariableIsEmpty("VEREVEDA_FB_DIR")) {
      Row fb{
          QStringLiteral("embedded to Firebird, orders, %1 with 5 lines").arg(orderCount), {}, {}};
      const QString branch = createFirebird(QStringLiteral("filial-pedidos"));
      fb.pass = measure(QStringLiteral("pass"), QStringLiteral("orders"), hq, branch);
      Row fbAlone{fb.scenario + QStringLiteral(", one order per commit"), {}, {}};
      const QString branchAlone = createFirebird(QStringLiteral("filial-pedidos-sozinhos"));
      fbAlone.pass =
          measure(QStringLiteral("pass"), QStringLiteral("orders-alone"), hq, branchAlone);
      Row fbByOrder{fb.scenario + QStringLiteral(", grouped, one statement at a time"), {}, {}};
      const QString branchByOrder = createFirebird(QStringLiteral("filial-pedidos-um-a-um"));
      fbByOrder.pass = measure(QStringLiteral("pass"), QStringLiteral("orders-order-by-order"), hq,
                               branchByOrder);
      // The yardstick here is the run with one statement at a time, not an engine copy, so a ratio
      // below 1 shows what batching saves. The row with one order per commit keeps no limit and
      // prints a dash.
      fb.limit = fbByOrder.pass;
      const QString branchCounted = createFirebird(QStringLiteral("filial-pedidos-contada"));
      intoFirebirdRoundTrips = countRoundTrips(QStringLiteral("orders"), hq, branchCounted);
      dropFirebird(branchCounted);
      for (const Row& measured : {fb, fbAlone, fbByOrder}) {
        print(formatRow(measured));
        rows.push_back(measured);
      }
      intoFirebird = fb;
      // These are dropped with --keep as well, unlike the databases of the products section.
      dropFirebird(branchByOrder);
      dropFirebird(branch);
      dropFirebird(branchAlone);
    }
  }

  // The rows were printed one by one among the progress lines; here they come again as one table,
  // followed by the notes of the passes.
  print(QString());
  print(QStringLiteral("| Scenario | Rows | Wall s | Rows/s | Peak MB | Engine s | Ratio |"));
  print(QStringLiteral("|---|---:|---:|---:|---:|---:|---:|"));
  for (const Row& row : rows) print(formatRow(row));
  for (const Row& row : rows)
    if (!row.pass.note.isEmpty())
      print(QStringLiteral("  %1: %2").arg(row.scenario, row.pass.note));

  print(QString());
  // A verdict is text only: a goal that is not met changes neither the exit code nor the goals
  // printed after it.
  auto verdict = [](bool ok) { return ok ? QStringLiteral("met") : QStringLiteral("NOT met"); };
  for (const Row& row : rows) {
    // The space after 100000 matters: without it "full copy, 1000000 products" would match as
    // well.
    if (row.scenario.startsWith(u"full copy, 100000 ") && row.limit)
      print(QStringLiteral("Full copy of 100000 within 2x the engine: %1x, %2")
                .arg(row.pass.seconds / row.limit->seconds, 0, 'f', 2)
                .arg(verdict(row.pass.seconds <= 2 * row.limit->seconds)));
  }
  // Needs a row whose limit is set, as it is dereferenced untested. 3 s against 2 s is a ratio of
  // 1.50, which meets a goal of 1.5, since the bound itself counts as met.
  const auto ratioGoal = [&](const QString& what, const Row& row, double goal) {
    const double ratio = row.pass.seconds / row.limit->seconds;
    print(QStringLiteral("%1, goal <= %2x: %3x, %4")
              .arg(what)
              .arg(goal, 0, 'f', 1)
              .arg(ratio, 0, 'f', 2)
              .arg(verdict(ratio <= goal)));
  };
  for (const auto& [n, row] : runnerCopies)
    ratioGoal(QStringLiteral("Full copy of %1 products, whole runner / the sqlite3 command, on "
                             "the benchmark's data")
                  .arg(n),
              row, 1.5);
  if (otherShape)
    ratioGoal(QStringLiteral("Full copy of %1 products, whole runner / the sqlite3 command, on "
                             "data of another shape")
                  .arg(otherShapeCount),
              *otherShape, 1.5);
  for (const Row& row : runnerCatchUps)
    ratioGoal(QStringLiteral("Catch-up of 1 percent of %1 products, whole runner / the sqlite3 "
                             "command's catch-up, %2")
                  .arg(catchUpCount)
                  .arg(row.scenario.contains(u", indexed") ? QStringLiteral("with indexes")
                                                           : QStringLiteral("without indexes")),
              row, row.scenario.contains(u", indexed") ? 1.3 : 1.5);
  if (orders && orders->limit)
    print(QStringLiteral("Orders within 10x the engine's copy of the same rows: %1x, %2")
              .arg(orders->pass.seconds / orders->limit->seconds, 0, 'f', 2)
              .arg(verdict(orders->pass.seconds <= 10 * orders->limit->seconds)));
  if (intoFirebird)
    print(QStringLiteral("%1 orders into a Firebird branch, grouped and batched / grouped one "
                         "statement at a time, goal <= 0.3x: %2x, %3")
              .arg(orderCount)
              .arg(intoFirebird->pass.seconds / intoFirebird->limit->seconds, 0, 'f', 2)
              .arg(verdict(intoFirebird->pass.seconds <= 0.3 * intoFirebird->limit->seconds)));
  if (intoFirebird && intoFirebirdRoundTrips >= 0)
    print(QStringLiteral("  round trips to the Firebird branch per order, grouped and batched: %1")
              .arg(intoFirebirdRoundTrips / double(orderCount), 0, 'f', 2));
  if (runnerOrders)
    print(QStringLiteral("%1 orders of 5 lines into an embedded branch, whole runner / the sqlite3 "
                         "command's copy of the same rows, goal <= 10x: %2x, %3")
              .arg(orderCount)
              .arg(runnerOrders->pass.seconds / runnerOrders->limit->seconds, 0, 'f', 2)
              .arg(verdict(runnerOrders->pass.seconds <= 10 * runnerOrders->limit->seconds)));
  // Here the full copy is the yardstick. A tenth of its time is allowed for about a hundredth of
  // its rows: when the copy took 20 s, the catch-up may take 2 s.
  if (catchUp && full.count(largest))
    print(QStringLiteral("Catch-up within 10% of the full copy of %1: %2%, %3")
              .arg(largest)
              .arg(100 * catchUp->seconds / full[largest].seconds, 0, 'f', 1)
              .arg(verdict(catchUp->seconds <= 0.1 * full[largest].seconds)));
  if (catchUpIndexed && full.count(largest))
    print(QStringLiteral("  with indexes on the stamps and the key: %1%, %2")
              .arg(100 * catchUpIndexed->seconds / full[largest].seconds, 0, 'f', 1)
              .arg(verdict(catchUpIndexed->seconds <= 0.1 * full[largest].seconds)));
  // Printed only when both sizes were measured. Ten times the rows in at most twelve times the
  // time leaves a fifth over straight proportion, so a cost that grows faster than the table shows
  // up. Peak is in KiB, hence 200 * 1024 for 200 MB.
  if (full.count(100000) && full.count(1000000)) {
    const double growth = full[1000000].seconds / full[100000].seconds;
    print(QStringLiteral("Full copy of 1000000 within 12x that of 100000: %1x, %2")
              .arg(growth, 0, 'f', 2)
              .arg(verdict(growth <= 12)));
    print(QStringLiteral("Peak memory of the 1000000 full copy within 200 MB: %1 MB, %2")
              .arg(full[1000000].peak / 1024.0, 0, 'f', 1)
              .arg(verdict(full[1000000].peak <= 200 * 1024)));
  }
  if (comparisons.count(largest) && full.count(largest))
    print(QStringLiteral("Comparison of %1 products within 3x the full copy: %2x, %3; peak "
                         "memory within 100 MB: %4 MB, %5")
              .arg(largest)
              .arg(comparisons[largest].seconds / full[largest].seconds, 0, 'f', 2)
              .arg(verdict(comparisons[largest].seconds <= 3 * full[largest].seconds))
              .arg(comparisons[largest].peak / 1024.0, 0, 'f', 1)
              .arg(verdict(comparisons[largest].peak <= 100 * 1024)));
  // Getting here means that every branch succeeded, because measureAtOnce throws for one that did
  // not, and so the text can say so.
  if (atOnce)
    print(QStringLiteral("%1 branches at once on one Firebird head office / one alone, goal all "
                         "succeed and <= 9.6x: all succeeded, %2x, %3")
              .arg(branchesAtOnce)
              .arg(atOnce->pass.seconds / atOnce->limit->seconds, 0, 'f', 2)
              .arg(verdict(atOnce->pass.seconds <= 9.6 * atOnce->limit->seconds)));
  if (atOnce)
    print(QStringLiteral("%1: all at once %2 s, one branch alone %3 s (%4x); head-office "
                         "transactions per branch run (products and pre-sales passes): %5 "
                         "alone, %6 at once")
              .arg(atOnce->scenario)
              .arg(atOnce->pass.seconds, 0, 'f', 2)
              .arg(atOnce->limit->seconds, 0, 'f', 2)
              .arg(atOnce->pass.seconds / atOnce->limit->seconds, 0, 'f', 2)
              .arg(aloneTransactions)
              .arg(atOnceTransactions));
  // A goal of 0.1 per order allows 200 calls for 2000 orders, less than one call per order. A
  // count of -1 gives the words about strace instead of a verdict.
  if (fromFirebird) {
    print(QStringLiteral("Round trips to a Firebird head office per order (pre-sales into an "
                         "embedded branch), goal <= 0.1: %1, %2")
              .arg(firebirdRoundTrips / double(serverOrderCount), 0, 'f', 3)
              .arg(firebirdRoundTrips < 0
                       ? QStringLiteral("not counted (no strace)")
                       : verdict(firebirdRoundTrips <= 0.1 * double(serverOrderCount))));
    if (fromOdbc)
      print(QStringLiteral("%1 orders from a Firebird head office / from a PostgreSQL head "
                           "office, goal <= 1.5x: %2x, %3")
                .arg(serverOrderCount)
                .arg(fromFirebird->pass.seconds / fromOdbc->pass.seconds, 0, 'f', 2)
                .arg(verdict(fromFirebird->pass.seconds <= 1.5 * fromOdbc->pass.seconds)));
  }
  if (firebird) {
    // firebird and firebirdAlone are set together, so testing the first is enough; both are
    // divided by the time of the same prepared loop.
    print(QStringLiteral("Firebird to Firebird within 0.3x the prepared-insert loop: %1x, %2 "
                         "(one row per statement: %3x)")
              .arg(firebird->pass.seconds / firebird->limit->seconds, 0, 'f', 2)
              .arg(verdict(firebird->pass.seconds <= 0.3 * firebird->limit->seconds))
              .arg(firebirdAlone->pass.seconds / firebirdAlone->limit->seconds, 0, 'f', 2));
    // Where the time goes: both programs wait for the server, which works on the same cores.
    const auto processor = [](const Figure& figure) {
      return QStringLiteral("%1 s ours, %2 s the server's")
          .arg(figure.processor, 0, 'f', 2)
          .arg(figure.serverProcessor, 0, 'f', 2);
    };
    // The server's share prints as -1.00 when its processor time could not be read.
    print(QStringLiteral("  processor time: the pass %1; the loop %2")
              .arg(processor(firebird->pass), processor(*firebird->limit)));
  } else
    print(QStringLiteral("Firebird to Firebird: not measured (%1).").arg(firebirdSkipped));
  return 0;
}

}  // namespace

int main(int argc, char* argv[]) {
  // Runs before anything else, in the parent and in each child, since a child enters through main
  // as well.
  db::pinLocalTimeZone();
  QCoreApplication application(argc, argv);
  const QStringList args = application.arguments().mid(1);
  // Tested first, because a child must not reach the option parser of parent, which would answer
  // with the usage text.
  if (args.value(0) == u"--child") return child(args.mid(1));
  // With another number of arguments --prepare falls through to parent, which does not know it and
  // prints the usage.
  if (args.value(0) == u"--prepare" && args.size() == 3) {
    // Data for a profiler: FOLDER/matriz with N products, FOLDER/filial empty; then run
    //   vereveda-bench --child pass products FOLDER/matriz FOLDER/filial
    try {
      bench::fillProducts(fresh(args[2], QStringLiteral("matriz")), args[1].toLongLong());
      fresh(args[2], QStringLiteral("filial"));
      return 0;
    } catch (const std::exception& error) {
      print(QStringLiteral("vereveda-bench: ") + QString::fromUtf8(error.what()));
      return 1;
    }
  }
  try {
    // Exit codes: 0 for a completed run, whether its goals are met or not, 1 for an exception, 2
    // for wrong options.
    return parent(args);
  } catch (const std::exception& error) {
    print(QStringLiteral("vereveda-bench: ") + QString::fromUtf8(error.what()));
    return 1;
  }
}
