// The host line settings for a line format: raw 8-bit transfer, no flow
// control, no modem control, reads that never wait. Kept apart from the port
// so that the format can be checked where a pseudo-terminal cannot show it
// (its kernel side forces 8 bits without parity).
#pragma once

#include <termios.h>

#include <cstdint>

namespace kaldo::link {

// DataBits 5..8 (other values: 5); StopBits 2 = two, other values one;
// Parity 0 none, 1 odd, 2 even (other values: none). The speed is left alone
// except that input follows output.
void MakeRawLine(termios& t, std::int16_t DataBits, std::int16_t StopBits, std::int16_t Parity);

// The bits one character of that format takes on the line: start bit, data
// bits, parity bit, stop bits.
int CharacterBits(std::int16_t DataBits, std::int16_t StopBits, std::int16_t Parity);

}  // namespace kaldo::link
