// Bad input, case by case: each gives its expected error, or goes through intact, and nothing in
// the branch is lost.

#include "BranchSnapshot.h"
#include "DemoData.h"
#include "TwoDatabases.h"

#include "config/IniFile.h"
#include "db/DbError.h"
#include "db/Values.h"
#include "passes/masterdata/MasterDataPasses.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTest>

namespace {

// Statements separated by ";;" (a single ";" may be part of a value).
void run(testing::TwoDatabases& dbs, db::NamedDatabase& database, const QString& statements) {
  // An empty text runs nothing, which the data rows use to leave one of the databases alone.
  for (const QString& sql : statements.split(QStringLiteral(";;"), Qt::SkipEmptyParts))
    dbs.exec(database, sql.trimmed());
}

// Gives a branch table new column definitions, keeping its rows.
QString recreate(const QString& table, const QString& columns) {
  // INSERT ... SELECT * matches columns by position, so the new definitions must keep the number
  // and order of the old columns. The rename comes first to free the name, and the final DROP
  // frees Antiga for the next call.
  return QStringLiteral(
             "ALTER TABLE %1 RENAME TO Antiga;; CREATE TABLE %1 (%2);; "
             "INSERT INTO %1 SELECT * FROM Antiga;; DROP TABLE Antiga")
      .arg(table, columns);
}

// Later than the 2025 stamps of the rows copied first, so a row carrying it counts as changed
// since. The SQL quotes are part of the value: it is pasted into statements, not bound.
const QString kLater = QStringLiteral("'2027-03-01 10:00:00.000'");

// Every letter of Windows-1252 (0x80 to 0xFF), and the other printable characters there.
QString windows1252(bool letters) {
  // Bytes decode to characters, which are then split by isLetter: é (0xE9) goes with the letters,
  // € (0x80) with the others. isPrint drops control and format characters, such as the soft hyphen
  // at 0xAD.
  QByteArray bytes;
  for (int b = 0x80; b <= 0xFF; ++b) bytes.append(static_cast<char>(b));
  QString text;
  for (const QChar c : config::decodeWindows1252(bytes))
    if (c.isLetter() == letters && c.isPrint()) text.append(c);
  return text;
}

// Joins both channels, so a test need not know which one carries a message. Reading empties the
// buffers: call it once, after the process has finished, and keep the result.
QString runnerOutput(QProcess& process) {
  return QString::fromUtf8(process.readAllStandardOutput() + process.readAllStandardError());
}

}  // namespace

// Each test function builds its own TwoDatabases, so no case sees the rows or altered tables of
// another. The copy tests call the passes directly and catch their errors; the configuration tests
// start the runner as a separate process and judge it by its output and exit status. The slots
// ending in _data fill the table of cases for the slot of the same name.
class TestBadInput : public QObject {
  Q_OBJECT

 private:
  // Three sellers copied into the branch once.
  void sellersSyncedOnce(testing::TwoDatabases& dbs) {
    // The inserts name no columns, so they depend on the order Vendedor, Nome, Comissao,
    // Sincronizacao.
    run(dbs, dbs.matriz(),
        QStringLiteral("INSERT INTO Cad_Vendedor VALUES ('0001', 'Ana', 2.5, "
                       "'2025-01-01 08:00:00.000');; "
                       "INSERT INTO Cad_Vendedor VALUES ('0002', 'José', 3, "
                       "'2025-01-02 08:00:00.000');; "
                       "INSERT INTO Cad_Vendedor VALUES ('0003', 'Márcia', 1, "
                       "'2025-01-03 08:00:00.000')"));
    // Running the pass once gives the branch rows to lose; without them, "the branch is unchanged"
    // would prove little.
    passes::PassContext context(dbs.session());
    passes::sellersPass(context);
  }

