/*
 * Writes text to a C stream: the QString forms convert to UTF-8 and end in the QByteArray one,
 * which adds the newline and flushes.
 */
#include "cli/Output.h"

#include "db/ShownText.h"

namespace app {

void print(FILE* stream, const QByteArray& text) {
  std::fputs(text.constData(), stream);
  std::fputc('\n', stream);
  std::fflush(stream);
}

void print(FILE* stream, const QString& text) { print(stream, text.toUtf8()); }

void printLine(FILE* stream, const QString& text) { print(stream, db::escapeControls(text)); }

}  // namespace app
