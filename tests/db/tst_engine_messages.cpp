// The engine's common refusals reach the user in Portuguese, naming the side and what to do, with
// the engine's own words kept after them; told apart by the engine's codes.

#include "TwoDatabases.h"

#include "db/DbError.h"
#include "db/Dialect.h"
#include "db/Engine.h"
#include "db/EngineFailure.h"
#include "db/Query.h"
#include "db/Transaction.h"
#include "db/Values.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QSqlQuery>
#include <QTest>
#include <QThread>

#include <memory>

using db::EngineCause;
using db::Kind;
using testing::TwoDatabases;

// addColumn and QFETCH carry values inside a QVariant, which needs these enums registered as
// metatypes.
Q_DECLARE_METATYPE(db::EngineCause)
Q_DECLARE_METATYPE(db::Kind)
Q_DECLARE_METATYPE(db::ErrorKind)
Q_DECLARE_METATYPE(testing::Engine)

namespace {

// The text a statement's failure carries up to the pass frame, empty when it ran.
QString failureOf(db::NamedDatabase& database, const QString& sql) {
  try {
    // Other exception types pass through, so a failure that did not become a DbError is not
    // mistaken for a worded refusal.
    db::execute(database, sql);
  } catch (const db::DbError& error) {
    return error.text();
  }
  // Callers check that the text starts with an expected beginning, so a statement that
  // unexpectedly ran fails their check through this empty text.
  return {};
}

// A second connection to a database, for what another program does meanwhile.
class OtherProgram {
 public:
  // The clone takes over the connection settings of the first one. Its name is fixed, so two of
  // these objects must not exist at the same time.
  explicit OtherProgram(db::NamedDatabase& database)
      : m_db(QSqlDatabase::cloneDatabase(database.connection(), QStringLiteral("other"))) {
    // The result is kept because a constructor cannot return it; exec() reports it later.
    m_opened = m_db.open();
  }
  ~OtherProgram() {
    // The driver leaves a transaction open on the server when the connection closes.
    m_db.rollback();
    m_db.close();
    // Qt requires that no QSqlDatabase handle still refers to a connection when it is removed.
    // Assigning an empty one drops the member's reference first; the order of these two lines
    // cannot be swapped.
    m_db = QSqlDatabase();
    QSqlDatabase::removeDatabase(QStringLiteral("other"));
  }
  // A copy would share the connection name, and the first of the two to be destroyed would remove
  // the connection under the other.
  OtherProgram(const OtherProgram&) = delete;
  OtherProgram& operator=(const OtherProgram&) = delete;

  // Empty when the statement ran, else its error.
  QString exec(const QString& sql) {
    // With the connection never opened, the reason for that is the useful error, not the one a
    // query on a closed connection would give.
    if (!m_opened) return m_db.lastError().text();
    QSqlQuery query(m_db);
    // The query is local and is gone when this returns, so no statement is left active when the
    // connection closes.
    return query.exec(sql) ? QString() : query.lastError().text();
  }
  // begin() and commit() follow the same convention as exec(): empty text for success, else the
  // driver's error.
  QString begin() { return m_db.transaction() ? QString() : m_db.lastError().text(); }
  QString commit() { return m_db.commit() ? QString() : m_db.lastError().text(); }

