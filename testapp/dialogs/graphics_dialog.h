// The graphics dialog (TGraphicsDialog): the controls of loading and
// printing a picture, without either action: nothing is sent or shown.
#pragma once

#include "shell/dialog_pattern.h"

namespace galmin::dialogs::graphics {

// The input lines; no command reads or writes them.
enum Field { Password, NOper, Command, ResultStr };

inline constexpr int cmLoadPicture = 560;
inline constexpr int cmPrintPicture = 561;

const shell::DialogDecl& GraphicsDialog();

}  // namespace galmin::dialogs::graphics
