// The device search of the `search` mode: probes COM1 to COM4 at every speed
// code with the device-type command and shows where a device answers, the
// lowest answering speed of each port. A port whose line runs at its server's
// speed (raw TCP) is probed once, at the speed code of kaldo.cfg. In place on a terminal; as plain lines
// (heading, one line per device found, the final line) otherwise.
#pragma once

#include "platform/console.h"

namespace kaldo::translate {

void AutoDetect(platform::Console& console);

}  // namespace kaldo::translate
