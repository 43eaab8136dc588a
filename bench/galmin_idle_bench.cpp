// galmin left alone on a terminal, on its desktop and in a dialog: the
// system calls it makes in a few seconds with no key pressed, as strace
// counts them (a program asleep makes none). Printed as lines "name value
// unit".
#include <benchmark/benchmark.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "e2e/tmux_screen.h"
#include "support/child_process.h"
#include "support/temp_dir.h"

namespace {

using namespace std::chrono_literals;
using kaldo_test::ChildProcess;

// galmin beside this benchmark in the build tree, unless named in the environment.
std::string Galmin() {
  if (const char* given = std::getenv("GALMIN_PATH"); given && *given) return given;
  char self[4096];
  const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return "testapp/galmin";
  std::string dir(self, static_cast<std::size_t>(n));
  return dir.substr(0, dir.rfind('/')) + "/../testapp/galmin";
}

// The system calls of `pid` and its threads during `span`; nothing without strace.
std::optional<double> IdleSystemCalls(int pid, const std::string& dir, std::chrono::seconds span) {
  const char* strace_path = "/usr/bin/strace";
  if (::access(strace_path, X_OK) != 0) return std::nullopt;
  // The few loop passes after the last drawing (startup, a dialog opened) are over by then.
  std::this_thread::sleep_for(1s);
  ChildProcess strace;
  const std::string summary = dir + "/strace.summary";
  if (!strace.Start(strace_path, {"-f", "-c", "-p", std::to_string(pid), "-o", summary}, dir)) return std::nullopt;
  for (int i = 0; i < 2000 && strace.Err().find("attached") == std::string::npos; ++i) {
    std::this_thread::sleep_for(5ms);  // strace says so on its error output only
  }
  std::this_thread::sleep_for(span);  // the span measured, not a settling wait
  strace.Signal(SIGINT);
  if (!strace.Wait(30s)) return std::nullopt;
  std::ifstream in(summary);
  for (std::string line; std::getline(in, line);) {
    std::istringstream fields(line);
    std::vector<std::string> words;
    for (std::string w; fields >> w;) words.push_back(w);
    // "100.00 seconds usecs/call calls [errors] total"
    if (words.size() >= 5 && words.back() == "total") return std::stod(words[3]);
  }
  return 0.0;  // strace prints no table for a process that made no call
}

void BM_GalminIdle(benchmark::State& state) {
  const std::chrono::seconds span(std::getenv("KALDO_BENCH_QUICK") && *std::getenv("KALDO_BENCH_QUICK") == '1' ? 2 : 5);
  kaldo_test::TempDir dir;
  kaldo_e2e::TmuxScreen screen;
  if (!screen.Start(Galmin(), dir.path(), {{"LANG", "C.UTF-8"}, {"KALDO_RUNTIME_DIR", dir.path()}}) ||
      !screen.WaitFor("Alt-X Exit")) {
    return state.SkipWithError("galmin did not start");
  }
  const std::optional<int> pid = screen.ProgramPid();
  if (!pid) return state.SkipWithError("no galmin process");
  for (auto _ : state) {
    const std::optional<double> desktop = IdleSystemCalls(*pid, dir.path(), span);
    if (!screen.Burst({"F10", "Enter", "Enter"}) || !screen.WaitFor("Запрос состояния")) {
      return state.SkipWithError("the dialog did not open");
    }
    const std::optional<double> dialog = IdleSystemCalls(*pid, dir.path(), span);
    if (!desktop || !dialog) return state.SkipWithError("strace is not installed or failed");
    state.counters["desktop"] = *desktop;
    state.counters["dialog"] = *dialog;
    std::printf("galmin_idle_syscalls_desktop_%llds %.0f calls\n", static_cast<long long>(span.count()), *desktop);
    std::printf("galmin_idle_syscalls_dialog_%llds %.0f calls\n", static_cast<long long>(span.count()), *dialog);
  }
}
BENCHMARK(BM_GalminIdle)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
