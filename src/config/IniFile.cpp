/*
 * Decodes the INI text once and answers each lookup by scanning that text again from the top, so
 * no parsed table is kept. The constructor passes the bytes to fromBytes, which picks the
 * encoding, and readString then tracks whether the current line lies in the wanted section. A file
 * that cannot be opened leaves the text empty, so lookups return their default.
 */
#include "config/IniFile.h"

#include <QFile>
#include <QStringView>

namespace config {

IniFile::IniFile(const QString& fileName) {
  QFile file(fileName);
  if (file.open(QIODevice::ReadOnly)) *this = fromBytes(file.readAll());
}

IniFile IniFile::fromBytes(const QByteArray& bytes) {
  IniFile ini;
  if (bytes.startsWith("\xEF\xBB\xBF"))
    ini.m_text = QString::fromUtf8(bytes.mid(3));
  else
    ini.m_text = decodeWindows1252(bytes);
  return ini;
}

namespace {

bool isBlank(QChar c) { return c == u' ' || c == u'\t'; }

QStringView trimmedBlanks(QStringView s) {
  qsizetype begin = 0, end = s.size();
  while (begin < end && isBlank(s[begin])) ++begin;
  while (end > begin && isBlank(s[end - 1])) --end;
  return s.mid(begin, end - begin);
}

}  // namespace

QString IniFile::readString(const QString& section, const QString& key,
                            const QString& defaultValue) const {
  bool inSection = false;
  bool sectionSeen = false;
  const QStringView all(m_text);
  qsizetype pos = 0;
  while (pos < all.size()) {
    qsizetype end = pos;
    while (end < all.size() && all[end] != u'\n' && all[end] != u'\r') ++end;
    const QStringView line = trimmedBlanks(all.mid(pos, end - pos));
    // With CRLF endings the line stops at the CR; the LF then yields an empty line, skipped below.
    pos = end + 1;
    if (line.isEmpty()) continue;
    if (line.front() == u'[') {
      if (sectionSeen && inSection) break;  // only the first section of that name is read
      const qsizetype close = line.indexOf(u']');
      // An unclosed header takes the rest of its line as the name. For "[Banco]" close is 6, and
      // mid(1, 5) gives "Banco".
      const QStringView name = trimmedBlanks(close < 0 ? line.mid(1) : line.mid(1, close - 1));
      inSection = name.compare(section, Qt::CaseInsensitive) == 0;
      sectionSeen = sectionSeen || inSection;
      continue;
    }
    if (!inSection || line.front() == u';') continue;
    const qsizetype eq = line.indexOf(u'=');
    if (eq < 0) continue;
    if (trimmedBlanks(line.left(eq)).compare(key, Qt::CaseInsensitive) != 0) continue;
    QStringView value = trimmedBlanks(line.mid(eq + 1));
    // Quotes go after trimming, so blanks inside them survive. The size test keeps a lone quote
    // from matching itself.
    if (value.size() >= 2 && (value.front() == u'"' || value.front() == u'\'') &&
        value.back() == value.front())
      value = value.mid(1, value.size() - 2);
    return value.left(kMaxValueLength).toString();
  }
  return defaultValue;
}

}  // namespace config
