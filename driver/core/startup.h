// The pieces of the driver's command line and start-up screens: the vector
// argument, the error line, the title screen and the installation line.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/console.h"

namespace kaldo::core {

// Value of one hexadecimal digit; nothing for any other character (where the
// caller then ends the program through ErrorRun).
std::optional<std::uint8_t> HexToInt(char Hex);

// The vector of the command line: exactly two hexadecimal digits.
std::optional<std::uint8_t> ParseVector(std::string_view a);

// Writes "Ошибка в параметрах" and gives the exit status 0.
int ErrorRun(platform::Console& console);

// The eight lines of the title screen, 66 characters each, in code page 866.
std::vector<std::string> SplashLines();
void ShowSplashScreen(platform::Console& console);

// "Драйвер успешно установлен. Вектоp: 0x" and the vector, in code page 866
// (the p of the word is Latin).
std::string SuccessLine(std::uint8_t vector);

}  // namespace kaldo::core
