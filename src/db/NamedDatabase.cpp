#include "db/NamedDatabase.h"

#include "db/DbError.h"
#include "db/EngineFailure.h"
#include "db/ServerCancel.h"
#include "db/embedded/EmbeddedStop.h"
#include "db/embedded/SqliteDialect.h"
#include "db/firebird/FirebirdDialect.h"
#include "db/firebird/FirebirdStop.h"
#include "db/odbc/OdbcDialect.h"
#include "db/odbc/OdbcStop.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSqlError>
#include <QSqlQuery>
#include <QUuid>

#include <sys/stat.h>

namespace db {

namespace {

// Engine errors raised so far by any database: a server lost by one may be lost by the other.
quint64 failuresSeen = 0;

}  // namespace

QString lockedMessage(const QString& engineText) {
  return QStringLiteral(
             "o banco de dados continua bloqueado por outro programa depois de %1 segundos de "
             "espera (%2). Nada foi gravado na tabela em andamento; tente de novo quando o outro "
             "programa terminar")
      .arg(kBusyWaitSeconds)
      .arg(engineText);
}

namespace {

// SQLITE_BUSY and SQLITE_LOCKED: the wait set by QSQLITE_BUSY_TIMEOUT has run out; on the
// servers, the lock wait each connection is given.
QString lockedText(const QSqlError& error) {
  const QString code = error.nativeErrorCode();
  const QString text = error.databaseText().trimmed();
  static const QRegularExpression serverWait(
      QStringLiteral("due to lock timeout|lock request time out period exceeded|"
                     "lock time-out on wait transaction"),
      QRegularExpression::CaseInsensitiveOption);
  const bool embedded =
      (code == u"5" || code == u"6") && text.contains(u"locked", Qt::CaseInsensitive);
  if (!embedded && !serverWait.match(text).hasMatch()) return {};
  return lockedMessage(text);
}

// What each kind says when a write met another transaction's change of the same rows: Firebird's
// update conflict or deadlock, a server's serialization failure or deadlock (SQLSTATE 40001,
// 40P01; SQL Server's 1205), the embedded kind's busy or locked database.
bool concurrentUpdate(const QSqlError& error, Kind kind) {
  const QString code = error.nativeErrorCode();
  if (kind == Kind::Standard) return code == u"5" || code == u"6";
  static const QRegularExpression conflict(
      QStringLiteral("update conflicts with concurrent update|deadlock|could not serialize|"
                     "\\b40001\\b|\\b40P01\\b"),
      QRegularExpression::CaseInsensitiveOption);
  return conflict.match(error.text()).hasMatch() || code.contains(u"40001") ||
         code.contains(u"40P01") || code == u"1205" || code == u"-913";
}

}  // namespace

QString engineText(const QSqlError& error) {
  if (QString locked = lockedText(error); !locked.isEmpty()) return locked;
  QString text = error.databaseText().trimmed();
  if (text.isEmpty()) text = error.text().trimmed();
  return text;
}

QString engineFullText(const QSqlError& error) {
  if (QString locked = lockedText(error); !locked.isEmpty()) return locked;
  return error.text();
}

NamedDatabase::NamedDatabase(QString databaseName)
    : m_databaseName(std::move(databaseName)),
      m_connectionName(QStringLiteral("vereveda-%1-%2")
                           .arg(m_databaseName, QUuid::createUuid().toString(QUuid::Id128))) {}

NamedDatabase::~NamedDatabase() { setConnected(false); }

void NamedDatabase::requireClosed() const {
  if (m_connected)
    throw DbError(QStringLiteral("%1: Cannot perform this operation on an open database")
                      .arg(m_databaseName));
}

void NamedDatabase::setDriverName(const QString& driver) {
  requireClosed();
  m_driverName = driver;
  m_aliasName.clear();
}

void NamedDatabase::setAliasName(const QString& alias) {
  requireClosed();
  m_aliasName = alias;
  m_driverName.clear();
}

void NamedDatabase::clearParams() { m_params.clear(); }

void NamedDatabase::addParam(const QString& line) { m_params.append(line); }

QString NamedDatabase::param(const QString& name) const {
  for (const QString& line : m_params) {
    const qsizetype eq = line.indexOf(u'=');
    if (eq < 0) continue;
    if (line.left(eq).trimmed().compare(name, Qt::CaseInsensitive) == 0) return line.mid(eq + 1);
  }
  return {};
}

Kind NamedDatabase::kind() const {
  if (!m_aliasName.isEmpty()) {
    if (m_aliasName.compare(QLatin1String(kHeadOfficeInterbaseAlias), Qt::CaseInsensitive) == 0 ||
        m_aliasName.compare(QLatin1String(kBranchInterbaseAlias), Qt::CaseInsensitive) == 0)
      return Kind::Interbase;
    return Kind::MSSQL;
  }
  return Kind::Standard;
}

QString NamedDatabase::embeddedFile() const {
  return QDir(param(QStringLiteral("PATH"))).filePath(QLatin1String(kEmbeddedFileName));
}

namespace {

// "host:path", "host/port:path" or a local path, as the Firebird client reads it.
QString firebirdIdentity(const QString& location) {
  const QString text = location.trimmed();
  QString host, port = QStringLiteral("3050"), path = text;
  const qsizetype colon = text.indexOf(u':');
  // A single letter before the colon is a drive, not a host.
  if (colon > 1) {
    host = text.left(colon).toLower();
    path = text.mid(colon + 1);
    if (const qsizetype slash = host.indexOf(u'/'); slash >= 0) {
      port = host.mid(slash + 1);
      host.truncate(slash);
    }
  }
  if (host.isEmpty() || host == u"127.0.0.1" || host == u"::1") host = QStringLiteral("localhost");
  if (port == u"gds_db") port = QStringLiteral("3050");
  return QStringLiteral("interbase:%1/%2:%3").arg(host, port, QDir::cleanPath(path));
}

}  // namespace

QString NamedDatabase::identity() const {
  switch (kind()) {
    case Kind::Standard: {
      struct stat info {};
      if (::stat(QFile::encodeName(embeddedFile()).constData(), &info) != 0) return {};
      return QStringLiteral("file:%1:%2")
          .arg(static_cast<qulonglong>(info.st_dev))
          .arg(static_cast<qulonglong>(info.st_ino));
    }
    case Kind::Interbase:
      return firebirdIdentity(param(QStringLiteral("SERVER NAME")));
    case Kind::MSSQL:
      // Data source names are found without regard to case.
      return QStringLiteral("odbc:") + m_aliasName.trimmed().toLower();
  }
  return {};
}

void NamedDatabase::fail(const QString& what) const {
  if (m_db.isValid())
    if (const auto end = endedAtWaitLimit(m_db)) failWaitLimit(end->sql, end->connectionClosed);
  ++failuresSeen;
  if (m_connected && kind() != Kind::Standard && connectionLost(what)) {
    m_lost = true;
    throw DbError(QStringLiteral("%1: a conexão com o servidor foi perdida; tente de novo quando "
                                 "o servidor voltar.\n(%2)")
                      .arg(m_databaseName, what));
  }
  throw DbError(QStringLiteral("%1: %2").arg(m_databaseName, what));
}

void NamedDatabase::fail(const QSqlError& error, std::chrono::milliseconds ran) const {
  raise(error, engineText(error), ran);
}

namespace {

// What a statement waited for, in the user's words, with the table it names.
QString waitedFor(const QString& sql) {
  static const QRegularExpression named(
      QStringLiteral(R"(^\s*(\w+)(?:\s+(?:.*?\b(?:FROM|INTO|TABLE)\s+)?(["A-Za-z_][\w$."]*))?)"),
      QRegularExpression::CaseInsensitiveOption | QRegularExpression::DotMatchesEverythingOption);
  const QRegularExpressionMatch match = named.match(sql);
  const QString verb = match.captured(1).toUpper();
  QString table = match.captured(2);
  table.remove(u'"');
  if (const qsizetype dot = table.lastIndexOf(u'.'); dot >= 0) table = table.mid(dot + 1);
  QString what;
  if (verb == u"SELECT" || verb == u"WITH")
    what = QStringLiteral("a leitura");
  else if (verb == u"INSERT" || verb == u"UPDATE" || verb == u"DELETE" || verb == u"MERGE")
    what = QStringLiteral("a gravação");
  else if (verb == u"LOCK")
    what = QStringLiteral("a liberação");
  else if (verb == u"COMMIT")
    what = QStringLiteral("a confirmação da transação");
  else
    what = QStringLiteral("o banco de dados");
  return table.isEmpty() ? what : QStringLiteral("%1 de %2").arg(what, table);
}

}  // namespace

void NamedDatabase::failWaitLimit(const QString& sql, bool connectionClosed) const {
  ++failuresSeen;
  if (connectionClosed) m_lost = true;
  throw WaitLimit(
      m_databaseName,
      QStringLiteral("%1: nenhuma resposta em %2 segundos, esperando %3; a espera foi cancelada "
                     "e nada foi gravado na tabela em andamento")
          .arg(m_databaseName)
          .arg(waitLimit().count())
          .arg(waitedFor(sql)));
}

void NamedDatabase::failWithDriverText(const QSqlError& error) const {
  raise(error, engineFullText(error), {});
}

void NamedDatabase::raise(const QSqlError& error, const QString& text,
                          std::chrono::milliseconds ran) const {
  if (m_db.isValid())
    if (const auto end = endedAtWaitLimit(m_db)) failWaitLimit(end->sql, end->connectionClosed);
  if (!lockedText(error).isEmpty()) {
    ++failuresSeen;
    throw Locked(m_databaseName, QStringLiteral("%1: %2").arg(m_databaseName, text));
  }
  if (m_connected && concurrentUpdate(error, kind())) {
    ++failuresSeen;
    // Firebird reports a lock wait that ran out as the same update conflict as a change committed
    // by another transaction meanwhile: a statement that waited about the whole bound (the
    // server counts it in whole seconds, ending up to one early) met a lock.
    if (kind() == Kind::Interbase && ran >= std::chrono::seconds(kBusyWaitSeconds - 1))
      throw Locked(m_databaseName,
                   QStringLiteral("%1: %2").arg(m_databaseName, lockedMessage(text)));
    throw ConcurrentUpdate(QStringLiteral("%1: %2").arg(m_databaseName, text));
  }
  fail(explained(error, text));
}

QString NamedDatabase::explained(const QSqlError& error, const QString& text) const {
  QString location;
  switch (kind()) {
    case Kind::Standard:
      location = QFileInfo(embeddedFile()).absoluteFilePath();
      break;
    case Kind::Interbase:
      location = param(QStringLiteral("SERVER NAME"));
      break;
    case Kind::MSSQL:
      location = m_aliasName;
      break;
  }
  const EngineCause cause = engineCause(error, kind(), location);
  if (cause == EngineCause::Other) return text;
  // The engine's own words stay after the explanation, for support.
  return causeText(cause, m_databaseName, kind(), location, processUser()) +
         QStringLiteral(".\n(") + text.trimmed() + u')';
}

bool NamedDatabase::connectionLost(const QString& what) const {
  // What the client libraries say when the server or the link went away.
  static const QRegularExpression lost(
      QStringLiteral("connection shutdown|(reading|writing) data (from|to) the connection|"
                     "connection (has been )?lost|lost connection|connection dead|"
                     "server closed the connection|no connection to the server|"
                     "terminating connection|could not (send|receive) data|"
                     "communication link failure|internal savepoint failed"),
      QRegularExpression::CaseInsensitiveOption);
  if (lost.match(what).hasMatch()) return true;
  // Other texts can follow a lost link (a cursor the server no longer knows, say). Outside a
  // transaction, or in one that only reads, a question to the server tells; inside one that
  // writes it could disturb the transaction.
  if (m_writingTransactions > 0) return false;
  return !answers();
}

bool NamedDatabase::answers() const {
  QSqlQuery probe(m_db);
  const RunningStatement running(m_db, nullptr, probeSql());
  return probe.exec(probeSql());
}

QString NamedDatabase::probeSql() const {
  return kind() == Kind::Interbase ? QStringLiteral("SELECT 1 FROM RDB$DATABASE")
                                   : QStringLiteral("SELECT 1");
}

void NamedDatabase::setConnected(bool connected) {
  if (connected == m_connected) return;
  if (connected) {
    openConnection();
    m_connected = true;
    return;
  }
  m_dialect.reset();
  m_lost = false;
  if (m_db.isValid()) {
    forgetConnection(m_db);
    m_db.close();
    m_db = QSqlDatabase();
    QSqlDatabase::removeDatabase(m_connectionName);
  }
  m_connected = false;
}

void NamedDatabase::openConnection() {
  switch (kind()) {
    case Kind::Standard: {
      if (!m_driverName.isEmpty() && m_driverName.compare(u"STANDARD", Qt::CaseInsensitive) != 0)
        fail(QStringLiteral("o driver '%1' não é conhecido.").arg(m_driverName));
      // An empty PATH would be the working folder: never taken in place of a database named.
      const QString folder = param(QStringLiteral("PATH"));
      if (folder.trimmed().isEmpty())
        fail(QStringLiteral("a pasta do banco de dados não foi configurada no Vadedudu.ini."));
      if (!QFileInfo(folder).isDir())
        fail(QStringLiteral("a pasta '%1' não existe.").arg(QDir::toNativeSeparators(folder)));
      // Absolute, so that the engine never reads a folder named "file:..." as a URI.
      const QString file = QFileInfo(embeddedFile()).absoluteFilePath();
      if (!QFileInfo(file).isFile())
        fail(QStringLiteral("o banco de dados '%1' não existe.")
                 .arg(QDir::toNativeSeparators(file)));
      m_db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_connectionName);
      m_db.setDatabaseName(file);
      // Another program writing the branch holds the lock for a while: wait for it, bounded.
      m_db.setConnectOptions(
          QStringLiteral("QSQLITE_BUSY_TIMEOUT=%1").arg(kBusyWaitSeconds * 1000));
      m_dialect = std::make_unique<SqliteDialect>();
      break;
    }
    case Kind::Interbase: {
      // "host:path", "host/port:path" or a local path, as the client library reads it.
      const QString server = param(QStringLiteral("SERVER NAME"));
      if (server.isEmpty())
        fail(QStringLiteral("o alias '%1' não diz o banco de dados (SERVER NAME).")
                 .arg(m_aliasName));
      m_db = QSqlDatabase::addDatabase(QStringLiteral("QIBASE"), m_connectionName);
      m_db.setDatabaseName(server);
      m_db.setUserName(param(QStringLiteral("USER NAME")));
      m_db.setPassword(param(QStringLiteral("PASSWORD")));
      m_dialect = std::make_unique<FirebirdDialect>();
      break;
    }
    case Kind::MSSQL:
      // The alias is an ODBC data source; it names the server, the database and the driver.
      m_db = QSqlDatabase::addDatabase(QStringLiteral("QODBC"), m_connectionName);
      m_db.setDatabaseName(m_aliasName);
      m_db.setUserName(param(QStringLiteral("USER NAME")));
      // Without a PASSWORD line the data source's own password (if any) is used.
      m_db.setPassword(param(QStringLiteral("PASSWORD")));
      break;
  }
  // A server that does not answer is given up at the wait limit, settings included.
  bool opened = false;
  bool endedAtLimit = false;
  std::shared_ptr<LinkSockets> sockets;
  {
    const OpeningConnection opening;
    opened = m_db.open();
    if (opened) {
      if (!m_dialect) m_dialect = std::make_unique<OdbcDialect>(m_db.driver()->dbmsType());
      m_dialect->prepareSession(m_db, kBusyWaitSeconds);
    }
    endedAtLimit = opening.timedOut();
    sockets = opening.sockets();
  }
  if (endedAtLimit) {
    const QString location = kind() == Kind::MSSQL ? m_aliasName : m_db.databaseName();
    m_dialect.reset();
    m_db.close();
    m_db = QSqlDatabase();
    QSqlDatabase::removeDatabase(m_connectionName);
    ++failuresSeen;
    throw WaitLimit(m_databaseName,
                    QStringLiteral("%1: nenhuma resposta em %2 segundos, esperando a conexão com "
                                   "o banco de dados '%3'; tente de novo quando o servidor "
                                   "responder")
                        .arg(m_databaseName)
                        .arg(waitLimit().count())
                        .arg(location));
  }
  if (!opened) {
    const QSqlError error = m_db.lastError();
    QString text = engineFullText(error);
    if (kind() != Kind::Standard)
      text = QStringLiteral("não foi possível conectar ao banco de dados '%1' (%2).")
                 .arg(m_db.databaseName(), text.trimmed());
    text = explained(error, text);
    m_dialect.reset();
    m_db = QSqlDatabase();
    QSqlDatabase::removeDatabase(m_connectionName);
    fail(text);
  }
  switch (kind()) {
    case Kind::Standard:
      watchConnection(m_db, embeddedStop(m_db, std::chrono::seconds(kBusyWaitSeconds)));
      break;
    case Kind::Interbase:
      watchConnection(m_db, firebirdStop(m_db));
      break;
    case Kind::MSSQL:
      watchConnection(m_db, odbcStop(std::move(sockets)));
      break;
  }
  m_checkedFailures = failuresSeen;
  ++m_transactionGeneration;
}

void NamedDatabase::reopenIfLost() {
  if (!m_connected || m_openTransactions > 0 || m_checkedFailures == failuresSeen) return;
  m_checkedFailures = failuresSeen;
  dropIfGone();
}

void NamedDatabase::dropIfGone() {
  if (!m_connected || m_openTransactions > 0 || kind() == Kind::Standard) return;
  // The next use opens a new connection with the settings held.
  if (m_lost || !answers()) setConnected(false);
}

void NamedDatabase::transactionBegun(bool readOnly) {
  ++m_openTransactions;
  if (!readOnly) ++m_writingTransactions;
  transactionChanged();
}

void NamedDatabase::transactionEnded(bool readOnly) {
  --m_openTransactions;
  if (!readOnly) --m_writingTransactions;
  transactionChanged();
}

QSqlDatabase& NamedDatabase::connection() {
  reopenIfLost();
  setConnected(true);
  return m_db;
}

const Dialect& NamedDatabase::dialect() {
  reopenIfLost();
  setConnected(true);
  return *m_dialect;
}

}  // namespace db
