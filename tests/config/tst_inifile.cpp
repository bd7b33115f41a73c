/*
 * Checks how INI text becomes settings, and how those settings then shape startup notices,
 * database parameters and sessions. Most input is built in memory as bytes, so encodings and line
 * ends are exact; temporary folders serve where a missing file or the search order matters. Data
 * flows from IniFile to Settings, and from there to checkSettings for the user's messages or to
 * applyKind and Session for the databases. The tables pair each input with its expected result,
 * and no test depends on another having run.
 */
#include "config/IniFile.h"
#include "config/Session.h"
#include "config/Settings.h"
#include "db/NamedDatabase.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using config::IniFile;
using config::Settings;

// Qt Test runs the private slots as tests. A slot whose name ends in _data fills a table, and the
// slot of the same name without the ending then runs once per row. QFETCH finds a column by its
// name, so a variable there must keep both the name and the type given to addColumn.
class TestIniFile : public QObject {
  Q_OBJECT

 private slots:
  void readString_data() {
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QString>("section");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("expected");

    // A text that no row has in its file, so a missing key can be told from a key that is present
    // but empty. It must stay equal to the default passed in readString().
    const QString dflt = QStringLiteral("<default>");
    QTest::newRow("plain") << QByteArray("[BDados]\r\nMatriz=C:\\M\r\n") << "BDados"
                           << "Matriz"
                           << "C:\\M";
    QTest::newRow("section and key without regard to case")
        << QByteArray("[bdados]\nMATRIZ=x\n") << "BDados"
        << "Matriz"
        << "x";
    QTest::newRow("blanks around names and values trimmed")
        << QByteArray("  [ BDados ]  \n  Matriz   =   a b  \t\n") << "BDados"
        << "Matriz"
        << "a b";
    // The key exists, so its empty value counts and the default is not used.
    QTest::newRow("present empty key gives empty text")
        << QByteArray("[BDados]\nMatriz=\n") << "BDados"
        << "Matriz"
        << "";
    QTest::newRow("missing key gives default") << QByteArray("[BDados]\nCaminho=x\n") << "BDados"
                                               << "Matriz" << dflt;
    // [BDados] is present but has no keys; the search must not fall back on the earlier section.
    QTest::newRow("key in another section is not read")
        << QByteArray("[Outro]\nMatriz=x\n[BDados]\n") << "BDados"
        << "Matriz" << dflt;
    QTest::newRow("first of two keys wins")
        << QByteArray("[BDados]\nMatriz=a\nMatriz=b\n") << "BDados"
        << "Matriz"
        << "a";
    // Sections of the same name are not merged: the first has only Tipo, so Matriz in the second
    // is never reached and the default comes back.
    QTest::newRow("first of two sections wins")
        << QByteArray("[BDados]\nTipo=a\n[BDados]\nMatriz=b\n") << "BDados"
        << "Matriz" << dflt;
    // One file mixes all three: CR after the header, LF after Tipo=a, CRLF after Matriz=m. The
    // last line has no end at all. A reader that missed the lone CR would take the header and
    // Tipo=a as one line.
    QTest::newRow("LF, CR and CRLF line ends")
        << QByteArray("[BDados]\rTipo=a\nMatriz=m\r\nCaminho=c") << "BDados"
        << "Matriz"
        << "m";
    // Without a byte-order mark the bytes are read as Windows-1252: E1 is á, 80 is € and 9C is œ.
    // The last two would be control characters in Latin-1, so they tell the two encodings apart.
    QTest::newRow("Windows-1252 letters")
        << QByteArray("[BDados]\nMatriz=Inv\xE1lido \x80\x9C\n") << "BDados"
        << "Matriz" << QStringLiteral("Inválido €œ");
    // The mark switches decoding to UTF-8, where C3 A1 together make á. It must also be dropped,
    // or the first line would not start with the bracket and the section would be lost.
    QTest::newRow("UTF-8 with byte-order mark")
        << QByteArray("\xEF\xBB\xBF[BDados]\nMatriz=Inv\xC3\xA1lido\n") << "BDados"
        << "Matriz" << QStringLiteral("Inválido");
    // Blanks outside the quotes are trimmed but those inside are kept, so the result has three
    // characters: blank, x, blank.
    QTest::newRow("quoted value loses its quotes")
        << QByteArray("[BDados]\nMatriz=\" x \"\n") << "BDados"
        << "Matriz"
        << " x ";
    QTest::newRow("no sections") << QByteArray("Matriz=x\n") << "BDados"
                                 << "Matriz" << dflt;
    // The length is given explicitly because the data starts with a zero byte, at which a plain C
    // string would end and leave the file empty. The section header here lacks its closing
    // bracket, so no section BDados is found.
    QTest::newRow("binary garbage")
        << QByteArray("\x00\xff[\x01=\x02\n]]==\n[BDados\nMatriz", 24) << "BDados"
        << "Matriz" << dflt;
    // The bare word does not count as a first, empty Matriz; otherwise the first-key rule would
    // hide the y below it.
    QTest::newRow("line without equals sign ignored")
        << QByteArray("[BDados]\nMatriz\nMatriz=y\n") << "BDados"
        << "Matriz"
        << "y";
    QTest::newRow("empty file") << QByteArray() << "BDados"
                                << "Matriz" << dflt;
  }

