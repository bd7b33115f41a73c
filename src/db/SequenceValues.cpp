/*
 * Reads sequence values and compares two readings; a failed read comes back empty, so a comparison
 * with it lists nothing.
 */
#include "db/SequenceValues.h"

#include "db/Engine.h"
#include "db/NamedDatabase.h"

#include <QHash>
#include <QStringList>

namespace db {

SequenceValues readSequences(NamedDatabase& database) noexcept {
  try {
    return database.engine().sequenceValues(database);
  } catch (...) {
  }
  return {};
}

QStringList movedSequences(const SequenceValues& before, const SequenceValues& after) {
  QHash<QString, qint64> earlier;
  for (const auto& [name, value] : before) earlier.insert(name, value);
  QStringList moved;
  for (const auto& [name, value] : after) {
    const auto it = earlier.constFind(name);
    // Only names in both readings count: A 12, B 5 then A 15, B 5, C 1 gives just "A (12 → 15)".
    if (it == earlier.constEnd() || *it == value) continue;
    moved.append(QStringLiteral("%1 (%2 → %3)").arg(name).arg(*it).arg(value));
  }
  return moved;
}

}  // namespace db
