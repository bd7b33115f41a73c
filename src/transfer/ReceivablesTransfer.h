#pragma once

#include "sync/PassContext.h"

namespace transfer {

// "CAR": head-office receivables copied into the branch, each copy marked "S" in "Criador"; a
// later run replaces only those marked copies.
copying::PassResult receivablesTransfer(copying::PassContext& context);

}  // namespace transfer
