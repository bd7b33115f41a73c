#pragma once

#include "DbRows.h"
#include "config/Session.h"
#include "db/NamedDatabase.h"

#include <QList>
#include <QString>
#include <QTemporaryDir>
#include <QVariant>

#include <initializer_list>
#include <utility>

namespace testing {

// A head office and a branch of the embedded kind in a temporary folder, each holding the
// standard tables (empty), with a session configured on them the way Vadedudu.ini would.
class TwoDatabases {
 public:
  TwoDatabases();

  config::Session& session() { return m_session; }
  db::NamedDatabase& matriz() { return m_session.matriz(); }
  db::NamedDatabase& filial() { return m_session.filial(); }
  QString folder() const { return m_dir.path(); }
  QString matrizFolder() const;
  QString filialFolder() const;

  // Writes a Vadedudu.ini in the folder, pointing at both databases.
  QString writeIni() const;

  int exec(db::NamedDatabase& database, const QString& sql, Values values = {});
  // Inserts one row through the engine layer (dates as the layer stores them).
  void insert(db::NamedDatabase& database, const QString& table, Values values);
  QList<QVariantList> rows(db::NamedDatabase& database, const QString& sql, Values values = {});
  QVariant scalar(db::NamedDatabase& database, const QString& sql, Values values = {});

 private:
  QTemporaryDir m_dir;
  config::Session m_session;
};

}  // namespace testing
