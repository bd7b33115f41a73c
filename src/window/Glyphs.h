#pragma once

#include <QIcon>
#include <QImage>

namespace app {

// The check mark every button shows: an 18 x 18 image, with its own greyed form for a disabled
// button.
QIcon checkMarkGlyph();

// The program's icon, in every size the desktop asks for.
QIcon programIcon();

// The program's icon drawn at one size (square), also written out for the desktop menu.
QImage programIconImage(int size);

// The sizes the icon is drawn in.
inline constexpr int kProgramIconSizes[] = {16, 24, 32, 48, 64, 128, 256};

}  // namespace app
