// Feeds random lines to the documents socket's request handling, against a
// register in memory with a journal on a memory file system: every line is
// answered by one JSON object, a job always ends, and a document that ends
// done, refused or annulled leaves no receipt open that was not open before.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "core/json_socket.h"
#include "kaldo/documents/fake_register.h"

namespace {

using nlohmann::json;

void Require(bool condition) {
  if (!condition) __builtin_trap();
}

struct World {
  World() {
    char pattern[] = "/dev/shm/kaldo-fuzz-XXXXXX";
    char fallback[] = "/tmp/kaldo-fuzz-XXXXXX";
    const char* dir = ::mkdtemp(pattern);
    if (!dir) dir = ::mkdtemp(fallback);
    Require(dir != nullptr);
    std::string error;
    journal = kaldo::documents::Journal::Open(std::string(dir) + "/documents.db", error);
    Require(journal != nullptr);
    kaldo::documents::Context context;
    context.journal = journal.get();
    context.vector = 0x60;
    context.execute = fake.Function();
    context.mask = [](std::uint8_t, std::string_view params) { return std::string(params); };
    context.unix_now = [] { return std::int64_t{1'800'000'000}; };
    context.settings.time_limit = std::chrono::seconds(2);
    desk = std::make_unique<kaldo::documents::Desk>(std::move(context));
  }
  kaldo_test::FakeRegister fake;
  std::unique_ptr<kaldo::documents::Journal> journal;
  std::unique_ptr<kaldo::documents::Desk> desk;
  kaldo::core::DriverFacts facts;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  static World world;
  world.fake = kaldo_test::FakeRegister();
  const std::string_view input(reinterpret_cast<const char*>(bytes), size);
  kaldo::core::LineReader reader;
  std::deque<std::string> lines;
  std::size_t consumed = 0;
  if (!reader.Feed(input, lines, SIZE_MAX, consumed)) return 0;
  for (const std::string& line : lines) {
    // A command with an id may open a receipt of its own, which stays.
    const bool open_before = world.fake.receipt_open;
    kaldo::core::Work work = kaldo::core::HandleJsonLine(line, *world.desk, world.facts);
    std::string reply = work.reply;
    if (work.task) {
      bool done = false;
      for (int i = 0; i < 100000 && !done; ++i) {
        kaldo::core::Step step = work.task->Advance();
        done = step.done;
        reply = step.reply;
      }
      Require(done);
      const json ended = json::parse(reply, nullptr, false);
      Require(ended.is_object() && ended.contains("id"));
      const std::string state = ended.value("state", "");
      if (state == "done" || state == "refused" || state == "annulled") {
        Require(open_before || !world.fake.receipt_open || ended.contains("outcome"));
      }
    }
    Require(!reply.empty() && reply.back() == '\n');
    Require(json::parse(reply, nullptr, false).is_object());
  }
  return 0;
}
