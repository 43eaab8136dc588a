/*
 * The tests exercise the line reader alone, then the server on Unix sockets in a thread of its
 * own, then the handling of single JSON lines without a socket. In the server tests a request
 * comes in through an endpoint, whose handler answers at once or gives back a task that the server
 * advances step by step. Tasks and handlers write to one log under a mutex, and the order of its
 * entries shows who held the register. Atomic flags set by the test decide when a task may go on.
 */
#include "core/json_socket.h"

#include <gtest/gtest.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

#include "support/json_client.h"
#include "support/temp_dir.h"
#include "support/wire_client.h"

namespace kaldo::core {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// Feed adds a piece to what the reader already holds, appends the completed lines to the queue and
// reports how many bytes it took. It returns false once a line is over the bound.
TEST(LineReaderTest, LinesArriveInPiecesOfAnySizeAndAnOverlongOneEndsTheConnection) {
  struct Case {
    std::vector<std::string> pieces;
    std::vector<std::string> lines;
  };
  // A line may be split anywhere, even between its CR and LF: the three pieces of the second case
  // give two lines, both without line ends. Text with no newline yet, such as "half", stays in the
  // reader and gives nothing.
  const Case cases[] = {
      {{"{\"a\":1}\n"}, {"{\"a\":1}"}},
      {{"{\"a\"", ":1}\r", "\n{}\n"}, {"{\"a\":1}", "{}"}},
      {{"\n", "  \r\n", "x\n"}, {"x"}},  // blank lines are no requests
      {{"half"}, {}},
  };
  for (const Case& c : cases) {
    LineReader reader;
    std::deque<std::string> lines;
    for (const std::string& piece : c.pieces) {
      std::size_t consumed = 0;
      ASSERT_TRUE(reader.Feed(piece, lines, 32, consumed));
      // No case completes more than two lines, far below the limit of 32, so each piece must be
      // taken whole.
      EXPECT_EQ(consumed, piece.size());
    }
    EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.end()), c.lines);
  }
  LineReader reader;
  std::deque<std::string> lines;
  std::size_t consumed = 0;
  // Exactly kMaxLineBytes without a line end is still accepted; the next byte is the one too many.
  EXPECT_TRUE(reader.Feed(std::string(kMaxLineBytes, 'x'), lines, 32, consumed));
  EXPECT_FALSE(reader.Feed("x", lines, 32, consumed));
  // The bound is the line's: a CR LF that ends it is no part of it, nor is a CR that comes alone.
  for (const std::vector<std::string>& pieces : {std::vector<std::string>{std::string(kMaxLineBytes, 'x') + "\r\n"},
                                                {std::string(kMaxLineBytes, 'x') + "\r", "\n"}}) {
    LineReader crlf;
    lines.clear();
    for (const std::string& piece : pieces) EXPECT_TRUE(crlf.Feed(piece, lines, 32, consumed));
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines.front().size(), kMaxLineBytes);
  }
  // A CR at the bound is let through because an LF may follow. When an "x" follows instead, the CR
  // was part of the line, which is then too long.
  LineReader cr_then_more;
  EXPECT_TRUE(cr_then_more.Feed(std::string(kMaxLineBytes, 'x') + "\r", lines, 32, consumed));
  EXPECT_FALSE(cr_then_more.Feed("x\n", lines, 32, consumed));
  // Stopped at the bound of complete lines, the rest stays unread.
  LineReader bounded;
  lines.clear();
  // With a limit of two lines, Feed takes "a\nb\n", four bytes, and still returns true. The caller
  // has to offer "c\n" again later.
  EXPECT_TRUE(bounded.Feed("a\nb\nc\n", lines, 2, consumed));
  EXPECT_EQ(consumed, 4u);
  EXPECT_EQ(lines.size(), 2u);
}

// Returns a listening, non-blocking socket that the caller must close. The address is zeroed
// first, which supplies the NUL after the copied path, so the path must be shorter than sun_path.
int Listen(const std::string& path) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.c_str(), path.size());
  EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  EXPECT_EQ(::listen(fd, 64), 0);
  return fd;
}

// A task of three exchanges that waits after the first until released, as a
// document waits for paper.
class Held : public Task {
 public:
  // Keeps a reference to the flag, not a copy, so the test can release the task while it runs; the
  // flag must outlive the task.
  Held(std::function<void(const std::string&)> log, const std::atomic<bool>& released)
      : log_(std::move(log)), released_(released) {}
  // The first call logs doc1 and asks to be advanced again at once. Until the release, further
  // calls log nothing and ask for another turn 5 ms later. After it come doc2 and doc3, and the
  // last step carries the reply.
  Step Advance() override {
    if (step_ == 1 && !released_) return Step{false, {}, Clock::now() + 5ms};
    log_("doc" + std::to_string(++step_));
    if (step_ < 3) return Step{false, {}, Clock::now()};
    return Step{true, "doc done\n", {}};
  }

