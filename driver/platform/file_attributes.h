// Host side of the DOS "set file attributes" service for the one attribute the
// host has: read-only, which is the absence of every write permission bit.
#pragma once

#include <string>

namespace kaldo::platform {

// Attributes 0 (normal): gives an existing file of the driver's user its
// owner's write bit back (through trusted links only). False when there is
// no such file or its mode cannot or may not be changed.
bool SetNormalAttributes(const std::string& path);

}  // namespace kaldo::platform
