// The engine's common refusals reach the user in Portuguese, naming the side and what to do, with
// the engine's own words kept after them; told apart by the engine's codes.

#include "TwoDatabases.h"

#include "db/DbError.h"
#include "db/EngineFailure.h"
#include "db/Query.h"

#include <QDir>
#include <QFile>
#include <QTest>

using db::EngineCause;
using db::Kind;
using testing::TwoDatabases;

Q_DECLARE_METATYPE(db::EngineCause)
Q_DECLARE_METATYPE(db::Kind)

namespace {

// The text a statement's failure carries up to the pass frame, empty when it ran.
QString failureOf(db::NamedDatabase& database, const QString& sql) {
  try {
    db::execute(database, sql);
  } catch (const db::DbError& error) {
    return error.text();
  }
  return {};
}

}  // namespace

class TestEngineMessages : public QObject {
  Q_OBJECT

 private slots:
  void messages_data() {
    QTest::addColumn<QString>("side");
    QTest::addColumn<Kind>("kind");
    QTest::addColumn<EngineCause>("cause");
    QTest::addColumn<QString>("message");
    const QString file = QStringLiteral("/srv/loja/matriz/vereveda.db");
    QTest::newRow("head office read-only names the user, the folder and why it is written")
        << "Matriz" << Kind::Standard << EngineCause::ReadOnly
        << "o banco de dados da matriz (/srv/loja/matriz/vereveda.db) só pode ser lido pelo "
           "usuário 'vereveda'; dê a esse usuário permissão de escrita no arquivo e na pasta "
           "/srv/loja/matriz (a matriz também é gravada: os carimbos Sincronizacao vazios são "
           "preenchidos antes de cada cópia)";
    QTest::newRow("branch read-only")
        << "Filial" << Kind::Standard << EngineCause::ReadOnly
        << "o banco de dados da filial (/srv/loja/matriz/vereveda.db) só pode ser lido pelo "
           "usuário 'vereveda'; dê a esse usuário permissão de escrita no arquivo e na pasta "
           "/srv/loja/matriz";
    QTest::newRow("head office removed while open")
        << "Matriz" << Kind::Standard << EngineCause::FileGone
        << "o arquivo do banco de dados da matriz (/srv/loja/matriz/vereveda.db) foi removido ou "
           "movido com o programa aberto; confira a pasta /srv/loja/matriz e abra o programa de "
           "novo";
    QTest::newRow("branch permission denied")
        << "Filial" << Kind::Standard << EngineCause::NoPermission
        << "o usuário 'vereveda' não tem permissão para abrir ou gravar o banco de dados da "
           "filial (/srv/loja/matriz/vereveda.db); dê a ele permissão de leitura e escrita no "
           "arquivo e na pasta /srv/loja/matriz";
    QTest::newRow("server refuses the head office's user")
        << "Matriz" << Kind::MSSQL << EngineCause::NoPermission
        << "o usuário configurado não tem permissão para ler ou gravar tabelas do banco de dados "
           "da matriz (/srv/loja/matriz/vereveda.db); peça ao administrador do servidor que "
           "conceda essa permissão (a matriz também é gravada: os carimbos Sincronizacao vazios "
           "são preenchidos antes de cada cópia)";
    QTest::newRow("branch disk full")
        << "Filial" << Kind::Standard << EngineCause::DiskFull
        << "o disco onde fica o banco de dados da filial (/srv/loja/matriz/vereveda.db) está "
           "cheio; libere espaço e tente de novo. Nada foi gravado na tabela em andamento";
    QTest::newRow("damaged head office")
        << "Matriz" << Kind::Standard << EngineCause::Damaged
        << "o arquivo /srv/loja/matriz/vereveda.db não é um banco de dados válido ou está "
           "danificado; restaure o banco de dados da matriz de uma cópia de segurança";
    QTest::newRow("branch login refused")
        << "Filial" << Kind::MSSQL << EngineCause::LoginRefused
        << "o servidor recusou o usuário ou a senha do banco de dados da filial "
           "(/srv/loja/matriz/vereveda.db); confira a fonte de dados e a senha no Vadedudu.ini";
    QTest::newRow("anything else keeps the engine's words alone")
        << "Filial" << Kind::Standard << EngineCause::Other << "";
  }