 private slots:
  // A head-office row or a table shape the branch cannot take: the sellers pass stops with the
  // error and the branch keeps every row it had.
  void sellersPassStops_data() {
    // Both statements run after the first copy, each on its own database; expected is a part of
    // the error text, not the whole of it.
    QTest::addColumn<QString>("filialSql");
    QTest::addColumn<QString>("matrizSql");
    QTest::addColumn<QString>("expected");

    // The values are pasted in as SQL, so each caller brings its own quotes and can also pass NULL
    // or a bare number such as 1e30.
    const QString bad = QStringLiteral(
        "INSERT INTO Cad_Vendedor (Vendedor, Nome, Comissao, Sincronizacao) "
        "VALUES ('0009', %1, %2, %3)");
    auto row = [&](const QString& nome, const QString& comissao, const QString& stamp = kLater) {
      return bad.arg(nome, comissao, stamp);
    };
    // Ten characters hold the three names already there, the longest being Márcia with six, but
    // not the 18 of 'Maria da Conceição'.
    const QString narrowName =
        recreate(QStringLiteral("Cad_Vendedor"),
                 QStringLiteral("Vendedor VARCHAR(6), Nome VARCHAR(10), Comissao NUMERIC(15,4), "
                                "Sincronizacao DATETIME"));
    // Changes the type of Comissao alone. The 2.5 copied earlier survives even INTEGER, because
    // SQLite's column affinity keeps a number it can't convert without loss.
    auto comissaoAs = [](const QString& type) {
      return recreate(QStringLiteral("Cad_Vendedor"),
                      QStringLiteral("Vendedor VARCHAR(6), Nome VARCHAR(60), Comissao %1, "
                                     "Sincronizacao DATETIME")
                          .arg(type));
    };
    const QString invalidComissao = QStringLiteral("Invalid value for field 'Comissao'");

    QTest::newRow("text longer than the branch column")
        << narrowName << row(QStringLiteral("'Maria da Conceição'"), QStringLiteral("1"))
        << QStringLiteral("Invalid value for field 'Nome'");
    // NUMERIC(4,2) leaves two digits before the point, so 99.99 is the most it holds.
    QTest::newRow("number beyond NUMERIC(4,2)")
        << comissaoAs(QStringLiteral("NUMERIC(4,2)"))
        << row(QStringLiteral("'Ana'"), QStringLiteral("12345.5")) << invalidComissao;
    // A 64-bit integer ends near 9.2e18, so 1e30 fits no integer type the column could be read as.
    QTest::newRow("number beyond any integer")
        << comissaoAs(QStringLiteral("INTEGER"))
        << row(QStringLiteral("'Ana'"), QStringLiteral("1e30")) << invalidComissao;
    // The fraction has to be refused, not rounded to 2 or 3 in silence.
    QTest::newRow("fraction into an integer")
        << comissaoAs(QStringLiteral("INTEGER"))
        << row(QStringLiteral("'Ana'"), QStringLiteral("2.5")) << invalidComissao;
    // SQLite stores a text it can't convert even in a numeric column, so the head office accepts
    // this row and the error comes only in the pass.
    QTest::newRow("text into a number")
        << QString() << row(QStringLiteral("'Ana'"), QStringLiteral("'dois e meio'"))
        << invalidComissao;
    // The count in the message covers the new row only: the three copied before have stamps that
    // can be read.
    QTest::newRow("text into a date-time")
        << QString()
        << row(QStringLiteral("'Ana'"), QStringLiteral("1"), QStringLiteral("'ontem à noite'"))
        << QStringLiteral(
               "Cad_Vendedor.Sincronizacao: 1 linha(s) com uma data que não pode ser lida");
    // This text has the shape of a date-time, but February 2027 ends on the 28th. It is therefore
    // expected to fail as a field value, not as a date that can't be read.
    QTest::newRow("a day that does not exist")
        << QString()
        << row(QStringLiteral("'Ana'"), QStringLiteral("1"),
               QStringLiteral("'2027-02-30 10:00:00.000'"))
        << QStringLiteral("Invalid value for field 'Sincronizacao'");
    // The names already in the branch are not null, so rebuilding the table with NOT NULL succeeds
    // and only the new row breaks the rule.
    QTest::newRow("null into a required column")
        << recreate(QStringLiteral("Cad_Vendedor"),
                    QStringLiteral("Vendedor VARCHAR(6), Nome VARCHAR(60) NOT NULL, "
                                   "Comissao NUMERIC(15,4), Sincronizacao DATETIME"))
        << row(QStringLiteral("NULL"), QStringLiteral("1"))
        << QStringLiteral("Field 'Nome' must have a value");
    // The prefix of the message says which side failed: Matriz here, Filial in the next case.
    QTest::newRow("head office without the table")
        << QString() << QStringLiteral("DROP TABLE Cad_Vendedor")
        << QStringLiteral("Matriz: no such table: Cad_Vendedor");
    QTest::newRow("branch without the table")
        << QStringLiteral("DROP TABLE Cad_Vendedor")
        << row(QStringLiteral("'Ana'"), QStringLiteral("1"))
        << QStringLiteral("Filial: no such table: Cad_Vendedor");
    // Apelido is null in every row, since the insert doesn't name it; the column's mere presence
    // has to stop the pass.
    QTest::newRow("head-office column the branch lacks")
        << QString()
        << QStringLiteral("ALTER TABLE Cad_Vendedor ADD COLUMN Apelido VARCHAR(20);; ") +
               row(QStringLiteral("'Ana'"), QStringLiteral("1"))
        << QStringLiteral("TVendedoresFilial: Field 'Apelido' not found");
    // The insert names Vendedor, so it has to run before the column is dropped.
    QTest::newRow("head office without the key column")
        << QString()
        << row(QStringLiteral("'Ana'"), QStringLiteral("1")) +
               QStringLiteral(";; ALTER TABLE Cad_Vendedor DROP COLUMN Vendedor")
        << QStringLiteral("Field 'Vendedor' not found");
    QTest::newRow("head office without the stamp")
        << QString() << QStringLiteral("ALTER TABLE Cad_Vendedor DROP COLUMN Sincronizacao")
        << QStringLiteral("Matriz: no such column: Sincronizacao");
    QTest::newRow("branch without the stamp")
        << QStringLiteral("ALTER TABLE Cad_Vendedor DROP COLUMN Sincronizacao")
        << row(QStringLiteral("'Ana'"), QStringLiteral("1"))
        << QStringLiteral("Filial: no such column: Sincronizacao");
    QTest::newRow("branch without the key column")
        << QStringLiteral("ALTER TABLE Cad_Vendedor DROP COLUMN Vendedor")
        << row(QStringLiteral("'Ana'"), QStringLiteral("1"))
        << QStringLiteral("Filial: no such column: Vendedor");
  }

