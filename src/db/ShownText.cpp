/*
 * Makes control characters visible by writing each as a two-digit hexadecimal escape, so a tab
 * becomes \x09, and copies the other characters unchanged.
 */
#include "db/ShownText.h"

namespace db {

QString escapeControls(QStringView text, LineBreaks lineBreaks) {
  QString shown;
  shown.reserve(text.size());
  for (const QChar character : text) {
    const char16_t code = character.unicode();
    const bool control = code < 0x20 || (code >= 0x7f && code <= 0x9f);
    if (control && !(lineBreaks == LineBreaks::Keep && code == u'\n'))
      shown += QStringLiteral("\\x%1").arg(static_cast<uint>(code), 2, 16, QLatin1Char('0'));
    else
      shown += character;
  }
  return shown;
}

}  // namespace db
