/*
 * Exercises finding a vector's JSON socket, asking it within a time limit, choosing the runtime
 * directories and replacing the output file, against real sockets and files in a temporary
 * directory. At() builds a report that names a socket there, FakeDriver listens on that path from
 * its own thread, and AskDriver fills the report, whose reached, problem and driver are then
 * checked. A FakeDriver must exist before AskDriver runs, and it needs one client to connect,
 * since its destructor waits for the thread that accepts.
 */
#include "driver_query.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <thread>

#include "atomic_file.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace kaldo_status {
namespace {

using namespace std::chrono_literals;

// The socket is bound and listening on return, so a client can connect before anyone calls accept:
// the backlog holds it. The caller owns the descriptor. Closing it leaves the socket file in
// place, which some tests below rely on.
int Listen(const std::string& path) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
  EXPECT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0) << path;
  EXPECT_EQ(::listen(fd, 4), 0);
  return fd;
}

// A driver's JSON socket that takes one connection, reads the query line and
// does with the connection what `answer` does.
class FakeDriver {
 public:
  // listener_ is ready before the thread starts, because members are initialised in the order they
  // are declared.
  FakeDriver(const std::string& path, std::function<void(int)> answer)
      : listener_(Listen(path)), thread_([this, answer] {
          const int fd = ::accept(listener_, nullptr, nullptr);
          if (fd < 0) return;
          std::string query;
          // Read byte by byte, so that nothing behind the newline is taken from the connection
          // before `answer` gets it.
          char c = 0;
          while (::read(fd, &c, 1) == 1 && c != '\n') query += c;
          EXPECT_EQ(query, R"({"query": "driver"})");
          // `answer` borrows the descriptor; it is closed right after, and the client sees that as
          // the end of the connection.
          answer(fd);
          ::close(fd);
        }) {}
  ~FakeDriver() {
    // Join before closing: the thread may still be in accept on listener_.
    thread_.join();
    ::close(listener_);
  }

 private:
  // Must stay declared above thread_, whose function uses it at once.
  int listener_;
  std::thread thread_;
};

// The client may have gone: no SIGPIPE, and what did not get out does not matter.
void Send(int fd, const std::string& text) { (void)::send(fd, text.data(), text.size(), MSG_NOSIGNAL); }

class DriverQuery : public ::testing::Test {
 protected:
  DriverReport At(const std::string& name) {
    DriverReport r;
    // The two characters behind "kaldo-", which is six long: "kaldo-60.json" gives "60".
    r.vector = name.substr(6, 2);
    r.socket = dir_.path() + "/" + name;
    return r;
  }
  kaldo_test::TempDir dir_;
};

TEST_F(DriverQuery, AsksWithTheDriverQueryAndReadsOneLine) {
  DriverReport r = At("kaldo-60.json");
  {
    // Split as a busy loop may send it, with a second line behind that is not read.
    FakeDriver driver(r.socket, [](int fd) {
      // No newline yet, so the client has to keep this part and go on reading until the next piece
      // ends the line.
      Send(fd, R"({"driver": {"vector": "60", )");
      Send(fd, "\"calls\": 5}}\n{\"ignored\": 1}\n");
    });
    // The 20 s are an upper limit, not a wait: the call returns once the line is complete.
    AskDriver(r, 20s);
    EXPECT_TRUE(r.reached) << r.problem;
    // The report keeps the inner "driver" object. A missing "calls" would give the default 0 and
    // fail here.
    EXPECT_EQ(r.driver.value("calls", 0), 5);
  }
}

