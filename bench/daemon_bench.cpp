// The daemon against the simulator: service calls per second without pacing,
// one status exchange at 9600 and 115200 baud with real wire times (as a
// ratio to the simulator's own transmit time), and the CPU an idle daemon
// uses in ten seconds. Under abuse: the daemon's resident memory with 5,000
// clients that send 16 KiB of version queries and never read, and a good
// client's latency beside 20,000 idle connections against an idle daemon.
// Those print "name value unit" lines as well. And what one status call costs
// the daemon with a register that answers at once: its CPU, its system calls
// and its instructions per call, beside the floor of the same work done the
// least costly way, with the line kept open and with the port taken for each
// exchange as the driver must.
// And a till's call through libkaldo against the same call through kaldo-call,
// and a receipt of five sales as one document against its commands one by one.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <kaldo/client.h>
#include <linux/serial.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "link/protocol.h"
#include "quick.h"
#include "support/child_process.h"
#include "support/json_client.h"
#include "support/log.h"
#include "support/pty_device.h"
#include "support/temp_dir.h"
#include "support/wire_client.h"
#include "translate/data_array.h"
#include "translate/pack.h"

namespace {

using namespace std::chrono_literals;
using kaldo_test::ChildProcess;

// The programs beside this benchmark in the build tree, unless named in the environment.
std::string Program(const char* env, const char* relative) {
  if (const char* given = std::getenv(env); given && *given) return given;
  char self[4096];
  const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return relative;
  std::string dir(self, static_cast<std::size_t>(n));
  dir = dir.substr(0, dir.rfind('/'));
  return dir + "/../" + relative;
}

constexpr long kBaud[] = {2400, 4800, 9600, 19200, 38400, 57600, 115200};

// A simulator on COM1 of a fresh directory, and optionally the daemon on vector 60.
class Bench {
 public:
  bool StartFrsim(int speed, bool real_time) {
    frsim_ = std::make_unique<ChildProcess>();
    std::vector<std::string> args{"--link", dir_.path() + "/ttyFR", "--speed", std::to_string(speed),
                                  "--admin-password", "30"};
    if (real_time) args.push_back("--real-time");
    if (!frsim_->Start(Program("FRSIM_PATH", "frsim/frsim"), args, dir_.path())) return false;
    dir_.Write("KALDO.INI", "[COM1]\r\nDevice=" + dir_.path() + "/ttyFR\r\n[COM2]\r\nDevice=" + dir_.path() +
                                "/absent\r\n[COM3]\r\nDevice=" + dir_.path() + "/absent\r\n[COM4]\r\nDevice=" +
                                dir_.path() + "/absent\r\n");
    dir_.Write("kaldo.cfg", "DSPEED=" + std::to_string(speed) + "\r\n");
    return frsim_->WaitOutput("\n", 20s);
  }
  // `wrapper`: a program that runs kaldo (its words, then kaldo's).
  bool StartKaldo(std::vector<std::string> wrapper = {}) {
    kaldo_ = std::make_unique<ChildProcess>();
    wrapper.insert(wrapper.end(), {Program("KALDO_PATH", "driver/kaldo"), "1", "60"});
    const std::string program = wrapper.front();
    wrapper.erase(wrapper.begin());
    if (!kaldo_->Start(program, wrapper, dir_.path(),
                       {{"KALDO_RUNTIME_DIR", dir_.path()}, {"KALDO_FOREGROUND", "1"}, {"LC_ALL", "C.UTF-8"}})) {
      return false;
    }
    return kaldo_->WaitOutput("0x60", 60s);
  }
  std::string Socket() const { return dir_.path() + "/kaldo-60.sock"; }
  const std::string& Dir() const { return dir_.path(); }
  pid_t KaldoPid() const { return kaldo_ ? kaldo_->pid() : -1; }
  ~Bench() {
    for (auto* p : {kaldo_.get(), frsim_.get()}) {
      if (p && p->Running()) {
        p->Signal(SIGTERM);
        p->Wait(30s);
      }
    }
  }