 private:
  QSqlDatabase m_db;
  bool m_opened = false;
};

// Each value selects a branch of provoke(). Test rows carry it as an int and cast it back.
enum class Scenario { RefusedValue, Other, Locked, Conflict, Lost };

// Makes `database` fail the way the scenario says, by what a second connection does; the error
// that reached the caller.
std::unique_ptr<db::DbError> provoke(Scenario scenario, testing::Engine engine,
                                     db::NamedDatabase& database) {
  const bool firebird = engine == testing::Engine::Firebird;
  const bool embedded = engine == testing::Engine::Embedded;
  // Both are declared outside the switch so that the other program's lock and our transaction last
  // until the statement at the end has run. On return ours is destroyed first, then the other
  // connection.
  std::unique_ptr<OtherProgram> other;
  std::unique_ptr<db::Transaction> ours;
  // Locked and Conflict keep this statement. It aims at the row with Chave 1, the one that the
  // second connection changes.
  QString sql = QStringLiteral("UPDATE Erros SET Valor = 3 WHERE Chave = 1");
  switch (scenario) {
    case Scenario::RefusedValue:
      // Valor is declared NOT NULL, so the engine itself refuses the row.
      sql = QStringLiteral("INSERT INTO Erros (Chave, Valor) VALUES (2, NULL)");
      break;
    case Scenario::Other:
      sql = QStringLiteral("SELECT Inexistente FROM Erros");
      break;
    case Scenario::Locked:
      other = std::make_unique<OtherProgram>(database);
      // SQLite locks the whole file for writing, and BEGIN IMMEDIATE takes that lock at once
      // without changing anything. The servers lock single rows, so there the other program has to
      // update the same row.
      if (embedded) {
        // Without the lock our UPDATE would simply run and the scenario would prove nothing, so
        // the whole run stops here.
        if (const QString e = other->exec(QStringLiteral("BEGIN IMMEDIATE")); !e.isEmpty())
          qFatal("%s", qPrintable(e));
      } else {
        // The transaction must be open before the update; on its own, the update would be
        // committed at once and its lock released.
        other->begin();
        other->exec(QStringLiteral("UPDATE Erros SET Valor = 2 WHERE Chave = 1"));
      }
      break;
    case Scenario::Conflict:
      // A snapshot that another transaction's committed change of the same row outdates.
      ours = std::make_unique<db::Transaction>(database);
      // Our transaction reads the table before the other program changes it. In the opposite order
      // the change would already be part of what we see, and there would be no conflict.
      db::execute(database, QStringLiteral("SELECT COUNT(*) FROM Erros"));
      other = std::make_unique<OtherProgram>(database);
      other->exec(QStringLiteral("UPDATE Erros SET Valor = 2 WHERE Chave = 1"));
      // The change has to be final: as long as it is pending, our update would meet a lock and not
      // an outdated snapshot.
      if (firebird) other->commit();
      break;
    case Scenario::Lost: {
      // The server's number for a connection can be asked only on that connection, so the victim
      // is queried before the killer is opened.
      db::Query id(database, firebird
                                 ? QStringLiteral("SELECT CURRENT_CONNECTION FROM RDB$DATABASE")
                                 : QStringLiteral("SELECT pg_backend_pid()"));
      id.exec();
      id.next();
      const qlonglong victim = db::asInteger(id.value(0));
      // The query is finished while its connection still works.
      id.close();
      // Ending a connection needs a second one. This object lives only in this block, so it is
      // gone before the final statement runs.
      OtherProgram killer(database);
      // Firebird ends a connection when its row is deleted from MON$ATTACHMENTS; PostgreSQL has a
      // function for it that takes the process number.
      killer.exec(firebird
                      ? QStringLiteral("DELETE FROM MON$ATTACHMENTS WHERE MON$ATTACHMENT_ID = %1")
                            .arg(victim)
                      : QStringLiteral("SELECT pg_terminate_backend(%1)").arg(victim));
      if (firebird) killer.commit();
      // The server ends the connection on its own time.
      QThread::msleep(500);
      // A plain read of an existing table has no reason of its own to fail, so an error here comes
      // from the lost connection.
      sql = QStringLiteral("SELECT COUNT(*) FROM Erros");
      break;
    }
  }
  // The derived classes are caught before DbError, and each is copied as its own type. Copying
  // through the base would slice the object, and the caller's dynamic_cast checks could no longer
  // tell a lock from a conflict.
  try {
    db::execute(database, sql);
  } catch (const db::Locked& error) {
    return std::make_unique<db::Locked>(error);
  } catch (const db::ConcurrentUpdate& error) {
    return std::make_unique<db::ConcurrentUpdate>(error);
  } catch (const db::DbError& error) {
    return std::make_unique<db::DbError>(error);
  }
  // Null means that the statement ran after all, which the caller reports as a failed test.
  return nullptr;
}

// A branch on the engine with the table Erros holding one row (Chave 1).
std::unique_ptr<TwoDatabases> errorsPair(testing::Engine engine) {
  // The head office stays embedded whatever engine is asked for, since the failures are provoked
  // on the branch alone. Callers end their test early when the result is null.
  return testing::openPairForTest(testing::Engine::Embedded, engine, [](auto& p) {
    // Made once and kept: a server may still be ending the connection an earlier row killed.
    try {
      // Emptying comes first and creating is the fallback: on a missing table the DELETE fails
      // with a DbError, and the handler then makes the table.
      p.exec(p.filial(), QStringLiteral("DELETE FROM Erros"));
    } catch (const db::DbError&) {
      p.exec(p.filial(),
             QStringLiteral("CREATE TABLE Erros (Chave INTEGER, Valor INTEGER NOT NULL, "
                            "Nome VARCHAR(3))"));
    }
    // Runs after either path, so each scenario starts from the same single row.
    p.exec(p.filial(), QStringLiteral("INSERT INTO Erros (Chave, Valor) VALUES (1, 1)"));
  });
}

}  // namespace

