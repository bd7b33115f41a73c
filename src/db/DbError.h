#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <exception>

namespace db {

// Every failure of the data layer and the passes travels as a DbError up to the pass frame,
// which shows its text. The texts of the class library that the users know are kept as they are.
class DbError : public std::exception {
 public:
  explicit DbError(QString text);
  const QString& text() const noexcept { return m_text; }
  const char* what() const noexcept override { return m_utf8.constData(); }

 private:
  QString m_text;
  QByteArray m_utf8;
};

// The engine refused a write because another transaction changed the same rows and has not
// ended, or ended since this one began (an update conflict, a deadlock, a database busy past the
// wait). Running the statement again in a new transaction may succeed.
class ConcurrentUpdate : public DbError {
 public:
  using DbError::DbError;
};

// Another program kept the database or the rows locked past the wait each connection is given.
// Running the statement again would only wait again.
class Locked : public DbError {
 public:
  Locked(QString databaseName, QString text);
  // The named database ("Matriz", "Filial") that was locked.
  const QString& databaseName() const noexcept { return m_databaseName; }

 private:
  QString m_databaseName;
};

// A statement ran or waited past the wait limit and was cancelled: another program's lock held
// too long, or a server that stopped answering.
class WaitLimit : public DbError {
 public:
  WaitLimit(QString databaseName, QString text);
  const QString& databaseName() const noexcept { return m_databaseName; }

 private:
  QString m_databaseName;
};

// The user asked a running pass to stop; the work in progress is rolled back.
class PassCancelled : public DbError {
 public:
  PassCancelled();
  PassCancelled(QStringList completed, QString undone);
  // One line for each piece of work that was committed before the stop and stays.
  const QStringList& completed() const noexcept { return m_completed; }
  // The table whose work in progress was rolled back, empty when none was.
  const QString& undone() const noexcept { return m_undone; }

 private:
  QStringList m_completed;
  QString m_undone;
};

namespace texts {
QString fieldNotFound(const QString& objectName, const QString& field);
QString invalidValue(const QString& field);
QString fieldRequired(const QString& field);
QString notValidInteger(const QString& text);
QString notValidDate(const QString& text);
QString tableMissing(const QString& databaseName, const QString& table);
}  // namespace texts

}  // namespace db
