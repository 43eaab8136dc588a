// The speed a serial line is set to, read with the kernel's arbitrary-rate
// interface so that every rate shows, standard or not. On a pseudo-terminal
// the master side shows what was set on the slave side.
#pragma once

#include <cstdint>

namespace kaldo_test {

struct LineRate {
  bool ok = false;
  std::uint32_t input = 0;
  std::uint32_t output = 0;
  bool arbitrary = false;  // set through the arbitrary-rate interface
};

LineRate ReadLineRate(int fd);

}  // namespace kaldo_test
