// Host side of the DOS "set file attributes" service for the one attribute the
// host has: read-only, which is the absence of every write permission bit.
#pragma once

#include <string>

namespace kaldo::platform {

// Attributes 0 (normal): gives an existing file its owner's write bit back.
// False when there is no such file or its mode cannot be changed.
bool SetNormalAttributes(const std::string& path);

}  // namespace kaldo::platform
