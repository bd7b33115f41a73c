#include "config/Session.h"

#include "db/Query.h"
#include "db/Values.h"

namespace config {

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
  return notice;
}

void applyKind(db::NamedDatabase& database, const QString& kind, const QString& location,
               const QString& password, const QString& interbaseAlias) {
  database.close();
  database.clearParams();
  if (kind == u"Standard") {
    database.addParam(QStringLiteral("PATH=") + location);
    database.addParam(QStringLiteral("DEFAULT DRIVER=PARADOX"));
    database.addParam(QStringLiteral("ENABLE BCD=FALSE"));
  } else if (kind == u"Interbase") {
    database.setAliasName(interbaseAlias);
    database.addParam(QStringLiteral("SERVER NAME=") + location);
    database.addParam(QStringLiteral("USER NAME=SYSDBA"));
    database.addParam(QStringLiteral("password=") + password);
  } else if (kind == u"MSSQL") {
    database.setAliasName(location);
    database.addParam(QStringLiteral("USER NAME=sa"));
  }
}

Session::Session() {
  for (db::NamedDatabase* database : {&m_database1, &m_database2}) {
    database->setDriverName(QStringLiteral("STANDARD"));
    database->addParam(QStringLiteral("DEFAULT DRIVER=PARADOX"));
    database->addParam(QStringLiteral("ENABLE BCD=FALSE"));
  }
}

void Session::configure(const Settings& settings) {
  applyKind(m_database1, settings.tipoMatriz, settings.matriz, settings.senhaInterbase,
            QLatin1String(db::kHeadOfficeInterbaseAlias));
  m_database1.open();
  applyKind(m_database2, settings.tipo, settings.caminho, settings.senhaInterbase,
            QLatin1String(db::kBranchInterbaseAlias));
  m_database2.open();
}

int Session::readEcfNumber() {
  db::Query ecf(m_database2, QStringLiteral("SELECT NF FROM ECF"));
  ecf.exec();
  if (!ecf.next()) return 0;
  return static_cast<int>(db::asInteger(ecf.value(0)));
}

}  // namespace config