  void messages() {
    QFETCH(QString, side);
    QFETCH(Kind, kind);
    QFETCH(EngineCause, cause);
    QFETCH(QString, message);
    QCOMPARE(db::causeText(cause, side, kind, QStringLiteral("/srv/loja/matriz/vereveda.db"),
                           QStringLiteral("vereveda")),
             message);
  }

  // The codes each engine reports, as its driver passes them on.
  void causeFromCodes_data() {
    QTest::addColumn<Kind>("kind");
    QTest::addColumn<QString>("code");
    QTest::addColumn<EngineCause>("cause");
    QTest::newRow("embedded read-only") << Kind::Standard << "8" << EngineCause::ReadOnly;
    QTest::newRow("embedded read-only, extended code")
        << Kind::Standard << "264" << EngineCause::ReadOnly;
    QTest::newRow("embedded cannot open") << Kind::Standard << "14" << EngineCause::NoPermission;
    QTest::newRow("embedded full") << Kind::Standard << "13" << EngineCause::DiskFull;
    QTest::newRow("embedded not a database") << Kind::Standard << "26" << EngineCause::Damaged;
    QTest::newRow("embedded constraint") << Kind::Standard << "19" << EngineCause::Other;
    QTest::newRow("Firebird no permission")
        << Kind::Interbase << "-551" << EngineCause::NoPermission;
    QTest::newRow("Firebird read-only") << Kind::Interbase << "-817" << EngineCause::ReadOnly;
    QTest::newRow("Firebird other") << Kind::Interbase << "-204" << EngineCause::Other;
    QTest::newRow("ODBC permission") << Kind::MSSQL << "42501" << EngineCause::NoPermission;
    QTest::newRow("ODBC read-only transaction") << Kind::MSSQL << "25006" << EngineCause::ReadOnly;
    QTest::newRow("ODBC disk full among other records")
        << Kind::MSSQL << "01000;53100" << EngineCause::DiskFull;
    QTest::newRow("ODBC login") << Kind::MSSQL << "28P01" << EngineCause::LoginRefused;
    QTest::newRow("ODBC syntax") << Kind::MSSQL << "42601" << EngineCause::Other;
  }

  void causeFromCodes() {
    QFETCH(Kind, kind);
    QFETCH(QString, code);
    QFETCH(EngineCause, cause);
    const QSqlError error(QStringLiteral("driver"), QStringLiteral("engine"),
                          QSqlError::StatementError, code);
    QCOMPARE(db::engineCause(error, kind), cause);
  }

  // The embedded engine's own refusals, raised for real, come out worded for the side.
  void embeddedRefusals_data() {
    QTest::addColumn<QString>("side");
    QTest::addColumn<QString>("breaking");  // "readonly", "full", "removed"
    QTest::addColumn<QString>("begins");
    QTest::addColumn<QString>("engineWords");
    for (const char* side : {"Matriz", "Filial"}) {
      const QString lower = QString::fromLatin1(side).toLower();
      QTest::addRow("%s read-only", side)
          << side << "readonly" << QStringLiteral("%1: o banco de dados da %2 (").arg(side, lower)
          << "(attempt to write a readonly database)";
      QTest::addRow("%s disk full", side)
          << side << "full"
          << QStringLiteral("%1: o disco onde fica o banco de dados da %2 (").arg(side, lower)
          << "(database or disk is full)";
      QTest::addRow("%s removed while open", side)
          << side << "removed"
          << QStringLiteral("%1: o arquivo do banco de dados da %2 (").arg(side, lower)
          << "(attempt to write a readonly database)";
    }
  }

