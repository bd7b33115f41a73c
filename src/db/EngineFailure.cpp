/*
 * Classifies engine errors and words them for the user. The classifying calls see nothing but the
 * error and the location they are given, so SQLSTATEs have to be merged into an ODBC error by
 * withEngineCodes beforehand if they are to count. The cause that comes out is then turned into a
 * Portuguese explanation by causeText, together with the location and the system user. The only
 * state kept between calls is the diagnostics function, looked up once per process.
 */
#include "db/EngineFailure.h"

#include "db/Engine.h"

#include <QDir>
#include <QFileInfo>
#include <QStringList>

#include <QSqlDriver>
#include <QSqlResult>

#include <dlfcn.h>
#include <pwd.h>
#include <unistd.h>

namespace db {

namespace {

// The comparison is exact and case-sensitive: any name but "Matriz", even an empty one, is worded
// as the branch.
QString sideOf(const QString& databaseName) {
  return databaseName == u"Matriz" ? QStringLiteral("da matriz") : QStringLiteral("da filial");
}

}  // namespace

EngineCause engineCause(const QSqlError& error, Kind kind, const QString& location) {
  return Engine::of(kind).cause(error, location);
}

ErrorKind failureKind(const QSqlError& error, Kind kind) {
  return Engine::of(kind).failureKind(error);
}

// The text ends without a full stop because NamedDatabase::explained appends one, followed by the
// engine's own words in parentheses.
QString causeText(EngineCause cause, const QString& databaseName, const Engine& engine,
                  const QString& location, const QString& user) {
  const QString side = sideOf(databaseName);
  // A database that is no server's is a file this program opens as the user it runs as.
  const bool embedded = !engine.onServer();
  // Only messages about a file quote the folder; the server wordings leave it out, since their
  // location need not be a path.
  const QString folder = QDir::toNativeSeparators(QFileInfo(location).absolutePath());
  const QString where = QDir::toNativeSeparators(location);
  // The head office is written too: its empty stamps are filled before each copy.
  const QString whyWritten =
      databaseName == u"Matriz"
          ? QStringLiteral(
                " (a matriz também é gravada: os carimbos Sincronizacao vazios são "
                "preenchidos antes de cada cópia)")
          : QString();
  // There is no default label, so a compiler that checks enum switches can point out a cause added
  // without a text.
  switch (cause) {
    case EngineCause::Other:
      return {};
    case EngineCause::ReadOnly:
      // The multi-argument arg() fills all places in one pass, so a path that itself contains "%1"
      // stays intact. Chained arg() calls would replace inside it.
      if (embedded)
        return QStringLiteral(
                   "o banco de dados %1 (%2) só pode ser lido pelo usuário '%3'; dê a esse "
                   "usuário permissão de escrita no arquivo e na pasta %4%5")
            .arg(side, where, user, folder, whyWritten);
      return QStringLiteral(
                 "o servidor só permite ler o banco de dados %1 (%2); o usuário configurado "
                 "precisa de permissão de escrita nele%3")
          .arg(side, where, whyWritten);
    case EngineCause::FileGone:
      return QStringLiteral(
                 "o arquivo do banco de dados %1 (%2) foi removido ou movido com o programa "
                 "aberto; confira a pasta %3 e abra o programa de novo")
          .arg(side, where, folder);
    case EngineCause::NoPermission:
      // The user comes first in this sentence, so the arguments are ordered differently from those
      // of ReadOnly; keep them matched to the numbered places.
      if (embedded)
        return QStringLiteral(
                   "o usuário '%1' não tem permissão para abrir ou gravar o banco de dados %2 "
                   "(%3); dê a ele permissão de leitura e escrita no arquivo e na pasta %4%5")
            .arg(user, side, where, folder, whyWritten);
      return QStringLiteral(
                 "o usuário configurado não tem permissão para ler ou gravar tabelas do banco de "
                 "dados %1 (%2); peça ao administrador do servidor que conceda essa permissão%3")
          .arg(side, where, whyWritten);
    case EngineCause::DiskFull:
      return QStringLiteral(
                 "o disco onde fica o banco de dados %1 (%2) está cheio; libere espaço e tente de "
                 "novo. Nada foi gravado na tabela em andamento")
          .arg(side, where);
    case EngineCause::Damaged:
      return QStringLiteral(
                 "o arquivo %1 não é um banco de dados válido ou está danificado; restaure o "
                 "banco de dados %2 de uma cópia de segurança")
          .arg(where, side);
    case EngineCause::LoginRefused:
      return QStringLiteral(
                 "o servidor recusou o usuário ou a senha do banco de dados %1 (%2); confira a "
                 "fonte de dados e a senha no Vadedudu.ini")
          .arg(side, where);
  }
  return {};
}

namespace {

// SQLGetDiagRec of the ODBC driver manager that the Qt driver loaded; found at run time, so that
// the programs need the manager only where a data source is used.
using GetDiagRec = short (*)(short handleType, void* handle, short record, unsigned char* state,
                             int* nativeError, unsigned char* text, short textSize,
                             short* textLength);

// The lookup runs once and its result is kept, even a null one, so the first call must come after
// the Qt driver has loaded the manager. withStates ensures this by asking only once it has a
// handle from that driver.
GetDiagRec diagnostics() {
  static const GetDiagRec found = [] {
    for (const char* library : {"libodbc.so.2", "libodbc.so.1", "libodbc.so"}) {
      // RTLD_NOLOAD finds a library only if it is already in the process, so the function belongs
      // to a manager in use and no second one is brought in. The handle is not closed, which keeps
      // the function's address valid.
      if (void* handle = ::dlopen(library, RTLD_NOW | RTLD_NOLOAD))
        return reinterpret_cast<GetDiagRec>(::dlsym(handle, "SQLGetDiagRec"));
    }
    return GetDiagRec{};
  }();
  return found;
}

}  // namespace

namespace {

// The class name is compared as text, which needs no link to the driver plugin. A null driver is
// simply not ODBC.
bool isOdbc(const QSqlDriver* driver) {
  return driver && qstrcmp(driver->metaObject()->className(), "QODBCDriver") == 0;
}

// The SQLSTATEs of a handle's diagnostics (kind: SQL_HANDLE_DBC 2, SQL_HANDLE_STMT 3) after the
// error's native code.
QSqlError withStates(short kind, const QVariant& handle, const QSqlError& error) {
  // The type is checked before the cast below reads the variant's storage as a pointer. An invalid
  // variant, as passed for a query without a result, returns the error unchanged.
  if (!handle.isValid() || handle.metaType() != QMetaType::fromType<void*>()) return error;
  const GetDiagRec getDiagRec = diagnostics();
  void* owner = *static_cast<void* const*>(handle.constData());
  if (!getDiagRec || !owner) return error;
  QStringList states;
  // ODBC numbers diagnostic records from 1; at most nine are read.
  for (short record = 1; record < 10; ++record) {
    // A SQLSTATE is five characters and a terminating zero.
    unsigned char state[6] = {};
    int native = 0;
    short length = 0;
    // Only the state is asked for: the text is already in the error. Anything but success
    // (with or without a note) ends the records.
    const short status = getDiagRec(kind, owner, record, state, &native, nullptr, 0, &length);
    if (status != 0 && status != 1) break;
    states.append(QString::fromLatin1(reinterpret_cast<const char*>(state), 5));
  }
  if (states.isEmpty()) return error;
  // A native code 1205 with the states 40001 and 01000 becomes "1205;40001;01000"; without a
  // native code it is "40001;01000", with no leading separator.
  const QString codes = error.nativeErrorCode().isEmpty()
                            ? states.join(u';')
                            : error.nativeErrorCode() + u';' + states.join(u';');
  return QSqlError(error.driverText(), error.databaseText(), error.type(), codes);
}

}  // namespace

// Call this before the query is used again: the next ODBC call on the statement discards its
// diagnostics.
QSqlError withEngineCodes(const QSqlQuery& query, const QSqlError& error) {
  if (!error.isValid() || !isOdbc(query.driver())) return error;
  const QSqlResult* result = query.result();
  constexpr short kStatementHandle = 3;
  return withStates(kStatementHandle, result ? result->handle() : QVariant(), error);
}

QSqlError withEngineCodes(const QSqlDatabase& connection, const QSqlError& error) {
  if (!error.isValid() || !isOdbc(connection.driver())) return error;
  constexpr short kConnectionHandle = 2;
  // The driver can be dereferenced here because isOdbc has already turned away a null one.
  return withStates(kConnectionHandle, connection.driver()->handle(), error);
}

QString processUser() {
  // The effective user is the one file permissions are checked against. The entry lives in storage
  // that later lookups may overwrite, so the name is copied at once. A user id without an entry is
  // shown as its number, such as "1000".
  if (const passwd* entry = ::getpwuid(::geteuid()); entry && entry->pw_name)
    return QString::fromLocal8Bit(entry->pw_name);
  return QString::number(::geteuid());
}

}  // namespace db
