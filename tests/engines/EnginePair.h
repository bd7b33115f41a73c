#pragma once

#include "DbRows.h"
#include "config/Session.h"
#include "db/NamedDatabase.h"

#include <QList>
#include <QString>
#include <QVariant>

#include <functional>
#include <initializer_list>
#include <memory>
#include <utility>

namespace comparison {
struct TableComparison;
}

namespace testing {

// The engines a head office or a branch can run on in the tests: the embedded kind (SQLite in a
// temporary folder), the InterBase kind on the Firebird server and the MSSQL kind on the
// PostgreSQL server through psqlODBC. The servers are the ones scripts/start-servers.sh started;
// its settings arrive in environment variables.
enum class Engine { Embedded, Firebird, Odbc };

QString engineName(Engine engine);

// Whether the settings say the engine's server is there; when they say nothing, why the test
// cannot run (not configured is a skip, a configured server that fails is a failure).
bool engineConfigured(Engine engine, QString* why);

class EnginePair;

// Opens a pair for the current test: skips it when an engine's server is not configured, fails
// it when a configured one does not answer; null in both cases. prepare runs on the open pair,
// its database errors failing the test the same way.
std::unique_ptr<EnginePair> openPairForTest(Engine matriz, Engine filial,
                                            const std::function<void(EnginePair&)>& prepare = {});

// A head office on one engine and a branch on another, each holding the standard tables
// (emptied for every pair), with a session configured on them as Vadedudu.ini would. Each engine
// keeps one head-office and one branch database for the whole test program.
class EnginePair {
 public:
  EnginePair(Engine matriz, Engine filial);

  config::Session& session() { return m_session; }
  // What the session was configured with, for a second session on the same databases.
  const config::Settings& settings() const { return m_settings; }
  db::NamedDatabase& matriz() { return m_session.matriz(); }
  db::NamedDatabase& filial() { return m_session.filial(); }

  // Creates a table of the test's own on both sides (dropped first if there), DDL per kind.
  void createOnBoth(const QString& table, const QString& embeddedDdl, const QString& firebirdDdl,
                    const QString& odbcDdl);

  int exec(db::NamedDatabase& database, const QString& sql, Values values = {});
  void insert(db::NamedDatabase& database, const QString& table, Values values);
  QList<QVariantList> rows(db::NamedDatabase& database, const QString& sql, Values values = {});
  QVariant scalar(db::NamedDatabase& database, const QString& sql, Values values = {});

  // Every row of a table as text ("column=value" joined, columns in lower case and in name order,
  // rows sorted), leaving out the named columns; values in one canonical form whatever the engine.
  QStringList snapshot(db::NamedDatabase& database, const QString& table,
                       const QStringList& leftOut = {});

 private:
  config::Settings m_settings;
  config::Session m_session;
};

// A value in one form whatever engine delivered it: integers and integral numbers as integers,
// other numbers in their shortest exact form, dates and date-times in the canonical text.
QString canonical(const QVariant& value);

// A value read from a column in the form the column holds it, where a driver hands it over as
// text: a boolean as '1', a time of day with its milliseconds.
QVariant asHeld(db::NamedDatabase& database, const db::ColumnInfo& column, const QVariant& read);

// A comparison's summary line and its differences, for the message of a check that failed.
QString shownOf(const comparison::TableComparison& compared);

}  // namespace testing
