/*
 * Ties each command name to its button, its caption and the function that does the copying, and
 * runs the entry chosen. A caller finds an entry by name or walks the catalog, asks passEnabled
 * with the branch's ECF number, and only then calls runPass, which does not check this itself.
 */
#include "app/PassCatalog.h"

#include "config/Session.h"
#include "sync/MasterDataPasses.h"
#include "transfer/PreSalesTransfer.h"
#include "transfer/ReceivablesTransfer.h"

namespace app {

const std::vector<PassEntry>& passCatalog() {
  static const std::vector<PassEntry> catalog{
      {QStringLiteral("produtos"), QStringLiteral("BBProdutos"), QStringLiteral("Produtos"), false,
       copying::productsPass},
      {QStringLiteral("clientes"), QStringLiteral("BBClientes"), QStringLiteral("Clientes"), true,
       copying::customersPass},
      {QStringLiteral("fornecedores"), QStringLiteral("BBFornecedores"),
       QStringLiteral("Fornecedores"), true, copying::suppliersPass},
      {QStringLiteral("vendedores"), QStringLiteral("BBVendedores"), QStringLiteral("Vendedores"),
       false, copying::sellersPass},
      {QStringLiteral("prevendas"), QStringLiteral("BBPrevendas"), QStringLiteral("Pré vendas"),
       true, transfer::preSalesTransfer},
      {QStringLiteral("car"), QStringLiteral("BitBtn1"), QStringLiteral("CAR"), false,
       transfer::receivablesTransfer},
  };
  return catalog;
}

const PassEntry* findPass(const QString& commandName) {
  for (const PassEntry& entry : passCatalog())
    if (entry.commandName == commandName) return &entry;
  return nullptr;
}

bool passEnabled(const PassEntry& entry, int ecfNumber) {
  // Only entries flagged true depend on the number: "clientes" is off when it equals
  // kEcfWithoutRegisters, while "produtos" runs at any branch.
  return !(entry.disabledForEcf91 && ecfNumber == config::kEcfWithoutRegisters);
}

copying::PassResult runPass(const PassEntry& entry, config::Session& session,
                            copying::PassObserver* observer) {
  // Connections that sat idle since the last pass may have been dropped by their server.
  session.matriz().dropIfGone();
  // Both sides are checked before the context is built on the session.
  session.filial().dropIfGone();
  copying::PassContext context(session, observer);
  return entry.run(context);
}

}  // namespace app
