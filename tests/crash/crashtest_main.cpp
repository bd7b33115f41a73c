// Pulls the plug on the command-line runner in the middle of a large pass and checks the branch.
//
//   vereveda-crashtest [--kills N] [--rows R] [--seed S] [--ecf E] [--passes "p1 p2 ..."]
//
// A head office of R rows per table and a branch already brought up to date once are prepared;
// the head office then moves on (half the rows changed and restamped, new orders). The runner is
// started on copies of that starting point and killed with SIGKILL at N seeded moments spread
// uniformly over the length of an uninterrupted run. After each kill every branch table must be
// exactly as before the pass or exactly as after it; the pre-sales tables must hold whole orders
// only, with the counter at the highest number given and the transfer log matching the orders
// (orders commit in groups: a kill inside one leaves none of the group's orders, never part of
// an order; the orders go inside the engine up to one halfway that it cannot take, then order by
// order, so that kills land in both ways).
// A rerun must then bring the branch to the state of the uninterrupted run.
// Exit status 0 when every kill point holds.

#include "DemoData.h"
#include "Schema.h"

#include "config/Session.h"
#include "db/DbError.h"
#include "db/NamedDatabase.h"
#include "db/Query.h"
#include "db/Values.h"
#include "run/PassCatalog.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QHash>
#include <QMap>
#include <QProcess>
#include <QRandomGenerator>
#include <QSet>
#include <QTemporaryDir>

#include <cstdio>

