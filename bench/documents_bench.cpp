// What the journal of documents costs: a receipt of five sales carried out
// against a register in memory that answers at once, so that the figures are
// the journal's (SQLite in WAL mode with synchronous FULL, on the file
// system of the temporary directory), in time and in syncs per document. The
// syncs are counted by standing in for fsync and fdatasync, which the SQLite
// library then calls.
#include <benchmark/benchmark.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>

#include "documents/desk.h"
#include "quick.h"
#include "kaldo/documents/fake_register.h"
#include "support/temp_dir.h"

namespace {

std::atomic<long> syncs{0};

}  // namespace

extern "C" int fsync(int fd) {
  ++syncs;
  return static_cast<int>(::syscall(SYS_fsync, fd));
}

extern "C" int fdatasync(int fd) {
  ++syncs;
  return static_cast<int>(::syscall(SYS_fdatasync, fd));
}

namespace {

using nlohmann::json;

void BM_JournalPerDocument(benchmark::State& state) {
  kaldo_test::TempDir dir;
  std::string error;
  auto journal = kaldo::documents::Journal::Open(dir.path() + "/documents.db", error);
  if (!journal) return state.SkipWithError(error.c_str());
  kaldo_test::FakeRegister fake;
  kaldo::documents::Context context;
  context.journal = journal.get();
  context.vector = 0x60;
  context.execute = fake.Function();
  context.mask = [](std::uint8_t, std::string_view params) { return std::string(params); };
  context.unix_now = [] { return static_cast<std::int64_t>(std::time(nullptr)); };
  kaldo::documents::Desk desk(std::move(context));
  json receipt = json::parse(R"({"type": "receipt", "password": 1, "items": [], "payments": {"cash": "100.00"}})");
  for (int i = 0; i < 5; ++i) receipt["items"].push_back({{"sale", {{"quantity", "1.000"}, {"price", "1.00"}}}});
  long n = 0;
  const long syncs_before = syncs;
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    auto taken = desk.Take(json{{"id", "bench-" + std::to_string(n++)}, {"document", receipt}});
    if (!taken.job) return state.SkipWithError("the document was not taken");
    kaldo::documents::Progress progress;
    while (!(progress = taken.job->Advance(kaldo::documents::Clock::now())).done) {
    }
    if (progress.reply.value("state", "") != "done") return state.SkipWithError("the document did not end done");
  }
  const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  const double per_document = static_cast<double>(syncs - syncs_before) / static_cast<double>(n);
  state.counters["syncs"] = per_document;
  std::printf("journal_ms_per_document %.3f ms\njournal_syncs_per_document %.1f syncs\n", ms / static_cast<double>(n),
              per_document);
}
BENCHMARK(BM_JournalPerDocument)->Iterations(kaldo_bench::Repetitions(300))->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
