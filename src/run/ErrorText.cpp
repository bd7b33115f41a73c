/*
 * Builds the texts of the message boxes: an error, their title and the account of a stopped pass.
 */
#include "run/ErrorText.h"

#include "db/DbError.h"
#include "db/ShownText.h"

#include <QFileInfo>

namespace app {

QString errorBoxText(const QString& error) {
  // An engine's message may quote a value; the program's own line breaks stay.
  const QString text = db::escapeControls(error, db::LineBreaks::Keep);
  // Compares character codes: "erro" gains a full stop, while a text ending in ".", "!" or ")"
  // stays as it is.
  if (!text.isEmpty() && text.back().unicode() > u'.') return text + u'.';
  return text;
}

QString applicationTitle(const QString& programPath) {
  QString name = QFileInfo(programPath).fileName();
  // "PROGRAMA.V2.EXE" is cut to "PROGRAMA" here and returned as "Programa"; a name without a dot
  // is kept whole.
  name = name.left(name.indexOf(u'.') < 0 ? name.size() : name.indexOf(u'.'));
  if (name.isEmpty()) return name;
  return name.left(1) + name.mid(1).toLower();
}

QString cancellationText(const db::PassCancelled& cancelled) {
  QStringList lines{cancelled.text() + u'.'};
  if (cancelled.completed().isEmpty()) {
    lines.append(QStringLiteral("Nada foi concluído."));
  } else {
    lines.append(QStringLiteral("Concluído e mantido:"));
    for (const QString& line : cancelled.completed()) lines.append(QStringLiteral("  ") + line);
  }
  // With an empty undone() there is no rollback to report, so the line is left out.
  if (!cancelled.undone().isEmpty()) {
    lines.append(QStringLiteral("Desfeito por inteiro o que estava em andamento: %1.")
                     .arg(cancelled.undone()));
  }
  return lines.join(u'\n');
}

}  // namespace app
