#pragma once

#include "db/Values.h"

#include <QByteArray>
#include <QString>

namespace config {

// Reads an INI file the way the Windows profile-string functions do: single-byte Windows-1252
// text, sections and keys found without regard to case, blanks around names and values trimmed,
// the first matching section and key win, values cut to 2047 characters, a present empty key
// gives the empty text, and anything missing gives the default. A file saved as UTF-8 with a
// byte-order mark is read as UTF-8.
class IniFile {
 public:
  explicit IniFile(const QString& fileName);
  static IniFile fromBytes(const QByteArray& bytes);

  QString readString(const QString& section, const QString& key, const QString& defaultValue) const;

  static constexpr int kMaxValueLength = 2047;

 private:
  IniFile() = default;
  QString m_text;
};

using db::decodeWindows1252;

}  // namespace config
