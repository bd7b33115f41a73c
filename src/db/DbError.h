#pragma once

#include <QByteArray>
#include <QString>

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

// The user asked a running pass to stop; the work in progress is rolled back.
class PassCancelled : public DbError {
 public:
  PassCancelled();
};

namespace texts {
QString fieldNotFound(const QString& objectName, const QString& field);
QString invalidValue(const QString& field);
QString fieldRequired(const QString& field);
QString notValidInteger(const QString& text);
QString notValidDate(const QString& text);
}  // namespace texts

}  // namespace db
