#pragma once

#include <QByteArray>
#include <QString>

#include <cstdio>

namespace app {

// One line, flushed at once: results on standard output and progress on standard error keep
// their order when both go to one place.
void print(FILE* stream, const QString& text);
void print(FILE* stream, const QByteArray& text);

// One line that holds text read from a database: none of it can start a line of its own.
void printLine(FILE* stream, const QString& text);

}  // namespace app
