#include "db/firebird/FirebirdEngine.h"

#include "db/NamedDatabase.h"
#include "db/Query.h"
#include "db/Values.h"
#include "db/firebird/FirebirdDialect.h"
#include "db/firebird/FirebirdLockWait.h"
#include "db/firebird/FirebirdStop.h"

#include <QDir>
#include <QSqlDriver>

#include <dlfcn.h>
#include <ibase.h>

namespace db {

namespace {

// SQLCODEs, the codes Qt's driver passes on: a lock wait that ran out (among other refusals),
// the attachment unusable (the link or the server gone), an update conflict or deadlock, a
// value the column refuses, an object without permission, a read-only database or transaction, a
// key a unique index already holds.
constexpr int kFirebirdLockOrTransaction = -901;
constexpr int kFirebirdUnusable = -902;
constexpr int kFirebirdConflict = -913;
constexpr int kFirebirdArithmetic = -802;
constexpr int kFirebirdNotNull = -625;
constexpr int kFirebirdConversion = -413;
constexpr int kFirebirdNoPermission = -551;
constexpr int kFirebirdReadOnly = -817;
constexpr int kFirebirdDuplicate = -803;

QString serverName(const NamedDatabase& database) {
  return database.param(QStringLiteral("SERVER NAME"));
}

using DatabaseInfo = ISC_STATUS (*)(ISC_STATUS*, isc_db_handle*, short, const ISC_SCHAR*, short,
                                    ISC_SCHAR*);

DatabaseInfo clientDatabaseInfo() {
  static const DatabaseInfo found = []() -> DatabaseInfo {
    for (const char* library : {"libfbclient.so.2", "libfbclient.so"}) {
      if (void* loaded = ::dlopen(library, RTLD_NOW | RTLD_NOLOAD))
        if (void* symbol = ::dlsym(loaded, "isc_database_info"))
          return reinterpret_cast<DatabaseInfo>(symbol);
    }
    return nullptr;
  }();
  return found;
}

}  // namespace

QString FirebirdEngine::refusal(const NamedDatabase& database) const {
  if (serverName(database).isEmpty())
    return QStringLiteral("o alias '%1' não diz o banco de dados (SERVER NAME).")
        .arg(database.aliasName());
  return {};
}

QSqlDatabase FirebirdEngine::connection(const NamedDatabase& database,
                                        const QString& connectionName) const {
  QSqlDatabase connection = QSqlDatabase::addDatabase(QStringLiteral("QIBASE"), connectionName);
  connection.setDatabaseName(serverName(database));
  connection.setUserName(database.param(QStringLiteral("USER NAME")));
  connection.setPassword(database.param(QStringLiteral("PASSWORD")));
  return connection;
}

QString FirebirdEngine::openFailure(const QSqlDatabase& connection, const QSqlError& error) const {
  return QStringLiteral("não foi possível conectar ao banco de dados '%1' (%2).")
      .arg(connection.databaseName(), error.text().trimmed());
}

std::unique_ptr<Dialect> FirebirdEngine::dialect(QSqlDatabase&) const {
  return std::make_unique<FirebirdDialect>();
}

QString FirebirdEngine::identity(const NamedDatabase& database) const {
  const QString text = serverName(database).trimmed();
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

QString FirebirdEngine::location(const NamedDatabase& database) const {
  return serverName(database);
}

bool FirebirdEngine::connectionGone(const QSqlDatabase& connection) const {
  const DatabaseInfo info = clientDatabaseInfo();
  const QVariant handle = connection.driver() ? connection.driver()->handle() : QVariant();
  if (!info || !handle.isValid() || handle.metaType().sizeOf() != sizeof(isc_db_handle))
    return false;
  isc_db_handle attachment = *static_cast<const isc_db_handle*>(handle.constData());
  if (!attachment) return true;
  // A question about the attachment, outside any transaction: it fails only when the
  // attachment or the link to the server is gone.
  ISC_STATUS_ARRAY status{};
  const ISC_SCHAR items[] = {isc_info_attachment_id, isc_info_end};
  ISC_SCHAR answer[32] = {};
  info(status, &attachment, sizeof(items), items, sizeof(answer), answer);
  return status[0] == 1 && status[1] != 0;
}

TransactionStart FirebirdEngine::tableTransaction(QSqlDatabase&, const QString& table) const {
  // The statement is never run: it says what a transaction that waited too long waited for.
  return {{}, QStringLiteral("LOCK TABLE %1").arg(table), {}, table};
}

ErrorKind FirebirdEngine::failureKind(const QSqlError& error) const {
  bool isNumber = false;
  const int code = error.nativeErrorCode().trimmed().toInt(&isNumber);
  if (!isNumber) return ErrorKind::Other;
  switch (code) {
    case kFirebirdLockOrTransaction:
      // The SQLCODE covers more than the wait: the transaction's own start tells.
      return lastTransactionStartCode() == isc_lock_timeout ? ErrorKind::Locked : ErrorKind::Other;
    case kFirebirdUnusable:
      return ErrorKind::Lost;
    case kFirebirdConflict:
      return ErrorKind::Conflict;
    case kFirebirdReadOnly:
      return ErrorKind::ReadOnly;
    case kFirebirdArithmetic:
    case kFirebirdNotNull:
    case kFirebirdConversion:
      return ErrorKind::RefusedValue;
    default:
      return ErrorKind::Other;
  }
}

ErrorKind FirebirdEngine::failureKindAfter(const QSqlError& error,
                                           std::chrono::milliseconds ran) const {
  const ErrorKind kind = failureKind(error);
  // A lock wait that ran out is reported as what the statement waited on: an update conflict for
  // a row another transaction changed, a duplicate for a key another transaction inserted and has
  // not committed. One that waited about the whole bound (the server counts it in whole seconds,
  // ending up to one early) met a lock.
  if (ran < std::chrono::seconds(kBusyWaitSeconds - 1)) return kind;
  bool isNumber = false;
  const int code = error.nativeErrorCode().trimmed().toInt(&isNumber);
  if (kind == ErrorKind::Conflict || (isNumber && code == kFirebirdDuplicate))
    return ErrorKind::Locked;
  return kind;
}

EngineCause FirebirdEngine::cause(const QSqlError& error, const QString&) const {
  bool isNumber = false;
  const int code = error.nativeErrorCode().trimmed().toInt(&isNumber);
  if (!isNumber) return EngineCause::Other;
  if (code == kFirebirdNoPermission) return EngineCause::NoPermission;
  if (code == kFirebirdReadOnly) return EngineCause::ReadOnly;
  return EngineCause::Other;
}

std::shared_ptr<EngineStop> FirebirdEngine::stop(const QSqlDatabase& connection,
                                                 std::shared_ptr<LinkSockets> sockets) const {
  (void)sockets;
  return firebirdStop(connection);
}

SequenceValues FirebirdEngine::sequenceValues(NamedDatabase& database) const {
  // System flag 6 marks the generators of identity columns, which inserts use up as well.
  QStringList names;
  {
    Query list(database, QStringLiteral("SELECT TRIM(RDB$GENERATOR_NAME) FROM RDB$GENERATORS "
                                        "WHERE COALESCE(RDB$SYSTEM_FLAG, 0) IN (0, 6) "
                                        "ORDER BY 1"));
    list.exec();
    while (list.next()) names.append(asString(list.value(0)));
  }
  SequenceValues values;
  for (const QString& name : names) {
    // The name comes from the catalogue; quoted, it is taken exactly as stored.
    QString quoted = name;
    quoted.replace(u'"', QStringLiteral("\"\""));
    Query value(database, QStringLiteral("SELECT GEN_ID(\"%1\", 0) FROM RDB$DATABASE").arg(quoted));
    value.exec();
    if (value.next()) values.append({name, asInteger(value.value(0))});
  }
  return values;
}

}  // namespace db
