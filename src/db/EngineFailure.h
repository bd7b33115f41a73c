#pragma once

#include "db/DbError.h"
#include "db/Dialect.h"

#include <QSqlError>
#include <QSqlQuery>
#include <QString>

namespace db {

class Engine;

// The common reasons an engine refuses a database, told apart by the engine's own codes (the
// embedded engine's result codes, Firebird's SQLCODE, an ODBC data source's SQLSTATE), never by
// its wording, which changes with versions and languages.
enum class EngineCause {
  Other,
  ReadOnly,      // the database may be read but not written
  FileGone,      // the embedded file was removed or moved while it was open
  NoPermission,  // the user the program runs as may not open or change it
  DiskFull,      // no room left where the database is kept
  Damaged,       // the file is not a database, or a damaged one
  LoginRefused,  // the server refused the user name or password
};

// location is the embedded file; it tells a file that is gone from one that is only read-only.
EngineCause engineCause(const QSqlError& error, Kind kind, const QString& location = {});

// What a failure means to the program, told by the engine's codes alone.
ErrorKind failureKind(const QSqlError& error, Kind kind);

// What the user is told for a cause, in Portuguese: which side ("Matriz", "Filial"), what
// happened and what to do, without the "Matriz: " prefix the data layer adds. location is the
// embedded file or the server's database; user the system user the program runs as; engine the
// database's, which tells whether the user's rights on a file are what matter. Empty for Other.
QString causeText(EngineCause cause, const QString& databaseName, const Engine& engine,
                  const QString& location, const QString& user);

// The error a statement failed with, its engine codes completed where the driver leaves them
// out: an ODBC data source's SQLSTATEs, read from the statement's diagnostics, are added after
// the native code (";" between).
QSqlError withEngineCodes(const QSqlQuery& query, const QSqlError& error);
// The same for an error of the connection itself (a commit, a transaction's beginning).
QSqlError withEngineCodes(const QSqlDatabase& connection, const QSqlError& error);

// The system user this process runs as.
QString processUser();

}  // namespace db
