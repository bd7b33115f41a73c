#pragma once

#include <QString>

namespace app {

// Runs listed by "historico" when no number is given.
inline constexpr int kHistoryDefault = 20;

// Differences listed per table by "conferir" when no limit is given.
inline constexpr int kDifferencesDefault = 20;

// Every command the runner takes, with its defaults.
QString usage();

}  // namespace app
