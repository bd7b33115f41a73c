#pragma once

#include "passes/PassContext.h"

#include <array>

namespace passes {

// What identifies a head-office receivable among the branch's marked copies: issue date, "Chave"
// and "Cliente"; the copies are the branch rows whose "Criador" is "S".
inline constexpr std::array<const char*, 3> kReceivableIdentity{"Emissao", "Chave", "Cliente"};
inline constexpr auto kCopyMarkColumn = "Criador";
inline constexpr auto kCopyMark = "S";

// "CAR": head-office receivables copied into the branch, each copy marked "S" in "Criador"; a
// later run replaces only those marked copies.
passes::PassResult receivablesTransfer(passes::PassContext& context);

}  // namespace passes
