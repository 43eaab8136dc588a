// The execution journal: one line per command the register executed, so that
// a test can prove that no command ran twice. Line format:
//   2026-12-22T13:38:03.125Z 11 00
// UTC time with milliseconds, the command code and the device error code in hex.
#pragma once

#include <cstdint>
#include <string>

namespace frsim {

class Journal {
 public:
  Journal() = default;  // keeps nothing
  ~Journal();
  Journal(const Journal&) = delete;
  Journal& operator=(const Journal&) = delete;

  // Opens `path` for appending (created when missing); false with the reason in `error`.
  bool Open(const std::string& path, std::string& error);

  // One line, written at once; a failed write is reported in `error`.
  bool Append(std::uint8_t code, std::uint8_t error_code, std::string& error);

 private:
  int fd_ = -1;
  std::string path_;
};

}  // namespace frsim
