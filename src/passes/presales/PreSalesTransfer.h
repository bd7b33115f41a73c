#pragma once

#include "passes/PassContext.h"

#include <QString>

namespace passes {

// The decimal text of a number with "0" put in front up to width characters; a longer text stays
// as it is, and the text never exceeds 10 characters.
QString ZeroPad(qlonglong number, int width);

// Table of the branch that records every order transferred, created when missing.
inline constexpr auto kTransferLog = "PedidosTransferidos";

// The type of the order lines the pass copies.
inline QString outgoingLineType() { return QStringLiteral("Saída2"); }

// The most orders one commit takes; 1 commits each order alone. For tests and measurements.
void setOrdersPerCommitLimit(int orders);

// Whether orders between two databases of the embedded kind may go inside the engine; with false
// every order goes the order-by-order way. For tests and measurements.
void setInEngineOrders(bool allowed);
bool inEngineOrdersAllowed();
// How many orders the process has written inside the engine so far. For tests.
qint64 ordersWrittenInEngine();

// Whether orders into a server branch may have their rows held and written several to a
// statement; with false they go one statement at a time. For tests and measurements.
void setBatchedOrders(bool allowed);
bool batchedOrdersAllowed();
// How many orders the process has written that way so far. For tests.
qint64 ordersWrittenInBatches();

// "Pré vendas": head-office orders and their outgoing lines, renumbered from the branch counter.
passes::PassResult preSalesTransfer(passes::PassContext& context);

}  // namespace passes
