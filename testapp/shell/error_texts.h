// Russian texts of the two kinds of codes a driver call brings back: the
// driver's result code and the register's error code (866 bytes).
#pragma once

#include <cstdint>
#include <string>

namespace galmin::shell {

std::string GetDriverErrorText(std::int16_t Code);
std::string GetErrorText(std::int16_t Code);

}  // namespace galmin::shell