  void embeddedRefusals() {
    QFETCH(QString, side);
    QFETCH(QString, breaking);
    QFETCH(QString, begins);
    QFETCH(QString, engineWords);
    TwoDatabases dbs;
    db::NamedDatabase& database = side == u"Matriz" ? dbs.matriz() : dbs.filial();
    dbs.exec(database, "INSERT INTO Cad_Vendedor (Vendedor) VALUES ('V1')");
    QString sql = QStringLiteral("UPDATE Cad_Vendedor SET Nome = 'Lima'");
    if (breaking == u"readonly") {
      dbs.exec(database, "PRAGMA query_only = 1");
    } else if (breaking == u"full") {
      const int pages = dbs.scalar(database, "PRAGMA page_count").toInt();
      dbs.exec(database, QStringLiteral("PRAGMA max_page_count = %1").arg(pages));
      sql = QStringLiteral(
          "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 5000) "
          "INSERT INTO Cad_Vendedor (Vendedor, Nome) SELECT 'W' || i, hex(randomblob(200)) "
          "FROM n");
    } else {
      QVERIFY(QFile::remove(database.embeddedFile()));
    }
    const QString text = failureOf(database, sql);
    QVERIFY2(text.startsWith(begins), qPrintable(text));
    QVERIFY2(text.endsWith(QStringLiteral(".\n") + engineWords), qPrintable(text));
    if (breaking == u"readonly")
      QVERIFY2(text.contains(QStringLiteral("'%1'").arg(db::processUser())), qPrintable(text));
  }

  // The ODBC data source's refusals, raised for real by the PostgreSQL server behind it.
  void serverRefusals_data() {
    QTest::addColumn<QString>("side");
    QTest::addColumn<QString>("refusing");  // makes the session refuse the statement
    QTest::addColumn<QString>("statement");
    QTest::addColumn<QString>("restoring");
    QTest::addColumn<QString>("begins");
    for (const char* side : {"Matriz", "Filial"}) {
      const QString lower = QString::fromLatin1(side).toLower();
      QTest::addRow("%s read-only", side)
          << side << "SET SESSION CHARACTERISTICS AS TRANSACTION READ ONLY"
          << "UPDATE Cad_Vendedor SET Nome = 'X'"
          << "SET SESSION CHARACTERISTICS AS TRANSACTION READ WRITE"
          << QStringLiteral("%1: o servidor só permite ler o banco de dados da %2 (")
                 .arg(side, lower);
      QTest::addRow("%s without rights", side)
          << side << ""
          << "UPDATE pg_database SET datname = datname"
          << ""
          << QStringLiteral(
                 "%1: o usuário configurado não tem permissão para ler ou gravar "
                 "tabelas do banco de dados da %2 (")
                 .arg(side, lower);
    }
  }

  void serverRefusals() {
    QFETCH(QString, side);
    QFETCH(QString, refusing);
    QFETCH(QString, statement);
    QFETCH(QString, restoring);
    QFETCH(QString, begins);
    const auto pair = testing::openPairForTest(testing::Engine::Odbc, testing::Engine::Odbc);
    if (!pair) return;
    db::NamedDatabase& database = side == u"Matriz" ? pair->matriz() : pair->filial();
    pair->exec(database, "INSERT INTO Cad_Vendedor (Vendedor) VALUES ('V1')");
    if (!refusing.isEmpty()) pair->exec(database, refusing);
    const QString text = failureOf(database, statement);
    if (!restoring.isEmpty()) pair->exec(database, restoring);
    QVERIFY2(text.startsWith(begins), qPrintable(text));
    QVERIFY2(text.contains(QStringLiteral(".\n(ERROR: ")), qPrintable(text));
  }

  void damagedFile() {
    TwoDatabases dbs;
    const QString file = dbs.filial().embeddedFile();
    dbs.filial().close();
    QFile damaged(file);
    QVERIFY(damaged.open(QIODevice::WriteOnly | QIODevice::Truncate));
    damaged.write(QByteArray(4096, 'x'));
    damaged.close();
    const QString text = failureOf(dbs.filial(), QStringLiteral("SELECT COUNT(*) FROM ECF"));
    QVERIFY2(
        text.startsWith(QStringLiteral("Filial: o arquivo %1 não é um banco de dados válido")
                            .arg(QDir::toNativeSeparators(QFileInfo(file).absoluteFilePath()))),
        qPrintable(text));
  }
};

QTEST_GUILESS_MAIN(TestEngineMessages)
#include "tst_engine_messages.moc"