// Some tests here build a QSqlError or a DbError by hand and need no database; they fix how codes
// and fields are read. The others make an engine fail for real and check that the same reading
// holds. Tests that may need a server return early when no pair of databases is given.
class TestEngineMessages : public QObject {
  Q_OBJECT

 private slots:
  // The message column holds the whole expected text, so a change of wording in the program has to
  // be repeated here.
  void messages_data() {
    QTest::addColumn<QString>("side");
    QTest::addColumn<Kind>("kind");
    QTest::addColumn<EngineCause>("cause");
    QTest::addColumn<QString>("message");
    // All rows share this one path, so the folder named matriz also appears in the branch's
    // messages. The side named in a text comes from the side argument, not from the path.
    const QString file = QStringLiteral("/srv/loja/matriz/vereveda.db");
    QTest::newRow("head office read-only names the user, the folder and why it is written")
        << "Matriz" << Kind::Standard << EngineCause::ReadOnly
        << "o banco de dados da matriz (/srv/loja/matriz/vereveda.db) só pode ser lido pelo "
           "usuário 'vereveda'; dê a esse usuário permissão de escrita no arquivo e na pasta "
           "/srv/loja/matriz (a matriz também é gravada: os carimbos Sincronizacao vazios são "
           "preenchidos antes de cada cópia)";
    // The cause is the same as in the row above, but the text ends after the folder: the
    // explanation of why the database is written to belongs to the head office alone.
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
    // For the embedded kind the remedy is a matter of file and folder permissions, so the text
    // names the user that was passed in.
    QTest::newRow("branch permission denied")
        << "Filial" << Kind::Standard << EngineCause::NoPermission
        << "o usuário 'vereveda' não tem permissão para abrir ou gravar o banco de dados da "
           "filial (/srv/loja/matriz/vereveda.db); dê a ele permissão de leitura e escrita no "
           "arquivo e na pasta /srv/loja/matriz";
    // The same cause on a server kind gives other advice: rights are granted by the server's
    // administrator, and the user name passed in does not appear.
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
    // An empty result tells that there is no advice for this cause, so no words of the program are
    // put before the engine's.
    QTest::newRow("anything else keeps the engine's words alone")
        << "Filial" << Kind::Standard << EngineCause::Other << "";
  }

  void messages() {
    QFETCH(QString, side);
    QFETCH(Kind, kind);
    QFETCH(EngineCause, cause);
    QFETCH(QString, message);
    // Path and user are arguments of causeText, so the expected texts do not depend on the machine
    // or on the account that runs the test.
    QCOMPARE(
        db::causeText(cause, side, db::Engine::of(kind),
                      QStringLiteral("/srv/loja/matriz/vereveda.db"), QStringLiteral("vereveda")),
        message);
  }

  // The codes each engine reports, as its driver passes them on.
  void causeFromCodes_data() {
    QTest::addColumn<Kind>("kind");
    // Codes are kept as text because some contain letters, such as 28P01, and some hold several
    // codes at once.
    QTest::addColumn<QString>("code");
    QTest::addColumn<EngineCause>("cause");
    QTest::newRow("embedded read-only") << Kind::Standard << "8" << EngineCause::ReadOnly;
    // SQLite's extended codes keep the primary code in the low byte: 264 is 256 + 8, and 8 is the
    // read-only code of the row above.
    QTest::newRow("embedded read-only, extended code")
        << Kind::Standard << "264" << EngineCause::ReadOnly;
    QTest::newRow("embedded cannot open") << Kind::Standard << "14" << EngineCause::NoPermission;
    QTest::newRow("embedded full") << Kind::Standard << "13" << EngineCause::DiskFull;
    QTest::newRow("embedded not a database") << Kind::Standard << "26" << EngineCause::Damaged;
    // A constraint has no advice of its own here, although the same code 19 is a refused value in
    // kindFromCodes. The two readings are separate and must be changed separately.
    QTest::newRow("embedded constraint") << Kind::Standard << "19" << EngineCause::Other;
    QTest::newRow("Firebird no permission")
        << Kind::Interbase << "-551" << EngineCause::NoPermission;
    QTest::newRow("Firebird read-only") << Kind::Interbase << "-817" << EngineCause::ReadOnly;
    QTest::newRow("Firebird other") << Kind::Interbase << "-204" << EngineCause::Other;
    QTest::newRow("ODBC permission") << Kind::MSSQL << "42501" << EngineCause::NoPermission;
    QTest::newRow("ODBC read-only transaction") << Kind::MSSQL << "25006" << EngineCause::ReadOnly;
    // The driver may pass several codes joined by semicolons. 01000 comes first and decides
    // nothing, so the reading has to go on to 53100.
    QTest::newRow("ODBC disk full among other records")
        << Kind::MSSQL << "01000;53100" << EngineCause::DiskFull;
    QTest::newRow("ODBC login") << Kind::MSSQL << "28P01" << EngineCause::LoginRefused;
    QTest::newRow("ODBC syntax") << Kind::MSSQL << "42601" << EngineCause::Other;
  }

