// Writes the program's icon as PNG files for the desktop menu, one per size, into
// <folder>/<size>x<size>/apps/vereveda.png.
//   vereveda-icon <folder>

#include "window/Glyphs.h"

#include <QDir>
#include <QImage>

#include <cstdio>

int main(int argc, char* argv[]) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: vereveda-icon <folder>\n");
    return 2;
  }
  const QDir root(QString::fromLocal8Bit(argv[1]));
  for (int size : app::kProgramIconSizes) {
    const QString folder = root.filePath(QStringLiteral("%1x%1/apps").arg(size));
    const QString file = QDir(folder).filePath(QStringLiteral("vereveda.png"));
    if (!QDir().mkpath(folder) || !app::programIconImage(size).save(file)) {
      std::fprintf(stderr, "cannot write %s\n", qPrintable(file));
      return 1;
    }
  }
  return 0;
}
