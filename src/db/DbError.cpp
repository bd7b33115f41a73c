/*
 * Builds the exceptions of the data layer and the wording of its common messages. The constructors
 * pass their text down to DbError, while the functions in texts only compose strings and leave the
 * throwing to the caller.
 */
#include "db/DbError.h"

#include "db/ShownText.h"

#include <utility>

namespace db {

// m_utf8 is built from the member, as the parameter has been moved from by then; this needs m_text
// declared first. It is stored because what() returns a pointer into it.
DbError::DbError(QString text) : m_text(std::move(text)), m_utf8(m_text.toUtf8()) {}

Locked::Locked(QString databaseName, QString text)
    : DbError(std::move(text)), m_databaseName(std::move(databaseName)) {}

WaitLimit::WaitLimit(QString databaseName, QString text)
    : DbError(std::move(text)), m_databaseName(std::move(databaseName)) {}

PassCancelled::PassCancelled() : DbError(QStringLiteral("Operação cancelada pelo usuário")) {}

PassCancelled::PassCancelled(QStringList completed, QString undone) : PassCancelled() {
  m_completed = std::move(completed);
  m_undone = std::move(undone);
}

namespace texts {

QString fieldNotFound(const QString& objectName, const QString& field) {
  // Both names go in by one arg call, so a "%2" inside the object name is not taken for a
  // placeholder.
  return QStringLiteral("%1: Field '%2' not found").arg(objectName, field);
}

QString invalidValue(const QString& field) {
  return QStringLiteral("Invalid value for field '%1'").arg(field);
}

QString fieldRequired(const QString& field) {
  return QStringLiteral("Field '%1' must have a value").arg(field);
}

QString notValidInteger(const QString& text) {
  return QStringLiteral("'%1' is not a valid integer value").arg(escapeControls(text));
}

QString notValidDate(const QString& text) {
  return QStringLiteral("'%1' is not a valid date").arg(escapeControls(text));
}

QString tableMissing(const QString& databaseName, const QString& table) {
  return QStringLiteral("%1: a tabela '%2' não existe no banco de dados.").arg(databaseName, table);
}

}  // namespace texts
}  // namespace db
