// The two small boxes of the frame: the parameters box (it only shows the
// port and vector the program uses) and the about box.
#pragma once

#include "shell/dialog_pattern.h"

namespace galmin::shell {

const DialogDecl& PortDialog();
const DialogDecl& AboutDialog();

}  // namespace galmin::shell
