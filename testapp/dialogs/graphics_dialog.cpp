/*
 * Declares a dialog with two buttons and four input lines as a constant, with no button table and
 * no hooks, so it can be opened but ties its buttons to no device command.
 */
#include "dialogs/graphics_dialog.h"

namespace galmin::dialogs::graphics {
namespace {

using namespace shell;

constexpr Control kControls[] = {
    PushButton({51, 2, 78, 4}, "Загрузка графики", cmLoadPicture),
    PushButton({51, 4, 78, 6}, "Печать графики", cmPrintPicture),
    Label({2, 2, 8, 3}, "Пароль"),
    InputLine({10, 2, 20, 3}, 8, Password),
    Label({26, 2, 35, 3}, "Оператор"),
    InputLine({37, 2, 41, 3}, 2, NOper),
    Label({2, 22, 9, 23}, "Команда"),
    InputLine({10, 22, 14, 23}, 2, Command),
    Label({16, 22, 26, 23}, "Код ошибки"),
    InputLine({28, 22, 78, 23}, 48, ResultStr),
};
// Checked against an empty button table, as the declaration below has none.
static_assert(ValidDialog(kControls, {}));

// Neither button has a command behind it; the window is a command dialog's.
constexpr DialogDecl kGraphicsDialog{"Графика", {0, 0, 80, 25}, kControls, {}, {}, Handling::None, Frame::GrowZoom};

}  // namespace

const DialogDecl& GraphicsDialog() { return kGraphicsDialog; }

}  // namespace galmin::dialogs::graphics
