#pragma once

#include <QByteArray>
#include <QString>

#include <cstdio>

namespace app {

// Runs listed by "historico" when no number is given.
inline constexpr int kHistoryDefault = 20;

// Differences listed per table by "conferir" when no limit is given.
inline constexpr int kDifferencesDefault = 20;

// One line, flushed at once: results on standard output and progress on standard error keep
// their order when both go to one place.
void print(FILE* stream, const QString& text);
void print(FILE* stream, const QByteArray& text);

// One line that holds text read from a database: none of it can start a line of its own.
void printLine(FILE* stream, const QString& text);

// Every command the runner takes, with its defaults.
QString usage();

}  // namespace app