 private:
  kaldo_test::TempDir dir_;
  std::unique_ptr<ChildProcess> frsim_;
  std::unique_ptr<ChildProcess> kaldo_;
};

// Points libkaldo, and the programs started meanwhile, at a bench's driver.
struct RuntimeDirEnv {
  explicit RuntimeDirEnv(const std::string& dir) { ::setenv("KALDO_RUNTIME_DIR", dir.c_str(), 1); }
  ~RuntimeDirEnv() { ::unsetenv("KALDO_RUNTIME_DIR"); }
};

// A till's connection to a bench's driver through libkaldo, found as a till
// finds it: through the environment.
class LibraryClient {
 public:
  explicit LibraryClient(const Bench& bench) : env_(bench.Dir()), conn_(kaldo_open(0x60)) {}
  ~LibraryClient() { kaldo_close(conn_); }
  LibraryClient(const LibraryClient&) = delete;
  LibraryClient& operator=(const LibraryClient&) = delete;
  bool Connected() const { return conn_ != nullptr; }
  // True when the status query was answered.
  bool Status() {
    kaldo_reply reply;
    return kaldo_call(conn_, 0x11, "30", &reply) == KALDO_OK;
  }

 private:
  RuntimeDirEnv env_;
  kaldo_conn* conn_;
};

void BM_ServiceCalls(benchmark::State& state) {
  Bench bench;
  if (!bench.StartFrsim(6, false) || !bench.StartKaldo()) return state.SkipWithError("cannot start frsim and kaldo");
  kaldo_test::WireClient client;
  if (!client.Connect(bench.Socket())) return state.SkipWithError("cannot connect");
  for (auto _ : state) {
    const auto reply = client.Call(0x11, "30", 30s);
    if (!reply || reply->al != 0) return state.SkipWithError("a status call failed");
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ServiceCalls)->UseRealTime()->Unit(benchmark::kMicrosecond);

// A till's status query through libkaldo on one open connection, against the
// same query through kaldo-call, a program started for every call as a shell
// script starts it: frsim answers at once, so the figures are the clients'
// own costs. Reports the mean time of each and their ratio.
void BM_LibraryCallAgainstKaldoCall(benchmark::State& state) {
  Bench bench;
  if (!bench.StartFrsim(6, false) || !bench.StartKaldo()) return state.SkipWithError("cannot start frsim and kaldo");
  // Both clients find the driver as a till does: through the environment.
  LibraryClient library(bench);
  if (!library.Connected()) return state.SkipWithError("libkaldo cannot connect");
  const std::string program = Program("KALDO_CALL_PATH", "client/kaldo-call");
  char* const argv[] = {const_cast<char*>(program.c_str()), const_cast<char*>("11"), const_cast<char*>("30"),
                        nullptr};
  posix_spawn_file_actions_t quiet;
  posix_spawn_file_actions_init(&quiet);
  posix_spawn_file_actions_addopen(&quiet, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  const int kLibraryCalls = kaldo_bench::Repetitions(2000), kProgramCalls = kaldo_bench::Repetitions(200);
  double library_us = 0, program_us = 0;
  bool failed = false;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < kLibraryCalls && !failed; ++i) failed = !library.Status();
    library_us = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count() /
                 kLibraryCalls;
    start = std::chrono::steady_clock::now();
    for (int i = 0; i < kProgramCalls && !failed; ++i) {
      pid_t pid = -1;
      int status = -1;
      failed = posix_spawn(&pid, program.c_str(), &quiet, nullptr, argv, environ) != 0 ||
               ::waitpid(pid, &status, 0) != pid || status != 0;
    }
    program_us = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count() /
                 kProgramCalls;
  }
  posix_spawn_file_actions_destroy(&quiet);
  if (failed) return state.SkipWithError("a status call failed");
  state.counters["library_us"] = library_us;
  state.counters["kaldo_call_us"] = program_us;
  state.counters["ratio"] = program_us / library_us;
}
BENCHMARK(BM_LibraryCallAgainstKaldoCall)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

// A receipt of five sales and its closing as one document on the JSON
// socket (with the driver's readings before and after, its subtotal and its
// journal) against the same sales and closing sent one by one on the binary
// socket as a till scripts them; frsim answers at once.
void BM_ReceiptAsOneDocument(benchmark::State& state) {
  Bench bench;
  if (!bench.StartFrsim(6, false) || !bench.StartKaldo()) return state.SkipWithError("cannot start frsim and kaldo");
  kaldo_test::JsonClient documents(bench.Dir() + "/kaldo-60.json");
  kaldo_test::WireClient commands;
  if (!documents.connected() || !commands.Connect(bench.Socket())) return state.SkipWithError("cannot connect");
  nlohmann::json receipt = nlohmann::json::parse(R"({"type": "receipt", "password": 1, "items": [],
                                                     "payments": {"cash": "100.00"}})");
  for (int i = 0; i < 5; ++i) receipt["items"].push_back({{"sale", {{"quantity", "1.000"}, {"price", "1.00"}}}});
  const int kReceipts = kaldo_bench::Repetitions(200);
  double document_ms = 0, commands_ms = 0;
  bool failed = false;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < kReceipts && !failed; ++i) {
      const nlohmann::json reply = documents.Ask({{"id", "bench-" + std::to_string(i)}, {"document", receipt}});
      failed = !reply.is_object() || reply.value("state", "") != "done";
    }
    document_ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count() / kReceipts;
    start = std::chrono::steady_clock::now();
    for (int i = 0; i < kReceipts && !failed; ++i) {
      for (int k = 0; k < 5 && !failed; ++k) {
        const auto reply = commands.Call(0x80, "1,1000,100,1,0,0,0,0,", 30s);
        failed = !reply || reply->al != 0 || reply->text != "80,00,1";
      }
      const auto closed = commands.Call(0x85, "1,10000,0,0,0,0,0,0,0,0,", 30s);
      failed = failed || !closed || closed->al != 0 || closed->text.substr(0, 5) != "85,00";
    }
    commands_ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count() / kReceipts;
  }
  if (failed) return state.SkipWithError("a receipt failed");
  state.counters["document_ms"] = document_ms;
  state.counters["commands_ms"] = commands_ms;
  state.counters["ratio"] = document_ms / commands_ms;
  std::printf("receipt_as_document %.3f ms\nreceipt_as_commands %.3f ms\nreceipt_document_over_commands %.3f x\n",
              document_ms, commands_ms, document_ms / commands_ms);
}
BENCHMARK(BM_ReceiptAsOneDocument)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

