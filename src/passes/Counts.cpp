/*
 * Writes counts in a fixed Brazilian format, whatever the machine's locale; 1 and -1 take the
 * singular word.
 */
#include "passes/Counts.h"

#include <QLocale>

namespace passes {

QString countText(qint64 value) {
  static const QLocale brazil(QLocale::Portuguese, QLocale::Brazil);
  return brazil.toString(value);
}

QString counted(qint64 value, const QString& singular, const QString& plural) {
  return countText(value) + u' ' + (value == 1 || value == -1 ? singular : plural);
}

}  // namespace passes
