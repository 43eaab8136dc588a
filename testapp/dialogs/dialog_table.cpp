#include "dialogs/dialog_table.h"

#include "dialogs/common_dialog.h"

namespace galmin::dialogs {
namespace {

constexpr shell::MenuDialog kMenuDialogs[] = {
    {shell::cmAR, &common::StateDialog},
};

}  // namespace

std::span<const shell::MenuDialog> MenuDialogs() { return kMenuDialogs; }

}  // namespace galmin::dialogs