// One 0x11 exchange on the link, timed against what frsim's own bytes take
// on the wire: its NAK to the first ENQ, its ACK and the answer frame, and
// its NAK to the ENQ that closes the exchange. The
// second argument 0 runs frsim unpaced: the exchange's own overhead.
void BM_StatusExchange(benchmark::State& state) {
  const int speed = static_cast<int>(state.range(0));
  Bench bench;
  if (!bench.StartFrsim(speed, state.range(1) != 0)) return state.SkipWithError("cannot start frsim");
  kaldo::support::InitLog();
  kaldo::link::CurrentTimeOut = 3;
  double ratio_sum = 0;
  for (auto _ : state) {
    kaldo::translate::DataArrayType data;
    kaldo::translate::ConvertParamString("30", 0x11, data);
    const auto start = std::chrono::steady_clock::now();
    const auto result = kaldo::link::SendData(data, 1, static_cast<std::uint8_t>(speed));
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (result != kaldo::link::eOK) return state.SkipWithError("the exchange failed");
    state.SetIterationTime(elapsed);
    const int frsim_bytes = 3 + (data.Get(1) + 3);
    ratio_sum += elapsed / (frsim_bytes * 10.0 / static_cast<double>(kBaud[speed]));
  }
  state.counters["ratio"] = ratio_sum / static_cast<double>(state.iterations());
}
BENCHMARK(BM_StatusExchange)
    ->ArgNames({"speed", "real_time"})
    ->Args({2, 1})
    ->Args({6, 1})
    ->Args({6, 0})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

