/*
 * Shapes two display texts: a message that may need a closing full stop, and a title taken from
 * the program's path.
 */
#include "app/ErrorText.h"

#include <QFileInfo>

namespace app {

QString errorBoxText(const QString& text) {
  if (!text.isEmpty() && text.back().unicode() > u'.') return text + u'.';
  return text;
}

QString applicationTitle(const QString& programPath) {
  QString name = QFileInfo(programPath).fileName();
  // Cuts at the first dot, so "VEREVEDA.1.EXE" gives "VEREVEDA", then "Vereveda"; the first letter
  // keeps its case.
  name = name.left(name.indexOf(u'.') < 0 ? name.size() : name.indexOf(u'.'));
  if (name.isEmpty()) return name;
  return name.left(1) + name.mid(1).toLower();
}

}  // namespace app