  // The order matters: copy once, alter the branch, alter the head office, take the snapshot, then
  // run the pass that must fail.
  void sellersPassStops() {
    QFETCH(QString, filialSql);
    QFETCH(QString, matrizSql);
    QFETCH(QString, expected);
    testing::TwoDatabases dbs;
    sellersSyncedOnce(dbs);
    run(dbs, dbs.filial(), filialSql);
    run(dbs, dbs.matriz(), matrizSql);
    // Taken after filialSql, so the altered or dropped table belongs to the expected state and
    // only what the pass does can differ.
    const testing::Snapshot before = testing::snapshot(dbs.filial());

    QString error;
    // If the pass doesn't throw, error stays empty and the check below fails, because every case
    // expects some text.
    try {
      passes::PassContext context(dbs.session());
      passes::sellersPass(context);
    } catch (const db::DbError& e) {
      error = e.text();
    }
    QVERIFY2(error.contains(expected), qPrintable(error));
    const testing::Snapshot after = testing::snapshot(dbs.filial());
    QVERIFY2(after == before, qPrintable(testing::describeDifference(after, before)));
  }

  // Keys that would break SQL text built by hand: the pass removes exactly the branch copy of the
  // key and inserts its fresh copy, on both forms of the copy; every other row stays.
  void awkwardKeys_data() {
    // The key is a QVariant so that a null can be told from an empty text. copies is the number of
    // branch rows with that key after the second pass.
    QTest::addColumn<QString>("table");
    QTest::addColumn<QVariant>("key");
    QTest::addColumn<int>("copies");
    // Pasted between quotes, the key ' OR '1'='1 would turn the condition into Vendedor = '' OR
    // '1'='1', true for every row, and the removal would take the neighbours too. The blanks
    // around 007 must not be trimmed, and the empty text must not be taken for a null.
    const QList<std::pair<const char*, QVariant>> keys{
        {"quote", QStringLiteral("12'A")},
        {"two quotes", QStringLiteral("''")},
        {"semicolon", QStringLiteral("a;b")},
        {"statement after a quote", QStringLiteral("x'; DELETE FROM Cad_Vendedor; --")},
        {"always-true condition", QStringLiteral("' OR '1'='1")},
        {"drop table", QStringLiteral("R'); DROP TABLE Cad_Produtos;--")},
        {"wildcards", QStringLiteral("%_*")},
        {"backslash", QStringLiteral("\\'\\")},
        {"blanks around", QStringLiteral(" 007 ")},
        {"empty text", QStringLiteral("")},
    };
    // Ten keys and the null on two tables make 22 cases.
    for (const char* table : {"Cad_Vendedor", "Cad_Produtos"}) {
      for (const auto& [name, key] : keys)
        QTest::newRow(
            qPrintable(QStringLiteral("%1, %2").arg(QLatin1String(table), QLatin1String(name))))
            << QString::fromLatin1(table) << key << 1;
      // A null key's removal finds the branch rows whose key is null: the new copy replaces it.
      QTest::newRow(qPrintable(QStringLiteral("%1, null").arg(QLatin1String(table))))
          << QString::fromLatin1(table) << QVariant() << 1;
    }
  }

