/*
 * Builds the help text, taking the pass names from the catalog, so a new pass is listed without a
 * change here.
 */
#include "cli/Usage.h"

#include "run/PassCatalog.h"

#include <QStringList>

namespace app {

QString usage() {
  QStringList names;
  for (const PassEntry& entry : passCatalog()) names.append(entry.commandName);
  // Each arg call fills the lowest-numbered marker left, so the calls must keep this order: names
  // for %1, runs for %2, differences for %3. The 24 hours of "estado" are written into the text,
  // not taken from kStatusHoursDefault, so the two have to be changed together.
  return QStringLiteral(
             "Uso: vereveda-cli PASSO...\nPassos: %1, todos (todos os habilitados, na "
             "ordem dos botões).\n     vereveda-cli --simular PASSO...  (o que os passos "
             "fariam, sem gravar nada)\n     vereveda-cli historico [N] [PASSO]  (as últimas N "
             "execuções, %2 se N não for dado)\n     vereveda-cli estado [--max-horas H]  (cada "
             "passo habilitado: em dia se concluído nas últimas H horas, 24 se H não for "
             "dado)\n     vereveda-cli conferir [--limite N] [--todos] PASSO...  (compara a filial "
             "com a matriz sem alterar nenhuma; as "
             "primeiras %3 diferenças de cada tabela, ou todas)\n     vereveda-cli conferir "
             "--reparar [--remover-so-filial] [--simular] PASSO...  (copia de novo o que "
             "falta, difere ou se repete na filial)\n     --json com historico, "
             "estado ou conferir: um objeto JSON por linha")
      .arg(names.join(QStringLiteral(", ")))
      .arg(kHistoryDefault)
      .arg(kDifferencesDefault);
}

}  // namespace app
