#pragma once

#include <QString>
#include <QStringView>

namespace db {

// How a text read from a database is shown on a terminal, in the journal or in a box: every
// control character (C0, DEL and C1) is written as "\xHH", so that a value can neither move the
// cursor, ring the bell, change colours, nor start a line that looks like the program's own.
// With KeepLineBreaks a line feed stays one: for texts the program laid out in lines itself, whose
// values were escaped in full when they were put in.
enum class LineBreaks { Escape, Keep };
QString escapeControls(QStringView text, LineBreaks lineBreaks = LineBreaks::Escape);

}  // namespace db