long CpuTicks(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  // Fields after the command name, which ends with the last ')'.
  std::istringstream rest(text.substr(text.rfind(')') + 2));
  std::string field;
  long utime = 0, stime = 0;
  for (int i = 3; i <= 15 && rest >> field; ++i) {
    if (i == 14) utime = std::stol(field);
    if (i == 15) stime = std::stol(field);
  }
  return utime + stime;
}

void BM_IdleDaemonCpu(benchmark::State& state) {
  Bench bench;
  if (!bench.StartKaldo()) return state.SkipWithError("cannot start kaldo");
  double cpu_ms = 0;
  for (auto _ : state) {
    const long before = CpuTicks(bench.KaldoPid());
    const int seconds = kaldo_bench::Quick() ? 2 : 10;
    std::this_thread::sleep_for(std::chrono::seconds(seconds));  // the idle time being measured
    cpu_ms = static_cast<double>(CpuTicks(bench.KaldoPid()) - before) * 1000.0 /
             static_cast<double>(::sysconf(_SC_CLK_TCK)) * 10 / seconds;
  }
  state.counters["cpu_ms_per_10s"] = cpu_ms;
}
BENCHMARK(BM_IdleDaemonCpu)->Iterations(1)->Unit(benchmark::kSecond);

double ResidentMb(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
  }
  return 0;
}

// Room for this many connections in this process and in the daemon it starts.
std::size_t RaiseDescriptorLimit(std::size_t wanted) {
  rlimit limit{};
  ::getrlimit(RLIMIT_NOFILE, &limit);
  if (limit.rlim_max < wanted) {
    rlimit raised{wanted, wanted};
    if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) limit = raised;
  }
  limit.rlim_cur = limit.rlim_max;
  ::setrlimit(RLIMIT_NOFILE, &limit);
  return static_cast<std::size_t>(limit.rlim_cur);
}

std::vector<kaldo_test::WireClient> Connections(const std::string& socket, std::size_t count) {
  std::vector<kaldo_test::WireClient> clients(count);
  for (auto& c : clients) {
    if (!c.Connect(socket, 10s)) return {};
  }
  return clients;
}

// Waits until the daemon has used no CPU for half a second.
void WaitQuiet(pid_t pid) {
  long before = CpuTicks(pid);
  for (int i = 0; i < 240; ++i) {
    std::this_thread::sleep_for(500ms);  // the quiet time being looked for
    const long now = CpuTicks(pid);
    if (now == before) return;
    before = now;
  }
}

void PrintLine(const std::string& name, double value, const char* unit) {
  std::printf("%s %.1f %s\n", name.c_str(), value, unit);
  std::fflush(stdout);
}

void BM_NonReadingClientsMemory(benchmark::State& state) {
  const auto count = static_cast<std::size_t>(state.range(0));
  RaiseDescriptorLimit(count + 1000);
  Bench bench;
  if (!bench.StartKaldo()) return state.SkipWithError("cannot start kaldo");
  const double idle_mb = ResidentMb(bench.KaldoPid());
  double loaded_mb = 0;
  for (auto _ : state) {
    auto clients = Connections(bench.Socket(), count);
    if (clients.empty()) return state.SkipWithError("cannot open the connections");
    const std::string burst = std::string(16 * 1024, '\0');  // 8,192 version queries
    for (auto& c : clients) {
      if (!c.SendRaw(burst)) return state.SkipWithError("a burst was refused");
    }
    WaitQuiet(bench.KaldoPid());
    loaded_mb = ResidentMb(bench.KaldoPid());
    const auto reply = kaldo_test::CallOnce(bench.Socket(), 0x00, "", 60s);
    if (!reply || reply->al != 0xBB) return state.SkipWithError("a good client was not served");
  }
  state.counters["idle_rss_mb"] = idle_mb;
  state.counters["rss_mb"] = loaded_mb;
  PrintLine("daemon_rss_idle", idle_mb, "MB");
  PrintLine("daemon_rss_" + std::to_string(count) + "_non_reading_clients", loaded_mb, "MB");
}
BENCHMARK(BM_NonReadingClientsMemory)->ArgName("clients")->Arg(5000)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

