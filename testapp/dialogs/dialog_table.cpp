#include "dialogs/dialog_table.h"

#include "dialogs/common_dialog.h"
#include "dialogs/dump_dialog.h"
#include "dialogs/table_dialog.h"

namespace galmin::dialogs {
namespace {

constexpr shell::MenuDialog kMenuDialogs[] = {
    {shell::cmAR, &common::StateDialog},
    {shell::cmCR, &table::TableDialog},
    {shell::cmWQ, &dump::DumpDialog},
};

}  // namespace

std::span<const shell::MenuDialog> MenuDialogs() { return kMenuDialogs; }

}  // namespace galmin::dialogs
