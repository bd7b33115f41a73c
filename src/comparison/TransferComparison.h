#pragma once

#include "comparison/Comparison.h"

#include <vector>

namespace config {
class Session;
}

namespace comparison {

// "Pré vendas": each order the branch records as transferred has its branch order (by the
// number it got) and as many outgoing lines as the head-office order has. Orders of the branch's
// own and head-office orders never transferred are not compared; those with no stamp, which no
// run will ever select, are counted.
std::vector<comparison::TableComparison> comparePreSales(config::Session& session, int limit);

// "CAR": every head-office receivable against the branch's marked copies, by issue date, "Chave"
// and "Cliente"; receivables entered at the branch are never compared.
std::vector<comparison::TableComparison> compareReceivables(config::Session& session, int limit);

}  // namespace comparison
