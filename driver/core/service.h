// The service call: the host form of the driver's interrupt handler. Takes a
// command code and its parameter text, logs the call, executes it and gives
// the result code and text a client receives.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/wire.h"

namespace kaldo::core {

// "Драйвер Сорель версия 2.3" in code page 866.
const std::string& VersionText();

// The parameter text as the "Params : " log line shows it: the password
// field of every code whose layout starts with one, and the new password of
// 0x65, written "****"; of a code without a frame nothing but "****".
std::string MaskedParams(std::uint8_t command, std::string_view params);

// One call: 0 is the version query (0xBB and the version text), every other
// code a device command (its result code, and its result text when that is 0).
// Parameters longer than 255 bytes are refused: result 1 and an ERROR line.
// Every device command it executes feeds the driver's health (core/health.h).
Reply DrvInt(std::uint8_t command, std::string_view params);

}  // namespace kaldo::core
