/*
 * Reads one INI section into a Settings value, with a default for what is missing. read, find and
 * fromBytes differ in where the text comes from and share readFrom for the keys; read and find
 * then record the files involved, which readFrom leaves empty. A file that is not found yields
 * defaults, not an error.
 */
#include "config/Settings.h"

#include "config/IniFile.h"

#include <QDir>
#include <QFileInfo>

namespace config {

QString invalidLocation() { return QStringLiteral("Inválido"); }

namespace {

Settings readFrom(const IniFile& ini) {
  const QString section = QLatin1String(kSection);
  Settings s;
  s.tipo = ini.readString(section, QStringLiteral("Tipo"), QStringLiteral("Standard"));
  s.tipoMatriz = ini.readString(section, QStringLiteral("TipoMatriz"), QStringLiteral("Standard"));
  s.matriz = ini.readString(section, QStringLiteral("Matriz"), invalidLocation());
  // A missing branch location gets a real folder, whereas a missing head-office one gets the
  // placeholder that checkSettings stops on.
  s.caminho =
      ini.readString(section, QStringLiteral("Caminho"), QStringLiteral("C:\\Sistemas\\Dados"));
  s.senhaInterbase = ini.readString(section, QStringLiteral("SenhaInterbase"), QString());
  s.senhaMSSQL = ini.readString(section, QStringLiteral("SenhaMSSQL"), QString());
  bool isNumber = false;
  const int limit =
      ini.readString(section, QStringLiteral("LimiteEspera"), QString()).trimmed().toInt(&isNumber);
  // "30" gives 30; "0", "-5", "1.5", an empty text or a number too large for an int keep the
  // default.
  if (isNumber && limit > 0) s.limiteEspera = limit;
  s.separarRecusados =
      ini.readString(section, QStringLiteral("SepararRecusados"), QString()).trimmed() == u"1";
  return s;
}

}  // namespace

Settings Settings::read(const QString& fileName) {
  Settings settings = readFrom(IniFile(fileName));
  settings.searched = {QFileInfo(fileName).absoluteFilePath()};
  // For a missing file the values are defaults and fileName stays empty, which is how
  // checkSettings tells the two cases apart.
  if (QFileInfo::exists(fileName)) settings.fileName = settings.searched.first();
  return settings;
}

Settings Settings::find(const QStringList& folders) {
  for (const QString& folder : folders) {
    const QString file = QDir(folder).filePath(QLatin1String(kIniFileName));
    if (QFileInfo(file).isFile()) {
      Settings settings = read(file);
      // read listed just the file it opened; the list is rebuilt with the whole search, including
      // folders after the match.
      settings.searched.clear();
      for (const QString& each : folders)
        settings.searched.append(QDir(each).absoluteFilePath(QLatin1String(kIniFileName)));
      return settings;
    }
  }
  Settings settings = readFrom(IniFile::fromBytes({}));
  for (const QString& folder : folders)
    settings.searched.append(QDir(folder).absoluteFilePath(QLatin1String(kIniFileName)));
  return settings;
}

QStringList Settings::iniFolders() {
  QStringList folders{QDir::currentPath()};
  // Keeps the shared folder from being searched and listed twice when the program runs in it.
  if (QDir(QDir::currentPath()) != QDir(QLatin1String(kSharedIniFolder)))
    folders.append(QLatin1String(kSharedIniFolder));
  return folders;
}

Settings Settings::fromBytes(const QByteArray& bytes) {
  return readFrom(IniFile::fromBytes(bytes));
}

}  // namespace config
