#pragma once

#include <QIcon>

namespace app {

// The check mark every button shows: an 18 x 18 image, with its own greyed form for a disabled
// button.
QIcon checkMarkGlyph();

// The program's icon.
QIcon programIcon();

}  // namespace app
