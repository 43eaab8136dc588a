// The execution journal: one line per command the register executed, so that
// a test can prove that no command ran twice and tell two of one code apart:
//   2026-12-22T13:38:03.125Z 17 11 00 ********0148656C6C6F
// UTC time with milliseconds, the sequence number in this run (from 1), the
// command code and the device error code in hex, and the parameter bytes in
// hex with the passwords masked (none: the line ends after the error code).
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
  bool Append(std::uint64_t sequence, std::uint8_t code, std::uint8_t error_code, const std::string& params,
              std::string& error);

 private:
  int fd_ = -1;
  std::string path_;
};

}  // namespace frsim
