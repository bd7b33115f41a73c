#include "db/SequenceValues.h"

#include "db/NamedDatabase.h"
#include "db/Query.h"
#include "db/Values.h"

#include <QHash>
#include <QStringList>

namespace db {

namespace {

SequenceValues firebirdGenerators(NamedDatabase& database) {
  // System flag 6 marks the generators of identity columns, which inserts use up as well.
  QStringList names;
  {
    Query list(database, QStringLiteral("SELECT TRIM(RDB$GENERATOR_NAME) FROM RDB$GENERATORS "
                                        "WHERE COALESCE(RDB$SYSTEM_FLAG, 0) IN (0, 6) "
                                        "ORDER BY 1"));
    list.exec();
    while (list.next()) names.append(asString(list.value(0)));
  }
  SequenceValues values;
  for (const QString& name : names) {
    // The name comes from the catalogue; quoted, it is taken exactly as stored.
    QString quoted = name;
    quoted.replace(u'"', QStringLiteral("\"\""));
    Query value(database, QStringLiteral("SELECT GEN_ID(\"%1\", 0) FROM RDB$DATABASE").arg(quoted));
    value.exec();
    if (value.next()) values.append({name, asInteger(value.value(0))});
  }
  return values;
}

SequenceValues postgresSequences(NamedDatabase& database) {
  // A sequence never used has no last value; one the user may not read shows none either.
  Query list(database,
             QStringLiteral("SELECT schemaname || '.' || sequencename, COALESCE(last_value, 0) "
                            "FROM pg_sequences ORDER BY 1"));
  list.exec();
  SequenceValues values;
  while (list.next()) values.append({asString(list.value(0)), asInteger(list.value(1))});
  return values;
}

}  // namespace

SequenceValues readSequences(NamedDatabase& database) noexcept {
  try {
    switch (database.kind()) {
      case Kind::Standard:
        return {};
      case Kind::Interbase:
        return firebirdGenerators(database);
      case Kind::MSSQL:
        return postgresSequences(database);
    }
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
    if (it == earlier.constEnd() || *it == value) continue;
    moved.append(QStringLiteral("%1 (%2 → %3)").arg(name).arg(*it).arg(value));
  }
  return moved;
}

}  // namespace db