  void awkwardKeys() {
    QFETCH(QString, table);
    QFETCH(QVariant, key);
    QFETCH(int, copies);
    testing::TwoDatabases dbs;
    const bool products = table == u"Cad_Produtos";
    const QString keyColumn = products ? QStringLiteral("Produto") : QStringLiteral("Vendedor");
    const QString name = products ? QStringLiteral("Descricao") : QStringLiteral("Nome");
    // The branch keys get 60 characters, so that the longer ones aren't refused for their length,
    // and no NOT NULL, so that the null key fits. The head office needs no such change: SQLite
    // doesn't enforce VARCHAR lengths.
    run(dbs, dbs.filial(),
        recreate(table, products ? QStringLiteral("Produto VARCHAR(60), Descricao VARCHAR(60), "
                                                  "Grupo VARCHAR(6), Unidade CHAR(3), "
                                                  "CodigoBarras VARCHAR(14), PrecoVenda "
                                                  "NUMERIC(15,4), PrecoCusto NUMERIC(15,4), "
                                                  "Estoque NUMERIC(15,4), Ativo CHAR(1), Cadastro "
                                                  "DATETIME, Sincronizacao DATETIME")
                                 : QStringLiteral("Vendedor VARCHAR(60), Nome VARCHAR(60), "
                                                  "Comissao NUMERIC(15,4), Sincronizacao "
                                                  "DATETIME")));
    // Names of tables and columns can't be bound, so arg puts them in; the awkward key itself is
    // bound and arrives unchanged.
    const QString insert =
        QStringLiteral("INSERT INTO %1 (%2, %3, Sincronizacao) VALUES (:k, :n, :s)")
            .arg(table, keyColumn, name);
    auto add = [&](const QVariant& k, const QString& n, QDate day) {
      dbs.exec(dbs.matriz(), insert,
               {{QStringLiteral(":k"), k},
                {QStringLiteral(":n"), n},
                {QStringLiteral(":s"), db::makeDateTime(day, QTime(8, 0))}});
    };
    // The two ordinary keys are the neighbours that a removal reaching too far would take.
    add(QStringLiteral("0001"), QStringLiteral("primeiro"), QDate(2025, 1, 1));
    add(key, QStringLiteral("antigo"), QDate(2025, 1, 2));
    add(QStringLiteral("0003"), QStringLiteral("terceiro"), QDate(2025, 1, 3));
    auto pass = [&] {
      passes::PassContext context(dbs.session());
      products ? passes::productsPass(context) : passes::sellersPass(context);
    };
    // The first pass puts the old copy of the key in the branch; without it the second would have
    // nothing to remove.
    pass();
    // Renames the row and moves its stamp past the others, so the second pass has a fresh copy to
    // bring. In SQL "= NULL" is never true, hence the IS NULL form for the null key.
    dbs.exec(dbs.matriz(),
             QStringLiteral("UPDATE %1 SET %2 = 'novo', Sincronizacao = %3 WHERE %4")
                 .arg(table, name, kLater,
                      key.isNull() ? keyColumn + QStringLiteral(" IS NULL")
                                   : keyColumn + QStringLiteral(" = :k")),
             {{QStringLiteral(":k"), key}});
    pass();

    const QString byKey = key.isNull() ? QStringLiteral("%1 IS NULL").arg(keyColumn)
                                       : QStringLiteral("%1 = :k").arg(keyColumn);
    // Ordered by name, 'antigo' comes before 'novo': an old copy left behind would make two rows
    // and fail the count, while the last one would still be 'novo'.
    const auto rows =
        dbs.rows(dbs.filial(),
                 QStringLiteral("SELECT %1 FROM %2 WHERE %3 ORDER BY %1").arg(name, table, byKey),
                 {{QStringLiteral(":k"), key}});
    QCOMPARE(rows.size(), copies);
    QCOMPARE(rows.last().first().toString(), QStringLiteral("novo"));
    QCOMPARE(dbs.scalar(dbs.filial(),
                        QStringLiteral("SELECT COUNT(*) FROM %1 WHERE %2 IN ('0001', '0003')")
                            .arg(table, keyColumn))
                 .toInt(),
             2);
    // The total, 2 + 1 = 3, also catches a row stored under an altered key, such as "007" without
    // its blanks, which the checks by key can't see.
    QCOMPARE(dbs.scalar(dbs.filial(), QStringLiteral("SELECT COUNT(*) FROM %1").arg(table)).toInt(),
             2 + copies);
  }

