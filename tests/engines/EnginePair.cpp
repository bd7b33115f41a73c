/*
 * Gives a test two databases, a head office and a branch, each on an engine of its choice. Tests
 * come in through openPairForTest, which checks both engines, builds the pair, runs the caller's
 * preparation and turns trouble into a skip or a failure. Each database is made or looked up once
 * per process and kept in a static map, so later pairs meet the same databases again and have the
 * standard tables emptied instead of rebuilt. Snapshots then reduce a table to sorted text, so
 * that contents held by different engines can be compared directly.
 */
#include "EnginePair.h"

#include "run/RunHistory.h"

#include "DbRows.h"

#include <QTest>

#include "DemoData.h"
#include "Schema.h"

#include "cli/ComparisonReport.h"
#include "comparison/Comparison.h"
#include "db/DbError.h"
#include "db/Query.h"
#include "db/Table.h"
#include "db/Values.h"
#include "passes/presales/PreSalesTransfer.h"

#include <QCoreApplication>
#include <QDir>
#include <QLocale>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <map>
#include <memory>

namespace testing {

namespace {

QString env(const char* name) { return qEnvironmentVariable(name); }

struct Side {
  QString kind;      // "Standard", "Interbase", "MSSQL"
  QString location;  // folder, server database, data source
  bool tablesMade = false;
};

// Created on first use and shared by both embedded databases; the folder goes away when the static
// is destroyed at process exit.
QTemporaryDir& embeddedRoot() {
  static QTemporaryDir dir;
  return dir;
}

void createFirebirdDatabase(const QString& location) {
  QProcess isql;
  isql.start(QStringLiteral("isql-fb"), {QStringLiteral("-q")});
  if (!isql.waitForStarted()) throw db::DbError(QStringLiteral("isql-fb did not start"));
  isql.write(QStringLiteral("CREATE DATABASE '%1' USER 'SYSDBA' PASSWORD '%2' "
                            "DEFAULT CHARACTER SET WIN1252;\n")
                 .arg(location, env("VEREVEDA_FB_PASSWORD"))
                 .toUtf8());
  // End of input is what makes isql finish; with the channel left open it would go on waiting for
  // statements until the timeout.
  isql.closeWriteChannel();
  isql.waitForFinished(60000);
  const QString errors = QString::fromLocal8Bit(isql.readAllStandardError());
  // Text on the error stream counts as failure even with exit code 0.
  if (isql.exitCode() != 0 || !errors.trimmed().isEmpty())
    throw db::DbError(QStringLiteral("CREATE DATABASE %1: %2").arg(location, errors));
}

// The key holds the role as well as the engine, so a pair with the same engine on both sides still
// gets two databases. The returned reference stays valid while other sides are added, because map
// nodes do not move. If creation throws, nothing is stored and the next call tries again.
Side& sideFor(Engine engine, bool headOffice) {
  static std::map<std::pair<int, bool>, Side> sides;
  const auto key = std::make_pair(static_cast<int>(engine), headOffice);
  if (auto found = sides.find(key); found != sides.end()) return found->second;
  const QString role = headOffice ? QStringLiteral("matriz") : QStringLiteral("filial");
  Side side;
  switch (engine) {
    case Engine::Embedded:
      side.kind = QStringLiteral("Standard");
      side.location = QDir(embeddedRoot().path()).filePath(role);
      demo::createEmbeddedFile(side.location);
      break;
    case Engine::Firebird:
      side.kind = QStringLiteral("Interbase");
      // The process id in the file name, as in matriz-4711.fdb, keeps test processes running at
      // the same time apart.
      side.location = QStringLiteral("%1:%2/%3-%4.fdb")
                          .arg(env("VEREVEDA_FB_HOST"), env("VEREVEDA_FB_DIR"), role)
                          .arg(QCoreApplication::applicationPid());
      createFirebirdDatabase(side.location);
      break;
    case Engine::Odbc:
      side.kind = QStringLiteral("MSSQL");
      side.location = env(headOffice ? "VEREVEDA_ODBC_MATRIZ" : "VEREVEDA_ODBC_FILIAL");
      break;
  }
  return sides.emplace(key, side).first->second;
}

// Names are compared without case because Firebird folds unquoted names to upper case and
// PostgreSQL to lower case.
bool tableExists(db::NamedDatabase& database, const QString& table) {
  const QStringList tables = database.connection().tables();
  return std::any_of(tables.begin(), tables.end(), [&](const QString& name) {
    return name.compare(table, Qt::CaseInsensitive) == 0;
  });
}

// The first use of a side in this process drops and recreates the standard tables, since a data
// source that outlives the process may still hold old ones. Later uses only delete rows.
void prepareTables(db::NamedDatabase& database, Side& side) {
  if (!side.tablesMade) {
    for (const demo::TableDef& table : demo::standardTables()) {
      if (tableExists(database, table.name))
        db::execute(database, QStringLiteral("DROP TABLE %1").arg(table.name));
      db::execute(database, demo::createTableSql(table, database.kind()));
    }
    for (const char* made : {passes::kTransferLog, app::kRunHistoryTable})
      if (tableExists(database, QLatin1String(made)))
        db::execute(database, QStringLiteral("DROP TABLE %1").arg(made));
    // Set only after the whole rebuild, so an error halfway makes the next pair start it afresh.
    side.tablesMade = true;
    return;
  }
  for (const demo::TableDef& table : demo::standardTables())
    db::execute(database, QStringLiteral("DELETE FROM %1").arg(table.name));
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

// Looks only at whether a variable is set, not at whether a server answers. The reason is written
// only when the result is false, and for the server engines the pointer must not be null.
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

EnginePair::EnginePair(Engine matriz, Engine filial) {
  Side& head = sideFor(matriz, true);
  Side& branch = sideFor(filial, false);
  m_settings.tipoMatriz = head.kind;
  m_settings.matriz = head.location;
  m_settings.tipo = branch.kind;
  m_settings.caminho = branch.location;
  m_settings.senhaInterbase = env("VEREVEDA_FB_PASSWORD");
  // The session needs both locations before its databases can be asked for below.
  m_session.configure(m_settings);
  prepareTables(m_session.matriz(), head);
  prepareTables(m_session.filial(), branch);
}

// Each ddl is only the column list, without CREATE TABLE. A table left by an earlier pair is
// dropped first, so its old columns and rows do not linger.
void EnginePair::createOnBoth(const QString& table, const QString& embeddedDdl,
                              const QString& firebirdDdl, const QString& odbcDdl) {
  for (db::NamedDatabase* database : {&matriz(), &filial()}) {
    if (tableExists(*database, table))
      db::execute(*database, QStringLiteral("DROP TABLE %1").arg(table));
    const QString& ddl = database->kind() == db::Kind::Standard    ? embeddedDdl
                         : database->kind() == db::Kind::Interbase ? firebirdDdl
                                                                   : odbcDdl;
    db::execute(*database, QStringLiteral("CREATE TABLE %1 (%2)").arg(table, ddl));
  }
}

int EnginePair::exec(db::NamedDatabase& database, const QString& sql, Values values) {
  return db::execute(database, sql, values);
}

void EnginePair::insert(db::NamedDatabase& database, const QString& table, Values values) {
  insertRow(database, table, values);
}

QList<QVariantList> EnginePair::rows(db::NamedDatabase& database, const QString& sql,
                                     Values values) {
  return selectRows(database, sql, values);
}

QVariant EnginePair::scalar(db::NamedDatabase& database, const QString& sql, Values values) {
  return selectScalar(database, sql, values);
}

// Gives one string per row, such as chave='K1'|valor=2.5. Equal rows stay as separate entries, so
// a doubled row shows as a difference.
QStringList EnginePair::snapshot(db::NamedDatabase& database, const QString& table,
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
      const QVariant read =
          asHeld(database, columns.columns()[columns.fieldByName(name)], query.value(i));
      fields.append(name + u'=' + canonical(read));
    }
    // Sorting the fields here and the rows below makes column order and row order irrelevant to
    // the comparison.
    fields.sort();
    result.append(fields.join(u'|'));
  }
  result.sort();
  return result;
}

QVariant asHeld(db::NamedDatabase& database, const db::ColumnInfo& column, const QVariant& read) {
  if (read.typeId() != QMetaType::QString ||
      (column.type != db::ColumnType::Boolean && column.type != db::ColumnType::Time))
    return read;
  // When the dialect gives no converted value, the text is kept as read.
  return database.dialect().toColumn(read, column).value_or(read);
}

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
      // Whole doubles print like integers, so 5.0 and 5 both give 5. The bound lies just under
      // 2^53, up to which doubles hold every whole number exactly, and it keeps infinity out of
      // the cast.
      if (d == std::trunc(d) && std::fabs(d) < 9e15) return QString::number(qlonglong(d));
      // Fifteen digits hide binary rounding: 0.1 + 0.2 gives 0.3.
      return QString::number(d, 'g', 15);
    }
    case QMetaType::QByteArray:
      return QStringLiteral("0x") + QString::fromLatin1(value.toByteArray().toHex());
    case QMetaType::QString:
      // The quotes keep the text '5' apart from the number 5.
      return u'\'' + value.toString() + u'\'';
    default:
      return db::asString(value);
  }
}

// A null result means the skip or failure is already recorded. Neither call leaves the test
// function, so the caller must return on null.
std::unique_ptr<EnginePair> openPairForTest(Engine matriz, Engine filial,
                                            const std::function<void(EnginePair&)>& prepare) {
  for (Engine engine : {matriz, filial}) {
    QString why;
    if (!engineConfigured(engine, &why)) {
      QTest::qSkip(qPrintable(why), __FILE__, __LINE__);
      return nullptr;
    }
  }
  try {
    auto pair = std::make_unique<EnginePair>(matriz, filial);
    // Runs inside the try, so a database error in the caller's own preparation also fails the
    // test.
    if (prepare) prepare(*pair);
    return pair;
  } catch (const db::DbError& error) {
    QTest::qFail(qPrintable(QStringLiteral("the databases did not open: ") + error.text()),
                 __FILE__, __LINE__);
    return nullptr;
  }
}

QString shownOf(const comparison::TableComparison& compared) {
  return app::summaryLine(compared) + u'\n' + app::differenceLines(compared).join(u'\n');
}

}  // namespace testing
