#include "TwoDatabases.h"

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
  m_session.configure(settings);
  demo::createStandardTables(matriz());
  demo::createStandardTables(filial());
}

QString TwoDatabases::matrizFolder() const { return QDir(m_dir.path()).filePath("matriz"); }
QString TwoDatabases::filialFolder() const { return QDir(m_dir.path()).filePath("filial"); }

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
  db::Table t(database, table, table);
  t.insert();
  for (const auto& [name, value] : values) t.setValue(t.fieldByName(name), value);
  t.post();
}

QList<QVariantList> TwoDatabases::rows(db::NamedDatabase& database, const QString& sql,
                                       Values values) {
  db::Query query(database, sql);
  for (const auto& [name, value] : values) query.bind(name, value);
  query.exec();
  QList<QVariantList> result;
  while (query.next()) {
    QVariantList row;
    for (int i = 0; i < query.fieldCount(); ++i) row.append(query.value(i));
    result.append(row);
  }
  return result;
}

QVariant TwoDatabases::scalar(db::NamedDatabase& database, const QString& sql, Values values) {
  const auto all = rows(database, sql, values);
  return all.isEmpty() || all.first().isEmpty() ? QVariant() : all.first().first();
}

}  // namespace testing
