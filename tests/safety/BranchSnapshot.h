#pragma once

#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

namespace db {
class NamedDatabase;
}

namespace testing {

// Every table of a database with its rows as text, sorted: two snapshots are equal when nothing
// was added, removed or changed.
using Snapshot = QMap<QString, QList<QStringList>>;

Snapshot snapshot(db::NamedDatabase& database);

// A short account of what differs, for failure messages.
QString describeDifference(const Snapshot& got, const Snapshot& expected);

}  // namespace testing