  // Texts reach the branch exactly as the head office holds them, inside and outside the code
  // page of the old system.
  void textsSurviveTheCopy_data() {
    QTest::addColumn<QString>("text");
    QTest::newRow("every Windows-1252 letter") << windows1252(true);
    QTest::newRow("the other Windows-1252 characters") << windows1252(false);
    QTest::newRow("letters Windows-1252 lacks") << QStringLiteral("Łódź Đorđe Ωμέγα Даша İstanbul");
    // The first two symbols lie outside the 16-bit range and take two QChars each, so cutting or
    // converting by single QChar would damage them.
    QTest::newRow("beyond the basic plane") << QStringLiteral("𝄞 😀 中文 ‽ ∑");
    // The tab, the CR LF pair and the trailing blanks have to arrive untrimmed and with the line
    // end unchanged.
    QTest::newRow("controls and blanks") << QStringLiteral("\ttab\r\nlinha  ");
  }

  void textsSurviveTheCopy() {
    QFETCH(QString, text);
    testing::TwoDatabases dbs;
    // A width of 60 would be too small: 0xC0 to 0xFF alone hold 62 letters, and the case would
    // then fail for its length.
    run(dbs, dbs.filial(),
        recreate(QStringLiteral("Cad_Vendedor"),
                 QStringLiteral("Vendedor VARCHAR(6), Nome VARCHAR(200), Comissao NUMERIC(15,4), "
                                "Sincronizacao DATETIME")));
    // Only the text is bound; the stamp is pasted with its own quotes. This is the single row of
    // the table, so the query at the end needs no condition.
    dbs.exec(dbs.matriz(),
             QStringLiteral("INSERT INTO Cad_Vendedor VALUES ('0001', :n, 1, ") + kLater + u')',
             {{QStringLiteral(":n"), text}});
    passes::PassContext context(dbs.session());
    passes::sellersPass(context);
    QCOMPARE(dbs.scalar(dbs.filial(), QStringLiteral("SELECT Nome FROM Cad_Vendedor")).toString(),
             text);
  }