// The version query on one connection of its own, beside `idle` connections
// that say nothing.
double latency_idle_daemon_us = 0;

void BM_GoodClientLatency(benchmark::State& state) {
  // Where the hard limit is lower, as many as this process and the daemon can hold.
  const std::size_t limit = RaiseDescriptorLimit(static_cast<std::size_t>(state.range(0)) + 1000);
  const std::size_t idle = std::min(static_cast<std::size_t>(state.range(0)), limit > 100 ? limit - 100 : 0);
  Bench bench;
  if (!bench.StartKaldo()) return state.SkipWithError("cannot start kaldo");
  auto quiet = Connections(bench.Socket(), idle);
  if (idle > 0 && quiet.empty()) return state.SkipWithError("cannot open the idle connections");
  kaldo_test::WireClient client;
  if (!client.Connect(bench.Socket())) return state.SkipWithError("cannot connect");
  std::vector<double> samples;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    const auto reply = client.Call(0x00, "", 30s);
    samples.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
    if (!reply || reply->al != 0xBB) return state.SkipWithError("a version query failed");
  }
  std::sort(samples.begin(), samples.end());
  const double median = samples[samples.size() / 2];
  state.counters["median_us"] = median;
  PrintLine("good_client_latency_beside_" + std::to_string(idle) + "_idle_connections", median, "us");
  if (idle == 0) latency_idle_daemon_us = median;
  if (idle > 0 && latency_idle_daemon_us > 0) {
    PrintLine("good_client_latency_ratio_" + std::to_string(idle) + "_idle_to_idle_daemon", median / latency_idle_daemon_us,
              "x");
  }
}
BENCHMARK(BM_GoodClientLatency)->ArgName("idle")->Arg(0)->Arg(20000)->Iterations(kaldo_bench::Repetitions(20000))->UseRealTime()->Unit(benchmark::kMicrosecond);

// All the time the process has spent on a CPU, user and kernel, in
// nanoseconds, from the scheduler's own account (not in clock ticks).
double CpuNanoseconds(pid_t pid) {
  std::ifstream schedstat("/proc/" + std::to_string(pid) + "/schedstat");
  double ns = 0;
  schedstat >> ns;
  return ns;
}

// The system calls `pid` makes while `work` runs, as strace counts them; 0
// without strace.
double SystemCalls(pid_t pid, const std::string& dir, const std::function<bool()>& work) {
  const char* strace_path = "/usr/bin/strace";
  if (::access(strace_path, X_OK) != 0) return 0;
  ChildProcess strace;
  const std::string summary = dir + "/strace.summary";
  if (!strace.Start(strace_path, {"-f", "-c", "-p", std::to_string(pid), "-o", summary}, dir)) return 0;
  for (int i = 0; i < 2000 && strace.Err().find("attached") == std::string::npos; ++i) {
    std::this_thread::sleep_for(5ms);  // strace says so on its error output only
  }
  const bool done = work();
  strace.Signal(SIGINT);
  strace.Wait(30s);
  std::ifstream in(summary);
  for (std::string line; std::getline(in, line);) {
    std::istringstream fields(line);
    std::vector<std::string> words;
    for (std::string w; fields >> w;) words.push_back(w);
    // "100.00 seconds usecs/call calls [errors] total"
    if (done && words.size() >= 5 && words.back() == "total") return std::stod(words[3]);
  }
  return 0;
}

// How the client of a measured status call waits for its reply: polling
// first, as the tests' wire client does, or blocked in its read, as libkaldo
// (and so every till on it) does. A sleeping reader is woken by any taking
// of its bytes out of the kernel, not only by its reply.
enum class Waits { kInPoll, kInRead };

