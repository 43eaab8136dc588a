#include "link/serial_line.h"

#include <array>

namespace kaldo::link {
namespace {

constexpr std::array<tcflag_t, 4> kDataBits{CS5, CS6, CS7, CS8};  // for 5, 6, 7, 8 bits

bool KnownDataBits(std::int16_t bits) { return bits >= 5 && bits <= 8; }

tcflag_t DataBitsFlag(std::int16_t bits) {
  return KnownDataBits(bits) ? kDataBits[static_cast<std::size_t>(bits - 5)] : CS5;
}

struct ParityFlag {
  std::int16_t parity;
  tcflag_t flags;
};
constexpr std::array<ParityFlag, 2> kParity{{{1, PARENB | PARODD}, {2, PARENB}}};

tcflag_t ParityFlags(std::int16_t parity) {
  for (const ParityFlag& p : kParity) {
    if (p.parity == parity) return p.flags;
  }
  return 0;
}

}  // namespace

int CharacterBits(std::int16_t DataBits, std::int16_t StopBits, std::int16_t Parity) {
  return 1 + (KnownDataBits(DataBits) ? DataBits : 5) + (ParityFlags(Parity) != 0 ? 1 : 0) + (StopBits == 2 ? 2 : 1);
}

void MakeRawLine(termios& t, std::int16_t DataBits, std::int16_t StopBits, std::int16_t Parity) {
  cfmakeraw(&t);
  t.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY | INPCK);
  // CIBAUD cleared: input runs at the output speed, whatever an earlier
  // arbitrary rate left there.
  t.c_cflag &= ~static_cast<tcflag_t>(CSIZE | CSTOPB | PARENB | PARODD | CRTSCTS | CIBAUD);
  t.c_cflag |= CLOCAL | CREAD | DataBitsFlag(DataBits) | (StopBits == 2 ? CSTOPB : 0) | ParityFlags(Parity);
  // With O_NONBLOCK an empty read then fails with EAGAIN, so that a read of 0
  // bytes only ever means a hang-up.
  t.c_cc[VMIN] = 1;
  t.c_cc[VTIME] = 0;
}

}  // namespace kaldo::link