namespace {

struct Options {
  int kills = 4;
  int rows = 1500;
  quint32 seed = 7;
  int ecf = 1;
  QStringList passes{QStringLiteral("produtos"), QStringLiteral("clientes"), QStringLiteral("car"),
                     QStringLiteral("prevendas")};
};

void say(const QString& text) {
  std::fputs(text.toUtf8().constData(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

// The branch tables a pass may touch, and the ones it must leave alone.
const QStringList kPlainTables{
    QStringLiteral("Cad_Produtos"),     QStringLiteral("Cad_Grupos"),
    QStringLiteral("Cad_Clientes"),     QStringLiteral("Cad_GruposClientes"),
    QStringLiteral("Cad_Fornecedores"), QStringLiteral("Cad_Vendedor"),
    QStringLiteral("CAReceber"),        QStringLiteral("ECF")};
const QString kLog = QStringLiteral("PedidosTransferidos");

// One table's rows as text, sorted; the column that tells the order number apart, if any.
struct TableDump {
  QStringList columns;
  QList<QStringList> rows;
  bool operator==(const TableDump& other) const { return rows == other.rows; }
};
using Dump = QMap<QString, TableDump>;

QString cell(const QVariant& value) {
  return db::isNull(value) ? QStringLiteral("<null>") : db::asString(value);
}

TableDump dumpTable(db::NamedDatabase& database, const QString& table) {
  TableDump dump;
  // The transfer log appears with the first pre-sales pass.
  if (!database.connection().tables().contains(table, Qt::CaseInsensitive)) return dump;
  db::Query query(database, QStringLiteral("SELECT * FROM %1").arg(table));
  query.exec();
  // The moment of the transfer differs from run to run: the log is compared without it.
  QList<int> kept;
  for (int i = 0; i < query.fieldCount(); ++i) {
    if (table == kLog && query.fieldName(i).compare(u"Transferido", Qt::CaseInsensitive) == 0)
      continue;
    kept.append(i);
    dump.columns.append(query.fieldName(i));
  }
  while (query.next()) {
    QStringList row;
    for (int i : kept) row.append(cell(query.value(i)));
    dump.rows.append(row);
  }
  std::sort(dump.rows.begin(), dump.rows.end());
  return dump;
}

Dump dumpBranch(const QString& folder) {
  db::NamedDatabase filial(QStringLiteral("Filial"));
  filial.addParam(QStringLiteral("PATH=") + folder);
  Dump dump;
  for (const QString& table : kPlainTables) dump.insert(table, dumpTable(filial, table));
  for (const QString& table : {QStringLiteral("Pedidos"), QStringLiteral("MovimentoPedidos"),
                               QStringLiteral("Numeracao"), kLog})
    dump.insert(table, dumpTable(filial, table));
  return dump;
}

void copyFile(const QString& from, const QString& to) {
  QFile::remove(to);
  if (!QFile::copy(from, to)) throw db::DbError(QStringLiteral("cannot copy %1").arg(from));
}

// A working copy of the starting point: head office, branch and the Vadedudu.ini naming them.
void copyStart(const QString& start, const QString& trial) {
  for (const char* side : {"matriz", "filial"}) {
    const QString folder = QDir(trial).filePath(QLatin1String(side));
    QDir(folder).removeRecursively();
    QDir().mkpath(folder);
    copyFile(QDir(start).filePath(QStringLiteral("%1/vereveda.db").arg(QLatin1String(side))),
             QDir(folder).filePath(QStringLiteral("vereveda.db")));
  }
  QFile ini(QDir(trial).filePath(QStringLiteral("Vadedudu.ini")));
  if (!ini.open(QIODevice::WriteOnly | QIODevice::Truncate))
    throw db::DbError(QStringLiteral("cannot write %1").arg(ini.fileName()));
  ini.write(QStringLiteral("[BDados]\r\nTipoMatriz=Standard\r\nMatriz=%1/matriz\r\n"
                           "Tipo=Standard\r\nCaminho=%1/filial\r\n")
                .arg(trial)
                .toLatin1());
}

config::Settings settingsFor(const QString& folder) {
  config::Settings settings;
  settings.tipo = settings.tipoMatriz = QStringLiteral("Standard");
  settings.matriz = QDir(folder).filePath(QStringLiteral("matriz"));
  settings.caminho = QDir(folder).filePath(QStringLiteral("filial"));
  return settings;
}

// The head office and a branch brought up to date once; then the head office moves on.
void prepareStart(const QString& start, const Options& options) {
  for (const char* side : {"matriz", "filial"}) {
    const QString folder = QDir(start).filePath(QLatin1String(side));
    demo::createEmbeddedFile(folder);
    db::NamedDatabase database{QString::fromLatin1(side)};
    database.addParam(QStringLiteral("PATH=") + folder);
    demo::createStandardTables(database);
    if (QLatin1String(side) == QLatin1String("matriz"))
      demo::fillHeadOffice(database, options.rows, options.seed);
    else
      demo::prepareBranch(database, options.ecf);
  }
  {
    config::Session session;
    session.configure(settingsFor(start));
    for (const QString& pass : options.passes) app::runPass(*app::findPass(pass), session);
  }

  db::NamedDatabase matriz(QStringLiteral("Matriz"));
  matriz.addParam(QStringLiteral("PATH=") + QDir(start).filePath(QStringLiteral("matriz")));
  const QVariant later = db::makeDateTime(QDate(2027, 3, 1), QTime(10, 0));
  const QString stamp = QStringLiteral(":s");
  db::execute(matriz,
              QStringLiteral("UPDATE Cad_Produtos SET Descricao = Descricao || ' (novo)', "
                             "PrecoVenda = PrecoVenda + 1, Sincronizacao = :s "
                             "WHERE rowid % 2 = 0"),
              {{stamp, later}});
  db::execute(matriz,
              QStringLiteral("UPDATE Cad_Clientes SET Nome = Nome || ' Jr.', Sincronizacao = :s "
                             "WHERE rowid % 2 = 1"),
              {{stamp, later}});
  db::execute(matriz,
              QStringLiteral("UPDATE CAReceber SET Valor = Valor + 10, Sincronizacao = :s "
                             "WHERE rowid % 3 = 0"),
              {{stamp, later}});
  for (const char* groups : {"Cad_Grupos", "Cad_GruposClientes"})
    db::execute(matriz,
                QStringLiteral("UPDATE %1 SET Descricao = Descricao || ' *', Sincronizacao = :s")
                    .arg(QLatin1String(groups)),
                {{stamp, later}});
  // New orders: copies of half the old ones under new keys, with their lines.
  db::execute(matriz,
              QStringLiteral("INSERT INTO MovimentoPedidos (Chave1, Tipo, Produto, Quantidade, "
                             "Preco) SELECT 'N' || substr(m.Chave1, 2), m.Tipo, m.Produto, "
                             "m.Quantidade, m.Preco FROM MovimentoPedidos m JOIN Pedidos p "
                             "ON p.Chave = m.Chave1 WHERE p.rowid % 2 = 1"));
  db::execute(matriz,
              QStringLiteral("INSERT INTO Pedidos (Chave, Cliente, Vendedor, Data, Total, "
                             "Observacao, Sincronizacao) SELECT 'N' || substr(Chave, 2), "
                             "Cliente, Vendedor, Data, Total, Observacao, :s FROM Pedidos "
                             "WHERE rowid % 2 = 1"),
              {{stamp, later}});
  // Between two embedded databases the orders go inside the engine until the first order it
  // cannot take as it is, then order by order: a key of an older program's letters halfway
  // through the new orders puts the kills inside both ways.
  const QString halfway = QStringLiteral(
      "(SELECT Chave FROM Pedidos WHERE Sincronizacao = :s ORDER BY rowid LIMIT 1 "
      "OFFSET (SELECT COUNT(*) / 2 FROM Pedidos WHERE Sincronizacao = :s))");
  db::execute(matriz,
              QStringLiteral("UPDATE MovimentoPedidos SET Chave1 = 'Nç' || substr(Chave1, 2) "
                             "WHERE Chave1 = %1")
                  .arg(halfway),
              {{stamp, later}});
  db::execute(matriz,
              QStringLiteral("UPDATE Pedidos SET Chave = 'Nç' || substr(Chave, 2) WHERE Chave = %1")
                  .arg(halfway),
              {{stamp, later}});
}

struct Run {
  bool finished = false;  // ended by itself before the kill
  int exitCode = -1;
  qint64 elapsedMs = 0;
  QString output;
};

Run runCli(const QString& folder, const QStringList& passes, qint64 killAfterMs = -1) {
  QProcess process;
  process.setWorkingDirectory(folder);
  process.setProcessChannelMode(QProcess::MergedChannels);
  QElapsedTimer timer;
  process.start(QStringLiteral(VEREVEDA_CLI), passes);
  timer.start();
  if (!process.waitForStarted())
    throw db::DbError(QStringLiteral("cannot start %1").arg(QStringLiteral(VEREVEDA_CLI)));
  Run run;
  if (killAfterMs >= 0) {
    run.finished = process.waitForFinished(static_cast<int>(killAfterMs));
    if (!run.finished) process.kill();  // SIGKILL
  }
  process.waitForFinished(-1);
  run.elapsedMs = timer.elapsed();
  run.output = QString::fromUtf8(process.readAll());
  if (killAfterMs < 0 || run.finished)
    run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
  return run;
}

// Rows of `after` not in `before`: what the pass added.
QList<QStringList> added(const TableDump& before, const TableDump& after) {
  QSet<QStringList> old(before.rows.cbegin(), before.rows.cend());
  QList<QStringList> result;
  for (const QStringList& row : after.rows)
    if (!old.contains(row)) result.append(row);
  return result;
}

qlonglong counterOf(const TableDump& numeracao) {
  const int vendas = static_cast<int>(numeracao.columns.indexOf(QStringLiteral("Vendas")));
  if (numeracao.rows.isEmpty() || vendas < 0) return 0;
  const QString text = numeracao.rows.first()[vendas];
  return text == u"<null>" ? 0 : text.toLongLong();
}

QString diffSummary(const TableDump& got, const TableDump& before, const TableDump& after) {
  const QSet<QStringList> have(got.rows.cbegin(), got.rows.cend());
  auto missing = [&](const TableDump& ref) {
    int n = 0;
    for (const QStringList& row : ref.rows)
      if (!have.contains(row)) ++n;
    return n;
  };
  return QStringLiteral("%1 rows; %2 rows of the state before missing, %3 of the state after")
      .arg(got.rows.size())
      .arg(missing(before))
      .arg(missing(after));
}

// Rows the pass left in neither state: rows it should not have touched that are gone, and rows
// it removed whose fresh copies did not arrive.
int lostRows(const TableDump& got, const TableDump& before, const TableDump& after) {
  const QSet<QStringList> have(got.rows.cbegin(), got.rows.cend());
  const QSet<QStringList> old(before.rows.cbegin(), before.rows.cend());
  const QSet<QStringList> fresh(after.rows.cbegin(), after.rows.cend());
  int keptMissing = 0, replaced = 0, arrived = 0;
  for (const QStringList& row : before.rows) {
    if (fresh.contains(row))
      keptMissing += have.contains(row) ? 0 : 1;
    else
      ++replaced;
  }
  for (const QStringList& row : after.rows)
    if (!old.contains(row) && have.contains(row)) ++arrived;
  return keptMissing + std::max(0, replaced - arrived);
}

struct Verdict {
  QStringList failures;
  QStringList notes;  // per table: before / after / n orders
  int rowsLost = 0;
  bool allBefore = true;
  bool allAfter = true;
};

// The pre-sales tables: the state before plus the first orders of the uninterrupted run, whole.
void checkOrders(const Dump& got, const Dump& before, const Dump& after, Verdict& verdict) {
  const qlonglong c0 = counterOf(before[QStringLiteral("Numeracao")]);
  const qlonglong c1 = counterOf(after[QStringLiteral("Numeracao")]);
  const qlonglong c = counterOf(got[QStringLiteral("Numeracao")]);
  if (c < c0 || c > c1) {
    verdict.failures.append(
        QStringLiteral("Numeracao: counter %1 outside %2..%3").arg(c).arg(c0).arg(c1));
    return;
  }
  const QList<std::pair<QString, QString>> numbered{
      {QStringLiteral("Pedidos"), u"Chave"_qs},
      {QStringLiteral("MovimentoPedidos"), u"Chave1"_qs},
      {kLog, u"Numero"_qs}};
  for (const auto& [table, column] : numbered) {
    const TableDump& b = before[table];
    const TableDump& a = after[table];
    const int index = static_cast<int>(a.columns.indexOf(column));
    TableDump expected = b;
    for (const QStringList& row : added(b, a))
      if (row[index].toLongLong() <= c) expected.rows.append(row);
    std::sort(expected.rows.begin(), expected.rows.end());
    if (!(got[table] == expected)) {
      verdict.failures.append(QStringLiteral("%1 with counter %2: %3")
                                  .arg(table)
                                  .arg(c)
                                  .arg(diffSummary(got[table], expected, a)));
      verdict.rowsLost += lostRows(got[table], b, expected);
    }
  }
  // The counter row itself: as after, but holding the number reached.
  TableDump expected = after[QStringLiteral("Numeracao")];
  const int vendas = static_cast<int>(expected.columns.indexOf(QStringLiteral("Vendas")));
  if (c == c0)
    expected = before[QStringLiteral("Numeracao")];
  else
    for (QStringList& row : expected.rows)
      row[vendas] = QStringLiteral("%1").arg(c, 5, 10, QLatin1Char('0'));
  if (!(got[QStringLiteral("Numeracao")] == expected))
    verdict.failures.append(
        QStringLiteral("Numeracao: %1")
            .arg(diffSummary(got[QStringLiteral("Numeracao")], before[QStringLiteral("Numeracao")],
                             after[QStringLiteral("Numeracao")])));
  verdict.notes.append(QStringLiteral("Pedidos=%1/%2").arg(c - c0).arg(c1 - c0));
  verdict.allBefore = verdict.allBefore && c == c0;
  verdict.allAfter = verdict.allAfter && c == c1;
}

Verdict checkKilled(const Dump& got, const Dump& before, const Dump& after) {
  Verdict verdict;
  for (const QString& table : kPlainTables) {
    const TableDump& g = got[table];
    if (g == before[table] && g == after[table]) continue;
    if (g == before[table]) {
      verdict.notes.append(table + QStringLiteral("=antes"));
      verdict.allAfter = false;
    } else if (g == after[table]) {
      verdict.notes.append(table + QStringLiteral("=depois"));
      verdict.allBefore = false;
    } else {
      verdict.allBefore = verdict.allAfter = false;
      verdict.failures.append(
          QStringLiteral("%1: %2").arg(table, diffSummary(g, before[table], after[table])));
      verdict.rowsLost += lostRows(g, before[table], after[table]);
    }
  }
  checkOrders(got, before, after, verdict);
  return verdict;
}

// The receivables pass copies the overlap of one day again on every run, so a rerun renumbers
// those rows' Chave2, which the branch gives each new row: that column is left out here.
TableDump withoutAutoNumber(const QString& table, const TableDump& dump) {
  const int index = static_cast<int>(dump.columns.indexOf(QStringLiteral("Chave2")));
  if (table != u"CAReceber" || index < 0) return dump;
  TableDump result;
  result.columns = dump.columns;
  result.columns.removeAt(index);
  for (QStringList row : dump.rows) {
    row.removeAt(index);
    result.rows.append(row);
  }
  std::sort(result.rows.begin(), result.rows.end());
  return result;
}

QStringList compareAll(const Dump& got, const Dump& expected) {
  QStringList failures;
  for (auto it = expected.cbegin(); it != expected.cend(); ++it) {
    const TableDump g = withoutAutoNumber(it.key(), got[it.key()]);
    const TableDump e = withoutAutoNumber(it.key(), it.value());
    if (!(g == e)) failures.append(QStringLiteral("%1: %2").arg(it.key(), diffSummary(g, e, e)));
  }
  return failures;
}

bool parse(const QStringList& arguments, Options& options) {
  for (int i = 1; i < arguments.size(); ++i) {
    const QString& a = arguments[i];
    const QString value = i + 1 < arguments.size() ? arguments[i + 1] : QString();
    bool ok = true;
    if (a == u"--kills")
      options.kills = value.toInt(&ok);
    else if (a == u"--rows")
      options.rows = value.toInt(&ok);
    else if (a == u"--seed")
      options.seed = value.toUInt(&ok);
    else if (a == u"--ecf")
      options.ecf = value.toInt(&ok);
    else if (a == u"--passes")
      options.passes = value.split(u' ', Qt::SkipEmptyParts);
    else
      return false;
    if (!ok) return false;
    ++i;
  }
  for (const QString& pass : options.passes)
    if (!app::findPass(pass)) return false;
  return options.kills > 0 && options.rows > 0;
}

}  // namespace

int main(int argc, char* argv[]) {
  QCoreApplication application(argc, argv);
  Options options;
  if (!parse(application.arguments(), options)) {
    std::fputs(
        "Uso: vereveda-crashtest [--kills N] [--rows R] [--seed S] [--ecf E] "
        "[--passes \"produtos clientes car prevendas\"]\n",
        stderr);
    return 2;
  }
  QTemporaryDir root;
  if (!root.isValid()) return 2;
  const QString start = QDir(root.path()).filePath(QStringLiteral("start"));
  const QString trial = QDir(root.path()).filePath(QStringLiteral("trial"));

  try {
    say(QStringLiteral(
            "Preparando matriz com %1 linhas por tabela e filial já sincronizada uma vez "
            "(ECF %2, semente %3)...")
            .arg(options.rows)
            .arg(options.ecf)
            .arg(options.seed));
    prepareStart(start, options);
    const Dump before = dumpBranch(QDir(start).filePath(QStringLiteral("filial")));

    copyStart(start, trial);
    const Run reference = runCli(trial, options.passes);
    if (reference.exitCode != 0) {
      say(QStringLiteral("FALHA: a passagem sem interrupção terminou com %1:\n%2")
              .arg(reference.exitCode)
              .arg(reference.output));
      return 1;
    }
    const Dump after = dumpBranch(QDir(trial).filePath(QStringLiteral("filial")));
    say(QStringLiteral("Passagem sem interrupção (%1): %2 ms\n%3")
            .arg(options.passes.join(u' '))
            .arg(reference.elapsedMs)
            .arg(reference.output.trimmed()));
    const qlonglong orders = counterOf(after[QStringLiteral("Numeracao")]) -
                             counterOf(before[QStringLiteral("Numeracao")]);

    QRandomGenerator random(options.seed);
    int survived = 0, whileRunning = 0, midPass = 0, rowsLost = 0;
    for (int k = 0; k < options.kills; ++k) {
      // One moment in each of N equal slices of the run: spread over the whole pass.
      const double fraction = (k + random.generateDouble()) / options.kills;
      const auto at = static_cast<qint64>(fraction * static_cast<double>(reference.elapsedMs));
      copyStart(start, trial);
      const Run killed = runCli(trial, options.passes, at);
      if (!killed.finished) ++whileRunning;
      const Dump got = dumpBranch(QDir(trial).filePath(QStringLiteral("filial")));
      Verdict verdict = checkKilled(got, before, after);
      rowsLost += verdict.rowsLost;
      if (!verdict.allBefore && !verdict.allAfter) ++midPass;

      const Run rerun = runCli(trial, options.passes);
      if (rerun.exitCode != 0)
        verdict.failures.append(QStringLiteral("rerun ended with %1: %2")
                                    .arg(rerun.exitCode)
                                    .arg(rerun.output.trimmed()));
      else
        for (const QString& failure :
             compareAll(dumpBranch(QDir(trial).filePath(QStringLiteral("filial"))), after))
          verdict.failures.append(QStringLiteral("after rerun: ") + failure);

      say(QStringLiteral("morte %1/%2 em %3 ms (%4%)%5: %6 — %7")
              .arg(k + 1)
              .arg(options.kills)
              .arg(at)
              .arg(qRound(fraction * 100))
              .arg(killed.finished ? QStringLiteral(" [já terminara]") : QString())
              .arg(verdict.notes.join(u' '))
              .arg(verdict.failures.isEmpty()
                       ? QStringLiteral("ok")
                       : QStringLiteral("FALHA\n  ") + verdict.failures.join(u"\n  "_qs)));
      if (verdict.failures.isEmpty()) ++survived;
    }
    say(QStringLiteral("Resumo: %1 pontos de morte, %2 com o processo em execução, %3 no meio "
                       "da passagem; %4 sobreviveram; %5 pedidos por passagem; linhas perdidas: "
                       "%6")
            .arg(options.kills)
            .arg(whileRunning)
            .arg(midPass)
            .arg(survived)
            .arg(orders)
            .arg(rowsLost));
    return survived == options.kills ? 0 : 1;
  } catch (const db::DbError& error) {
    say(QStringLiteral("ERRO: ") + error.text());
    return 1;
  }
}
