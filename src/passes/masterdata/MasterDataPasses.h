#pragma once

#include "passes/PassContext.h"
#include "passes/masterdata/CopyPass.h"

namespace passes {

PassResult suppliersPass(PassContext& context);  // "Fornecedores"
PassResult sellersPass(PassContext& context);    // "Vendedores"
PassResult productsPass(PassContext& context);   // "Produtos", with the product groups
PassResult customersPass(PassContext& context);  // "Clientes", with the customer groups

// Branches with these ECF numbers reload the whole catalogue on every products pass.
bool reloadsWholeCatalogue(int ecfNumber);
// The line the products pass adds to its details at such a branch.
QString wholeCatalogueText(int ecfNumber);

// The tables the passes copy, in their order within each pass.
CopyPlan suppliersTable();
CopyPlan sellersTable();
CopyPlan productsTable(bool reload);
CopyPlan productGroupsTable();
CopyPlan customersTable();
CopyPlan customerGroupsTable();

}  // namespace passes
