// The dialogs the menu opens: menu command -> dialog declaration. A new
// dialog is its own file plus one line of this table.
#pragma once

#include <span>

#include "shell/menu.h"

namespace galmin::dialogs {

std::span<const shell::MenuDialog> MenuDialogs();

}  // namespace galmin::dialogs
