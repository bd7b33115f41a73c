/*
 * Inserts rows and reads them back for the tests. An insert goes through a db::Table on the named
 * table and lasts only once posted; a read binds its values by name before the query runs and
 * collects each row in column order.
 */
#include "DbRows.h"

#include "db/Query.h"
#include "db/Table.h"

namespace testing {

void insertRow(db::NamedDatabase& database, const QString& table, Values values) {
  db::Table t(database, table, table);
  t.insert();
  for (const auto& [name, value] : values) t.setValue(t.fieldByName(name), value);
  t.post();
}

QList<QVariantList> selectRows(db::NamedDatabase& database, const QString& sql, Values values) {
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

QVariant selectScalar(db::NamedDatabase& database, const QString& sql, Values values) {
  const auto all = selectRows(database, sql, values);
  // Both checks are needed before taking the first cell; a null stored there and no row at all
  // look alike to the caller.
  return all.isEmpty() || all.first().isEmpty() ? QVariant() : all.first().first();
}

}  // namespace testing