void BM_StatusCallCost(benchmark::State& state) {
  const auto waits = static_cast<Waits>(state.range(0));
  Bench bench;
  if (!bench.StartFrsim(6, false) || !bench.StartKaldo()) return state.SkipWithError("cannot start frsim and kaldo");
  kaldo_test::WireClient client;
  std::optional<LibraryClient> library;
  if (waits == Waits::kInRead) library.emplace(bench);
  const bool connected = library ? library->Connected() : client.Connect(bench.Socket());
  if (!connected) return state.SkipWithError("cannot connect");
  const auto call = [&] {
    if (library) return library->Status();
    const auto reply = client.Call(0x11, "30", 30s);
    return reply && reply->al == 0;
  };
  // A KALDO.INI written a few clock ticks ago is still read at every call.
  for (const auto until = std::chrono::steady_clock::now() + 200ms; std::chrono::steady_clock::now() < until;) {
    if (!call()) return state.SkipWithError("a status call failed");
  }
  const double cpu_before = CpuNanoseconds(bench.KaldoPid());
  for (auto _ : state) {
    if (!call()) return state.SkipWithError("a status call failed");
  }
  const auto n = static_cast<double>(state.iterations());
  state.counters["kaldo_cpu_ms"] = (CpuNanoseconds(bench.KaldoPid()) - cpu_before) / 1e6 / n;
  const int kCounted = kaldo_bench::Repetitions(200);
  const double calls = SystemCalls(bench.KaldoPid(), bench.Dir(), [&] {
    for (int i = 0; i < kCounted; ++i) {
      if (!call()) return false;
    }
    return true;
  });
  if (calls > 0) state.counters["syscalls"] = calls / kCounted;
}
BENCHMARK(BM_StatusCallCost)
    ->ArgName("waits_in_read")
    ->Arg(static_cast<int>(Waits::kInPoll))
    ->Arg(static_cast<int>(Waits::kInRead))
    ->Iterations(kaldo_bench::Repetitions(5000))
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);

// The instructions kaldo's own code runs for one status call through
// libkaldo, frsim answering at once, as callgrind counts them: unlike CPU
// time, the same on a loaded machine as on a quiet one.
void BM_StatusCallInstructions(benchmark::State& state) {
  const std::string valgrind = "/usr/bin/valgrind", control = "/usr/bin/callgrind_control";
  if (::access(valgrind.c_str(), X_OK) != 0 || ::access(control.c_str(), X_OK) != 0) {
    return state.SkipWithError("valgrind is not installed");
  }
  Bench bench;
  const std::string out = bench.Dir() + "/callgrind.out";
  if (!bench.StartFrsim(6, false) ||
      !bench.StartKaldo({valgrind, "-q", "--tool=callgrind", "--instr-atstart=no", "--callgrind-out-file=" + out})) {
    return state.SkipWithError("cannot start frsim and kaldo under callgrind");
  }
  LibraryClient library(bench);
  if (!library.Connected()) return state.SkipWithError("cannot connect");
  const auto call = [&] { return library.Status(); };
  const auto tell = [&](const std::string& what) {
    ChildProcess told;
    return told.Start(control, {what, std::to_string(bench.KaldoPid())}, bench.Dir()) && told.Wait(60s) == 0;
  };
  for (int i = 0; i < 50; ++i) {
    if (!call()) return state.SkipWithError("a status call failed");
  }
  if (!tell("--instr=on")) return state.SkipWithError("callgrind_control failed");
  for (auto _ : state) {
    if (!call()) return state.SkipWithError("a status call failed");
  }
  if (!tell("--dump")) return state.SkipWithError("callgrind_control failed");
  std::ifstream dump(out + ".1");
  for (std::string line; std::getline(dump, line);) {
    if (line.rfind("totals: ", 0) == 0) {
      state.counters["instructions"] = std::stod(line.substr(8)) / static_cast<double>(state.iterations());
    }
  }
}
BENCHMARK(BM_StatusCallInstructions)->Iterations(kaldo_bench::Repetitions(500))->UseRealTime()->Unit(benchmark::kMillisecond);

