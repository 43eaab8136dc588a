// The link's answer reception fed with any replies a device could give, on a
// scripted serial port whose clock is virtual (a silent wait costs nothing):
// every exchange ends, sends nothing but the command frame and the control
// bytes, sends the frame no more often than the failure budgets allow, and a
// success always carries an answer of the command's own code.
#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <vector>

#include "link/port_system.h"
#include "link/protocol.h"
#include "support/pty_device.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using kaldo::link::sACK;
using kaldo::link::sENQ;
using kaldo::link::sNAK;
using kaldo::platform::MonotonicTime;

// What the device does next: each write of the host (or, for an unasked
// chunk, its next wait that finds nothing) releases one chunk.
struct Chunk {
  enum class Kind { kRaw, kFramed, kUnasked, kVanish };
  Kind kind;
  Bytes bytes;
};

struct Script {
  std::deque<Chunk> chunks;
  Bytes ready;  // released, not yet read
  bool vanished = false;
  MonotonicTime now{};
  std::vector<Bytes> writes;

  void Release(bool asked) {
    if (chunks.empty() || vanished) return;
    Chunk& next = chunks.front();
    if ((next.kind == Chunk::Kind::kUnasked) == asked) return;
    if (next.kind == Chunk::Kind::kVanish) {
      vanished = true;
    } else {
      ready.insert(ready.end(), next.bytes.begin(), next.bytes.end());
    }
    chunks.pop_front();
  }
};
Script script;

int Open(const char*, int) { return ::open("/dev/null", O_RDWR | O_CLOEXEC); }
int Close(int fd) { return ::close(fd); }

ssize_t Read(int, void* bytes, std::size_t count) {
  if (script.ready.empty()) {
    if (script.vanished) return 0;
    errno = EAGAIN;
    return -1;
  }
  const std::size_t n = std::min(count, script.ready.size());
  std::memcpy(bytes, script.ready.data(), n);
  script.ready.erase(script.ready.begin(), script.ready.begin() + static_cast<std::ptrdiff_t>(n));
  return static_cast<ssize_t>(n);
}

ssize_t Write(int, const void* bytes, std::size_t count) {
  const auto* b = static_cast<const std::uint8_t*>(bytes);
  script.writes.emplace_back(b, b + count);
  script.Release(true);
  return static_cast<ssize_t>(count);
}

int Poll(pollfd* fds, nfds_t count, const timespec* timeout) {
  if (script.ready.empty() && !script.vanished) script.Release(false);
  // No descriptor: a sleep, through which the device may send.
  if (count == 0) {
    script.now += std::chrono::seconds(timeout->tv_sec) + std::chrono::nanoseconds(timeout->tv_nsec);
    return 0;
  }
  if (!script.ready.empty() || script.vanished) {
    fds[0].revents = static_cast<short>(script.ready.empty() ? POLLHUP : (fds[0].events & (POLLIN | POLLOUT)));
    return 1;
  }
  script.now += std::chrono::seconds(timeout->tv_sec) + std::chrono::nanoseconds(timeout->tv_nsec);
  return 0;
}

int Ioctl(int, unsigned long request, void* argument) {
  if (request == TIOCGEXCL) *static_cast<int*>(argument) = 0;
  if (request == TIOCGSERIAL) {
    errno = ENOTTY;
    return -1;
  }
  return 0;
}
int GetAttr(int, termios* t) {
  *t = termios{};
  return 0;
}
int SetAttr(int, int, const termios*) { return 0; }
int Flush(int, int) { return 0; }
int Lock(int, int) { return 0; }
MonotonicTime Now() { return script.now; }
ssize_t Send(int fd, const void* bytes, std::size_t count, int) { return Write(fd, bytes, count); }

constexpr kaldo::link::PortSystem kScripted{Open,    Close,   Read,  Write, Poll, Ioctl,
                                            GetAttr, SetAttr, Flush, Lock,  Now,  Send};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 3) return 0;
  const std::uint8_t code = data[0];
  kaldo::link::CurrentTimeOut = data[1] & 0x03;
  const auto speed = static_cast<std::uint8_t>((data[1] >> 2) % 7);
  const std::size_t params = std::min<std::size_t>(data[2] % 8, size - 3);
  Bytes command{static_cast<std::uint8_t>(1 + params), code};
  command.insert(command.end(), data + 3, data + 3 + params);

  script = Script{};
  script.now = kaldo::platform::TickStart(1000000);
  // Chunks: a header byte (kind in the top two bits, length in the rest),
  // then the bytes; a framed chunk is an ACK and a sound frame around them.
  for (std::size_t i = 3 + params; i < size;) {
    const auto kind = static_cast<Chunk::Kind>(data[i] >> 6);
    const std::size_t length = std::min<std::size_t>(data[i] & 0x3F, size - i - 1);
    Bytes bytes(data + i + 1, data + i + 1 + length);
    if (kind == Chunk::Kind::kFramed) bytes = [&] {
      Bytes framed{sACK};
      const Bytes frame = kaldo_test::Frame(bytes);
      framed.insert(framed.end(), frame.begin(), frame.end());
      return framed;
    }();
    script.chunks.push_back({kind, std::move(bytes)});
    i += 1 + length;
  }

  kaldo::translate::DataArrayType buffer;
  for (std::size_t i = 0; i < command.size(); ++i) buffer.Set(static_cast<int>(i + 1), command[i]);
  const kaldo::link::PortSystem replaced = kaldo::link::UsePortSystem(kScripted);
  const std::int8_t result = kaldo::link::SendData(buffer, 1, speed);
  kaldo::link::UsePortSystem(replaced);

  if (result != kaldo::link::eOK && result != kaldo::link::eBad) std::abort();
  const Bytes sent_frame = kaldo_test::Frame(Bytes(command.begin() + 1, command.end()));
  int frames = 0;
  for (const Bytes& write : script.writes) {
    if (write == sent_frame) {
      ++frames;
      continue;
    }
    // Anything else the host sends is control bytes: ENQ, or ACK/NAK to an answer.
    for (const std::uint8_t b : write) {
      if (b != sENQ && b != sACK && b != sNAK) std::abort();
    }
  }
  // Each send but a successful last one spends the transmission budget (no
  // acknowledgement) or the answer budget (acknowledged, answer lost), and
  // the exchange ends once either is spent.
  if (frames > kaldo::link::Nj + kaldo::link::Nk + 1) std::abort();
  if (result == kaldo::link::eOK) {
    if (frames == 0 || kaldo::link::ForeignAnswerCode()) std::abort();
    const int length = buffer.Get(1);
    if (buffer.Get(2) != code) std::abort();
    for (int p = length + 2; p <= kaldo::translate::kFramePositions; ++p) {
      if (buffer.Get(p) != 0) std::abort();
    }
  }
  return 0;
}