 private:
  std::function<void(const std::string&)> log_;
  const std::atomic<bool>& released_;
  int step_ = 0;
};

// Listening sockets in a directory of their own and the server on them in a
// thread, stopped and joined on destruction (declare it after what it serves).
class Served {
 public:
  Served() : stop_fd_(::eventfd(0, EFD_CLOEXEC)) {}
  // The write to the eventfd tells the server to stop. The thread is joined before the descriptors
  // are closed, since it is using them until then; if Start was never called there is nothing to
  // join.
  ~Served() {
    const std::uint64_t one = 1;
    if (thread_.joinable()) {
      EXPECT_EQ(::write(stop_fd_, &one, sizeof one), static_cast<ssize_t>(sizeof one));
      thread_.join();
    }
    for (const int fd : fds_) ::close(fd);
    ::close(stop_fd_);
  }
  // The qualified name is needed because this method hides the free function. The descriptor stays
  // in fds_ and is closed by the destructor; the caller gets only its number.
  int Listen(const std::string& name) { return fds_.emplace_back(kaldo::core::Listen(Path(name))); }
  std::string Path(const std::string& name) const { return dir_.path() + "/" + name; }
  // Call it once per object: assigning to a std::thread that is still joinable ends the program.
  void Start(std::function<void(int stop_fd)> serve) {
    thread_ = std::thread([this, serve = std::move(serve)] { serve(stop_fd_); });
  }

 private:
  kaldo_test::TempDir dir_;
  std::vector<int> fds_;
  int stop_fd_;
  std::thread thread_;
};

// Lines answered at once, but "doc", which becomes the task `doc` makes.
Endpoint LinesAnswered(int fd, std::function<std::unique_ptr<Task>()> doc) {
  Endpoint lines;
  lines.listen_fd = fd;
  lines.new_reader = [] { return std::make_unique<LineReader>(); };
  // Without a maker, "doc" is answered at once like any other line, so such an endpoint never
  // starts a task.
  lines.handle = [doc = std::move(doc)](std::string line) {
    Work work;
    if (line == "doc" && doc) {
      work.task = doc();
    } else {
      work.reply = "at once: " + line + "\n";
    }
    return work;
  };
  return lines;
}

// Three clients take part: a document that stops after its first exchange, a binary command that
// needs the register, and a question that does not.
TEST(TwoSocketsTest, ATaskOfManyStepsHoldsTheRegisterWhileQuestionsAreAnswered) {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::string> log;
  // Called from the server's thread while the test reads the log, hence the lock; the notification
  // wakes the wait for the first entry.
  auto record = [&](const std::string& what) {
    std::lock_guard lock(mutex);
    log.push_back(what);
    changed.notify_all();
  };
  std::atomic<bool> released{false};
  std::vector<Endpoint> endpoints;
  Served served;
  endpoints.push_back(WireEndpoint(served.Listen("b.sock"), [&](std::uint8_t, std::string_view params) {
    record(std::string(params));
    return Reply{0, "ok"};
  }));
  endpoints.push_back(
      LinesAnswered(served.Listen("j.sock"), [&] { return std::make_unique<Held>(record, released); }));
  served.Start([&](int stop_fd) { Serve(endpoints, stop_fd); });

  kaldo_test::JsonClient document(served.Path("j.sock"));
  ASSERT_TRUE(document.Send("doc\n"));
  {
    // Waiting for doc1 makes sure that the document has the register before the command is sent.
    // Otherwise either could come first and the expected order would not hold.
    std::unique_lock lock(mutex);
    ASSERT_TRUE(changed.wait_for(lock, 10s, [&] { return !log.empty(); }));
  }
  kaldo_test::WireClient command;
  ASSERT_TRUE(command.Connect(served.Path("b.sock")));
  ASSERT_TRUE(command.SendRequest(0x11, "binary"));
  kaldo_test::JsonClient question(served.Path("j.sock"));
  ASSERT_TRUE(question.Send("state?\n"));
  EXPECT_EQ(question.ReadLine(10s), std::optional<std::string>("at once: state?"));
  {
    // The command was sent before the question, yet the question has its answer and the log still
    // shows doc1 alone.
    std::lock_guard lock(mutex);
    EXPECT_EQ(log, (std::vector<std::string>{"doc1"}));
  }
  released = true;
  EXPECT_EQ(document.ReadLine(10s), std::optional<std::string>("doc done"));
  const auto reply = command.ReadReply(10s);
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->text, "ok");
  {
    std::lock_guard lock(mutex);
    // The command runs after doc3, not between doc2 and doc3: a waiting command does not cut into
    // a task once it is released.
    EXPECT_EQ(log, (std::vector<std::string>{"doc1", "doc2", "doc3", "binary"}));
  }
}

