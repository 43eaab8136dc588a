// The link's cost on the host: one exchange with a device that answers at
// once, and the full failure on a silent device. Wall time is what a client
// waits; the driver's CPU time (the calling thread only, not the scripted
// device) is what a till pays while the daemon waits on the line. And what a
// status exchange would cost on a real UART, where the pseudo-terminal of the
// benchmark cannot show it: each kernel drain sleeps about two ticks of a
// 250 Hz kernel while the transmitter is busy.
#include <benchmark/benchmark.h>
#include <time.h>

#include <memory>

#include "link/protocol.h"
#include "quick.h"
#include "link/serial_port.h"
#include "support/port_calls.h"
#include "support/log.h"
#include "support/pty_device.h"
#include "support/temp_dir.h"

namespace {

using kaldo::link::SendData;
using kaldo_test::Frame;
using kaldo_test::Join;
using R = kaldo_test::PtyRule;

double ThreadCpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

double WallSeconds() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// A working directory whose KALDO.INI puts COM1 on the device; no KALDO.LOG,
// no trace, as a till runs.
struct Line {
  explicit Line(std::vector<R> rules) : device(std::move(rules)) {
    dir.Write("KALDO.INI", "[COM1]\r\nDevice=" + device.path() + "\r\n");
    kaldo::support::InitLog();
    kaldo::link::isProtocol = false;
  }
  kaldo_test::TempDir dir;
  kaldo_test::PtyDevice device;
};

// Per exchange: the driver's CPU in milliseconds, the wall time in
// milliseconds or, for the long waits, in seconds.
void Report(benchmark::State& state, double cpu, double wall, bool wall_in_seconds) {
  const auto n = static_cast<double>(state.iterations());
  state.counters["driver_cpu_ms"] = benchmark::Counter(cpu * 1e3 / n);
  if (wall_in_seconds) {
    state.counters["wall_s"] = benchmark::Counter(wall / n);
  } else {
    state.counters["wall_ms"] = benchmark::Counter(wall * 1e3 / n);
  }
}

// Runs the exchange of command 0xFC once per iteration and reports its cost.
void Measure(benchmark::State& state, std::int8_t expected, bool wall_in_seconds) {
  double cpu = 0;
  double wall = 0;
  for (auto _ : state) {
    kaldo::translate::DataArrayType buffer;
    buffer.Set(1, 1);
    buffer.Set(2, 0xFC);
    const double c0 = ThreadCpuSeconds();
    const double w0 = WallSeconds();
    const auto result = SendData(buffer, 1, 6);
    cpu += ThreadCpuSeconds() - c0;
    wall += WallSeconds() - w0;
    if (result != expected) state.SkipWithError("unexpected result of the exchange");
  }
  Report(state, cpu, wall, wall_in_seconds);
}

void BM_ExchangeWithAReadyDevice(benchmark::State& state) {
  kaldo::link::CurrentTimeOut = 3;
  // Every ENQ is answered with NAK: the first of an exchange invites the
  // command, the last confirms that nothing more is pending.
  const kaldo_test::Bytes answer(static_cast<std::size_t>(state.range(0)), 0x5A);
  Line line({R::OnByte(kaldo::link::sENQ).Answer({kaldo::link::sNAK}),
             R::OnFrame().Answer(Join({{kaldo::link::sACK}, Frame(Join({{0xFC, 0x00}, answer}))}))});
  Measure(state, kaldo::link::eOK, false);
}
// Answers of 2 and 102 bytes.
BENCHMARK(BM_ExchangeWithAReadyDevice)->Arg(0)->Arg(100)->Unit(benchmark::kMillisecond)->UseRealTime();

// 24 byte waits of 3 ticks: about five seconds on the line.
void BM_SilentDeviceFullFailure(benchmark::State& state) {
  kaldo::link::CurrentTimeOut = 3;
  Line line({});
  Measure(state, kaldo::link::eBad, true);
}
BENCHMARK(BM_SilentDeviceFullFailure)->Iterations(kaldo_bench::Repetitions(2))->Unit(benchmark::kMillisecond)->UseRealTime();

// Status request with the operator's password, and an answer of the status
// layout's length (48 bytes: code, error code, 46 bytes of fields).
void BM_StatusExchangeOnARealUart(benchmark::State& state) {
  kaldo::link::CurrentTimeOut = 3;
  const auto speed_code = static_cast<std::uint8_t>(state.range(0));
  constexpr std::uint32_t kBaud[] = {2400, 4800, 9600, 19200, 38400, 57600, 115200};
  const kaldo_test::Bytes answer = Join({{0x11, 0x00}, kaldo_test::Bytes(46, 0x21)});
  Line line({R::OnByte(kaldo::link::sENQ).Answer({kaldo::link::sNAK}),
             R::OnFrame().Answer(Join({{kaldo::link::sACK}, Frame(answer)}))});
  kaldo_test::PortCallCount total;
  {
    kaldo_test::CountingPortCalls counting;
    for (auto _ : state) {
      kaldo::translate::DataArrayType buffer;
      const std::uint8_t frame[] = {0x05, 0x11, 0x1E, 0x00, 0x00, 0x00};
      for (std::size_t i = 0; i < sizeof frame; ++i) buffer.Set(static_cast<int>(i + 1), frame[i]);
      if (SendData(buffer, 1, speed_code) != kaldo::link::eOK) state.SkipWithError("unexpected result of the exchange");
    }
    total = counting.Take();
  }
  const auto n = static_cast<double>(state.iterations());
  const double line_bytes = static_cast<double>(total.bytes_written + total.bytes_read) / n;
  const double transmit_ms = line_bytes * 10 * 1e3 / kBaud[speed_code];
  constexpr double kDrainMs = 2 * 1e3 / 250;
  const double writes = total.writes / n;
  const double drains = total.drains / n;
  state.counters["writes"] = benchmark::Counter(writes);
  state.counters["drains"] = benchmark::Counter(drains);
  state.counters["line_bytes"] = benchmark::Counter(line_bytes);
  state.counters["uart_ms"] = benchmark::Counter(transmit_ms + drains * kDrainMs);
  // The same exchange with a write and a drain for every byte sent, as the
  // port once sent it: the reference the figure above is read against.
  state.counters["uart_ms_drain_per_byte"] =
      benchmark::Counter(transmit_ms + static_cast<double>(total.bytes_written) / n * kDrainMs);
}
// 9600 and 115200 baud.
BENCHMARK(BM_StatusExchangeOnARealUart)->Arg(2)->Arg(6)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
