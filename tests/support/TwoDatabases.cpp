/*
 * Builds a head office and a branch, each on an embedded file, a Firebird server or an ODBC data
 * source, and lets tests fill, read and compare them. The constructor settles where each side
 * lives, configures the session with that, and then makes or empties the tables through the
 * session. Embedded sides live under the object's own folder. Server sides are kept in a static
 * map for the whole program, so pairs on the same server side share its tables and should not be
 * used at the same time.
 */
#include "TwoDatabases.h"

#include "DbRows.h"

#include "DemoData.h"
#include "Schema.h"

#include "comparison/Comparison.h"
#include "db/DbError.h"
#include "db/Query.h"
#include "db/Table.h"
#include "db/Values.h"
#include "passes/presales/PreSalesTransfer.h"
#include "run/RunHistory.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTest>

#include <algorithm>
#include <cmath>
#include <map>

namespace testing {

namespace {

QString env(const char* name) { return qEnvironmentVariable(name); }

// These words become Tipo and TipoMatriz in the settings and in the ini file, so they have to stay
// as written there. With no default case, the compiler can warn when a new engine is left out.
QString kindOf(Engine engine) {
  switch (engine) {
    case Engine::Embedded:
      return QStringLiteral("Standard");
    case Engine::Firebird:
      return QStringLiteral("Interbase");
    case Engine::Odbc:
      return QStringLiteral("MSSQL");
  }
  return {};
}

QString roleOf(bool headOffice) {
  return headOffice ? QStringLiteral("matriz") : QStringLiteral("filial");
}

// Feeds a single CREATE DATABASE statement to isql-fb through standard input; closing the write
// channel is what lets the tool end. Text on standard error counts as a failure even when the exit
// code is 0.
void createFirebirdDatabase(const QString& location) {
  QProcess isql;
  isql.start(QStringLiteral("isql-fb"), {QStringLiteral("-q")});
  if (!isql.waitForStarted()) throw db::DbError(QStringLiteral("isql-fb did not start"));
  isql.write(QStringLiteral("CREATE DATABASE '%1' USER 'SYSDBA' PASSWORD '%2' "
                            "DEFAULT CHARACTER SET WIN1252;\n")
                 .arg(location, env("VEREVEDA_FB_PASSWORD"))
                 .toUtf8());
  isql.closeWriteChannel();
  isql.waitForFinished(60000);
  const QString errors = QString::fromLocal8Bit(isql.readAllStandardError());
  if (isql.exitCode() != 0 || !errors.trimmed().isEmpty())
    throw db::DbError(QStringLiteral("CREATE DATABASE %1: %2").arg(location, errors));
}

// A server's database for one role, kept for the whole test program.
struct ServerSide {
  QString location;  // server database, data source
  bool tablesMade = false;
};

// Finds or makes the record for one engine and role. A Firebird database is created on the first
// request only, while an ODBC source is just looked up by name in the environment. If the creation
// throws, nothing is stored and the next call tries again. The reference stays valid because
// std::map does not move its elements, so a caller can set tablesMade on the stored record itself.
ServerSide& serverSide(Engine engine, bool headOffice) {
  static std::map<std::pair<Engine, bool>, ServerSide> sides;
  const auto key = std::make_pair(engine, headOffice);
  if (auto found = sides.find(key); found != sides.end()) return found->second;
  ServerSide side;
  if (engine == Engine::Firebird) {
    // The process id keeps test programs that run side by side apart: the head office of process
    // 4321 gets a file named matriz-4321.fdb.
    side.location = QStringLiteral("%1:%2/%3-%4.fdb")
                        .arg(env("VEREVEDA_FB_HOST"), env("VEREVEDA_FB_DIR"), roleOf(headOffice))
                        .arg(QCoreApplication::applicationPid());
    createFirebirdDatabase(side.location);
  } else {
    side.location = env(headOffice ? "VEREVEDA_ODBC_MATRIZ" : "VEREVEDA_ODBC_FILIAL");
  }
  return sides.emplace(key, side).first->second;
}

// Case is ignored because engines fold unquoted names differently: Firebird to upper case,
// PostgreSQL to lower.
bool tableExists(db::NamedDatabase& database, const QString& table) {
  const QStringList tables = database.connection().tables();
  return std::any_of(tables.begin(), tables.end(), [&](const QString& name) {
    return name.compare(table, Qt::CaseInsensitive) == 0;
  });
}

// A server side's standard tables: made the first time (any made by an earlier program dropped,
// with the tables the passes make), emptied every other.
void prepareServerTables(db::NamedDatabase& database, ServerSide& side) {
  if (!side.tablesMade) {
    for (const demo::TableDef& table : demo::standardTables()) {
      if (tableExists(database, table.name))
        db::execute(database, QStringLiteral("DROP TABLE %1").arg(table.name));
      db::execute(database, demo::createTableSql(table, database.kind()));
    }
    for (const char* made : {passes::kTransferLog, app::kRunHistoryTable})
      if (tableExists(database, QLatin1String(made)))
        db::execute(database, QStringLiteral("DROP TABLE %1").arg(made));
    // Set only once every table is made, so after a failure part of the way the next pair drops
    // and makes them all again.
    side.tablesMade = true;
    return;
  }
  for (const demo::TableDef& table : demo::standardTables())
    db::execute(database, QStringLiteral("DELETE FROM %1").arg(table.name));
  // This table is there only if a pass has made it since the drop above, and a DELETE on a missing
  // table would throw.
  if (tableExists(database, QLatin1String(passes::kTransferLog)))
    db::execute(database, QStringLiteral("DELETE FROM %1").arg(passes::kTransferLog));
}

}  // namespace

QString engineName(Engine engine) {
  switch (engine) {
    case Engine::Embedded:
      return QStringLiteral("embedded");
    case Engine::Firebird:
      return QStringLiteral("Firebird");
    case Engine::Odbc:
      return QStringLiteral("ODBC");
  }
  return {};
}

// Judges by one environment variable per engine and tries no connection, so a true answer does not
// promise that the server responds. The reason is written only when the answer is false, and the
// pointer must not be null then.
bool engineConfigured(Engine engine, QString* why) {
  switch (engine) {
    case Engine::Embedded:
      return true;
    case Engine::Firebird:
      if (!env("VEREVEDA_FB_DIR").isEmpty()) return true;
      *why = QStringLiteral(
          "no Firebird server configured (VEREVEDA_FB_*); scripts/test.sh "
          "starts one");
      return false;
    case Engine::Odbc:
      if (!env("VEREVEDA_ODBC_MATRIZ").isEmpty()) return true;
      *why = QStringLiteral(
          "no ODBC data sources configured (VEREVEDA_ODBC_*); scripts/test.sh "
          "starts PostgreSQL and writes them");
      return false;
  }
  return false;
}

TwoDatabases::TwoDatabases() : TwoDatabases(Engine::Embedded, Engine::Embedded) {}

TwoDatabases::TwoDatabases(Engine matriz, Engine filial) : m_engines(matriz, filial) {
  // More than a lookup: it creates the embedded file, or on the first request the Firebird
  // database, so it runs once per side before the session is configured.
  const auto location = [this](Engine engine, bool headOffice) {
    if (engine != Engine::Embedded) return serverSide(engine, headOffice).location;
    const QString folder = headOffice ? matrizFolder() : filialFolder();
    demo::createEmbeddedFile(folder);
    return folder;
  };
  m_settings.tipoMatriz = kindOf(matriz);
  m_settings.matriz = location(matriz, true);
  m_settings.tipo = kindOf(filial);
  m_settings.caminho = location(filial, false);
  if (matriz == Engine::Firebird || filial == Engine::Firebird)
    m_settings.senhaInterbase = env("VEREVEDA_FB_PASSWORD");
  // The loop below reaches both databases through the session, so the settings have to be complete
  // and handed over first.
  m_session.configure(m_settings);
  for (const bool headOffice : {true, false}) {
    const Engine engine = headOffice ? matriz : filial;
    // The parameters matriz and filial hide the methods of the same names, hence this->.
    db::NamedDatabase& database = headOffice ? this->matriz() : this->filial();
    if (engine == Engine::Embedded)
      demo::createStandardTables(database);
    else
      prepareServerTables(database, serverSide(engine, headOffice));
  }
}

QString TwoDatabases::matrizFolder() const { return QDir(m_dir.path()).filePath("matriz"); }
QString TwoDatabases::filialFolder() const { return QDir(m_dir.path()).filePath("filial"); }

// The extra text is appended as it stands, so its lines continue the [BDados] section unless it
// opens a section of its own. Characters outside Latin-1 do not survive the conversion.
QString TwoDatabases::writeIni(const QString& more) const {
  const QString path = QDir(m_dir.path()).filePath("Vadedudu.ini");
  QFile file(path);
  file.open(QIODevice::WriteOnly);
  QString text =
      QStringLiteral("[BDados]\r\nTipoMatriz=%1\r\nMatriz=%2\r\nTipo=%3\r\nCaminho=%4\r\n")
          .arg(m_settings.tipoMatriz, m_settings.matriz, m_settings.tipo, m_settings.caminho);
  if (!m_settings.senhaInterbase.isEmpty())
    text += QStringLiteral("SenhaInterbase=%1\r\n").arg(m_settings.senhaInterbase);
  file.write((text + more).toLatin1());
  return path;
}

// Each DDL argument is only the part between the parentheses, not a whole statement, and each side
// takes the one for its own engine. An existing table is dropped first because a server side keeps
// what earlier pairs created.
void TwoDatabases::createOnBoth(const QString& table, const QString& embeddedDdl,
                                const QString& firebirdDdl, const QString& odbcDdl) {
  for (const bool headOffice : {true, false}) {
    db::NamedDatabase& database = headOffice ? matriz() : filial();
    if (tableExists(database, table))
      db::execute(database, QStringLiteral("DROP TABLE %1").arg(table));
    const Engine engine = headOffice ? m_engines.first : m_engines.second;
    const QString& ddl = engine == Engine::Embedded   ? embeddedDdl
                         : engine == Engine::Firebird ? firebirdDdl
                                                      : odbcDdl;
    db::execute(database, QStringLiteral("CREATE TABLE %1 (%2)").arg(table, ddl));
  }
}

int TwoDatabases::exec(db::NamedDatabase& database, const QString& sql, Values values) {
  return db::execute(database, sql, values);
}

void TwoDatabases::insert(db::NamedDatabase& database, const QString& table, Values values) {
  insertRow(database, table, values);
}

QList<QVariantList> TwoDatabases::rows(db::NamedDatabase& database, const QString& sql,
                                       Values values) {
  return selectRows(database, sql, values);
}

QVariant TwoDatabases::scalar(db::NamedDatabase& database, const QString& sql, Values values) {
  return selectScalar(database, sql, values);
}

// Gives one string per row, such as codigo=7|nome='Ana'. Fields are sorted within a row and the
// rows are then sorted, so neither column order nor the order in which rows arrive affects a
// comparison. Duplicate rows stay as repeated strings, so a difference in their number still
// shows.
QStringList TwoDatabases::snapshot(db::NamedDatabase& database, const QString& table,
                                   const QStringList& leftOut) {
  // Read as the layer reads a table, each value in the form its column holds (a driver may hand
  // a boolean over as '1', or a time of day as text).
  db::Table columns(database, table, table);
  columns.open();
  db::Query query(database,
                  QStringLiteral("SELECT %1 FROM %2")
                      .arg(database.dialect().selectAll(database.connection(), table), table));
  query.exec();
  QStringList result;
  while (query.next()) {
    QStringList fields;
    for (int i = 0; i < query.fieldCount(); ++i) {
      const QString name = query.fieldName(i).toLower();
      if (leftOut.contains(name, Qt::CaseInsensitive)) continue;
      // The column is looked up by name because i counts the fields of the query, not those of the
      // table object.
      const QVariant read =
          asHeld(database, columns.columns()[columns.fieldByName(name)], query.value(i));
      fields.append(name + u'=' + canonical(read));
    }
    fields.sort();
    result.append(fields.join(u'|'));
  }
  result.sort();
  return result;
}

// Converts only text read from a Boolean or Time column; other values pass through as they are.
// When the dialect gives no converted value the text is kept, so an odd value still appears in the
// snapshot.
QVariant asHeld(db::NamedDatabase& database, const db::ColumnInfo& column, const QVariant& read) {
  if (read.typeId() != QMetaType::QString ||
      (column.type != db::ColumnType::Boolean && column.type != db::ColumnType::Time))
    return read;
  return database.dialect().toColumn(read, column).value_or(read);
}

// Writes equal values alike whatever numeric type the driver chose: the integer 5 and the double
// 5.0 both give 5, while the text 5 gives '5' with its quotes. The marks for nulls, bytes and text
// keep them from being taken for numbers.
QString canonical(const QVariant& value) {
  if (db::isNull(value)) return QStringLiteral("<null>");
  switch (value.typeId()) {
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::Short:
      return QString::number(value.toLongLong());
    case QMetaType::Double:
    case QMetaType::Float: {
      const double d = value.toDouble();
      // Whole doubles below 9e15 are under 2^53, so the cast to an integer is exact. The rest keep
      // 15 significant digits, which drops rounding noise: 0.1 + 0.2 is written as 0.3.
      if (d == std::trunc(d) && std::fabs(d) < 9e15) return QString::number(qlonglong(d));
      return QString::number(d, 'g', 15);
    }
    case QMetaType::QByteArray:
      return QStringLiteral("0x") + QString::fromLatin1(value.toByteArray().toHex());
    case QMetaType::QString:
      return u'\'' + value.toString() + u'\'';
    default:
      return db::asString(value);
  }
}

// Returns null after recording a skip (an engine not configured) or a failure (a database error).
// Recording does not end the calling test function, so the caller must check for null and return.
// The prepare step runs inside the same try, so a database error thrown there is also reported as
// the databases not opening.
std::unique_ptr<TwoDatabases> openPairForTest(Engine matriz, Engine filial,
                                              const std::function<void(TwoDatabases&)>& prepare) {
  for (Engine engine : {matriz, filial}) {
    QString why;
    if (!engineConfigured(engine, &why)) {
      QTest::qSkip(qPrintable(why), __FILE__, __LINE__);
      return nullptr;
    }
  }
  try {
    auto pair = std::make_unique<TwoDatabases>(matriz, filial);
    if (prepare) prepare(*pair);
    return pair;
  } catch (const db::DbError& error) {
    QTest::qFail(qPrintable(QStringLiteral("the databases did not open: ") + error.text()),
                 __FILE__, __LINE__);
    return nullptr;
  }
}

// Text for a failure message: the summary first, then one difference to a line.
QString shownOf(const comparison::TableComparison& compared) {
  return comparison::summaryLine(compared) + u'\n' +
         comparison::differenceLines(compared).join(u'\n');
}

}  // namespace testing
