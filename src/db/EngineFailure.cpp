/*
 * Turns the engine codes of a failed statement into a small set of causes, and a cause into the
 * Portuguese sentence the user reads. For an ODBC source withEngineCodes has to run first, since
 * it adds the SQLSTATEs that engineCause then searches. engineCause picks the way to read the code
 * by the kind of database, and causeText builds the sentence from the cause, the side and the
 * location. A code that is not recognised ends as EngineCause::Other, for which there is no
 * sentence, so a caller needs wording of its own for that case.
 */
#include "db/EngineFailure.h"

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

// The embedded engine's primary result codes (the low byte of an extended code).
constexpr int kSqlitePerm = 3;
constexpr int kSqliteReadOnly = 8;
constexpr int kSqliteIoErr = 10;
constexpr int kSqliteCorrupt = 11;
constexpr int kSqliteFull = 13;
constexpr int kSqliteCantOpen = 14;
constexpr int kSqliteAuth = 23;
constexpr int kSqliteNotADb = 26;

// Firebird's SQLCODEs: no permission for an object; an update that a read-only database or
// transaction refuses.
constexpr int kFirebirdNoPermission = -551;
constexpr int kFirebirdReadOnly = -817;

// Extended codes are reduced to their primary code: 1032 & 0xff is 8, so it is handled as
// read-only. The file is looked up when this runs, not when the statement failed, so the answer
// reflects the disk at this moment.
EngineCause embeddedCause(int code, const QString& file) {
  switch (code & 0xff) {
    case kSqliteReadOnly:
    case kSqliteIoErr:
    case kSqliteCantOpen:
      // The engine keeps an open file whose name was taken away and only reports it as
      // read-only (or failing to write): the folder tells.
      if (!file.isEmpty() && !QFileInfo::exists(file)) return EngineCause::FileGone;
      // From here on the file exists or no path was given. An I/O error matches neither test and
      // stays Other.
      if ((code & 0xff) == kSqliteReadOnly) return EngineCause::ReadOnly;
      if ((code & 0xff) == kSqliteCantOpen) return EngineCause::NoPermission;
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

// The driver joins the SQLSTATEs of every record with ";".
EngineCause odbcCause(const QString& codes) {
  // The first state that is recognised decides and the others are passed over: "7;HY000;42501"
  // gives NoPermission.
  for (const QString& state : codes.split(u';', Qt::SkipEmptyParts)) {
    const QString s = state.trimmed().toUpper();
    if (s == u"42501") return EngineCause::NoPermission;
    if (s == u"25006") return EngineCause::ReadOnly;
    if (s == u"53100") return EngineCause::DiskFull;
    if (s == u"28000" || s == u"28P01") return EngineCause::LoginRefused;
  }
  return EngineCause::Other;
}

// Every name but exactly "Matriz" counts as the branch. The preposition and article belong to the
// result because the sentences put it straight after "banco de dados".
QString sideOf(const QString& databaseName) {
  return databaseName == u"Matriz" ? QStringLiteral("da matriz") : QStringLiteral("da filial");
}

}  // namespace

// The code is read as a number for the embedded engine and Firebird, but as a list of texts for
// MSSQL, where a state such as 28P01 is no number. The location matters only to the embedded
// engine.
EngineCause engineCause(const QSqlError& error, Kind kind, const QString& location) {
  const QString code = error.nativeErrorCode().trimmed();
  bool isNumber = false;
  const int number = code.toInt(&isNumber);
  switch (kind) {
    case Kind::Standard:
      // toInt returns 0 for an empty or non-numeric code; without isNumber that 0 would be taken
      // for a result code.
      return isNumber ? embeddedCause(number, location) : EngineCause::Other;
    case Kind::Interbase:
      if (!isNumber) return EngineCause::Other;
      if (number == kFirebirdNoPermission) return EngineCause::NoPermission;
      if (number == kFirebirdReadOnly) return EngineCause::ReadOnly;
      return EngineCause::Other;
    case Kind::MSSQL:
      return odbcCause(code);
  }
  return EngineCause::Other;
}

// Each sentence gets its values in one arg call, which fills the markers in a single pass; chained
// calls would also replace a "%1" that happens to be inside a path or user name. The numbering
// differs between sentences, so the arguments must follow each text's own order.
QString causeText(EngineCause cause, const QString& databaseName, Kind kind,
                  const QString& location, const QString& user) {
  const QString side = sideOf(databaseName);
  const bool embedded = kind == Kind::Standard;
  // A server's location need not be a path, so the folder appears only in the embedded sentences
  // and in FileGone, which engineCause returns only for the embedded engine.
  const QString folder = QDir::toNativeSeparators(QFileInfo(location).absolutePath());
  const QString where = QDir::toNativeSeparators(location);
  // The head office is written too: its empty stamps are filled before each copy.
  const QString whyWritten =
      databaseName == u"Matriz"
          ? QStringLiteral(
                " (a matriz também é gravada: os carimbos Sincronizacao vazios são "
                "preenchidos antes de cada cópia)")
          : QString();
  switch (cause) {
    case EngineCause::Other:
      return {};
    case EngineCause::ReadOnly:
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

// The search runs once and its result, even a null one, is kept for the life of the process. It
// must therefore not be called before the ODBC driver is in use, which withEngineCodes checks
// first.
GetDiagRec diagnostics() {
  static const GetDiagRec found = [] {
    for (const char* library : {"libodbc.so.2", "libodbc.so.1", "libodbc.so"}) {
      // RTLD_NOLOAD finds a library only if the process already has it loaded. The handle is not
      // closed, which keeps the library in memory and the address valid.
      if (void* handle = ::dlopen(library, RTLD_NOW | RTLD_NOLOAD))
        return reinterpret_cast<GetDiagRec>(::dlsym(handle, "SQLGetDiagRec"));
    }
    return GetDiagRec{};
  }();
  return found;
}

}  // namespace

// Call this before the query is used again: the next ODBC call on the same statement replaces its
// diagnostics. Whenever the codes cannot be read, the error comes back unchanged.
QSqlError withEngineCodes(const QSqlQuery& query, const QSqlError& error) {
  if (!error.isValid()) return error;
  const QSqlResult* result = query.result();
  const QVariant handle = result ? result->handle() : QVariant();
  // The ODBC driver's statement handle, as the driver hands it out.
  const bool odbc =
      query.driver() && qstrcmp(query.driver()->metaObject()->className(), "QODBCDriver") == 0;
  // The handle is read through a void* pointer below, which is valid only if the variant holds
  // exactly that type.
  if (!odbc || !handle.isValid() || handle.metaType() != QMetaType::fromType<void*>()) return error;
  const GetDiagRec getDiagRec = diagnostics();
  void* statement = *static_cast<void* const*>(handle.constData());
  if (!getDiagRec || !statement) return error;
  constexpr short kStatementHandle = 3;  // SQL_HANDLE_STMT
  QStringList states;
  // ODBC numbers its records from 1; the limit keeps the loop to nine at most.
  for (short record = 1; record < 10; ++record) {
    // Five characters of state and the terminating zero.
    unsigned char state[6] = {};
    int native = 0;
    short length = 0;
    // Only the state is asked for: the text is already in the error. Anything but success
    // (with or without a note) ends the records.
    const short status =
        getDiagRec(kStatementHandle, statement, record, state, &native, nullptr, 0, &length);
    if (status != 0 && status != 1) break;
    states.append(QString::fromLatin1(reinterpret_cast<const char*>(state), 5));
  }
  if (states.isEmpty()) return error;
  // The native code stays in front: "7" with the states 42000 and 42501 becomes "7;42000;42501",
  // the form odbcCause splits.
  const QString codes = error.nativeErrorCode().isEmpty()
                            ? states.join(u';')
                            : error.nativeErrorCode() + u';' + states.join(u';');
  return QSqlError(error.driverText(), error.databaseText(), error.type(), codes);
}

// The effective user is taken because file permissions are checked against it. A user without an
// account entry is given by number, such as "1000".
QString processUser() {
  if (const passwd* entry = ::getpwuid(::geteuid()); entry && entry->pw_name)
    return QString::fromLocal8Bit(entry->pw_name);
  return QString::number(::geteuid());
}

}  // namespace db
