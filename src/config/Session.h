#pragma once

#include "config/Settings.h"
#include "db/NamedDatabase.h"

#include <QStringList>

namespace config {

// What the settings ask of the user before the databases open: the messages to show, in order,
// and whether the program must end once they have been shown.
struct StartupNotice {
  QStringList messages;
  bool endRequested = false;
  // Which Vadedudu.ini was read, or which were looked for: shown with the messages.
  QString where;
};

StartupNotice checkSettings(const Settings& settings);

// Applies the parameter set of a kind ("Standard", "Interbase", "MSSQL"; any other text sets
// none) to a closed named database. The password goes to an InterBase server; the MS SQL one, when
// given, to the data source. An InterBase database is named by interbaseAlias, which stands for
// the InterBase driver; an MSSQL one by its location, an ODBC data source.
void applyKind(db::NamedDatabase& database, const QString& kind, const QString& location,
               const QString& password, const QString& interbaseAlias,
               const QString& mssqlPassword = {});

// The two named databases every pass works on, "Matriz" (head office, read) and "Filial" (branch,
// written), with the ECF number of the branch.
class Session {
 public:
  Session();

  db::NamedDatabase& matriz() { return m_database1; }
  db::NamedDatabase& filial() { return m_database2; }

  // Configures both, then opens the head office, then the branch. An error opening the head
  // office leaves the branch configured but closed. A kind other than the three or an empty
  // location is refused, naming the key, and leaves that database unable to open: no other database
  // takes its place.
  void configure(const Settings& settings);
  // Configures and opens the branch alone: what it keeps about itself (the history of runs) is
  // read without the head office, which may be the very thing that is wrong.
  void configureBranch(const Settings& settings);

  // Takes the other session's settings for both databases, leaving them closed: they open on
  // first use, on the thread that uses them.
  void configureLike(const Session& other);

  // Throws before a pass writes anything when the head office and the branch are one database.
  void requireTwoDatabases();

  // Whether a master-data table sets aside the rows the branch refuses (SepararRecusados).
  bool setsAsideRefused() const { return m_setAsideRefused; }
  void setSetAsideRefused(bool setAside) { m_setAsideRefused = setAside; }

  // NF of the first row of the branch table "ECF"; 0 for a null value or an empty table.
  int readEcfNumber();

 private:
  db::NamedDatabase m_database1{QStringLiteral("Matriz")};
  db::NamedDatabase m_database2{QStringLiteral("Filial")};
  bool m_setAsideRefused = false;
};

inline constexpr int kEcfWithoutRegisters = 91;

}  // namespace config
