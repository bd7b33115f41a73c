#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <exception>

namespace db {

// What a failure means to the program, whatever engine reported it. Each engine tells it from
// its own codes (see Engine::failureKind).
enum class ErrorKind {
  Other,
  Locked,        // another program kept the database or the rows locked past the wait
  Conflict,      // another transaction changed the same rows; a new transaction may succeed
  Lost,          // the connection to the server is gone
  ReadOnly,      // the database may be read but not written
  RefusedValue,  // the database refused a value for its column
};

// Every failure of the data layer and the passes travels as a DbError up to the pass frame,
// which shows its text. The texts of the class library that the users know are kept as they are.
//
// An error of a named database carries where it happened (the side, "Matriz" or "Filial", the
// table, the column, the key) and what it means as fields; its text is built from them here, and
// a step that knows more of the place as the error passes adds it to the fields, never to the
// text. An error made from a whole text keeps that text as it is.
class DbError : public std::exception {
 public:
  explicit DbError(QString text);
  // detail says what happened in the user's words (the engine's own in parentheses where they
  // help), without the place.
  DbError(ErrorKind kind, QString side, QString detail);

  const QString& text() const noexcept { return m_text; }
  const char* what() const noexcept override { return m_utf8.constData(); }

  ErrorKind kind() const noexcept { return m_kind; }
  const QString& side() const noexcept { return m_side; }
  const QString& table() const noexcept { return m_table; }
  const QString& column() const noexcept { return m_column; }
  const QString& key() const noexcept { return m_key; }
  const QString& detail() const noexcept { return m_detail; }
  const QStringList& notes() const noexcept { return m_notes; }

  // The place, told by the step that knows it while the error travels up (catch by reference,
  // set, `throw;`): the error keeps its type.
  DbError& setTable(const QString& table);
  DbError& setColumn(const QString& column);
  DbError& setKey(const QString& key);
  // A line shown after the message: what the frame knows beside it (who holds a lock, what was
  // kept).
  DbError& addNote(const QString& line);

 protected:
  // A whole text of an error whose kind and side are known.
  struct WholeText {};
  DbError(WholeText, ErrorKind kind, QString side, QString text);

 private:
  void compose();

  ErrorKind m_kind = ErrorKind::Other;
  bool m_whole = false;  // made from a whole text: the text is not built from the fields
  QString m_side;
  QString m_table;
  QString m_column;
  QString m_key;
  QString m_detail;
  QStringList m_notes;
  QString m_text;
  QByteArray m_utf8;
};

// The engine refused a write because another transaction changed the same rows and has not
// ended, or ended since this one began (an update conflict, a deadlock, a database busy past the
// wait). Running the statement again in a new transaction may succeed.
class ConcurrentUpdate : public DbError {
 public:
  explicit ConcurrentUpdate(QString text);
  ConcurrentUpdate(QString side, QString engineText);
  // The engine's own words, as the message quotes them.
  const QString& engineText() const noexcept { return detail(); }
};

// Another program kept the database or the rows locked past the wait each connection is given.
// Running the statement again would only wait again.
class Locked : public DbError {
 public:
  Locked(QString databaseName, QString text);
  // A lock another program kept past the wait, with the engine's own words.
  static Locked outlasted(const QString& side, const QString& engineText);
  // A conflict that went on for as long as a lock is waited for counts as a lock.
  static Locked outlasted(const ConcurrentUpdate& conflict);
  // The named database ("Matriz", "Filial") that was locked.
  const QString& databaseName() const noexcept { return side(); }

 private:
  struct Fields {};
  Locked(Fields, QString side, QString detail);
};

// A statement ran or waited past the wait limit and was cancelled: another program's lock held
// too long, or a server that stopped answering.
class WaitLimit : public DbError {
 public:
  WaitLimit(QString databaseName, QString text);
  // A statement of the side cancelled at the limit; when its connection had to be closed to end
  // the wait, the error is of the lost kind.
  WaitLimit(QString side, QString detail, bool connectionClosed);
  const QString& databaseName() const noexcept { return side(); }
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

// How long a statement waits for another program's lock before it fails, on every engine.
inline constexpr int kBusyWaitSeconds = 5;

// What the user is told when another program kept a database or rows locked past the wait,
// with the engine's own words.
QString lockedMessage(const QString& engineText);

namespace texts {
QString fieldNotFound(const QString& objectName, const QString& field);
QString invalidValue(const QString& field);
QString fieldRequired(const QString& field);
QString notValidInteger(const QString& text);
QString notValidDate(const QString& text);
QString tableMissing(const QString& databaseName, const QString& table);
}  // namespace texts

}  // namespace db