TEST_F(DriverQuery, ADriverThatDoesNotAnswerProperlyIsAProblemWithinTheTimeout) {
  const struct {
    const char* why;
    std::function<void(int)> answer;
    std::string problem;
  } cases[] = {
      {"closes", [](int) {}, "the driver closed the connection without a reply"},
      {"half a line, then closes", [](int fd) { Send(fd, "{\"driver\": {"); }, "the driver closed the connection without a reply"},
      {"silent", [](int fd) { char c; (void)::read(fd, &c, 1); }, "no reply within 200 ms"},
      {"endless line", [](int fd) {
         // Eight chunks of 16 KiB make 128 KiB without a newline, twice the limit, so the client
         // must stop on size and not wait for the line's end.
         const std::string chunk(16 * 1024, 'x');
         for (int i = 0; i < 8; ++i) Send(fd, chunk);
       },
       "the reply line is longer than 64 KiB"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    // Each case binds this same path. The socket file of the case before outlives its listener,
    // and bind would fail on it with EADDRINUSE, hence the unlink.
    DriverReport r = At("kaldo-61.json");
    ::unlink(r.socket.c_str());
    {
      FakeDriver driver(r.socket, c.answer);
      // "silent" waits for the client to go away: it must give up by itself.
      AskDriver(r, std::string(c.why) == "silent" ? 200ms : 20s);
      EXPECT_FALSE(r.reached);
      EXPECT_EQ(r.problem, c.problem);
    }
  }
  DriverReport stale = At("kaldo-62.json");
  ::close(Listen(stale.socket));  // what a killed driver leaves
  // The file exists but nobody listens, so connect is refused at once and the time limit plays no
  // part.
  AskDriver(stale, 20s);
  EXPECT_EQ(stale.problem, "no driver listens (connection refused)");
}

TEST_F(DriverQuery, FindsTheJsonSocketsOfEveryVectorInTheDirectories) {
  ASSERT_EQ(::mkdir((dir_.path() + "/run").c_str(), 0700), 0);
  const std::string run = dir_.path() + "/run";
  // Two of these names fit. The others miss by suffix (.sock), by a lower-case hex digit (6a) and
  // by length (600). 61 is made before 60, so creation order differs from the order expected
  // below.
  for (const char* name : {"kaldo-61.json", "kaldo-60.json", "kaldo-60.sock", "kaldo-6a.json", "kaldo-600.json"}) {
    ::close(Listen(run + "/" + name));
  }
  // The name fits but it is a regular file: a match by name is not enough.
  dir_.Write("run/kaldo-62.json", "");  // no socket
  ::close(Listen(dir_.path() + "/kaldo-60.json"));
  dir_.Write("file", "");
  std::vector<std::string> unreadable;
  const std::vector<DriverReport> found = FindDrivers({run, dir_.path(), dir_.path() + "/none", dir_.path() + "/file"},
                                                      unreadable);
  // Not there is no problem; there and not a readable directory is.
  EXPECT_EQ(unreadable, std::vector<std::string>{dir_.path() + "/file: Not a directory"});
  std::vector<std::string> sockets;
  for (const DriverReport& r : found) sockets.push_back(r.vector + " " + r.socket);
  // Ordered by vector first, then by the order in which the directories were passed: run came
  // first, so its 60 stands before the other 60, although its path sorts later.
  EXPECT_EQ(sockets, (std::vector<std::string>{"60 " + run + "/kaldo-60.json", "60 " + dir_.path() + "/kaldo-60.json",
                                               "61 " + run + "/kaldo-61.json"}));
}

TEST_F(DriverQuery, KaldoRuntimeDirAloneWhenSetElseTheUsersOwnToo) {
  kaldo_test::ScopedEnv given("KALDO_RUNTIME_DIR", "/srv/till");
  kaldo_test::ScopedEnv xdg("XDG_RUNTIME_DIR", "/run/user/1000");
  // KALDO_RUNTIME_DIR is taken as it is, while XDG_RUNTIME_DIR gets "/kaldo" appended. The
  // environment is read on each call, so unsetting the variable changes the next result.
  EXPECT_EQ(RuntimeDirectories(), std::vector<std::string>{"/srv/till"});
  ::unsetenv("KALDO_RUNTIME_DIR");
  // This build has no service directory: the user's own only.
  EXPECT_EQ(RuntimeDirectories(), std::vector<std::string>{"/run/user/1000/kaldo"});
}

TEST_F(DriverQuery, TheOutputFileIsReplacedWholeAndReadableByOthers) {
  const std::string path = dir_.path() + "/kaldo.prom";
  // An empty string means success; otherwise the returned text tells the problem.
  EXPECT_EQ(WriteAtomically(path, "old\n"), "");
  EXPECT_EQ(WriteAtomically(path, "new\n"), "");
  EXPECT_EQ(dir_.Read("kaldo.prom"), "new\n");
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  // st_mode also holds the file type, so the mask leaves just the permission bits.
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  EXPECT_NE(WriteAtomically(dir_.path() + "/none/kaldo.prom", "x"), "");
  // No temporary file is left beside it.
  std::vector<std::string> names;
  DIR* d = ::opendir(dir_.path().c_str());
  ASSERT_NE(d, nullptr);
  while (const dirent* e = ::readdir(d)) {
    if (e->d_name[0] != '.') names.push_back(e->d_name);
  }
  ::closedir(d);
  EXPECT_EQ(names, std::vector<std::string>{"kaldo.prom"});
}

}  // namespace
}  // namespace kaldo_status
