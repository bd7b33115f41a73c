// Replays inputs through the fuzz entry: every file named, and every file in a folder named.
//   vereveda-fuzz-config-replay PATH...

#include <QDir>
#include <QDirIterator>
#include <QFile>

#include <cstdint>
#include <cstdio>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

int main(int argc, char* argv[]) {
  int replayed = 0;
  for (int i = 1; i < argc; ++i) {
    QStringList files;
    const QString path = QString::fromLocal8Bit(argv[i]);
    if (QFileInfo(path).isDir()) {
      QDirIterator it(path, QDir::Files, QDirIterator::Subdirectories);
      while (it.hasNext()) files.append(it.next());
    } else {
      // A path that does not exist also lands here and fails at the open below.
      files.append(path);
    }
    for (const QString& name : files) {
      QFile file(name);
      if (!file.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "cannot read %s\n", qPrintable(name));
        return 1;
      }
      const QByteArray bytes = file.readAll();
      // The return value carries no verdict: a broken rule aborts the process inside the call, so
      // reaching the next line means the input passed.
      LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(bytes.constData()),
                             static_cast<std::size_t>(bytes.size()));
      ++replayed;
    }
  }
  std::printf("%d inputs replayed\n", replayed);
  // Replaying nothing counts as failure, so an empty corpus folder or a call without arguments
  // cannot pass for a good run.
  return replayed > 0 ? 0 : 1;
}
