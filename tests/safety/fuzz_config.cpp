// The configuration reader fed arbitrary bytes: it must never crash, and every value it answers
// holds at most 2047 characters. Built as a libFuzzer target (scripts/fuzz-config.sh) and, for
// the tests, with a main that replays the kept corpus.

#include "config/IniFile.h"
#include "config/Session.h"
#include "config/Settings.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
  const config::Settings settings = config::Settings::fromBytes(bytes);
  for (const QString* value : {&settings.tipo, &settings.tipoMatriz, &settings.matriz,
                               &settings.caminho, &settings.senhaInterbase}) {
    if (value->size() > config::IniFile::kMaxValueLength) std::abort();
  }
  const config::StartupNotice notice = config::checkSettings(settings);
  if (notice.endRequested != !notice.messages.isEmpty()) std::abort();

  // Sections and keys named by the input itself: its first line is "section=key".
  const config::IniFile ini = config::IniFile::fromBytes(bytes);
  const QString text = config::decodeWindows1252(bytes.left(bytes.indexOf('\n')));
  const qsizetype eq = text.indexOf(u'=');
  const QString value =
      ini.readString(text.left(eq < 0 ? 0 : eq), text.mid(eq + 1), QStringLiteral("padrão"));
  if (value.size() > config::IniFile::kMaxValueLength && value != u"padrão") std::abort();
  return 0;
}
