/*
 * Pairs each menu command with the function that returns its dialog's declaration, and hands the
 * pairs out as one span.
 */
#include "dialogs/dialog_table.h"

#include "dialogs/common_dialog.h"
#include "dialogs/dump_dialog.h"
#include "dialogs/ej_report_dialog.h"
#include "dialogs/graphics_dialog.h"
#include "dialogs/misc_dialog.h"
#include "dialogs/report_dialog.h"
#include "dialogs/sale_dialog.h"
#include "dialogs/table_dialog.h"

namespace galmin::dialogs {
namespace {

// Rows hold function addresses, so building the table calls none of them.
constexpr shell::MenuDialog kMenuDialogs[] = {
    {shell::cmAR, &common::StateDialog},
    {shell::cmSaleDlg, &sale::SaleDialog},
    {shell::cmRQ, &report::ReportDialog},
    {shell::cmCR, &table::TableDialog},
    {shell::cmWQ, &dump::DumpDialog},
    {shell::cmSF, &misc::PrintDialog},
    {shell::cmEJReportDlg, &ej_report::EJReportDialog},
    {shell::cmGraphicsDlg, &graphics::GraphicsDialog},
};

}  // namespace

// The span points at a static array and stays valid for the whole run.
std::span<const shell::MenuDialog> MenuDialogs() { return kMenuDialogs; }

}  // namespace galmin::dialogs
