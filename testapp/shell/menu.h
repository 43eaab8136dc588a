// The application's menu as data: the command constants of the frame, the
// menu bar's submenus and items, and the link from a menu command to the
// dialog it opens (the table itself is the dialogs' own, dialog_table.h).
#pragma once

#include <span>

#include "shell/dialog_pattern.h"

namespace galmin::shell {

// The framework's commands.
inline constexpr int cmQuit = 1;
inline constexpr int cmOK = 10;
inline constexpr int cmCancel = 11;

inline constexpr int cmSaleDlg = 170;
inline constexpr int cmRQ = 171;
inline constexpr int cmCR = 172;
inline constexpr int cmAR = 173;
inline constexpr int cmChangeDrv = 174;
inline constexpr int cmAbout = 175;
inline constexpr int cmSF = 176;
inline constexpr int cmWQ = 178;
inline constexpr int cmGraphicsDlg = 179;
inline constexpr int cmEJReportDlg = 180;

struct MenuItem {
  const char* caption;   // UTF-8 as stored, tildes mark the hot letter; nullptr: a separator
  int command;
  const char* shortcut;  // text shown beside the caption
};

struct SubMenu {
  const char* caption;
  std::span<const MenuItem> items;
};

std::span<const SubMenu> MenuBar();

// A menu command and the declaration of the dialog it opens.
using DialogFactory = const DialogDecl& (*)();
struct MenuDialog {
  int command;
  DialogFactory decl;
};

// The dialog a command opens, from `table`; nullptr when none is built.
DialogFactory FindDialog(std::span<const MenuDialog> table, int command);

}  // namespace galmin::shell
