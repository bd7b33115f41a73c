/*
 * Builds the text of data-layer errors and keeps it in step with their fields. An error made from
 * parts is put together by compose, which the setters run again; one made from a whole text keeps
 * it and grows by notes alone. The derived types choose the kind and one of these two ways. The
 * UTF-8 copy is renewed with the text because what() returns a pointer into it, so a pointer taken
 * before a setter or note should not be used afterwards.
 */
#include "db/DbError.h"

#include "db/ShownText.h"

#include <utility>

namespace db {

// Members are initialised in the order they are declared: detail copies the text before m_text
// takes it by move, and m_utf8 is encoded from the filled m_text.
DbError::DbError(QString text)
    : m_whole(true), m_detail(text), m_text(std::move(text)), m_utf8(m_text.toUtf8()) {}

DbError::DbError(ErrorKind kind, QString side, QString detail)
    : m_kind(kind), m_side(std::move(side)), m_detail(std::move(detail)) {
  compose();
}

// Kind and side are set for callers that ask for them; they do not show in the text.
DbError::DbError(WholeText, ErrorKind kind, QString side, QString text) : DbError(std::move(text)) {
  m_kind = kind;
  m_side = std::move(side);
}

// On an error made from a whole text, this setter and the next two store the field but leave the
// message unchanged.
DbError& DbError::setTable(const QString& table) {
  m_table = table;
  compose();
  return *this;
}

DbError& DbError::setColumn(const QString& column) {
  m_column = column;
  compose();
  return *this;
}

DbError& DbError::setKey(const QString& key) {
  m_key = key;
  compose();
  return *this;
}

DbError& DbError::addNote(const QString& line) {
  m_notes.append(line);
  if (m_whole) {
    // compose returns at once for a whole text, so the line is appended here.
    m_text += u'\n' + line;
    m_utf8 = m_text.toUtf8();
  } else {
    compose();
  }
  return *this;
}

// The one place an error's message is put together: "Filial: Tabela.Coluna: chave 'K': what
// happened", then the notes, a line each.
void DbError::compose() {
  if (m_whole) return;
  // Starts from nothing each time, so repeated calls do not double the place or the notes.
  QString text;
  if (!m_side.isEmpty()) text += m_side + QStringLiteral(": ");
  // A table alone gives "Tabela: ", a column alone "Coluna: ", both "Tabela.Coluna: ".
  if (!m_table.isEmpty() || !m_column.isEmpty()) {
    text += m_table;
    if (!m_table.isEmpty() && !m_column.isEmpty()) text += u'.';
    text += m_column + QStringLiteral(": ");
  }
  // The key is data from a row, so control characters are escaped before they reach the message.
  if (!m_key.isEmpty()) text += QStringLiteral("chave '%1': ").arg(escapeControls(m_key));
  text += m_detail;
  for (const QString& note : std::as_const(m_notes)) text += u'\n' + note;
  m_text = std::move(text);
  m_utf8 = m_text.toUtf8();
}

// The side stays empty, and engineText() returns this whole text.
ConcurrentUpdate::ConcurrentUpdate(QString text)
    : DbError(WholeText{}, ErrorKind::Conflict, {}, std::move(text)) {}

ConcurrentUpdate::ConcurrentUpdate(QString side, QString engineText)
    : DbError(ErrorKind::Conflict, std::move(side), std::move(engineText)) {}

Locked::Locked(QString databaseName, QString text)
    : DbError(WholeText{}, ErrorKind::Locked, std::move(databaseName), std::move(text)) {}

Locked::Locked(Fields, QString side, QString detail)
    : DbError(ErrorKind::Locked, std::move(side), std::move(detail)) {}

Locked Locked::outlasted(const QString& side, const QString& engineText) {
  return Locked(Fields{}, side, lockedMessage(engineText));
}

// A conflict without a side gives a message without the side prefix.
Locked Locked::outlasted(const ConcurrentUpdate& conflict) {
  return outlasted(conflict.side(), conflict.engineText());
}

WaitLimit::WaitLimit(QString databaseName, QString text)
    : DbError(WholeText{}, ErrorKind::Other, std::move(databaseName), std::move(text)) {}

// The kind tells callers whether the connection survived: Lost when it was closed to end the wait,
// Other when only the statement was cancelled.
WaitLimit::WaitLimit(QString side, QString detail, bool connectionClosed)
    : DbError(connectionClosed ? ErrorKind::Lost : ErrorKind::Other, std::move(side),
              std::move(detail)) {}

PassCancelled::PassCancelled() : DbError(QStringLiteral("Operação cancelada pelo usuário")) {}

// The completed and undone work is kept beside the message, whose text is the same as without
// them.
PassCancelled::PassCancelled(QStringList completed, QString undone) : PassCancelled() {
  m_completed = std::move(completed);
  m_undone = std::move(undone);
}

QString lockedMessage(const QString& engineText) {
  // The engine's words are inserted last, so a percent sign in them is not taken for a place
  // marker.
  return QStringLiteral(
             "o banco de dados continua bloqueado por outro programa depois de %1 segundos de "
             "espera (%2). Nada foi gravado na tabela em andamento; tente de novo quando o outro "
             "programa terminar")
      .arg(kBusyWaitSeconds)
      .arg(engineText);
}

namespace texts {

QString fieldNotFound(const QString& objectName, const QString& field) {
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
