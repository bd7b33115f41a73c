#include "config/Settings.h"

#include "config/IniFile.h"

namespace config {

QString invalidLocation() { return QStringLiteral("Inválido"); }

namespace {

Settings readFrom(const IniFile& ini) {
  const QString section = QLatin1String(kSection);
  Settings s;
  s.tipo = ini.readString(section, QStringLiteral("Tipo"), QStringLiteral("Standard"));
  s.tipoMatriz = ini.readString(section, QStringLiteral("TipoMatriz"), QStringLiteral("Standard"));
  s.matriz = ini.readString(section, QStringLiteral("Matriz"), invalidLocation());
  s.caminho =
      ini.readString(section, QStringLiteral("Caminho"), QStringLiteral("C:\\Sistemas\\Dados"));
  s.senhaInterbase = ini.readString(section, QStringLiteral("SenhaInterbase"), QString());
  bool isNumber = false;
  const int limit =
      ini.readString(section, QStringLiteral("LimiteEspera"), QString()).trimmed().toInt(&isNumber);
  if (isNumber && limit > 0) s.limiteEspera = limit;
  return s;
}

}  // namespace

Settings Settings::read(const QString& fileName) { return readFrom(IniFile(fileName)); }

Settings Settings::fromBytes(const QByteArray& bytes) {
  return readFrom(IniFile::fromBytes(bytes));
}

}  // namespace config
