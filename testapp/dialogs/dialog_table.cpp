#include "dialogs/dialog_table.h"

#include "dialogs/common_dialog.h"
#include "dialogs/report_dialog.h"
#include "dialogs/sale_dialog.h"

namespace galmin::dialogs {
namespace {

constexpr shell::MenuDialog kMenuDialogs[] = {
    {shell::cmAR, &common::StateDialog},
    {shell::cmSaleDlg, &sale::SaleDialog},
    {shell::cmRQ, &report::ReportDialog},
};

}  // namespace

std::span<const shell::MenuDialog> MenuDialogs() { return kMenuDialogs; }

}  // namespace galmin::dialogs
