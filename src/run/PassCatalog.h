#pragma once

#include "comparison/Comparison.h"
#include "passes/PassContext.h"

#include <QString>

#include <functional>
#include <vector>

namespace app {

// One button of the window and the pass it runs. The command-line name is the caption in lower
// case without accents or blanks.
struct PassEntry {
  QString commandName;  // "produtos"
  QString buttonName;   // "BBProdutos"
  QString caption;      // "Produtos"
  // What the confirmation says was brought up to date, and its word for it: "Produtos",
  // "atualizados" ("Produtos atualizados com sucesso.").
  QString updatedWhat;
  QString updatedWord;
  bool disabledForEcf91 = false;
  std::function<passes::PassResult(passes::PassContext&)> run;
  // Compares the pass's tables between the head office and the branch (at most limit
  // differences kept per table, all when negative), changing nothing.
  std::function<std::vector<comparison::TableComparison>(config::Session&, int limit)> compare;
};

// The working buttons in their top-to-bottom order.
const std::vector<PassEntry>& passCatalog();
const PassEntry* findPass(const QString& commandName);
bool passEnabled(const PassEntry& entry, int ecfNumber);
// Why a pass does not run at a branch with this ECF number, for its button's tooltip and the
// runner; empty when it runs.
QString disabledReason(const PassEntry& entry, int ecfNumber);

// Runs a pass and answers its result; errors propagate as exceptions.
passes::PassResult runPass(const PassEntry& entry, config::Session& session,
                           passes::PassObserver* observer = nullptr);

// Runs a pass as a dry run: the same selections, removals, insertions and numbers, answered as
// runPass answers them, with nothing written to either database and no record in the history.
passes::PassResult dryRunPass(const PassEntry& entry, config::Session& session,
                              passes::PassObserver* observer = nullptr);

}  // namespace app
