#pragma once

#include <QString>
#include <QStringList>

namespace config {

inline constexpr auto kIniFileName = "Vadedudu.ini";
inline constexpr auto kSection = "BDados";

// The aliases an InterBase-family database is opened by, one for each side.
inline constexpr auto kHeadOfficeInterbaseAlias = "Dadiza";
inline constexpr auto kBranchInterbaseAlias = "Doridoriz2";

// The location value that means "not configured yet".
QString invalidLocation();

// How long, by default, a single statement may run or wait before it is cancelled.
inline constexpr int kDefaultWaitLimitSeconds = 60;

// The keys of section "BDados" with their defaults.
struct Settings {
  QString tipo;            // kind of the branch database
  QString tipoMatriz;      // kind of the head-office database
  QString matriz;          // location of the head-office database
  QString caminho;         // location of the branch database
  QString senhaInterbase;  // password for an InterBase-family server, either database
  QString senhaMSSQL;      // password of the login sa for an ODBC data source, either database

  // Where the values came from: the file read (empty when none was found) and every file
  // looked for, in order.
  QString fileName;
  QStringList searched;
  // Seconds a statement may run or wait (a lock held, a server that stopped answering) before
  // it is cancelled; a value that is not a whole number above zero gives the default.
  int limiteEspera = kDefaultWaitLimitSeconds;
  // SepararRecusados=1: a master-data table copies the rows the branch takes and lists the ones
  // its columns refuse, instead of failing whole; any other value keeps the table all or nothing.
  bool separarRecusados = false;

  static Settings read(const QString& fileName);
  static Settings fromBytes(const QByteArray& bytes);
  // Reads the first Vadedudu.ini found in the folders, in order.
  static Settings find(const QStringList& folders = iniFolders());
  // The working folder, then the folder shared by the window and the scheduled runs.
  static QStringList iniFolders();
};

// The folder whose Vadedudu.ini serves every user of the machine and the scheduled runs.
inline constexpr auto kSharedIniFolder = "/etc/vereveda";

}  // namespace config
