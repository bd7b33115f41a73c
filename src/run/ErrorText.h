#pragma once

#include <QString>

namespace db {
class PassCancelled;
}

namespace app {

// The text of the error box: a full stop is added when the text is not empty and its last
// character's code is greater than that of the full stop.
QString errorBoxText(const QString& text);

// The title both boxes carry: the program file's name up to its first dot, its first character
// as it is and the rest in lower case.
QString applicationTitle(const QString& programPath);

// What the box says after the user stopped a pass: what was completed and stays, and which table
// in progress was undone.
QString cancellationText(const db::PassCancelled& cancelled);

}  // namespace app
