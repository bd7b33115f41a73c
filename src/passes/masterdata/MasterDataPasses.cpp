/*
 * Describes each master-data table as a copy plan and runs the plans pass by pass. A pass hands
 * its plans to copyTables in order, then builds its result from a confirmation text and the
 * details gathered in the context. The products pass alone chooses its plan at run time, by the
 * branch's ECF number.
 */
#include "passes/masterdata/MasterDataPasses.h"

#include "passes/masterdata/CopyPass.h"

namespace passes {

namespace {

// Takes the details as they stand at the call, so it must run after the copies.
PassResult finish(PassContext& context, const QString& confirmation) {
  return PassResult{confirmation, context.details()};
}

}  // namespace

// Decides both the products plan and the extra line in the details, so a number added here changes
// the two together.
bool reloadsWholeCatalogue(int ecfNumber) { return ecfNumber == 157 || ecfNumber == 158; }

QString wholeCatalogueText(int ecfNumber) {
  return QStringLiteral(
             "ECF %1: o catálogo de produtos da filial é recarregado por inteiro a cada execução; "
             "os produtos removidos foram substituídos pelos da matriz.")
      .arg(ecfNumber);
}

CopyPlan suppliersTable() {
  return {.table = QStringLiteral("Cad_Fornecedores"),
          .key = QStringLiteral("Fornecedor"),
          .tableObject = QStringLiteral("TFornecedoresFilial")};
}

CopyPlan sellersTable() {
  return {.table = QStringLiteral("Cad_Vendedor"),
          .key = QStringLiteral("Vendedor"),
          .tableObject = QStringLiteral("TVendedoresFilial")};
}

// A reload only adds the emptying of the branch table; rows are still removed and inserted one by
// one, so a repeated key keeps its later row.
CopyPlan productsTable(bool reload) {
  return {.table = QStringLiteral("Cad_Produtos"),
          .key = QStringLiteral("Produto"),
          .tableObject = QStringLiteral("TProdutosFilial"),
          .rowByRow = true,
          .emptyFirst = reload};
}

// With a mark of 10 March 08:00, a group stamped exactly 9 March 08:00 is left out, while a
// product with that stamp is taken.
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

// The key column has the same name as that of the product groups, but the table is another one.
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
  const int ecfNumber = context.session().readEcfNumber();
  const bool reload = reloadsWholeCatalogue(ecfNumber);
  // Only the products are emptied on a reload; their groups are still selected by stamp.
  copyTables(context, {productsTable(reload), productGroupsTable()});
  PassResult result = finish(context, QStringLiteral("Produtos atualizados com sucesso."));
  // Otherwise a whole catalogue "removidos" on every run reads as a loss.
  if (reload) result.details.append(wholeCatalogueText(ecfNumber));
  return result;
}

PassResult customersPass(PassContext& context) {
  copyTables(context, {customersTable(), customerGroupsTable()});
  return finish(context, QStringLiteral("Clientes atualizados com sucesso."));
}

}  // namespace passes
