#pragma once

#include "sync/PassContext.h"

namespace copying {

PassResult suppliersPass(PassContext& context);  // "Fornecedores"
PassResult sellersPass(PassContext& context);    // "Vendedores"
PassResult productsPass(PassContext& context);   // "Produtos", with the product groups
PassResult customersPass(PassContext& context);  // "Clientes", with the customer groups

// Branches with these ECF numbers reload the whole catalogue on every products pass.
bool reloadsWholeCatalogue(int ecfNumber);

}  // namespace copying
