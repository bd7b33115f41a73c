#pragma once

#include "DbRows.h"
#include "config/Session.h"
#include "config/Settings.h"
#include "db/NamedDatabase.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QVariant>

#include <functional>
#include <initializer_list>
#include <memory>
#include <utility>

namespace comparison {
struct TableComparison;
}

namespace testing {

// The engines a head office or a branch can run on in the tests: the embedded kind (SQLite), the
// InterBase kind on the Firebird server and the MSSQL kind on the PostgreSQL server through
// psqlODBC. The servers are the ones scripts/start-servers.sh started; its settings arrive in
// environment variables.
enum class Engine { Embedded, Firebird, Odbc };

QString engineName(Engine engine);

// Whether the settings say the engine's server is there; when they say nothing, why the test
// cannot run (not configured is a skip, a configured server that fails is a failure).
bool engineConfigured(Engine engine, QString* why);

// A head office and a branch, each holding the standard tables and nothing else, with a session
// configured on them as Vadedudu.ini would. Each fixture has a folder of its own, where an
// embedded side is a new file (in matriz/ and filial/) and Vadedudu.ini can be written. A server
// side is one database per role for the whole test program (creating one takes long), emptied
// for every fixture; tables a test made there stay until it makes them again.
class TwoDatabases {
 public:
  // Both embedded.
  TwoDatabases();
  TwoDatabases(Engine matriz, Engine filial);

  config::Session& session() { return m_session; }
  // What the session was configured with, for a second session on the same databases.
  const config::Settings& settings() const { return m_settings; }
  db::NamedDatabase& matriz() { return m_session.matriz(); }
  db::NamedDatabase& filial() { return m_session.filial(); }
  Engine matrizEngine() const { return m_engines.first; }
  Engine filialEngine() const { return m_engines.second; }

  QString folder() const { return m_dir.path(); }
  // Where an embedded head office or branch is.
  QString matrizFolder() const;
  QString filialFolder() const;

  // Writes the settings as the Vadedudu.ini of the folder, with more lines if given (each ended
  // by a line break); answers its path.
  QString writeIni(const QString& more = {}) const;

  // Creates a table of the test's own on both sides (dropped first if there), DDL per engine.
  void createOnBoth(const QString& table, const QString& embeddedDdl, const QString& firebirdDdl,
                    const QString& odbcDdl);

  int exec(db::NamedDatabase& database, const QString& sql, Values values = {});
  // Inserts one row through the engine layer (dates as the layer stores them).
  void insert(db::NamedDatabase& database, const QString& table, Values values);
  QList<QVariantList> rows(db::NamedDatabase& database, const QString& sql, Values values = {});
  QVariant scalar(db::NamedDatabase& database, const QString& sql, Values values = {});

  // Every row of a table as text ("column=value" joined, columns in lower case and in name order,
  // rows sorted), leaving out the named columns; values in one canonical form whatever the engine.
  QStringList snapshot(db::NamedDatabase& database, const QString& table,
                       const QStringList& leftOut = {});

 private:
  QTemporaryDir m_dir;
  std::pair<Engine, Engine> m_engines;
  config::Settings m_settings;
  config::Session m_session;
};

// Opens a pair for the current test: skips it when an engine's server is not configured, fails
// it when a configured one does not answer; null in both cases. prepare runs on the open pair,
// its database errors failing the test the same way.
std::unique_ptr<TwoDatabases> openPairForTest(
    Engine matriz, Engine filial, const std::function<void(TwoDatabases&)>& prepare = {});

// A value in one form whatever engine delivered it: integers and integral numbers as integers,
// other numbers in their shortest exact form, dates and date-times in the canonical text.
QString canonical(const QVariant& value);

// A value read from a column in the form the column holds it, where a driver hands it over as
// text: a boolean as '1', a time of day with its milliseconds.
QVariant asHeld(db::NamedDatabase& database, const db::ColumnInfo& column, const QVariant& read);

// A comparison's summary line and its differences, for the message of a check that failed.
QString shownOf(const comparison::TableComparison& compared);

}  // namespace testing
