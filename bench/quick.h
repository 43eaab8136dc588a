// A quick run of every benchmark (KALDO_BENCH_QUICK=1, as `run-bench --quick`
// sets it): the same rows from a tenth of the repetitions, so that CI sees
// every benchmark run without waiting for steady figures.
#pragma once

#include <cstdlib>
#include <cstring>

namespace kaldo_bench {

inline bool Quick() {
  const char* quick = std::getenv("KALDO_BENCH_QUICK");
  return quick != nullptr && std::strcmp(quick, "1") == 0;
}

// `full` repetitions, or a tenth of them (at least one) in a quick run.
inline int Repetitions(int full) { return Quick() ? (full >= 10 ? full / 10 : 1) : full; }

}  // namespace kaldo_bench
