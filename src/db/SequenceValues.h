#pragma once

#include "db/Engine.h"

#include <QStringList>

namespace db {

class NamedDatabase;

// The current value of each generator (Firebird, identity columns' included) or sequence
// (PostgreSQL through ODBC) of a database, by name. Their values move outside transactions: a
// rolled-back insert still uses them up. Empty on the embedded kind, whose counters roll back
// with the rest, and on any engine whose catalogue cannot be read. Never throws.
SequenceValues readSequences(NamedDatabase& database) noexcept;

// "GEN_PRODUTOS (12 → 15)" for each one that moved between two readings.
QStringList movedSequences(const SequenceValues& before, const SequenceValues& after);

}  // namespace db