  // Vadedudu.ini files that are garbage or point nowhere: the runner says what is wrong, with
  // its exit status, and the branch keeps what it had.
  void garbageConfiguration_data() {
    // The statuses expected are 2 when the head office isn't configured, 1 when a configured kind
    // or location can't be used, and 0 when the pass ran.
    QTest::addColumn<QByteArray>("ini");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("expected");
    const QString unconfigured =
        QStringLiteral("A matriz precisa ser configurada no Vadedudu.ini.");
    // The fixed seed gives the same 4096 bytes in each run, so a failure can be repeated.
    QByteArray noise;
    QRandomGenerator random(1252);
    for (int i = 0; i < 4096; ++i) noise.append(static_cast<char>(random.bounded(256)));
    // @M and @F stand for the folders of the head office and the branch.
    QTest::newRow("empty file") << QByteArray() << 2 << unconfigured;
    QTest::newRow("random bytes") << noise << 2 << unconfigured;
    // The NUL is appended as a QByteArray of its own because a plain literal would end there. The
    // key then differs from Matriz and must not be taken for it.
    QTest::newRow("NUL bytes inside the keys")
        << QByteArray("[BDados]\r\nMat") + QByteArray(1, '\0') + "riz=@M\r\nCaminho=@F\r\n"
        << 2 << unconfigured;
    QTest::newRow("no section") << QByteArray("Matriz=@M\r\nCaminho=@F\r\n") << 2 << unconfigured;
    QTest::newRow("another section")
        << QByteArray("[BDado]\r\nMatriz=@M\r\nCaminho=@F\r\n") << 2 << unconfigured;
    QTest::newRow("head office folder missing")
        << QByteArray("[BDados]\r\nMatriz=@M/nada\r\nCaminho=@F\r\n") << 1
        << QStringLiteral("Matriz: a pasta");
    // @F/vereveda.db exists but is the database file itself, so a check for mere existence would
    // not be enough.
    QTest::newRow("branch location is a file")
        << QByteArray("[BDados]\r\nMatriz=@M\r\nCaminho=@F/vereveda.db\r\n") << 1
        << QStringLiteral("Filial: a pasta");
    // The parent of the branch folder exists but holds no database directly, so the message must
    // name the database and not the folder.
    QTest::newRow("folder without the database")
        << QByteArray("[BDados]\r\nMatriz=@M\r\nCaminho=@F/..\r\n") << 1
        << QStringLiteral("Filial: o banco de dados");
    // @G is a folder whose vereveda.db exists with junk inside, so only opening and reading it
    // shows the trouble; SQLite's own words close the message in parentheses.
    QTest::newRow("database file that is no database")
        << QByteArray("[BDados]\r\nMatriz=@M\r\nCaminho=@G\r\n") << 1
        << QStringLiteral(
               "restaure o banco de dados da filial de uma cópia de segurança.\n"
               "(file is not a database)");
    // The names of the kinds depend on case, and the message has to name the key at fault:
    // TipoMatriz here, Tipo in the next case.
    QTest::newRow("kind in lower case")
        << QByteArray("[BDados]\r\nTipoMatriz=standard\r\nMatriz=@M\r\nCaminho=@F\r\n") << 1
        << QStringLiteral("Matriz: TipoMatriz=standard no Vadedudu.ini não é um tipo");
    QTest::newRow("kind nobody knows")
        << QByteArray("[BDados]\r\nMatriz=@M\r\nTipo=Oracle\r\nCaminho=@F\r\n") << 1
        << QStringLiteral("Filial: Tipo=Oracle no Vadedudu.ini não é um tipo");
    QTest::newRow("value longer than 2047 characters")
        << QByteArray("[BDados]\r\nMatriz=@M\r\nCaminho=@F") + QByteArray(3000, 'x') + "\r\n"
        << 1 << QStringLiteral("Filial: a pasta");
    // 0xC3 opens a two-byte sequence that 0x28 can't complete. The error must be about the folder,
    // which shows that the section right after the mark was still recognised.
    QTest::newRow("byte-order mark then broken UTF-8")
        << QByteArray("\xEF\xBB\xBF[BDados]\r\nMatriz=@M\xC3\x28\r\nCaminho=@F\r\n") << 1
        << QStringLiteral("Matriz: a pasta");
    // The one case that succeeds: a lone CR has to end a line, or neither key would be found.
    QTest::newRow("lines ended by CR alone")
        << QByteArray("[BDados]\rMatriz=@M\rCaminho=@F\r") << 0
        << QStringLiteral("Vendedores atualizados com sucesso.");
  }

