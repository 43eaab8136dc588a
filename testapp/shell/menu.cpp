/*
 * Holds the menu bar as constant tables and finds the dialog that belongs to a menu command.
 * MenuBar returns a view of those tables, which last as long as the program.
 */
#include "shell/menu.h"

namespace galmin::shell {
namespace {

// Several captions hold Latin p's inside Russian words; they stay as stored.
constexpr MenuItem kCommands[] = {
    {"Общие команды", cmAR, ""},
    {"Продажи", cmSaleDlg, ""},
    {"Фиск. отчеты и запросы", cmRQ, ""},
    {"Отчеты ЭКЛЗ", cmEJReportDlg, ""},
    {"Отчеты и таблицы", cmCR, ""},
    {"Дампы, регистры и кое-что с ФП", cmWQ, ""},
    {"Разное", cmSF, ""},
    {"Гpафика", cmGraphicsDlg, ""},
    {nullptr, 0, ""},
    {"В~ы~ход", cmQuit, "Alt-X"},
};
constexpr MenuItem kService[] = {
    {"Паpаметpы...", cmChangeDrv, ""},
};
constexpr MenuItem kHelp[] = {
    {"~О~ программе...", cmAbout, ""},
};
constexpr SubMenu kMenuBar[] = {
    {"~К~оманды", kCommands},
    {"Сеpвис", kService},
    {"~С~пpавка", kHelp},
};

}  // namespace

std::span<const SubMenu> MenuBar() { return kMenuBar; }

// The first entry with the command wins, so a duplicate further down is never reached. Test the
// result for nullptr before calling it.
DialogFactory FindDialog(std::span<const MenuDialog> table, int command) {
  for (const MenuDialog& entry : table) {
    if (entry.command == command) return entry.decl;
  }
  return nullptr;
}

}  // namespace galmin::shell