  void causeFromCodes() {
    QFETCH(Kind, kind);
    QFETCH(QString, code);
    QFETCH(EngineCause, cause);
    // The texts are neutral words, so only the code and the kind can lead to the cause.
    const QSqlError error(QStringLiteral("driver"), QStringLiteral("engine"),
                          QSqlError::StatementError, code);
    QCOMPARE(db::engineCause(error, kind), cause);
  }

  // The codes each engine's driver passes on, and what the program takes them to mean; the
  // engine's words never decide.
  void kindFromCodes_data() {
    // The kind is part of the reading: the same digits can mean different things from different
    // engines, so a code is looked up only within its own.
    QTest::addColumn<Kind>("kind");
    QTest::addColumn<QString>("code");
    QTest::addColumn<db::ErrorKind>("meaning");
    using db::ErrorKind;
    QTest::newRow("embedded busy") << Kind::Standard << "5" << ErrorKind::Locked;
    QTest::newRow("embedded table locked") << Kind::Standard << "6" << ErrorKind::Locked;
    // 517 is 2 * 256 + 5, so its low byte is the busy code 5 and it counts as locked too.
    QTest::newRow("embedded busy snapshot") << Kind::Standard << "517" << ErrorKind::Locked;
    QTest::newRow("embedded read-only") << Kind::Standard << "8" << ErrorKind::ReadOnly;
    QTest::newRow("embedded constraint") << Kind::Standard << "19" << ErrorKind::RefusedValue;
    QTest::newRow("embedded too big") << Kind::Standard << "18" << ErrorKind::RefusedValue;
    QTest::newRow("embedded syntax") << Kind::Standard << "1" << ErrorKind::Other;
    // A conflict is kept apart from a lock because they become different exception classes,
    // ConcurrentUpdate and Locked.
    QTest::newRow("Firebird update conflict") << Kind::Interbase << "-913" << ErrorKind::Conflict;
    QTest::newRow("Firebird unusable attachment") << Kind::Interbase << "-902" << ErrorKind::Lost;
    QTest::newRow("Firebird string truncation")
        << Kind::Interbase << "-802" << ErrorKind::RefusedValue;
    QTest::newRow("Firebird null refused") << Kind::Interbase << "-625" << ErrorKind::RefusedValue;
    QTest::newRow("Firebird read-only") << Kind::Interbase << "-817" << ErrorKind::ReadOnly;
    // -901 is also a lock wait, but only when the transaction's own start said so.
    QTest::newRow("Firebird other -901") << Kind::Interbase << "-901" << ErrorKind::Other;
    QTest::newRow("Firebird unknown table") << Kind::Interbase << "-204" << ErrorKind::Other;
    // Here the deciding code comes second, after a number from the driver; the next row has a
    // number alone. Both forms must lead to Locked.
    QTest::newRow("ODBC lock timeout") << Kind::MSSQL << "7;55P03" << ErrorKind::Locked;
    QTest::newRow("SQL Server lock timeout") << Kind::MSSQL << "1222" << ErrorKind::Locked;
    QTest::newRow("ODBC serialization") << Kind::MSSQL << "40001" << ErrorKind::Conflict;
    QTest::newRow("ODBC deadlock") << Kind::MSSQL << "1;40P01" << ErrorKind::Conflict;
    QTest::newRow("SQL Server deadlock") << Kind::MSSQL << "1205" << ErrorKind::Conflict;
    QTest::newRow("ODBC link failure") << Kind::MSSQL << "08S01" << ErrorKind::Lost;
    QTest::newRow("ODBC server shut down") << Kind::MSSQL << "57P01" << ErrorKind::Lost;
    QTest::newRow("ODBC read-only") << Kind::MSSQL << "25006" << ErrorKind::ReadOnly;
    QTest::newRow("ODBC too long") << Kind::MSSQL << "22001" << ErrorKind::RefusedValue;
    QTest::newRow("ODBC null refused") << Kind::MSSQL << "23502" << ErrorKind::RefusedValue;
    QTest::newRow("ODBC syntax") << Kind::MSSQL << "42601" << ErrorKind::Other;
  }

