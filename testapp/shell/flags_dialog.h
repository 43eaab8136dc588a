// The flags dialog: the device flags and the fiscal memory flags of a long
// status answer, one word per flag. Declared like a command dialog but
// without buttons or command handling; UpdatePage makes its record.
#pragma once

#include <cstdint>

#include "shell/dialog_pattern.h"

namespace galmin::shell {

enum FlagsField { Str0, Str1, Str2, Str3, Str4, Str5, Str6, Str7, Str8, Str9, Str10, Str20, Str21, Str23, Str24 };

const DialogDecl& FlagsDialog();

// The record for device flags F and fiscal memory flags P.
Record UpdatePage(std::int16_t F, std::int16_t P);

// The flags dialog modal over `parent`.
void ShowFlagsDlg(DialogHost& parent, std::int16_t F, std::int16_t P);

}  // namespace galmin::shell
