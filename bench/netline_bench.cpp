// The line's share of a status exchange at 115200 baud, with a device that
// sends at the line's real rate (a scripted device on a pseudo-terminal,
// paced as a UART delivers bytes): the exchange's time as a multiple of the
// time the device's own bytes take on the wire. On the host's own port; and
// through ser2net on loopback over RFC 2217, keeping the connection between
// exchanges as kaldo does, connecting for every exchange (what that would
// cost), and with ser2net's default gathering of the device's bytes.
#include <benchmark/benchmark.h>
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <memory>

#include "link/protocol.h"
#include "quick.h"
#include "link/serial_port.h"
#include "support/log.h"
#include "support/pty_device.h"
#include "support/ser2net.h"
#include "support/temp_dir.h"

namespace {

using kaldo_test::Frame;
using kaldo_test::Join;
using kaldo_test::Ser2net;
using R = kaldo_test::PtyRule;

constexpr unsigned kBaud = 115200;
constexpr std::uint8_t kSpeedCode = 6;
constexpr int kWarmUp = 3;

enum class Line { kLocal, kRfc2217, kRfc2217Reconnecting, kRfc2217Gathering };

// The driver's ratios, for the floor's benchmark to set against its own.
double driver_ratio[2] = {0, 0};

// The status request with the operator's password and an answer of the
// status layout's length (48 bytes), every byte of the device's paced.
std::vector<R> PacedRegister() {
  const kaldo_test::Bytes answer = Join({{0x11, 0x00}, kaldo_test::Bytes(46, 0x21)});
  return {R::OnByte(kaldo::link::sENQ).Answer({kaldo::link::sNAK}).Paced(kBaud),
          R::OnFrame().Answer(Join({{kaldo::link::sACK}, Frame(answer)})).Paced(kBaud)};
}

// The device's bytes of one exchange: NAK, ACK and the answer frame, NAK.
constexpr double kDeviceBytes = 1 + 1 + (2 + 48 + 1) + 1;

void BM_PacedStatusExchange(benchmark::State& state) {
  const auto line = static_cast<Line>(state.range(0));
  kaldo_test::TempDir dir;
  kaldo_test::PtyDevice device(PacedRegister());
  Ser2net server;
  std::string com1 = device.path();
  if (line != Line::kLocal) {
    if (Ser2net::Program().empty()) return state.SkipWithError("ser2net is not installed");
    if (!server.Start(dir.path(), {Ser2net::Accepter::kRfc2217, device.path(), "115200n81",
                                   line != Line::kRfc2217Gathering})) {
      return state.SkipWithError("cannot start ser2net");
    }
    com1 = server.Url();
  }
  dir.Write("KALDO.INI", "[COM1]\r\nDevice=" + com1 + "\r\n");
  kaldo::support::InitLog();
  kaldo::link::isProtocol = false;
  kaldo::link::CurrentTimeOut = 3;
  const auto exchange = [] {
    kaldo::translate::DataArrayType buffer;
    const std::uint8_t frame[] = {0x05, 0x11, 0x1E, 0x00, 0x00, 0x00};
    for (std::size_t i = 0; i < sizeof frame; ++i) buffer.Set(static_cast<int>(i + 1), frame[i]);
    return kaldo::link::SendData(buffer, 1, kSpeedCode);
  };
  for (int i = 0; i < kWarmUp; ++i) exchange();
  double ratio_sum = 0;
  for (auto _ : state) {
    if (line == Line::kRfc2217Reconnecting) kaldo::link::ReleaseCOM();
    const auto start = std::chrono::steady_clock::now();
    const auto result = exchange();
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (result != kaldo::link::eOK) return state.SkipWithError("the exchange failed");
    state.SetIterationTime(elapsed);
    ratio_sum += elapsed / (kDeviceBytes * 10 / kBaud);
  }
  kaldo::link::ReleaseCOM();
  state.counters["ratio"] = ratio_sum / static_cast<double>(state.iterations());
  if (line == Line::kLocal || line == Line::kRfc2217) driver_ratio[line == Line::kRfc2217] = state.counters["ratio"];
}
BENCHMARK(BM_PacedStatusExchange)
    ->ArgName("line")
    ->Arg(static_cast<int>(Line::kLocal))
    ->Arg(static_cast<int>(Line::kRfc2217))
    ->Arg(static_cast<int>(Line::kRfc2217Reconnecting))
    ->Arg(static_cast<int>(Line::kRfc2217Gathering))
    ->Iterations(kaldo_bench::Repetitions(200))
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// The same exchange driven by the least a host can do: one descriptor kept
// open, blocking waits, the bytes written as they are (Telnet commands from
// the server skipped, nothing asked of it): the floor that the device, the
// pseudo-terminal, the server and the machine's wake-ups set under any driver.
void BM_PacedStatusExchangeFloor(benchmark::State& state) {
  const bool through_server = state.range(0) != 0;
  kaldo_test::TempDir dir;
  kaldo_test::PtyDevice device(PacedRegister());
  Ser2net server;
  int fd = -1;
  if (through_server) {
    if (Ser2net::Program().empty()) return state.SkipWithError("ser2net is not installed");
    if (!server.Start(dir.path(), {Ser2net::Accepter::kRfc2217, device.path(), "115200n81", true})) {
      return state.SkipWithError("cannot start ser2net");
    }
    fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(server.port()));
    const int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      return state.SkipWithError("cannot connect to ser2net");
    }
  } else {
    fd = ::open(device.path().c_str(), O_RDWR | O_NOCTTY);
    termios t{};
    ::tcgetattr(fd, &t);
    ::cfmakeraw(&t);
    ::tcsetattr(fd, TCSANOW, &t);
  }
  // Bytes of the line among what arrives: a Telnet command is IAC and two
  // bytes, a subnegotiation runs to IAC SE.
  int telnet = 0;
  bool sub = false;
  const auto line_bytes = [&](const std::uint8_t* bytes, ssize_t n) {
    std::size_t count = 0;
    for (ssize_t i = 0; i < n; ++i) {
      const std::uint8_t b = bytes[i];
      if (telnet > 0) {
        if (telnet == 2 && b == 0xFA) sub = true;
        if (sub && b == 0xF0) sub = false;
        --telnet;
      } else if (b == 0xFF && through_server) {
        telnet = 2;
      } else if (!sub) {
        ++count;
      }
    }
    return count;
  };
  const auto turn = [&](const kaldo_test::Bytes& request, std::size_t reply) {
    if (::write(fd, request.data(), request.size()) != static_cast<ssize_t>(request.size())) return false;
    std::uint8_t buffer[256];
    for (std::size_t got = 0; got < reply;) {
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 1000) != 1) return false;
      const ssize_t n = ::read(fd, buffer, sizeof buffer);
      if (n <= 0) return false;
      got += line_bytes(buffer, n);
    }
    return true;
  };
  const auto exchange = [&] {
    return turn({kaldo::link::sENQ}, 1) && turn(Frame({0x11, 0x1E, 0x00, 0x00, 0x00}), 52) &&
           turn({kaldo::link::sACK, kaldo::link::sENQ}, 1);
  };
  for (int i = 0; i < kWarmUp; ++i) exchange();
  double ratio_sum = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    const bool ok = exchange();
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!ok) return state.SkipWithError("the exchange failed");
    state.SetIterationTime(elapsed);
    ratio_sum += elapsed / (kDeviceBytes * 10 / kBaud);
  }
  ::close(fd);
  const double floor = ratio_sum / static_cast<double>(state.iterations());
  state.counters["ratio"] = floor;
  if (driver_ratio[through_server] > 0) {
    std::printf("paced_status_exchange_%s_driver_over_floor %.3f x\n", through_server ? "rfc2217" : "host_port",
                driver_ratio[through_server] / floor);
    std::fflush(stdout);
  }
}
BENCHMARK(BM_PacedStatusExchangeFloor)
    ->ArgName("server")
    ->Arg(0)
    ->Arg(1)
    ->Iterations(kaldo_bench::Repetitions(200))
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
