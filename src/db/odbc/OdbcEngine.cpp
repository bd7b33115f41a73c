#include "db/odbc/OdbcEngine.h"

#include "db/NamedDatabase.h"
#include "db/Query.h"
#include "db/Values.h"
#include "db/odbc/OdbcDialect.h"
#include "db/odbc/OdbcStop.h"

#include <QSqlDriver>
#include <QSqlQuery>
#include <QStringList>

#include <dlfcn.h>

namespace db {

namespace {

// The codes of an error: the driver's native code, then the SQLSTATEs read from the
// diagnostics (see withEngineCodes), ";" between.
QStringList codesOf(const QSqlError& error) {
  QStringList codes;
  for (const QString& code : error.nativeErrorCode().split(u';', Qt::SkipEmptyParts))
    codes.append(code.trimmed().toUpper());
  return codes;
}

// SQL Server's native codes for a lock wait that ran out and for a deadlock victim.
constexpr auto kSqlServerLockTimeout = u"1222";
constexpr auto kSqlServerDeadlock = u"1205";

// SQLGetConnectAttr of the driver manager the Qt driver loaded, found at run time like the
// diagnostics.
using GetConnectAttr = short (*)(void* connection, int attribute, void* value, int length,
                                 int* written);

GetConnectAttr clientGetConnectAttr() {
  static const GetConnectAttr found = []() -> GetConnectAttr {
    for (const char* library : {"libodbc.so.2", "libodbc.so.1", "libodbc.so"}) {
      if (void* handle = ::dlopen(library, RTLD_NOW | RTLD_NOLOAD))
        if (void* symbol = ::dlsym(handle, "SQLGetConnectAttr"))
          return reinterpret_cast<GetConnectAttr>(symbol);
    }
    return nullptr;
  }();
  return found;
}

}  // namespace

QString OdbcEngine::refusal(const NamedDatabase&) const { return {}; }

QSqlDatabase OdbcEngine::connection(const NamedDatabase& database,
                                    const QString& connectionName) const {
  QSqlDatabase connection = QSqlDatabase::addDatabase(QStringLiteral("QODBC"), connectionName);
  connection.setDatabaseName(database.aliasName());
  connection.setUserName(database.param(QStringLiteral("USER NAME")));
  // Without a PASSWORD line the data source's own password (if any) is used.
  connection.setPassword(database.param(QStringLiteral("PASSWORD")));
  return connection;
}

QString OdbcEngine::openFailure(const QSqlDatabase& connection, const QSqlError& error) const {
  return QStringLiteral("não foi possível conectar ao banco de dados '%1' (%2).")
      .arg(connection.databaseName(), error.text().trimmed());
}

std::unique_ptr<Dialect> OdbcEngine::dialect(QSqlDatabase& connection) const {
  return std::make_unique<OdbcDialect>(connection.driver()->dbmsType());
}

QString OdbcEngine::identity(const NamedDatabase& database) const {
  // Data source names are found without regard to case.
  return QStringLiteral("odbc:") + database.aliasName().trimmed().toLower();
}

QString OdbcEngine::location(const NamedDatabase& database) const { return database.aliasName(); }

bool OdbcEngine::connectionGone(const QSqlDatabase& connection) const {
  const GetConnectAttr getAttr = clientGetConnectAttr();
  const QVariant handle = connection.driver() ? connection.driver()->handle() : QVariant();
  if (!getAttr || !handle.isValid() || handle.metaType() != QMetaType::fromType<void*>())
    return false;
  void* hdbc = *static_cast<void* const*>(handle.constData());
  if (!hdbc) return true;
  // SQL_ATTR_CONNECTION_DEAD: what the driver last learnt of the link, asked without a round
  // trip to the server.
  constexpr int kConnectionDead = 1209;
  unsigned int dead = 0;
  const short status = getAttr(hdbc, kConnectionDead, &dead, sizeof(dead), nullptr);
  return (status == 0 || status == 1) && dead != 0;
}

TransactionStart OdbcEngine::tableTransaction(QSqlDatabase& connection,
                                              const QString& table) const {
  // The statement that locks a table, by the server behind the data source; none where none is
  // known.
  switch (connection.driver() ? connection.driver()->dbmsType() : QSqlDriver::UnknownDbms) {
    case QSqlDriver::PostgreSQL:
      // Readers go on; every other writer, and another copy's lock, wait.
      return {{}, {}, QStringLiteral("LOCK TABLE %1 IN EXCLUSIVE MODE").arg(table), {}};
    case QSqlDriver::MSSqlServer:
      return {{},
              {},
              QStringLiteral("SELECT COUNT(*) FROM %1 WITH (TABLOCKX, HOLDLOCK) WHERE 0 = 1")
                  .arg(table),
              {}};
    default:
      return {};
  }
}

QSqlError OdbcEngine::beginReadSnapshot(QSqlDatabase& connection) const {
  if (!connection.transaction()) return connection.lastError();
  // SQL Server's repeatable read would hold read locks on the rows until the end, keeping the
  // head office's own programs waiting: there the transaction keeps the server's level.
  if (connection.driver()->dbmsType() == QSqlDriver::PostgreSQL) {
    QSqlQuery level(connection);
    if (!level.exec(QStringLiteral("SET TRANSACTION ISOLATION LEVEL REPEATABLE READ, READ ONLY"))) {
      const QSqlError error = level.lastError();
      level = QSqlQuery();
      connection.rollback();
      return error;
    }
  }
  return {};
}

ErrorKind OdbcEngine::failureKind(const QSqlError& error) const {
  const QStringList codes = codesOf(error);
  for (const QString& code : codes) {
    if (code == u"55P03" || code == kSqlServerLockTimeout) return ErrorKind::Locked;
    if (code == u"40001" || code == u"40P01" || code == kSqlServerDeadlock)
      return ErrorKind::Conflict;
    // Class 08 (connection exception); a server that is shutting down or ended the session.
    if ((code.size() == 5 && code.startsWith(u"08")) || code == u"57P01" || code == u"57P02" ||
        code == u"57P03")
      return ErrorKind::Lost;
    if (code == u"25006") return ErrorKind::ReadOnly;
    // Class 22 (data exception) and the constraints a value breaks.
    if ((code.size() == 5 && code.startsWith(u"22")) || code == u"23502" || code == u"23514")
      return ErrorKind::RefusedValue;
  }
  return ErrorKind::Other;
}

EngineCause OdbcEngine::cause(const QSqlError& error, const QString&) const {
  for (const QString& state : codesOf(error)) {
    if (state == u"42501") return EngineCause::NoPermission;
    if (state == u"25006") return EngineCause::ReadOnly;
    if (state == u"53100") return EngineCause::DiskFull;
    if (state == u"28000" || state == u"28P01") return EngineCause::LoginRefused;
  }
  return EngineCause::Other;
}

std::shared_ptr<EngineStop> OdbcEngine::stop(const QSqlDatabase& connection,
                                             std::shared_ptr<LinkSockets> sockets) const {
  (void)connection;
  return odbcStop(std::move(sockets));
}

SequenceValues OdbcEngine::sequenceValues(NamedDatabase& database) const {
  // PostgreSQL's catalogue; on another server the reading fails. A sequence never used has no last
  // value; one the user may not read shows none either.
  Query list(database,
             QStringLiteral("SELECT schemaname || '.' || sequencename, COALESCE(last_value, 0) "
                            "FROM pg_sequences ORDER BY 1"));
  list.exec();
  SequenceValues values;
  while (list.next()) values.append({asString(list.value(0)), asInteger(list.value(1))});
  return values;
}

}  // namespace db
