#pragma once

#include "db/NamedDatabase.h"

#include <QList>
#include <QString>
#include <QVariant>

#include <initializer_list>
#include <utility>

namespace testing {

using Values = std::initializer_list<std::pair<QString, QVariant>>;

// Inserts one row through the engine layer (values as the layer stores them).
void insertRow(db::NamedDatabase& database, const QString& table, Values values);
// Every row of a statement, values as the layer reads them.
QList<QVariantList> selectRows(db::NamedDatabase& database, const QString& sql, Values values = {});
// The first value of the first row, or a null when there is none.
QVariant selectScalar(db::NamedDatabase& database, const QString& sql, Values values = {});

}  // namespace testing