// A first task (recovery at the start) that exchanges with the register
// until `working` is cleared, then waits (as for paper) until `released`.
class Recovering : public Task {
 public:
  Recovering(const std::atomic<bool>& working, const std::atomic<bool>& released, std::function<void()> ended)
      : working_(working), released_(released), ended_(std::move(ended)) {}
  // The two unfinished steps differ only in their time. Due now means there is more work, and
  // clients are held back; due 5 ms later means waiting, and questions get through.
  Step Advance() override {
    if (working_) return Step{false, {}, Clock::now()};
    if (!released_) return Step{false, {}, Clock::now() + 5ms};
    ended_();
    return Step{true, {}, {}};
  }

 private:
  const std::atomic<bool>& working_;
  const std::atomic<bool>& released_;
  std::function<void()> ended_;
};

TEST(TwoSocketsTest, TheFirstTasksHoldEveryoneWhileTheyWorkAndOnlyTheRegistersWorkWhileTheyWait) {
  std::mutex mutex;
  std::vector<std::string> log;
  auto record = [&](const std::string& what) {
    std::lock_guard lock(mutex);
    log.push_back(what);
  };
  std::atomic<bool> working{true};
  std::atomic<bool> released{false};
  // Set from the start, so the document itself never waits and anything that delays it comes from
  // the first task.
  std::atomic<bool> held_released{true};
  std::vector<Endpoint> endpoints;
  Served served;
  endpoints.push_back(
      LinesAnswered(served.Listen("j.sock"), [&] { return std::make_unique<Held>(record, held_released); }));
  served.Start([&](int stop_fd) {
    std::vector<std::unique_ptr<Task>> first;
    first.push_back(std::make_unique<Recovering>(working, released, [&] { record("recovered"); }));
    Serve(endpoints, stop_fd, 0, std::move(first));
  });
  kaldo_test::JsonClient question(served.Path("j.sock"));
  ASSERT_TRUE(question.Send("state?\n"));
  // While it exchanges, what a client asks of the journal waits for its outcome.
  EXPECT_EQ(question.ReadLine(300ms), std::nullopt);
  // The question sent earlier was kept, not dropped: its answer arrives now without being sent
  // again.
  working = false;
  // Waiting, it lets questions through; a document queues behind it.
  EXPECT_EQ(question.ReadLine(10s), std::optional<std::string>("at once: state?"));
  kaldo_test::JsonClient document(served.Path("j.sock"));
  ASSERT_TRUE(document.Send("doc\n"));
  // Sent after the document, on another connection, and answered while the document is still
  // queued.
  ASSERT_TRUE(question.Send("again?\n"));
  EXPECT_EQ(question.ReadLine(10s), std::optional<std::string>("at once: again?"));
  {
    std::lock_guard lock(mutex);
    // log.front() is evaluated only if the check fails, that is, when the log has an entry.
    EXPECT_TRUE(log.empty()) << log.front();
  }
  released = true;
  EXPECT_EQ(document.ReadLine(10s), std::optional<std::string>("doc done"));
  std::lock_guard lock(mutex);
  EXPECT_EQ(log, (std::vector<std::string>{"recovered", "doc1", "doc2", "doc3"}));
}

// No client sends anything, so nothing but the background maker can give the server a task. Three
// are awaited, not one, to show that they keep coming.
TEST(TwoSocketsTest, BackgroundTasksComeWhileTheRegisterIsIdle) {
  std::mutex mutex;
  std::condition_variable changed;
  int made = 0;
  const Background background{1ms, [&]() -> std::unique_ptr<Task> {
                                std::lock_guard lock(mutex);
                                ++made;
                                changed.notify_all();
                                return OneStep([] { return std::string(); });
                              }};
  std::vector<Endpoint> endpoints;
  Served served;
  endpoints.push_back(LinesAnswered(served.Listen("j.sock"), nullptr));
  served.Start([&](int stop_fd) { Serve(endpoints, stop_fd, 0, {}, background); });
  // Declared after the server object, so it is released first. The server's thread may be blocked
  // on this mutex in the maker, and could not be joined while the test held it.
  std::unique_lock lock(mutex);
  EXPECT_TRUE(changed.wait_for(lock, 10s, [&] { return made >= 3; }));
}