// The floor under a status call's CPU: the same work done the least costly
// way, on a frsim of its own, by one thread of this process. A request read
// from a Unix socket whose client waits in its read, the three request-reply
// turns of the exchange on frsim's pseudo-terminal, the reply sent back, then
// the request taken out of the kernel (so that its client is woken once);
// the line kept open, no files, no settings. With `take_port` it also takes
// the port as the driver must for each exchange and gives it back: a look at
// KALDO.INI, the open, the lock, the exclusive mode, the serial info, the
// line read back (it needs no setting), the modem lines, the flush, and at
// the end the exclusive mode cleared and the close.
class Floor {
 public:
  explicit Floor(bool take_port) : take_port_(take_port) {}
  ~Floor() {
    stop_ = true;
    if (pair_[0] >= 0) ::shutdown(pair_[0], SHUT_RDWR);
    if (client_.joinable()) client_.join();
    for (const int fd : {pair_[0], pair_[1], line_}) {
      if (fd >= 0) ::close(fd);
    }
  }

  bool Start() {
    if (!bench_.StartFrsim(6, false)) return false;
    device_ = bench_.Dir() + "/ttyFR";
    ini_ = bench_.Dir() + "/KALDO.INI";
    // The line set once as the driver sets it; a port taken later finds it so.
    line_ = ::open(device_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    termios raw{};
    ::tcgetattr(line_, &raw);
    ::cfmakeraw(&raw);
    ::cfsetispeed(&raw, B115200);
    ::cfsetospeed(&raw, B115200);
    if (line_ < 0 || ::tcsetattr(line_, TCSANOW, &raw) != 0) return false;
    if (take_port_) {
      ::close(line_);
      line_ = -1;
    }
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair_) != 0) return false;
    client_ = std::thread([this] { Client(); });
    return true;
  }

  // One call: false when it failed.
  bool Serve() {
    char request[64];
    pollfd p{pair_[0], POLLIN, 0};
    const ssize_t n = ::poll(&p, 1, 1000) == 1 ? ::recv(pair_[0], request, sizeof request, MSG_PEEK) : -1;
    if (n <= 0 || (take_port_ && !Take())) return false;
    const bool ok = Turn({kaldo::link::sENQ}, false) && Turn(kaldo_test::Frame({0x11, 0x1E, 0x00, 0x00, 0x00}), true) &&
                    Turn({kaldo::link::sACK, kaldo::link::sENQ}, false);
    if (take_port_) GiveBack();
    const char reply[] = "\x00" "11,00,30,...";
    return ok && ::send(pair_[0], reply, sizeof reply, MSG_NOSIGNAL) == static_cast<ssize_t>(sizeof reply) &&
           ::recv(pair_[0], request, static_cast<std::size_t>(n), 0) == n;
  }

 private:
  // Asks and reads each reply, up to its zero byte, as libkaldo does.
  void Client() {
    char reply[128];
    while (!stop_) {
      if (::send(pair_[1], "\x11" "30", 4, MSG_NOSIGNAL) != 4) return;
      for (std::size_t got = 0; got == 0 || reply[got - 1] != 0;) {
        const ssize_t n = ::read(pair_[1], reply + got, sizeof reply - got);
        if (n <= 0) return;
        got += static_cast<std::size_t>(n);
      }
    }
  }

  bool Take() {
    struct stat st {};
    (void)::lstat(ini_.c_str(), &st);
    line_ = ::open(device_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (line_ < 0 || ::flock(line_, LOCK_EX | LOCK_NB) != 0) return false;
    int held = 0;
    if (::ioctl(line_, TIOCGEXCL, &held) != 0 || ::ioctl(line_, TIOCEXCL) != 0) return false;
    serial_struct info{};
    (void)::ioctl(line_, TIOCGSERIAL, &info);
    termios t{};
    if (::tcgetattr(line_, &t) != 0) return false;
    int lines = TIOCM_DTR | TIOCM_RTS;
    (void)::ioctl(line_, TIOCMBIC, &lines);
    return ::tcflush(line_, TCIFLUSH) == 0;
  }

  void GiveBack() {
    ::ioctl(line_, TIOCNXCL);
    ::close(line_);
    line_ = -1;
  }

  // Writes `request` and reads the reply: one byte, or the acknowledgement
  // and a whole answer frame.
  bool Turn(const kaldo_test::Bytes& request, bool frame) {
    if (::write(line_, request.data(), request.size()) != static_cast<ssize_t>(request.size())) return false;
    std::uint8_t buffer[300];
    std::size_t got = 0;
    for (std::size_t wanted = 1; got < wanted;) {
      pollfd p{line_, POLLIN, 0};
      if (::poll(&p, 1, 1000) != 1) return false;
      const ssize_t n = ::read(line_, buffer + got, sizeof buffer - got);
      if (n <= 0) return false;
      got += static_cast<std::size_t>(n);
      if (frame) wanted = got >= 3 ? 3 + buffer[2] + 1 : 3;
    }
    return true;
  }

  const bool take_port_;
  Bench bench_;
  std::string device_;
  std::string ini_;
  int line_ = -1;
  int pair_[2] = {-1, -1};
  std::atomic<bool> stop_{false};
  std::thread client_;
};