  void readString() {
    QFETCH(QByteArray, file);
    QFETCH(QString, section);
    QFETCH(QString, key);
    QFETCH(QString, expected);
    QCOMPARE(IniFile::fromBytes(file).readString(section, key, QStringLiteral("<default>")),
             expected);
  }

  // A value of 100000 characters is cut to 2047, and the rest of its line is thrown away rather
  // than read as further lines. Tipo, on the line after, shows that reading goes on at the right
  // place.
  void longValueIsCutTo2047Characters() {
    const QByteArray file = "[BDados]\nMatriz=" + QByteArray(100000, 'x') + "\nTipo=Interbase\n";
    const Settings s = Settings::fromBytes(file);
    QCOMPARE(s.matriz.size(), 2047);
    QCOMPARE(s.tipo, QStringLiteral("Interbase"));
  }

  // The wait limit: a whole number of seconds above zero, anything else the default.
  void waitLimit_data() {
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<int>("seconds");
    // 60 is the default. No row writes 60 in its file, so getting it back proves that the value
    // was refused or not found.
    QTest::newRow("absent") << QByteArray("[BDados]\nTipo=Standard\n") << 60;
    QTest::newRow("given") << QByteArray("[BDados]\nLimiteEspera=15\n") << 15;
    QTest::newRow("blanks around") << QByteArray("[BDados]\nLimiteEspera= 120 \n") << 120;
    QTest::newRow("zero") << QByteArray("[BDados]\nLimiteEspera=0\n") << 60;
    QTest::newRow("negative") << QByteArray("[BDados]\nLimiteEspera=-5\n") << 60;
    QTest::newRow("not a number") << QByteArray("[BDados]\nLimiteEspera=muito\n") << 60;
    QTest::newRow("other section") << QByteArray("[Outra]\nLimiteEspera=15\n") << 60;
  }

  void waitLimit() {
    QFETCH(QByteArray, file);
    QFETCH(int, seconds);
    QCOMPARE(Settings::fromBytes(file).limiteEspera, seconds);
  }

  // Of the values tried, only 1 turns the switch on, with blanks around it allowed. A word such as
  // sim leaves it off, as does a missing key.
  void setAsideRefused_data() {
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<bool>("on");
    QTest::newRow("absent") << QByteArray("[BDados]\nTipo=Standard\n") << false;
    QTest::newRow("on") << QByteArray("[BDados]\nSepararRecusados=1\n") << true;
    QTest::newRow("blanks around") << QByteArray("[BDados]\nSepararRecusados= 1 \n") << true;
    QTest::newRow("off") << QByteArray("[BDados]\nSepararRecusados=0\n") << false;
    QTest::newRow("a word") << QByteArray("[BDados]\nSepararRecusados=sim\n") << false;
    QTest::newRow("other section") << QByteArray("[Outra]\nSepararRecusados=1\n") << false;
  }

