/*
 * Defines four master data passes, each of which hands a list of table plans to copyTables and
 * then answers a confirmation together with the context's details. A plan names the table, its key
 * column and its table object, and sets flags only where that table is treated differently. Only
 * the products pass depends on the branch: its ECF number decides whether the catalogue is emptied
 * first.
 */
#include "sync/MasterDataPasses.h"

#include "sync/CopyPass.h"

namespace copying {

namespace {

// Call it after copyTables: the details list only the tables reported as finished by then.
PassResult finish(PassContext& context, const QString& confirmation) {
  return PassResult{confirmation, context.details()};
}

}  // namespace

bool reloadsWholeCatalogue(int ecfNumber) { return ecfNumber == 157 || ecfNumber == 158; }

CopyPlan suppliersTable() {
  // Members not named keep their defaults. Designated initializers must follow the order in which
  // CopyPlan declares its members.
  return {.table = QStringLiteral("Cad_Fornecedores"),
          .key = QStringLiteral("Fornecedor"),
          .tableObject = QStringLiteral("TFornecedoresFilial")};
}

CopyPlan sellersTable() {
  return {.table = QStringLiteral("Cad_Vendedor"),
          .key = QStringLiteral("Vendedor"),
          .tableObject = QStringLiteral("TVendedoresFilial")};
}

// The only plan here that sets rowByRow, and the only one whose emptyFirst is decided by the
// caller.
CopyPlan productsTable(bool reload) {
  return {.table = QStringLiteral("Cad_Produtos"),
          .key = QStringLiteral("Produto"),
          .tableObject = QStringLiteral("TProdutosFilial"),
          .rowByRow = true,
          .emptyFirst = reload};
}

CopyPlan productGroupsTable() {
  return {.table = QStringLiteral("Cad_Grupos"),
          .key = QStringLiteral("Grupo"),
          .tableObject = QStringLiteral("TGruposFilial"),
          .strictlyAfter = true};
}

CopyPlan customersTable() {
  return {.table = QStringLiteral("Cad_Clientes"),
          .key = QStringLiteral("Cliente"),
          .tableObject = QStringLiteral("TClientesFilial")};
}

CopyPlan customerGroupsTable() {
  return {.table = QStringLiteral("Cad_GruposClientes"),
          .key = QStringLiteral("Grupo"),
          .tableObject = QStringLiteral("TGruposClientesFilial"),
          .strictlyAfter = true};
}

PassResult suppliersPass(PassContext& context) {
  copyTables(context, {suppliersTable()});
  return finish(context, QStringLiteral("Fornecedores atualizados com sucesso."));
}

PassResult sellersPass(PassContext& context) {
  copyTables(context, {sellersTable()});
  return finish(context, QStringLiteral("Vendedores atualizados com sucesso."));
}

PassResult productsPass(PassContext& context) {
  // Read on every run: the branch may have been renumbered since the window opened.
  const bool reload = reloadsWholeCatalogue(context.session().readEcfNumber());
  // The reload flag reaches the products alone; the groups get the same plan for every ECF number.
  copyTables(context, {productsTable(reload), productGroupsTable()});
  return finish(context, QStringLiteral("Produtos atualizados com sucesso."));
}

PassResult customersPass(PassContext& context) {
  copyTables(context, {customersTable(), customerGroupsTable()});
  return finish(context, QStringLiteral("Clientes atualizados com sucesso."));
}

}  // namespace copying