  void garbageConfiguration() {
    QFETCH(QByteArray, ini);
    QFETCH(int, status);
    QFETCH(QString, expected);
    testing::TwoDatabases dbs;
    sellersSyncedOnce(dbs);
    const QString notADatabase = QDir(dbs.folder()).filePath(QStringLiteral("lixo"));
    QDir().mkpath(notADatabase);
    QFile junk(QDir(notADatabase).filePath(QStringLiteral("vereveda.db")));
    QVERIFY(junk.open(QIODevice::WriteOnly));
    // The content lacks the header SQLite expects at the start of a database file.
    junk.write(QByteArray(8192, '\x5a'));
    junk.close();
    // The marks are replaced here because the folders exist only once TwoDatabases is built, after
    // the data rows were made. ini is this case's own copy.
    ini.replace("@M", dbs.matrizFolder().toLocal8Bit());
    ini.replace("@F", dbs.filialFolder().toLocal8Bit());
    ini.replace("@G", notADatabase.toLocal8Bit());
    QFile file(QDir(dbs.folder()).filePath(QStringLiteral("Vadedudu.ini")));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(ini);
    file.close();
    // Gives the pass work to do: if the runner copied in spite of the bad file, the new stamps
    // would reach the branch and the comparison would show it.
    dbs.exec(dbs.matriz(), QStringLiteral("UPDATE Cad_Vendedor SET Sincronizacao = ") + kLater);
    const testing::Snapshot before = testing::snapshot(dbs.filial());

    QProcess runner;
    // The runner is given no path to the file; it starts in the folder that holds it.
    runner.setWorkingDirectory(dbs.folder());
    runner.start(QStringLiteral(VEREVEDA_CLI), {QStringLiteral("vendedores")});
    QVERIFY(runner.waitForFinished(120000));
    const QString output = runnerOutput(runner);
    // Checked before the status, so that a failure prints what the runner said.
    QVERIFY2(output.contains(expected), qPrintable(output));
    QCOMPARE(runner.exitCode(), status);
    // The case with status 0 does copy the new stamps, so its branch is meant to change.
    if (status != 0) {
      const testing::Snapshot after = testing::snapshot(dbs.filial());
      QVERIFY2(after == before, qPrintable(testing::describeDifference(after, before)));
    }
  }

  // Folder names in every Windows-1252 letter, written in that code page: both databases open
  // and the pass runs.
  void foldersNamedInWindows1252() {
    testing::TwoDatabases dbs;
    sellersSyncedOnce(dbs);
    const QString letters = windows1252(true);
    const QString matriz = QDir(dbs.folder()).filePath(QStringLiteral("Matriz ") + letters);
    const QString filial = QDir(dbs.folder()).filePath(QStringLiteral("Filial ") + letters);
    QVERIFY(QDir().rename(dbs.matrizFolder(), matriz));
    QVERIFY(QDir().rename(dbs.filialFolder(), filial));
    QFile file(QDir(dbs.folder()).filePath(QStringLiteral("Vadedudu.ini")));
    QVERIFY(file.open(QIODevice::WriteOnly));
    // Back to the code page, character by character.
    QByteArray all;
    // Decoding the bytes 0 to 255 in order gives a table in which a character's position is its
    // byte: é stands at 233, that is 0xE9.
    for (int b = 0; b < 256; ++b) all.append(static_cast<char>(b));
    const QString codePage = config::decodeWindows1252(all);
    QByteArray bytes;
    for (const QChar c :
         QStringLiteral("[BDados]\r\nMatriz=%1\r\nCaminho=%2\r\n").arg(matriz, filial)) {
      const qsizetype at = codePage.indexOf(c);
      // indexOf answers -1 for a character not in the table, which the cast below would turn into
      // a wrong byte. A base folder with such a name stops the test here.
      QVERIFY2(at >= 0, "character outside the code page");
      bytes.append(static_cast<char>(at));
    }
    file.write(bytes);
    file.close();
    QProcess runner;
    runner.setWorkingDirectory(dbs.folder());
    runner.start(QStringLiteral(VEREVEDA_CLI), {QStringLiteral("vendedores")});
    QVERIFY(runner.waitForFinished(120000));
    const QString output = runnerOutput(runner);
    // Status 0 is enough: a folder name read wrongly would name a missing folder, which ends with
    // status 1.
    QVERIFY2(runner.exitCode() == 0, qPrintable(output));
  }
};

// Runs the slots under a QCoreApplication, so no display is needed. The .moc include has to follow
// because the Q_OBJECT class is defined in a .cpp file.
QTEST_GUILESS_MAIN(TestBadInput)
#include "tst_badinput.moc"
