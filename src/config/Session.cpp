/*
 * Turns the settings into two configured database handles and opens them. configure passes both
 * sides through configureSide, which refuses an unknown kind or a blank location before applyKind
 * replaces the handle's parameters; the head office is opened before the branch. configureBranch
 * does this for the branch alone, while configureLike copies another session's parameters and
 * opens nothing. Checking that the two sides differ is a separate step, requireTwoDatabases, which
 * configure does not run.
 */
#include "config/Session.h"

#include "db/DbError.h"
#include "db/Query.h"
#include "db/ServerCancel.h"
#include "db/Values.h"

#include <exception>

namespace config {

// Compares with the placeholder text exactly, so a blank location passes here and is refused later
// by configureSide. The two sides are tested independently: with both unset, two messages are
// listed, head office first.
StartupNotice checkSettings(const Settings& settings) {
  StartupNotice notice;
  if (settings.matriz == invalidLocation()) {
    notice.messages.append(QStringLiteral("A matriz precisa ser configurada no Vadedudu.ini."));
    notice.endRequested = true;
  }
  if (settings.caminho == invalidLocation()) {
    notice.messages.append(QStringLiteral("A filial precisa ser configurada no Vadedudu.ini."));
    notice.endRequested = true;
  }
  // The file actually read takes precedence over the list of places searched. Settings made from
  // bytes carry neither, and then the place stays empty.
  if (!settings.fileName.isEmpty())
    notice.where = QStringLiteral("Arquivo lido: %1").arg(settings.fileName);
  else if (!settings.searched.isEmpty())
    notice.where = QStringLiteral("Nenhum Vadedudu.ini encontrado; procurado em: %1")
                       .arg(settings.searched.join(QStringLiteral(", ")));
  return notice;
}

// Closes and clears first, so that configuring a handle again does not add to the parameters of
// the former kind. The kind is compared with regard to case: "standard" matches no branch and
// would leave the handle without parameters, which is why configureSide checks it beforehand.
void applyKind(db::NamedDatabase& database, const QString& kind, const QString& location,
               const QString& password, const QString& interbaseAlias,
               const QString& mssqlPassword) {
  database.close();
  database.clearParams();
  if (kind == u"Standard") {
    database.addParam(QStringLiteral("PATH=") + location);
    database.addParam(QStringLiteral("DEFAULT DRIVER=PARADOX"));
    database.addParam(QStringLiteral("ENABLE BCD=FALSE"));
  } else if (kind == u"Interbase") {
    database.setAliasName(interbaseAlias, QLatin1String(db::kInterbaseDriver));
    database.addParam(QStringLiteral("SERVER NAME=") + location);
    database.addParam(QStringLiteral("USER NAME=SYSDBA"));
    database.addParam(QStringLiteral("password=") + password);
  } else if (kind == u"MSSQL") {
    database.setAliasName(location, QLatin1String(db::kDataSourceDriver));
    database.addParam(QStringLiteral("USER NAME=sa"));
    // Given when connecting: the FreeTDS driver reads no password from odbc.ini, which every
    // local user can read.
    if (!mssqlPassword.isEmpty()) database.addParam(QStringLiteral("PASSWORD=") + mssqlPassword);
  }
}

// Names the STANDARD driver for both handles, which applyKind does not do for the kind "Standard".
Session::Session() {
  for (db::NamedDatabase* database : {&m_database1, &m_database2}) {
    database->setDriverName(QStringLiteral("STANDARD"));
    database->addParam(QStringLiteral("DEFAULT DRIVER=PARADOX"));
    database->addParam(QStringLiteral("ENABLE BCD=FALSE"));
  }
}

namespace {

// The settings of one side, refused before they are applied when they name no database.
void configureSide(db::NamedDatabase& database, const QString& kindKey, const QString& kind,
                   const QString& locationKey, const QString& location,
                   const config::Settings& settings, const char* interbaseAlias) {
  // The kind is judged before the location, so when both are wrong the message is about the kind.
  // A location made of blanks counts as empty.
  QString refusal;
  if (kind != u"Standard" && kind != u"Interbase" && kind != u"MSSQL") {
    // Key and kind go into one arg call, so a "%1" typed in the INI value is shown as it is
    // instead of being replaced.
    refusal = QStringLiteral(
                  "%1=%2 no Vadedudu.ini não é um tipo de banco de dados conhecido; "
                  "use Standard, Interbase ou MSSQL, escritos assim.")
                  .arg(kindKey, kind);
  } else if (location.trimmed().isEmpty()) {
    refusal = QStringLiteral(
                  "%1 está vazio no Vadedudu.ini; informe onde está o banco de dados: "
                  "a pasta (Standard), servidor:arquivo (Interbase) ou a fonte de "
                  "dados ODBC (MSSQL).")
                  .arg(locationKey);
  }
  if (!refusal.isEmpty()) {
    // No parameters: the database cannot open until the settings are mended.
    database.close();
    database.setDriverName(QStringLiteral("STANDARD"));
    database.clearParams();
    database.fail(refusal);
  }
  applyKind(database, kind, location, settings.senhaInterbase, QLatin1String(interbaseAlias),
            settings.senhaMSSQL);
}

}  // namespace

// The wait limit is set before anything opens, through a function of the data layer and not on
// this session; configureBranch and configureLike leave it as it stands.
void Session::configure(const Settings& settings) {
  db::setWaitLimit(std::chrono::seconds(settings.limiteEspera));
  m_setAsideRefused = settings.separarRecusados;
  configureSide(m_database1, QStringLiteral("TipoMatriz"), settings.tipoMatriz,
                QStringLiteral("Matriz"), settings.matriz, settings, kHeadOfficeInterbaseAlias);
  // The branch takes its settings even when the head office then fails to open: a pass started
  // later reaches the head office first and is told about it, not about a branch left without
  // settings.
  std::exception_ptr branchRefused;
  try {
    configureSide(m_database2, QStringLiteral("Tipo"), settings.tipo, QStringLiteral("Caminho"),
                  settings.caminho, settings, kBranchInterbaseAlias);
  } catch (const db::DbError&) {
    // Held back so that opening the head office is tried first. If that also fails, its error is
    // the one that leaves, and this one is dropped.
    branchRefused = std::current_exception();
  }
  m_database1.open();
  if (branchRefused) std::rethrow_exception(branchRefused);
  m_database2.open();
}

void Session::configureLike(const Session& other) {
  const auto copy = [](db::NamedDatabase& to, const db::NamedDatabase& from) {
    to.close();
    // applyKind gives an alias to the Interbase and MSSQL kinds, so an empty alias name means the
    // handle goes by its driver name.
    if (from.aliasName().isEmpty())
      to.setDriverName(from.driverName());
    else
      to.setAliasName(from.aliasName(), from.aliasDriver());
    to.clearParams();
    for (const QString& line : from.params()) to.addParam(line);
  };
  copy(m_database1, other.m_database1);
  copy(m_database2, other.m_database2);
  m_setAsideRefused = other.m_setAsideRefused;
}

void Session::configureBranch(const Settings& settings) {
  m_setAsideRefused = settings.separarRecusados;
  configureSide(m_database2, QStringLiteral("Tipo"), settings.tipo, QStringLiteral("Caminho"),
                settings.caminho, settings, kBranchInterbaseAlias);
  m_database2.open();
}

// An empty identity on the head-office side counts as unknown and lets the pass go on; without
// that test, two unknown identities would compare equal and be reported as one database.
void Session::requireTwoDatabases() {
  const QString head = m_database1.identity();
  if (head.isEmpty() || head != m_database2.identity()) return;
  throw db::DbError(
      QStringLiteral("A matriz e a filial são o mesmo banco de dados; nada foi copiado. Indique "
                     "em Matriz e Caminho, no Vadedudu.ini, os bancos de dados da matriz e da "
                     "filial."));
}

// The query has no ORDER BY, so with several rows the number comes from whichever the database
// returns first.
int Session::readEcfNumber() {
  db::Query ecf(m_database2, QStringLiteral("SELECT NF FROM ECF"));
  ecf.exec();
  if (!ecf.next()) return 0;
  return static_cast<int>(db::asInteger(ecf.value(0)));
}

}  // namespace config