  void kindFromCodes() {
    QFETCH(Kind, kind);
    QFETCH(QString, code);
    QFETCH(db::ErrorKind, meaning);
    // Words that once decided are no part of it.
    const QSqlError error(QStringLiteral("driver"),
                          QStringLiteral("deadlock; database is locked; lock time-out"),
                          QSqlError::StatementError, code);
    // All rows carry the same text about locks and deadlocks. A reading that looked at words would
    // turn the read-only, lost and refused rows into locks or conflicts and fail here.
    QCOMPARE(db::failureKind(error, kind), meaning);
  }

  // The embedded engine's own refusals, raised for real, come out worded for the side.
  void embeddedRefusals_data() {
    QTest::addColumn<QString>("side");
    QTest::addColumn<QString>("breaking");  // "readonly", "full", "removed"
    QTest::addColumn<QString>("begins");
    QTest::addColumn<QString>("engineWords");
    // Each refusal is raised on both sides. The name appears twice in a text, once as the prefix
    // and once in lower case inside the sentence, as in "Matriz: o banco de dados da matriz (".
    for (const char* side : {"Matriz", "Filial"}) {
      const QString lower = QString::fromLatin1(side).toLower();
      QTest::addRow("%s read-only", side)
          << side << "readonly" << QStringLiteral("%1: o banco de dados da %2 (").arg(side, lower)
          << "(attempt to write a readonly database)";
      QTest::addRow("%s disk full", side)
          << side << "full"
          << QStringLiteral("%1: o disco onde fica o banco de dados da %2 (").arg(side, lower)
          << "(database or disk is full)";
      // SQLite describes a removed file with the same words as a read-only one, yet the expected
      // beginning differs. The engine's words alone cannot tell the two apart.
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
    // The row goes in while the database still works, so the UPDATE has something to change once
    // it is broken.
    dbs.exec(database, "INSERT INTO Cad_Vendedor (Vendedor) VALUES ('V1')");
    QString sql = QStringLiteral("UPDATE Cad_Vendedor SET Nome = 'Lima'");
    if (breaking == u"readonly") {
      // query_only makes this connection refuse writes without touching file permissions, so the
      // outcome does not depend on the rights of the account that runs the test.
      dbs.exec(database, "PRAGMA query_only = 1");
    } else if (breaking == u"full") {
      // Capping the file at its present number of pages stands in for a full disk: the file cannot
      // grow any more, while the disk itself has room.
      const int pages = dbs.scalar(database, "PRAGMA page_count").toInt();
      dbs.exec(database, QStringLiteral("PRAGMA max_page_count = %1").arg(pages));
      // One more row might still fit into free space inside the existing pages. These 5000 rows
      // carry 400 hex digits each, about 2 MB in all, which does not fit. The keys W1 to W5000
      // stay within the column's six characters.
      sql = QStringLiteral(
          "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 5000) "
          "INSERT INTO Cad_Vendedor (Vendedor, Nome) SELECT 'W' || i, hex(randomblob(200)) "
          "FROM n");
    } else {
      // The connection stays open while its file goes away, so this needs a system that lets an
      // open file be removed.
      QVERIFY(QFile::remove(database.embeddedFile()));
    }
    const QString text = failureOf(database, sql);
    QVERIFY2(text.startsWith(begins), qPrintable(text));
    // The program's sentence ends with a full stop, and the engine's words follow on a line of
    // their own, in parentheses, as the last thing in the text.
    QVERIFY2(text.endsWith(QStringLiteral(".\n") + engineWords), qPrintable(text));
    // The account differs between machines, so the name is asked for at run time. Of the three
    // refusals, this check applies to the read-only one.
    if (breaking == u"readonly")
      QVERIFY2(text.contains(QStringLiteral("'%1'").arg(db::processUser())), qPrintable(text));
  }

  // The ODBC data source's refusals, raised for real by the PostgreSQL server behind it.
  void serverRefusals_data() {
    QTest::addColumn<QString>("side");
    // Empty when the session needs no preparation because the statement is forbidden to the user
    // anyway.
    QTest::addColumn<QString>("refusing");  // makes the session refuse the statement
    QTest::addColumn<QString>("statement");
    QTest::addColumn<QString>("restoring");
    QTest::addColumn<QString>("begins");
    for (const char* side : {"Matriz", "Filial"}) {
      const QString lower = QString::fromLatin1(side).toLower();
      // The server is told to treat later transactions of this session as read-only, so an
      // ordinary UPDATE is refused. Restoring makes the session writable again.
      QTest::addRow("%s read-only", side)
          << side << "SET SESSION CHARACTERISTICS AS TRANSACTION READ ONLY"
          << "UPDATE Cad_Vendedor SET Nome = 'X'"
          << "SET SESSION CHARACTERISTICS AS TRANSACTION READ WRITE"
          << QStringLiteral("%1: o servidor só permite ler o banco de dados da %2 (")
                 .arg(side, lower);
      // pg_database is one of the server's own catalogues, which an ordinary user may not update.
      // The row therefore expects a configured user without superuser rights.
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
    // Without a pair of databases there is nothing to provoke, and the test ends with no check
    // made.
    if (!pair) return;
    db::NamedDatabase& database = side == u"Matriz" ? pair->matriz() : pair->filial();
    pair->exec(database, "INSERT INTO Cad_Vendedor (Vendedor) VALUES ('V1')");
    if (!refusing.isEmpty()) pair->exec(database, refusing);
    const QString text = failureOf(database, statement);
    // Restoring comes before the checks because a failed QVERIFY2 leaves the function at once and
    // would skip it, keeping the session read-only.
    if (!restoring.isEmpty()) pair->exec(database, restoring);
    QVERIFY2(text.startsWith(begins), qPrintable(text));
    // PostgreSQL's own message, which starts with ERROR, must follow the program's sentence on the
    // next line.
    QVERIFY2(text.contains(QStringLiteral(".\n(ERROR: ")), qPrintable(text));
  }

  // What each engine's failures mean, told from its codes, for failures made for real.
  void kindsFromCodes_data() {
    QTest::addColumn<testing::Engine>("engine");
    QTest::addColumn<int>("scenario");
    QTest::addColumn<db::ErrorKind>("kind");
    QTest::addColumn<QString>("begins");
    using testing::Engine;
    // The common scenarios run on all three engines, and the expected kind is the same whichever
    // engine reported the failure.
    for (const Engine engine : {Engine::Embedded, Engine::Firebird, Engine::Odbc}) {
      const QString name = testing::engineName(engine);
      QTest::addRow("%s null into a required column", qPrintable(name))
          << engine << int(Scenario::RefusedValue) << db::ErrorKind::RefusedValue << "Filial: ";
      QTest::addRow("%s unknown column", qPrintable(name))
          << engine << int(Scenario::Other) << db::ErrorKind::Other << "Filial: ";
      // The text tells how long the program waited, so these rows last as long as the wait does.
      QTest::addRow("%s row locked past the wait", qPrintable(name))
          << engine << int(Scenario::Locked) << db::ErrorKind::Locked
          << "Filial: o banco de dados continua bloqueado por outro programa depois de 5 "
             "segundos de espera (";
      // The embedded engine has no server that could end the connection, so the remaining
      // scenarios do not apply to it.
      if (engine == Engine::Embedded) continue;
      QTest::addRow("%s connection ended by the server", qPrintable(name))
          << engine << int(Scenario::Lost) << db::ErrorKind::Lost
          << "Filial: a conexão com o servidor foi perdida; tente de novo quando o servidor "
             "voltar.\n(";
      // The conflict scenario is listed for Firebird alone; provoke() commits the other program's
      // change only there.
      if (engine == Engine::Firebird)
        QTest::addRow("%s row changed since the snapshot", qPrintable(name))
            << engine << int(Scenario::Conflict) << db::ErrorKind::Conflict << "Filial: ";
    }
  }

  void kindsFromCodes() {
    QFETCH(testing::Engine, engine);
    QFETCH(int, scenario);
    QFETCH(db::ErrorKind, kind);
    QFETCH(QString, begins);
    const auto pair = errorsPair(engine);
    if (!pair) return;
    // provoke() returns a copy of the error, and the second connection it used is already closed
    // when the checks below run.
    const std::unique_ptr<db::DbError> error =
        provoke(static_cast<Scenario>(scenario), engine, pair->filial());
    QVERIFY2(error, "the statement ran");
    // The error's text is printed on a mismatch, which says more about an unexpected failure than
    // two enum values would.
    QVERIFY2(error->kind() == kind, qPrintable(error->text()));
    QCOMPARE(error->side(), QStringLiteral("Filial"));
    QVERIFY2(error->text().startsWith(begins), qPrintable(error->text()));
    // The class and the kind have to agree in both directions: a Locked object exactly when the
    // kind is Locked, and likewise below for ConcurrentUpdate. Code that catches by class and code
    // that looks at kind() then reach the same decision.
    QCOMPARE(dynamic_cast<const db::Locked*>(error.get()) != nullptr,
             kind == db::ErrorKind::Locked);
    QCOMPARE(dynamic_cast<const db::ConcurrentUpdate*>(error.get()) != nullptr,
             kind == db::ErrorKind::Conflict);
  }

  // A row insert's failure is told by the codes its statement kept, the table as a field.
  void rowStatementKinds_data() {
    QTest::addColumn<testing::Engine>("engine");
    QTest::addColumn<QVariant>("valor");
    QTest::addColumn<QVariant>("nome");
    using testing::Engine;
    // The embedded kind keeps any text whole; Firebird's driver binds a null to a required
    // column as a zero.
    QTest::newRow("embedded null into a required column")
        << Engine::Embedded << QVariant() << QVariant(QStringLiteral("A"));
    // Nome is VARCHAR(3), and these six characters exceed it. Valor has a proper value, so the
    // length is the only thing to refuse.
    QTest::newRow("Firebird text too long")
        << Engine::Firebird << QVariant(1) << QVariant(QStringLiteral("ABCDEF"));
    QTest::newRow("ODBC text too long")
        << Engine::Odbc << QVariant(1) << QVariant(QStringLiteral("ABCDEF"));
  }

  // Works one level below db::Table: the statement is prepared by the dialect and run directly, so
  // the refusal comes from the engine and not from a check made beforehand.
  void rowStatementKinds() {
    QFETCH(testing::Engine, engine);
    QFETCH(QVariant, valor);
    QFETCH(QVariant, nome);
    const auto pair = errorsPair(engine);
    if (!pair) return;
    db::NamedDatabase& filial = pair->filial();
    QString error;
    // Both prepareRow and exec put their error into the same variable: a null pointer tells that
    // preparing failed, false that running did.
    std::unique_ptr<db::RowStatement> insert = filial.dialect().prepareRow(
        filial.connection(),
        QStringLiteral("INSERT INTO Erros (Chave, Valor, Nome) VALUES (?, ?, ?)"), error);
    QVERIFY2(insert, qPrintable(error));
    // The values follow the order of the question marks: Chave, Valor, Nome.
    QVERIFY(!insert->exec({QVariant(2), valor, nome}, error));
    try {
      // The words and the codes travel separately: error holds the text for the user, and
      // lastError() the codes from which the kind is read.
      filial.fail(QStringLiteral("Erros"), error, insert->lastError());
    } catch (const db::DbError& failed) {
      QVERIFY2(failed.kind() == db::ErrorKind::RefusedValue, qPrintable(failed.text()));
      QCOMPARE(failed.table(), QStringLiteral("Erros"));
      // The side and the table are put in front, and the statement's own words follow unchanged.
      QCOMPARE(failed.text(), QStringLiteral("Filial: Erros: ") + error);
    }
  }

  // An error's message is built from its fields, whatever step added them.
  void messageFromFields_data() {
    QTest::addColumn<QString>("side");
    QTest::addColumn<QString>("table");
    QTest::addColumn<QString>("column");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("note");
    QTest::addColumn<QString>("text");
    QTest::newRow("side") << "Filial"
                          << ""
                          << ""
                          << ""
                          << ""
                          << "Filial: falhou";
    QTest::newRow("table") << "Filial"
                           << "Cad_Produtos"
                           << ""
                           << ""
                           << ""
                           << "Filial: Cad_Produtos: falhou";
    // The column is joined to its table by a dot, while a key gets a part of its own between
    // colons and a note a line of its own.
    QTest::newRow("column") << "Matriz"
                            << "CAReceber"
                            << "Sincronizacao"
                            << ""
                            << ""
                            << "Matriz: CAReceber.Sincronizacao: falhou";
    QTest::newRow("key") << "Filial"
                         << "Cad_Clientes"
                         << ""
                         << "C1"
                         << ""
                         << "Filial: Cad_Clientes: chave 'C1': falhou";
    QTest::newRow("note") << "Filial"
                          << "Cad_Grupos"
                          << ""
                          << ""
                          << "Em uso por: outro"
                          << "Filial: Cad_Grupos: falhou\nEm uso por: outro";
    // An empty side leaves out its separator as well, so the text does not begin with a stray
    // colon.
    QTest::newRow("no side") << ""
                             << "Pedidos"
                             << ""
                             << ""
                             << ""
                             << "Pedidos: falhou";
  }

  void messageFromFields() {
    QFETCH(QString, side);
    QFETCH(QString, table);
    QFETCH(QString, column);
    QFETCH(QString, key);
    QFETCH(QString, note);
    QFETCH(QString, text);
    try {
      // The inner block plays the code that fails and the step just above it; the outer one is the
      // final receiver.
      try {
        throw db::DbError(db::ErrorKind::ReadOnly, side, QStringLiteral("falhou"));
      } catch (db::DbError& error) {
        // As a step that knows the place adds it on the way up.
        if (!table.isEmpty()) error.setTable(table);
        if (!column.isEmpty()) error.setColumn(column);
        if (!key.isEmpty()) error.setKey(key);
        if (!note.isEmpty()) error.addNote(note);
        // A bare throw passes on the same object, so the fields added through the reference are
        // still there when the outer handler reads them.
        throw;
      }
    } catch (const db::DbError& error) {
      QCOMPARE(error.text(), text);
      // what() has to include the fields added after construction, so it cannot keep showing the
      // text made when the error was created.
      QCOMPARE(QString::fromUtf8(error.what()), text);
      QCOMPARE(error.kind(), db::ErrorKind::ReadOnly);
      QCOMPARE(error.table(), table);
    }
  }

  void lockedKeepsItsKindAndSide() {
    try {
      try {
        throw db::Locked::outlasted(QStringLiteral("Filial"), QStringLiteral("database is locked"));
      } catch (db::DbError& error) {
        error.setTable(QStringLiteral("Cad_Fornecedores"));
        // The handler sees a DbError, but the bare throw keeps the object's real type. Throwing
        // the reference by name would send a plain DbError, and the handler for db::Locked would
        // not catch it.
        throw;
      }
    } catch (const db::Locked& locked) {
      QCOMPARE(locked.databaseName(), QStringLiteral("Filial"));
      // The place goes in front of the waiting message, and lockedMessage wraps the engine's
      // words.
      QCOMPARE(locked.text(), QStringLiteral("Filial: Cad_Fornecedores: ") +
                                  db::lockedMessage(QStringLiteral("database is locked")));
    }
    // A conflict that lasted the whole wait is told as the lock it was.
    const db::ConcurrentUpdate conflict(QStringLiteral("Filial"), QStringLiteral("deadlock"));
    // Before it is turned into a lock, a conflict shows the engine's words with no explanation
    // about waiting.
    QCOMPARE(conflict.text(), QStringLiteral("Filial: deadlock"));
    const db::Locked locked = db::Locked::outlasted(conflict);
    // The new text is built from the conflict's side and its original words. Built from its
    // finished text, it would name the side twice.
    QCOMPARE(locked.text(), QStringLiteral("Filial: ") + db::lockedMessage("deadlock"));
    QCOMPARE(locked.kind(), db::ErrorKind::Locked);
    // A whole text stays as it was given.
    db::DbError whole(QStringLiteral("Filial: texto inteiro"));
    whole.setTable(QStringLiteral("Pedidos"));
    QCOMPARE(whole.text(), QStringLiteral("Filial: texto inteiro"));
  }

  void damagedFile() {
    TwoDatabases dbs;
    // The path is taken while the database is still open.
    const QString file = dbs.filial().embeddedFile();
    // Closing first keeps pages already read by the connection from answering the query in place
    // of the damaged file.
    dbs.filial().close();
    QFile damaged(file);
    QVERIFY(damaged.open(QIODevice::WriteOnly | QIODevice::Truncate));
    // A SQLite file starts with a fixed header. 4096 bytes of the letter x do not match it, so the
    // file cannot pass for an empty or new database.
    damaged.write(QByteArray(4096, 'x'));
    damaged.close();
    const QString text = failureOf(dbs.filial(), QStringLiteral("SELECT COUNT(*) FROM ECF"));
    // The path is expected as absolute and with the platform's own separators, so the test
    // converts it in the same way.
    QVERIFY2(
        text.startsWith(QStringLiteral("Filial: o arquivo %1 não é um banco de dados válido")
                            .arg(QDir::toNativeSeparators(QFileInfo(file).absoluteFilePath()))),
        qPrintable(text));
  }
};

QTEST_GUILESS_MAIN(TestEngineMessages)
#include "tst_engine_messages.moc"