// A malformed line must be answered with bad_request and make no task. The driver query is
// answered from the facts passed in.
TEST(JsonLineTest, WhatIsNotAnObjectIsABadRequestAndTheDriverQueryNeedsNoRegister) {
  kaldo_test::TempDir dir;
  std::string error;
  auto journal = documents::Journal::Open(dir.path() + "/documents.db", error);
  ASSERT_TRUE(journal) << error;
  int sent = 0;
  documents::Context context;
  context.journal = journal.get();
  // Counts instead of reaching a device; the count is checked at the very end, so it covers the
  // bad lines and both driver queries.
  context.execute = [&sent](std::uint8_t, std::string_view) {
    ++sent;
    return documents::Answer{1, {}};
  };
  context.mask = [](std::uint8_t, std::string_view params) { return std::string(params); };
  context.unix_now = [] { return std::int64_t{1'800'000'000}; };
  // The desk takes over the context, but the journal in it is a plain pointer. The test keeps
  // owning the journal, which is declared earlier and so outlives the desk.
  documents::Desk desk(std::move(context));
  DriverFacts facts{0x60, 1, "/dev/ttyUSB0", 1'700'000'000, {}};
  struct Case {
    std::string line;
    const char* error;
  };
  using namespace std::string_literals;
  const Case cases[] = {
      {"{", "not JSON"}, {"[1,2]", "not a JSON object"}, {"\"text\"", "not a JSON object"},
      // Values in values without end: copied or written out, they would take the stack.
      {"{\"id\": \"x\", \"document\": {\"type\": \"x_report\", \"password\": 1, \"note\": " +
           std::string(20000, '[') + std::string(20000, ']') + "}}",
       "nested deeper than 64 levels"},
      // What follows a NUL would go unread, and unanswered.
      {"{\"id\": \"x\", \"query\": \"state\"}\0{\"id\": \"y\", \"cancel\": true}"s, "not JSON"},
      {"{\"id\": \"x\", \"document\": 5}", "document must be an object"},
      {"{\"query\": \"state\"}", "id is missing"},
      // The driver's state is asked without an id: with one, the document beside it is not dropped unseen.
      {"{\"id\": \"x\", \"query\": \"driver\", \"document\": {\"type\": \"x_report\", \"password\": 1}}",
       "a request is one of document, command, query, cancel: both document and query"},
  };
  for (const Case& c : cases) {
    const Work work = HandleJsonLine(c.line, desk, facts);
    EXPECT_FALSE(work.task) << c.line;
    const json reply = json::parse(work.reply);
    EXPECT_EQ(reply.value("error", ""), "bad_request") << c.line;
    EXPECT_EQ(reply.value("message", ""), c.error) << c.line;
    // The reply has to end its own line, since a client reads up to the newline.
    EXPECT_EQ(work.reply.back(), '\n');
  }
  // No health source is set yet: the counts read 0, while register_answering is null, meaning
  // unknown and not false. The vector is given as hex text, so 0x60 appears as "60" and not 96.
  const json state = json::parse(HandleJsonLine("{\"query\": \"driver\"}", desk, facts).reply);
  EXPECT_EQ(state["driver"]["vector"], "60");
  EXPECT_EQ(state["driver"]["pid"], ::getpid());
  EXPECT_EQ(state["driver"]["device"], "/dev/ttyUSB0");
  EXPECT_EQ(state["driver"]["up_since"], 1'700'000'000);
  EXPECT_EQ(state["driver"]["calls"], 0);
  EXPECT_EQ(state["driver"]["failures"], 0);
  EXPECT_EQ(state["driver"]["documents_open"], 0);
  EXPECT_TRUE(state["driver"]["register_answering"].is_null());
  // With a health source set, its values replace the defaults in the next answer.
  facts.health = [] {
    return json{{"register_answering", true}, {"last_answer", 1'800'000'000}, {"calls", 12}, {"failures", 3}};
  };
  const json healthy = json::parse(HandleJsonLine("{\"query\": \"driver\"}", desk, facts).reply);
  EXPECT_EQ(healthy["driver"]["register_answering"], true);
  EXPECT_EQ(healthy["driver"]["last_answer"], 1'800'000'000);
  EXPECT_EQ(healthy["driver"]["calls"], 12);
  EXPECT_EQ(healthy["driver"]["failures"], 3);
  EXPECT_EQ(sent, 0);
}

}  // namespace
}  // namespace kaldo::core
