#include "db/embedded/EmbeddedEngine.h"

#include "db/NamedDatabase.h"
#include "db/ServerCancel.h"
#include "db/embedded/EmbeddedStop.h"
#include "db/embedded/SqliteDialect.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSqlQuery>

#include <sys/stat.h>

namespace db {

namespace {

// The engine's primary result codes (the low byte of an extended code).
constexpr int kSqlitePerm = 3;
constexpr int kSqliteBusy = 5;
constexpr int kSqliteLocked = 6;
constexpr int kSqliteReadOnly = 8;
constexpr int kSqliteIoErr = 10;
constexpr int kSqliteCorrupt = 11;
constexpr int kSqliteFull = 13;
constexpr int kSqliteCantOpen = 14;
constexpr int kSqliteTooBig = 18;
constexpr int kSqliteConstraint = 19;
constexpr int kSqliteMismatch = 20;
constexpr int kSqliteAuth = 23;
constexpr int kSqliteNotADb = 26;

int primaryCode(const QSqlError& error) {
  bool isNumber = false;
  const int code = error.nativeErrorCode().trimmed().toInt(&isNumber);
  return isNumber ? code & 0xff : -1;
}

}  // namespace

QString EmbeddedEngine::file(const NamedDatabase& database) {
  return QDir(database.param(QStringLiteral("PATH"))).filePath(QLatin1String(kEmbeddedFileName));
}

QString EmbeddedEngine::firstReadSql(const QString& schema) {
  return QStringLiteral("SELECT COUNT(*) FROM %1sqlite_master").arg(schema);
}

QString EmbeddedEngine::refusal(const NamedDatabase& database) const {
  const QString& driver = database.driverName();
  if (!driver.isEmpty() && driver.compare(u"STANDARD", Qt::CaseInsensitive) != 0)
    return QStringLiteral("o driver '%1' não é conhecido.").arg(driver);
  // An empty PATH would be the working folder: never taken in place of a database named.
  const QString folder = database.param(QStringLiteral("PATH"));
  if (folder.trimmed().isEmpty())
    return QStringLiteral("a pasta do banco de dados não foi configurada no Vadedudu.ini.");
  if (!QFileInfo(folder).isDir())
    return QStringLiteral("a pasta '%1' não existe.").arg(QDir::toNativeSeparators(folder));
  const QString file = location(database);
  if (!QFileInfo(file).isFile())
    return QStringLiteral("o banco de dados '%1' não existe.").arg(QDir::toNativeSeparators(file));
  return {};
}

QSqlDatabase EmbeddedEngine::connection(const NamedDatabase& database,
                                        const QString& connectionName) const {
  QSqlDatabase connection = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connectionName);
  // Absolute, so that the engine never reads a folder named "file:..." as a URI.
  connection.setDatabaseName(location(database));
  // Another program writing the branch holds the lock for a while: wait for it, bounded.
  connection.setConnectOptions(
      QStringLiteral("QSQLITE_BUSY_TIMEOUT=%1").arg(kBusyWaitSeconds * 1000));
  return connection;
}

QString EmbeddedEngine::openFailure(const QSqlDatabase&, const QSqlError& error) const {
  return embeddedErrorText(error);
}

std::unique_ptr<Dialect> EmbeddedEngine::dialect(QSqlDatabase&) const {
  return std::make_unique<SqliteDialect>();
}

void EmbeddedEngine::prepare(QSqlDatabase& connection) const {
  setEmbeddedBusyWait(connection, std::chrono::seconds(kBusyWaitSeconds));
}

void EmbeddedEngine::setLockWait(QSqlDatabase& connection, std::chrono::milliseconds wait) const {
  setEmbeddedBusyWait(connection, wait);
}

QString EmbeddedEngine::identity(const NamedDatabase& database) const {
  // By device and inode, so that two paths to one file (a link, "..") give the same.
  struct stat info {};
  if (::stat(QFile::encodeName(file(database)).constData(), &info) != 0) return {};
  return QStringLiteral("file:%1:%2")
      .arg(static_cast<qulonglong>(info.st_dev))
      .arg(static_cast<qulonglong>(info.st_ino));
}

QString EmbeddedEngine::location(const NamedDatabase& database) const {
  return QFileInfo(file(database)).absoluteFilePath();
}

TransactionStart EmbeddedEngine::writeTransaction() const {
  // The write lock is taken at the start: the wait for another program's lock happens here,
  // before anything is read, and two writers can never hold read locks that each other's
  // writing waits on.
  return {QStringLiteral("BEGIN IMMEDIATE"), QStringLiteral("BEGIN IMMEDIATE"), {}, {}};
}

TransactionStart EmbeddedEngine::tableTransaction(QSqlDatabase&, const QString& table) const {
  // BEGIN IMMEDIATE would take the write lock of every attached database too. A write that
  // changes nothing takes the lock of the main file alone, with the same wait, before anything
  // is read.
  return {QStringLiteral("BEGIN"),
          QStringLiteral("BEGIN"),
          QStringLiteral("DELETE FROM main.%1 WHERE 0 = 1").arg(table),
          {}};
}

QSqlError EmbeddedEngine::beginReadSnapshot(QSqlDatabase& connection) const {
  // Any read begins the read transaction: from then on its view stays (WAL), or writers wait
  // for it to end (rollback journal).
  QSqlQuery begin(connection);
  if (!begin.exec(QStringLiteral("BEGIN"))) return begin.lastError();
  QSqlQuery read(connection);
  if (!read.exec(firstReadSql({}))) {
    const QSqlError error = read.lastError();
    read = QSqlQuery();
    connection.rollback();
    return error;
  }
  return {};
}

ErrorKind EmbeddedEngine::failureKind(const QSqlError& error) const {
  switch (primaryCode(error)) {
    // The wait set by the busy timeout has run out.
    case kSqliteBusy:
    case kSqliteLocked:
      return ErrorKind::Locked;
    case kSqliteReadOnly:
      return ErrorKind::ReadOnly;
    case kSqliteTooBig:
    case kSqliteConstraint:
    case kSqliteMismatch:
      return ErrorKind::RefusedValue;
    default:
      return ErrorKind::Other;
  }
}

EngineCause EmbeddedEngine::cause(const QSqlError& error, const QString& file) const {
  const int code = primaryCode(error);
  switch (code) {
    case kSqliteReadOnly:
    case kSqliteIoErr:
    case kSqliteCantOpen:
      // The engine keeps an open file whose name was taken away and only reports it as
      // read-only (or failing to write): the folder tells.
      if (!file.isEmpty() && !QFileInfo::exists(file)) return EngineCause::FileGone;
      if (code == kSqliteReadOnly) return EngineCause::ReadOnly;
      if (code == kSqliteCantOpen) return EngineCause::NoPermission;
      return EngineCause::Other;
    case kSqlitePerm:
    case kSqliteAuth:
      return EngineCause::NoPermission;
    case kSqliteFull:
      return EngineCause::DiskFull;
    case kSqliteCorrupt:
    case kSqliteNotADb:
      return EngineCause::Damaged;
    default:
      return EngineCause::Other;
  }
}

QString embeddedErrorText(const QSqlError& error) {
  const int code = primaryCode(error);
  if (code == kSqliteBusy || code == kSqliteLocked)
    return lockedMessage(error.databaseText().trimmed());
  return error.text();
}

std::shared_ptr<EngineStop> EmbeddedEngine::stop(const QSqlDatabase& connection,
                                                 std::shared_ptr<LinkSockets> sockets) const {
  (void)sockets;
  return embeddedStop(connection, std::chrono::seconds(kBusyWaitSeconds));
}

}  // namespace db
