#pragma once

#include <QString>

namespace db {
class NamedDatabase;
}

namespace demo {

// Creates an empty database file of the embedded kind in a folder (the folder too), unless one
// is there already. Answers whether it created it.
bool createEmbeddedFile(const QString& folder);

// Fills a head office with plausible rows: Portuguese names, accented text, a few keys with
// quotes, some null stamps.
void fillHeadOffice(db::NamedDatabase& matriz, int rowsPerTable, unsigned seed = 4);

// Gives a branch its ECF row.
void prepareBranch(db::NamedDatabase& filial, int ecfNumber = 1);

}  // namespace demo
