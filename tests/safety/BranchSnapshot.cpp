/*
 * Reads a whole database into memory as text and puts the difference between two readings into
 * words, so that a test can show a step left the branch as it was. The caller takes one snapshot
 * before the step and one after, and compares them with ==. The wording function serves the
 * failure message, and answers an empty text for equal snapshots.
 */
#include "BranchSnapshot.h"

#include "db/NamedDatabase.h"
#include "db/Query.h"
#include "db/Values.h"
#include "run/RunHistory.h"

#include <QSet>

namespace testing {

Snapshot snapshot(db::NamedDatabase& database) {
  Snapshot result;
  for (const QString& table : database.connection().tables()) {
    // Every run leaves its record there, whatever it did to the data.
    if (table.compare(QLatin1String(app::kRunHistoryTable), Qt::CaseInsensitive) == 0) continue;
    db::Query query(database, QStringLiteral("SELECT * FROM \"%1\"").arg(table));
    query.exec();
    QList<QStringList> rows;
    while (query.next()) {
      QStringList row;
      for (int i = 0; i < query.fieldCount(); ++i) {
        const QVariant value = query.value(i);
        // The marker keeps a null apart from an empty text, so a change from one to the other
        // shows.
        row.append(db::isNull(value) ? QStringLiteral("<null>") : db::asString(value));
      }
      rows.append(row);
    }
    // SELECT without ORDER BY promises no order; sorting makes equal contents compare equal.
    // Repeated rows stay in the list.
    std::sort(rows.begin(), rows.end());
    result.insert(table, rows);
  }
  return result;
}

QString describeDifference(const Snapshot& got, const Snapshot& expected) {
  QStringList lines;
  for (auto it = expected.cbegin(); it != expected.cend(); ++it) {
    if (!got.contains(it.key())) {
      lines.append(it.key() + QStringLiteral(" is gone"));
      continue;
    }
    const auto& rows = got[it.key()];
    if (rows == it.value()) continue;
    // An edited row counts on both sides: one changed name gives "1 rows missing, 1 rows added".
    const QSet<QStringList> have(rows.cbegin(), rows.cend());
    const QSet<QStringList> want(it.value().cbegin(), it.value().cend());
    lines.append(QStringLiteral("%1: %2 rows missing, %3 rows added")
                     .arg(it.key())
                     .arg((want - have).size())
                     .arg((have - want).size()));
  }
  for (auto it = got.cbegin(); it != got.cend(); ++it)
    if (!expected.contains(it.key())) lines.append(it.key() + QStringLiteral(" is new"));
  return lines.join(QStringLiteral("; "));
}

}  // namespace testing
