/*
 * Holds two boxes as constexpr tables: fixed labels and one cmOK button each. With no input lines,
 * their records are empty, and Handling::None makes DialogCore return at once from any command.
 * The button still closes its box, since DialogView handles cmOK before the core.
 */
#include "shell/boxes.h"

#include "shell/menu.h"

namespace galmin::shell {
namespace {

constexpr Control kPortControls[] = {
    Label({2, 2, 24, 3}, "Номер COM порта:  com1"),
    Label({2, 4, 24, 5}, "Вектор прерывания:0x60"),
    PushButton({4, 6, 22, 8}, "O~k~", cmOK),
};
constexpr DialogDecl kPortDialog{"Настройка", {27, 5, 53, 14}, kPortControls, {}, {}, Handling::None};

constexpr Control kAboutControls[] = {
    PushButton({14, 7, 24, 9}, "O~k~", cmOK),
    Label({7, 2, 32, 4}, "    Тест драйвера ФР    "),
    Label({7, 4, 32, 5}, "   Версия теста : 1.1   "),
    Label({7, 5, 32, 6}, "   Проект KALDO, 2026   "),
};
constexpr DialogDecl kAboutDialog{"О программе", {19, 6, 58, 16}, kAboutControls, {}, {}, Handling::None};

}  // namespace

const DialogDecl& PortDialog() { return kPortDialog; }
const DialogDecl& AboutDialog() { return kAboutDialog; }

}  // namespace galmin::shell