  void setAsideRefused() {
    QFETCH(QByteArray, file);
    QFETCH(bool, on);
    QCOMPARE(Settings::fromBytes(file).separarRecusados, on);
  }

  // The window's passes run on sessions made like its own: they set refused rows aside too.
  void setAsideRefusedGoesToSessionsMadeLikeIt() {
    // The option is set directly on the session, with no settings file or database configured, so
    // configureLike has to carry it over from the session itself.
    config::Session window;
    window.setSetAsideRefused(true);
    config::Session thread;
    thread.configureLike(window);
    QVERIFY(thread.setsAsideRefused());
  }

  // The folder is new and empty, so the path names no file. Reading it must give usable defaults
  // instead of failing. The head office gets the invalid marker while the branch gets an ordinary
  // path, which is why a missing file later leads to a message about the head office alone.
  void missingFileGivesDefaults() {
    QTemporaryDir dir;
    const Settings s = Settings::read(dir.filePath("Vadedudu.ini"));
    QCOMPARE(s.tipo, QStringLiteral("Standard"));
    QCOMPARE(s.tipoMatriz, QStringLiteral("Standard"));
    QCOMPARE(s.matriz, QStringLiteral("Inválido"));
    QCOMPARE(s.caminho, QStringLiteral("C:\\Sistemas\\Dados"));
    QCOMPARE(s.senhaInterbase, QString());
  }

  // The window from the menu starts in the user's home folder, the scheduled run in the shared
  // folder: the first Vadedudu.ini found serves, and the notice says which, or where none was.
  void findsTheFirstFile_data() {
    QTest::addColumn<bool>("inWorking");
    QTest::addColumn<bool>("inShared");
    QTest::addColumn<QString>("matriz");  // "" when no file is found
    QTest::newRow("the working folder's first") << true << true << "/de/trabalho";
    QTest::newRow("the shared one when the working folder has none")
        << false << true << "/compartilhada";
    QTest::newRow("none") << false << false << "";
  }

  void findsTheFirstFile() {
    QFETCH(bool, inWorking);
    QFETCH(bool, inShared);
    QFETCH(QString, matriz);
    QTemporaryDir working, shared;
    // Writes a small settings file whose Matriz names its folder, so the value read back shows
    // which file was used. The QFile is local, so it is closed and its data flushed on return,
    // before find() reads it.
    const auto write = [](const QTemporaryDir& dir, const char* folder) {
      QFile file(QDir(dir.path()).filePath("Vadedudu.ini"));
      QVERIFY(file.open(QIODevice::WriteOnly));
      file.write(QByteArray("[BDados]\nMatriz=") + folder + "\n");
    };
    if (inWorking) write(working, "/de/trabalho");
    if (inShared) write(shared, "/compartilhada");
    // The order of the list is the order of the search, the working folder before the shared one.
    const Settings s = Settings::find({working.path(), shared.path()});
    const QString workingFile = QDir(working.path()).filePath("Vadedudu.ini");
    const QString sharedFile = QDir(shared.path()).filePath("Vadedudu.ini");
    const config::StartupNotice notice = config::checkSettings(s);
    if (matriz.isEmpty()) {
      QCOMPARE(s.matriz, config::invalidLocation());
      QCOMPARE(notice.where, QStringLiteral("Nenhum Vadedudu.ini encontrado; procurado em: ") +
                                 workingFile + QStringLiteral(", ") + sharedFile);
    } else {
      QCOMPARE(s.matriz, matriz);
      // At least one file exists in this branch, so if the working folder has none the shared one
      // must be the source.
      QCOMPARE(notice.where,
               QStringLiteral("Arquivo lido: ") + (inWorking ? workingFile : sharedFile));
    }
  }

