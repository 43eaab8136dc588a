// kaldo.cfg: the driver's speed code, trace switch and the name under which
// the file is rewritten. Read from the current directory at start-up, created
// with its defaults when missing.
#pragma once

#include <climits>
#include <cstdint>
#include <string>
#include <string_view>

namespace kaldo::core {

inline constexpr std::string_view CfgFileName = "kaldo.cfg";
inline constexpr std::string_view _dspeed = "DSPEED=";
inline constexpr std::string_view _log_on = "LOG_ON=";
inline constexpr std::string_view _Path = "PATH_D=";
inline constexpr std::size_t kCfgKeyLength = 7;
// Lines are read whole up to the host's path limit, so that a PATH_D= line
// the driver wrote is always read back as written.
inline constexpr std::size_t kCfgLineCapacity = kCfgKeyLength + PATH_MAX;
// A larger file, or anything but a regular file, is refused like an unreadable one.
inline constexpr std::size_t kMaxCfgFileSize = 64 * 1024;

struct CfgSettings {
  std::uint8_t BD_ = 0;
  bool isProtocol = false;
  std::string Path;
};

// Applies every line of a file's text to `settings`, as ReadCfgFile does.
void ApplyCfgText(std::string_view text, CfgSettings& settings);

struct CfgReadResult {
  bool ok = false;
  bool created = false;     // the default file was written
  std::string full_name;    // kaldo.cfg expanded against the current directory
  std::string error;        // what went wrong, when !ok (code page 866)
  CfgSettings settings;
};

// Reads kaldo.cfg from the current directory into settings that start at
// their initial values. A missing file is created (mode 0600) with the
// defaults. A file that exists but cannot be read (or is no regular file, or
// is larger than 64 KiB) is never overwritten: like one that cannot be
// created, it is an error.
CfgReadResult ReadCfgFile();

}  // namespace kaldo::core