double ThreadCpuNanoseconds() {
  timespec t{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e9 + static_cast<double>(t.tv_nsec);
}

// What the machine charges for one wake-up: a byte sent to a thread blocked
// on a socket pair and its echo awaited, the asking thread's CPU per turn. A
// status call has four such turns (the client's request and the three
// exchanges with the device), so four times this bounds its CPU from below
// whatever the driver does.
void BM_SocketTurn(benchmark::State& state) {
  int pair[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return state.SkipWithError("no socket");
  std::thread echo([&] {
    char c;
    while (::read(pair[1], &c, 1) == 1 && ::write(pair[1], &c, 1) == 1) {
    }
  });
  const double before = ThreadCpuNanoseconds();
  for (auto _ : state) {
    char c = 'x';
    if (::write(pair[0], &c, 1) != 1 || ::read(pair[0], &c, 1) != 1) {
      state.SkipWithError("the echo failed");
      break;
    }
  }
  state.counters["cpu_us"] = (ThreadCpuNanoseconds() - before) / 1e3 / static_cast<double>(state.iterations());
  ::shutdown(pair[0], SHUT_RDWR);
  echo.join();
  ::close(pair[0]);
  ::close(pair[1]);
}
BENCHMARK(BM_SocketTurn)->Iterations(kaldo_bench::Repetitions(20000))->UseRealTime()->Unit(benchmark::kMicrosecond);

// The floor's CPU per call beside kaldo's for the same call through libkaldo,
// in blocks that take turns, so that both meet the machine as it is at the
// moment (a loaded machine's wake-ups cost several times a quiet one's).
void BM_StatusCallFloor(benchmark::State& state) {
  constexpr int kBlock = 50;
  Floor floor(state.range(0) != 0);
  Bench bench;
  if (!floor.Start() || !bench.StartFrsim(6, false) || !bench.StartKaldo()) return state.SkipWithError("cannot start");
  LibraryClient library(bench);
  if (!library.Connected()) return state.SkipWithError("cannot connect");
  const auto call = [&] { return library.Status(); };
  bool ok = true;
  for (int i = 0; i < 2 * kBlock && ok; ++i) ok = floor.Serve() && call();
  double floor_ns = 0, kaldo_ns = 0;
  for (auto _ : state) {
    const double floor_before = ThreadCpuNanoseconds();
    for (int i = 0; i < kBlock && ok; ++i) ok = floor.Serve();
    floor_ns += ThreadCpuNanoseconds() - floor_before;
    const double kaldo_before = CpuNanoseconds(bench.KaldoPid());
    for (int i = 0; i < kBlock && ok; ++i) ok = call();
    kaldo_ns += CpuNanoseconds(bench.KaldoPid()) - kaldo_before;
    if (!ok) return state.SkipWithError("a call failed");
  }
  const double calls = static_cast<double>(state.iterations()) * kBlock;
  state.counters["host_cpu_ms"] = floor_ns / 1e6 / calls;
  state.counters["kaldo_cpu_ms"] = kaldo_ns / 1e6 / calls;
  state.counters["ratio"] = kaldo_ns / floor_ns;
}
BENCHMARK(BM_StatusCallFloor)
    ->ArgName("port")
    ->Arg(0)
    ->Arg(1)
    ->Iterations(kaldo_bench::Repetitions(100))
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