  void startupNotice_data() {
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QStringList>("messages");
    const QString head = QStringLiteral("A matriz precisa ser configurada no Vadedudu.ini.");
    const QString branch = QStringLiteral("A filial precisa ser configurada no Vadedudu.ini.");
    // With no data the defaults apply: Matriz is the invalid marker but Caminho is not, so only
    // the head office is reported.
    QTest::newRow("no file") << QByteArray() << QStringList{head};
    QTest::newRow("both invalid") << QByteArray("[BDados]\nMatriz=Inv\xE1lido\nCaminho=Inv\xE1lido")
                                  << QStringList{head, branch};
    QTest::newRow("only branch invalid")
        << QByteArray("[BDados]\nMatriz=m\nCaminho=Inv\xE1lido") << QStringList{branch};
    QTest::newRow("head office named, branch left out")
        << QByteArray("[BDados]\nMatriz=m") << QStringList{};
    // A present but empty Matriz replaces the default, and empty text is not the marker, so
    // nothing is reported.
    QTest::newRow("empty head-office location is no message")
        << QByteArray("[BDados]\nMatriz=") << QStringList{};
    // The marker is compared with regard to case, unlike section and key names.
    QTest::newRow("other case is not the marker")
        << QByteArray("[BDados]\nMatriz=inv\xE1lido") << QStringList{};
  }

  void startupNotice() {
    QFETCH(QByteArray, file);
    QFETCH(QStringList, messages);
    const config::StartupNotice notice = config::checkSettings(Settings::fromBytes(file));
    QCOMPARE(notice.messages, messages);
    // The program is asked to end exactly when there is something to report, so a clean start has
    // neither messages nor the request.
    QCOMPARE(notice.endRequested, !messages.isEmpty());
  }

  // Each kind puts the location elsewhere: Standard in PATH, Interbase in SERVER NAME, MSSQL in
  // the alias name. The alias passed in shows up only for Interbase, and the password appears in
  // its parameters but not in those for MSSQL.
  void parameterLines_data() {
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("alias");
    QTest::addColumn<QString>("driver");
    QTest::addColumn<QStringList>("params");
    QTest::newRow("Standard") << "Standard"
                              << ""
                              << "STANDARD"
                              << QStringList{"PATH=/dados", "DEFAULT DRIVER=PARADOX",
                                             "ENABLE BCD=FALSE"};
    QTest::newRow("Interbase") << "Interbase"
                               << "Dadiza"
                               << ""
                               << QStringList{"SERVER NAME=/dados", "USER NAME=SYSDBA",
                                              "password=segredo"};
    QTest::newRow("MSSQL") << "MSSQL"
                           << "/dados"
                           << "" << QStringList{"USER NAME=sa"};
    // Kind names are matched with regard to case. An unknown kind still ends with an empty
    // parameter list, so the line added beforehand has to be cleared even when no kind matches.
    QTest::newRow("lower-case kind is no kind") << "standard"
                                                << ""
                                                << "STANDARD" << QStringList{};
    QTest::newRow("upper-case kind is no kind") << "STANDARD"
                                                << ""
                                                << "STANDARD" << QStringList{};
  }

  void parameterLines() {
    QFETCH(QString, kind);
    QFETCH(QString, alias);
    QFETCH(QString, driver);
    QFETCH(QStringList, params);
    db::NamedDatabase database(QStringLiteral("Matriz"));
    // A leftover from an earlier setup. Standard must list this line once, not twice, and the
    // other kinds must not keep it.
    database.addParam(QStringLiteral("DEFAULT DRIVER=PARADOX"));
    config::applyKind(database, kind, QStringLiteral("/dados"), QStringLiteral("segredo"),
                      QStringLiteral("Dadiza"));
    QCOMPARE(database.aliasName(), alias);
    QCOMPARE(database.driverName(), driver);
    QCOMPARE(database.params(), params);
  }

  // An empty location still writes the PATH line, and as the first one, rather than leaving it
  // out.
  void emptyStandardLocationIsPathAlone() {
    db::NamedDatabase database(QStringLiteral("Matriz"));
    config::applyKind(database, QStringLiteral("Standard"), QString(), {}, {});
    QCOMPARE(database.params().first(), QStringLiteral("PATH="));
  }

