/*
 * Builds a head office and a branch in two subfolders of one temporary folder and reaches both
 * through a single session. The helpers for statements, inserts and reads take the database as an
 * argument, so the same call serves either side.
 */
#include "TwoDatabases.h"

#include "DbRows.h"

#include "DemoData.h"
#include "Schema.h"

#include "db/Query.h"
#include "db/Table.h"

#include <QDir>
#include <QFile>

namespace testing {

TwoDatabases::TwoDatabases() {
  demo::createEmbeddedFile(matrizFolder());
  demo::createEmbeddedFile(filialFolder());
  config::Settings settings;
  settings.tipo = settings.tipoMatriz = QStringLiteral("Standard");
  settings.matriz = matrizFolder();
  settings.caminho = filialFolder();
  // The order matters: the files exist before the session is pointed at them, and matriz() and
  // filial() below come from the session, so it is configured before any table is created.
  m_session.configure(settings);
  demo::createStandardTables(matriz());
  demo::createStandardTables(filial());
}

QString TwoDatabases::matrizFolder() const { return QDir(m_dir.path()).filePath("matriz"); }
QString TwoDatabases::filialFolder() const { return QDir(m_dir.path()).filePath("filial"); }

// Names only the two folders, leaving out the kinds that the constructor sets itself.
QString TwoDatabases::writeIni() const {
  const QString path = QDir(m_dir.path()).filePath("Vadedudu.ini");
  QFile file(path);
  file.open(QIODevice::WriteOnly);
  file.write(QStringLiteral("[BDados]\r\nMatriz=%1\r\nCaminho=%2\r\n")
                 .arg(matrizFolder(), filialFolder())
                 .toLatin1());
  return path;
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

}  // namespace testing
