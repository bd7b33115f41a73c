#pragma once

#include <QString>

namespace config {

inline constexpr auto kIniFileName = "Vadedudu.ini";
inline constexpr auto kSection = "BDados";

// The location value that means "not configured yet".
QString invalidLocation();

// The keys of section "BDados" with their defaults.
struct Settings {
  QString tipo;            // kind of the branch database
  QString tipoMatriz;      // kind of the head-office database
  QString matriz;          // location of the head-office database
  QString caminho;         // location of the branch database
  QString senhaInterbase;  // password for an InterBase-family server, either database
  QString senhaMSSQL;      // password of the login sa for an ODBC data source, either database

  static Settings read(const QString& fileName);
  static Settings fromBytes(const QByteArray& bytes);
};

}  // namespace config