  // Server databases are told apart by kind and location, written one way.
  void serverDatabaseIdentity_data() {
    QTest::addColumn<QString>("kind1");
    QTest::addColumn<QString>("location1");
    QTest::addColumn<QString>("kind2");
    QTest::addColumn<QString>("location2");
    QTest::addColumn<bool>("same");
    // Both texts name one database: the loopback address equals localhost, a missing port means
    // 3050, and /d/./m.fdb reduces to /d/m.fdb.
    QTest::newRow("Firebird: loopback, default port, dot in path")
        << "Interbase"
        << "127.0.0.1:/d/m.fdb"
        << "Interbase"
        << "localhost/3050:/d/./m.fdb" << true;
    QTest::newRow("Firebird: host in other case") << "Interbase"
                                                  << "Srv:/d/m.fdb"
                                                  << "Interbase"
                                                  << "srv:/d/m.fdb" << true;
    QTest::newRow("Firebird: other port") << "Interbase"
                                          << "srv:/d/m.fdb"
                                          << "Interbase"
                                          << "srv/3051:/d/m.fdb" << false;
    QTest::newRow("Firebird: other file") << "Interbase"
                                          << "srv:/d/m.fdb"
                                          << "Interbase"
                                          << "srv:/d/f.fdb" << false;
    QTest::newRow("ODBC: one data source") << "MSSQL"
                                           << "Loja"
                                           << "MSSQL"
                                           << "loja" << true;
    QTest::newRow("ODBC: two data sources") << "MSSQL"
                                            << "Loja"
                                            << "MSSQL"
                                            << "Filial" << false;
    // The location text is the same on both sides, so the kind alone must keep the identities
    // apart.
    QTest::newRow("two kinds") << "MSSQL"
                               << "srv:/d/m.fdb"
                               << "Interbase"
                               << "srv:/d/m.fdb" << false;
  }

  void serverDatabaseIdentity() {
    QFETCH(QString, kind1);
    QFETCH(QString, location1);
    QFETCH(QString, kind2);
    QFETCH(QString, location2);
    QFETCH(bool, same);
    db::NamedDatabase one(QStringLiteral("Matriz")), two(QStringLiteral("Filial"));
    // The two sides get different aliases on purpose: Interbase rows that expect the same identity
    // would fail if the alias were part of it.
    config::applyKind(one, kind1, location1, {}, QStringLiteral("Dadiza"));
    config::applyKind(two, kind2, location2, {}, QStringLiteral("Doridoriz2"));
    QCOMPARE(one.identity() == two.identity(), same);
  }

  void interbaseAliasesPerDatabase() {
    QTemporaryDir dir;
    config::Session session;
    Settings s;
    s.tipo = s.tipoMatriz = QStringLiteral("Interbase");
    s.matriz = QStringLiteral("127.0.0.1:/nao/existe/m.fdb");
    s.caminho = QStringLiteral("127.0.0.1:/nao/existe/f.fdb");
    s.senhaInterbase = QStringLiteral("pw");
    // The database files do not exist, so configure may throw when it tries to open them. That is
    // accepted here, because the checks below concern names, parameters and kinds, which must be
    // in place whether or not the opening worked.
    try {
      session.configure(s);
    } catch (const std::exception&) {
    }
    QCOMPARE(session.matriz().aliasName(), QStringLiteral("Dadiza"));
    QCOMPARE(session.matriz().params(), (QStringList{"SERVER NAME=127.0.0.1:/nao/existe/m.fdb",
                                                     "USER NAME=SYSDBA", "password=pw"}));
    QCOMPARE(session.filial().aliasName(), QStringLiteral("Doridoriz2"));
    // The settings say which engine each alias stands for, before anything opens.
    QCOMPARE(session.matriz().kind(), db::Kind::Interbase);
    QCOMPARE(session.filial().kind(), db::Kind::Interbase);
    config::Session copy;
    // This call stands outside any try block, so an exception from it fails the test: copying the
    // setup has to work even though the source's databases could not be reached.
    copy.configureLike(session);
    QCOMPARE(copy.matriz().kind(), db::Kind::Interbase);
    QCOMPARE(copy.filial().aliasName(), QStringLiteral("Doridoriz2"));
  }
};

// Generates a main() with a QCoreApplication, so the tests run without a display. The moc include
// after it is needed because the Q_OBJECT class is declared in a source file, not a header.
QTEST_GUILESS_MAIN(TestIniFile)
#include "tst_inifile.moc"
