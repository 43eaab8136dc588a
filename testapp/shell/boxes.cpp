/*
 * Two fixed boxes, each with only an OK button and no driver calls. The about box is constant,
 * while the port box shows a text that is rewritten each time its declaration is asked for.
 */
#include "shell/boxes.h"

#include <cstdio>

#include "shell/driver.h"
#include "shell/menu.h"

namespace galmin::shell {
namespace {

// The vector the program calls: 0x60 unless the command line named another.
char vector_text[64];
Control port_controls[] = {
    Label({2, 2, 24, 3}, "Номер COM порта:  com1"),
    Label({2, 4, 24, 5}, vector_text),
    PushButton({4, 6, 22, 8}, "O~k~", cmOK),
};
constexpr DialogDecl kPortDialog{"Настройка", {27, 5, 53, 14}, port_controls, {}, {}, Handling::None};

constexpr Control kAboutControls[] = {
    PushButton({14, 7, 24, 9}, "O~k~", cmOK),
    Label({7, 2, 32, 4}, "    Тест драйвера ФР    "),
    Label({7, 4, 32, 5}, "   Версия теста : 1.1   "),
    Label({7, 5, 32, 6}, "   Проект KALDO, 2026   "),
};
constexpr DialogDecl kAboutDialog{"О программе", {19, 6, 58, 16}, kAboutControls, {}, {}, Handling::None};

}  // namespace

// Must run before the box is shown, since it fills the label's buffer. Vector 0x60 gives 22
// characters, exactly the label's width.
const DialogDecl& PortDialog() {
  std::snprintf(vector_text, sizeof vector_text, "Вектор прерывания:0x%02X", static_cast<unsigned>(Vector()));
  return kPortDialog;
}
const DialogDecl& AboutDialog() { return kAboutDialog; }

}  // namespace galmin::shell
