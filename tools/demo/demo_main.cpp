// Creates, when absent, a head office with a few hundred rows per table and an empty branch, both
// of the embedded kind, under a folder, and writes a Vadedudu.ini there that points at them.
//   vereveda-demo [folder]     (default: ./demo)

#include "DemoData.h"
#include "Schema.h"

#include "db/DbError.h"
#include "db/NamedDatabase.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>

#include <cstdio>

namespace {

void setUp(const QString& folder, bool headOffice) {
  const bool created = demo::createEmbeddedFile(folder);
  if (!created) return;
  db::NamedDatabase database(headOffice ? QStringLiteral("Matriz") : QStringLiteral("Filial"));
  database.addParam(QStringLiteral("PATH=") + folder);
  demo::createStandardTables(database);
  if (headOffice)
    demo::fillHeadOffice(database, 300);
  else
    demo::prepareBranch(database);
}

const char* const kUsage =
    "Uso: vereveda-demo [pasta]\n"
    "Cria na pasta (./demo se não for dada) uma matriz de demonstração com algumas centenas de\n"
    "linhas por tabela, uma filial vazia e o Vadedudu.ini que aponta para elas. Nada que já\n"
    "exista é sobrescrito. Depois: cd pasta && Vereveda\n";

}  // namespace

int main(int argc, char* argv[]) {
  QCoreApplication application(argc, argv);
  const QStringList arguments = application.arguments();
  if (arguments.contains(QStringLiteral("--help")) || arguments.contains(QStringLiteral("-h"))) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  // An option it does not know is not taken for a folder's name.
  if (arguments.size() > 2 || (arguments.size() == 2 && arguments[1].startsWith(u'-'))) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  const QString root =
      QDir(arguments.size() > 1 ? arguments[1] : QStringLiteral("demo")).absolutePath();
  const QString matriz = QDir(root).filePath(QStringLiteral("matriz"));
  const QString filial = QDir(root).filePath(QStringLiteral("filial"));
  try {
    setUp(matriz, true);
    setUp(filial, false);
  } catch (const db::DbError& error) {
    std::fprintf(stderr, "%s\n", error.what());
    return 1;
  }
  QFile ini(QDir(root).filePath(QStringLiteral("Vadedudu.ini")));
  if (!ini.exists()) {
    if (!ini.open(QIODevice::WriteOnly)) {
      std::fprintf(stderr, "Não foi possível gravar %s\n", qPrintable(ini.fileName()));
      return 1;
    }
    const QString text =
        QStringLiteral(
            "[BDados]\r\nTipoMatriz=Standard\r\nMatriz=%1\r\n"
            "Tipo=Standard\r\nCaminho=%2\r\n")
            .arg(QDir::toNativeSeparators(matriz), QDir::toNativeSeparators(filial));
    ini.write(text.toLatin1());
  }
  std::printf("%s\n", qPrintable(root));
  return 0;
}
