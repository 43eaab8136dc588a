#include "core/server.h"

#include <gtest/gtest.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <linux/sockios.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/temp_dir.h"
#include "support/wire_client.h"

namespace kaldo::core {
namespace {

using kaldo_test::WireClient;
using namespace std::chrono_literals;

// A server on a socket of its own, in a thread, with a handler that echoes
// each request, records the order of execution and can be held inside a call.
class ServerFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = dir_.path() + "/kaldo-60.sock";
    listen_fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path_.c_str(), path_.size());
    ASSERT_EQ(::bind(listen_fd_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listen_fd_, 4096), 0);
    stop_fd_ = ::eventfd(0, EFD_CLOEXEC);
    handler_ = [this](std::uint8_t code, std::string_view params) {
      std::unique_lock lock(mutex_);
      executed_.push_back(std::string(params));
      changed_.notify_all();
      if (params == "hold") {
        held_ = true;
        changed_.notify_all();
        changed_.wait(lock, [this] { return released_; });
      }
      return Reply{0, std::to_string(code) + ":" + std::string(params)};
    };
    thread_ = std::thread([this] { Serve(listen_fd_, stop_fd_, handler_, bound_); });
  }

  void TearDown() override {
    Release();
    Stop();
    thread_.join();
    if (listen_fd_ >= 0) ::close(listen_fd_);
    ::close(stop_fd_);
  }

  void Stop() {
    const std::uint64_t one = 1;
    ASSERT_EQ(::write(stop_fd_, &one, sizeof one), static_cast<ssize_t>(sizeof one));
  }
  void WaitHeld() {
    std::unique_lock lock(mutex_);
    ASSERT_TRUE(changed_.wait_for(lock, 10s, [this] { return held_; }));
  }
  void Release() {
    std::lock_guard lock(mutex_);
    released_ = true;
    changed_.notify_all();
  }
  // True once a request with these parameters has been executed.
  bool WaitExecuted(const std::string& params) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, 10s, [&] {
      return std::find(executed_.begin(), executed_.end(), params) != executed_.end();
    });
  }
  std::vector<std::string> Executed() {
    std::lock_guard lock(mutex_);
    return executed_;
  }
  WireClient Connected() {
    WireClient c;
    EXPECT_TRUE(c.Connect(path_));
    return c;
  }
  void ExpectServed(const std::string& params) {
    WireClient c = Connected();
    const auto reply = c.Call(0x11, params, 10s);
    ASSERT_TRUE(reply.has_value()) << params;
    EXPECT_EQ(reply->al, 0);
    EXPECT_EQ(reply->text, "17:" + params);
  }

  kaldo_test::TempDir dir_;
  std::size_t bound_ = 0;  // connections; 0 for the descriptor limit's
  std::string path_;
  int listen_fd_ = -1;
  int stop_fd_ = -1;
  ServiceHandler handler_;
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> executed_;
  bool held_ = false;
  bool released_ = false;
};

TEST_F(ServerFixture, PipelinedRequestsAreAnsweredInOrder) {
  WireClient c = Connected();
  ASSERT_TRUE(c.SendRaw(std::string("\x11" "a\0" "\x12" "b\0" "\x13\0", 8)));
  for (const char* expected : {"17:a", "18:b", "19:"}) {
    const auto reply = c.ReadReply(10s);
    ASSERT_TRUE(reply.has_value());
    EXPECT_EQ(reply->text, expected);
  }
}

// A client waiting for its reply sleeps in its read, and the kernel wakes it
// when its bytes are taken: while its call runs they stay unread.
TEST_F(ServerFixture, ARequestStaysInTheKernelUntilItsReplyGoes) {
  WireClient c = Connected();
  ASSERT_TRUE(c.SendRequest(0x11, "hold"));
  WaitHeld();
  int unread = 0;
  ASSERT_EQ(::ioctl(c.fd(), SIOCOUTQ, &unread), 0);
  EXPECT_GT(unread, 0) << "the request was taken out of the kernel before its reply";
  Release();
  const auto reply = c.ReadReply(10s);
  ASSERT_TRUE(reply.has_value());
  EXPECT_EQ(reply->text, "17:hold");
  // Taken once answered, and never read twice.
  const auto next = c.Call(0x12, "next", 10s);
  ASSERT_TRUE(next.has_value());
  EXPECT_EQ(next->text, "18:next");
  EXPECT_EQ(Executed(), (std::vector<std::string>{"hold", "next"}));
}

TEST_F(ServerFixture, BadClientsNeverStopOthersFromBeingServed) {
  WireClient half = Connected();
  ASSERT_TRUE(half.SendRaw("\x11" "half"));
  ExpectServed("after a half request");

  WireClient flood = Connected();
  (void)flood.SendRaw("\x11" + std::string(kMaxRequestBytes + 10, 'f'));  // may be cut off by the close
  EXPECT_TRUE(flood.WaitClosed(10s));
  ExpectServed("after a flood");

  for (int i = 0; i < 50; ++i) {
    WireClient gone = Connected();
    if (i % 2) gone.SendRaw("\x11" "gone");  // hangs up inside its request
  }
  ExpectServed("after early hang-ups");

  // The stalled client finishes its request at last and gets its answer.
  ASSERT_TRUE(half.SendRaw(std::string("-done\0", 6)));
  const auto reply = half.ReadReply(10s);
  ASSERT_TRUE(reply.has_value());
  EXPECT_EQ(reply->text, "17:half-done");
  for (const std::string& p : Executed()) EXPECT_NE(p, "gone");
}

TEST_F(ServerFixture, ThousandsOfConnectionsInARow) {
  for (int i = 0; i < 3000; ++i) {
    const auto reply = kaldo_test::CallOnce(path_, 0x11, std::to_string(i), 10s);
    ASSERT_TRUE(reply.has_value()) << "call " << i;
    ASSERT_EQ(reply->text, "17:" + std::to_string(i));
  }
}

TEST_F(ServerFixture, ClientsAtOnceAreTakenInTurn) {
  WireClient holder = Connected();
  ASSERT_TRUE(holder.SendRequest(0x11, "hold"));
  WaitHeld();
  std::vector<WireClient> clients;
  for (int c = 0; c < 3; ++c) {
    clients.push_back(Connected());
    std::string burst;
    for (int r = 0; r < 3; ++r) burst += std::string("\x11") + "c" + std::to_string(c) + "r" + std::to_string(r) + '\0';
    ASSERT_TRUE(clients.back().SendRaw(burst));
  }
  Release();
  for (int c = 0; c < 3; ++c) {
    for (int r = 0; r < 3; ++r) ASSERT_TRUE(clients[static_cast<std::size_t>(c)].ReadReply(10s).has_value());
  }
  const std::vector<std::string> expected = {"hold", "c0r0", "c1r0", "c2r0", "c0r1", "c1r1",
                                             "c2r1", "c0r2", "c1r2", "c2r2"};
  EXPECT_EQ(Executed(), expected);
}

TEST_F(ServerFixture, AClientThatNeverReadsHoldsNobodyUp) {
  WireClient greedy = Connected();
  std::string burst;
  for (int i = 0; i < 200; ++i) burst += "\x11" + std::string(250, 'g') + '\0';
  // Sends without waiting until the driver stops taking its requests.
  std::size_t sent_total = 0;
  for (int round = 0; round < 100000; ++round) {
    const ssize_t n = ::send(greedy.fd(), burst.data(), burst.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n <= 0) break;
    sent_total += static_cast<std::size_t>(n);
  }
  EXPECT_GT(sent_total, 0u);
  ExpectServed("beside a greedy client");
}

TEST_F(ServerFixture, StopFinishesTheCallInProgressAndDropsTheRest) {
  WireClient running = Connected();
  ASSERT_TRUE(running.SendRequest(0x11, "hold"));
  WaitHeld();
  WireClient waiting = Connected();
  ASSERT_TRUE(waiting.SendRequest(0x11, "never"));
  Stop();
  Release();
  const auto reply = running.ReadReply(10s);
  ASSERT_TRUE(reply.has_value());
  EXPECT_EQ(reply->text, "17:hold");
  thread_.join();
  thread_ = std::thread([] {});
  // A client still in the backlog learns of the stop when the socket goes.
  ::close(listen_fd_);
  listen_fd_ = -1;
  EXPECT_TRUE(waiting.WaitClosed(10s));
  for (const std::string& p : Executed()) EXPECT_NE(p, "never");
}

TEST_F(ServerFixture, AClientThatNeverReadsLeavesItsRequestsInTheKernel) {
  // 8192 requests in one send, none of the replies read.
  constexpr int kRequests = 8192;
  WireClient greedy = Connected();
  std::string burst;
  for (int i = 0; i < kRequests; ++i) burst += std::string("\x11\0", 2);
  ASSERT_TRUE(greedy.SendRaw(burst));
  ExpectServed("first");
  ExpectServed("second");
  // The driver took only what its bounds admit: the rest waits unread.
  int unread = 0;
  ASSERT_EQ(::ioctl(greedy.fd(), SIOCOUTQ, &unread), 0);
  EXPECT_GT(unread, 0);
  EXPECT_LT(Executed().size(), static_cast<std::size_t>(kRequests));
  // Nothing was lost: once it reads, every reply comes, in order.
  for (int i = 0; i < kRequests; ++i) {
    const auto reply = greedy.ReadReply(10s);
    ASSERT_TRUE(reply.has_value()) << "reply " << i;
    ASSERT_EQ(reply->text, "17:");
  }
}

// A server that holds at most eight connections.
class BoundedServer : public ServerFixture {
 protected:
  void SetUp() override {
    bound_ = 8;
    ServerFixture::SetUp();
  }
  // A quiet connection that the server has taken in (its call answered).
  WireClient Quiet(const std::string& name) {
    WireClient c = Connected();
    const auto reply = c.Call(0x11, name, 10s);
    EXPECT_TRUE(reply.has_value()) << name;
    return c;
  }
};

TEST_F(BoundedServer, BelowTheBoundNoQuietConnectionIsClosed) {
  std::vector<WireClient> quiet;
  for (int i = 0; i < 7; ++i) quiet.push_back(Quiet("q" + std::to_string(i)));
  ExpectServed("the eighth");
  for (std::size_t i = 0; i < quiet.size(); ++i) {
    const auto reply = quiet[i].Call(0x11, "again", 10s);
    ASSERT_TRUE(reply.has_value()) << "connection " << i;
    EXPECT_EQ(reply->text, "17:again");
  }
}

TEST_F(BoundedServer, AtTheBoundTheConnectionIdleLongestMakesRoom) {
  std::vector<WireClient> quiet;
  for (int i = 0; i < 8; ++i) quiet.push_back(Quiet("q" + std::to_string(i)));
  // A half request is no complete request: it does not protect its
  // connection, but as activity it makes it idle shorter; so does a call.
  ASSERT_TRUE(quiet[2].SendRaw("\x11" "half"));
  ASSERT_TRUE(quiet[0].Call(0x11, "busy again", 10s).has_value());
  // Idle longest first: 1, 3, 4, 5, 6, 7, 2, 0.
  WireClient first = Quiet("first newcomer");
  EXPECT_TRUE(quiet[1].WaitClosed(10s));
  WireClient second = Quiet("second newcomer");
  EXPECT_TRUE(quiet[3].WaitClosed(10s));
  ASSERT_TRUE(quiet[2].SendRaw(std::string("-done\0", 6)));
  const auto done = quiet[2].ReadReply(10s);
  ASSERT_TRUE(done.has_value());
  EXPECT_EQ(done->text, "17:half-done");
  for (const std::size_t i : {0u, 4u, 5u, 6u, 7u}) {
    const auto reply = quiet[i].Call(0x11, "still here", 10s);
    ASSERT_TRUE(reply.has_value()) << "connection " << i;
  }
}

TEST_F(BoundedServer, ANewcomerIsNeverPushedOutByTheNextBeforeItsRequestIsRead) {
  std::vector<WireClient> quiet;
  for (int i = 0; i < 7; ++i) quiet.push_back(Quiet("q" + std::to_string(i)));
  WireClient holder = Connected();
  ASSERT_TRUE(holder.SendRequest(0x11, "hold"));
  WaitHeld();
  // While the server is busy, a good client and more silent newcomers than
  // the bound come at once.
  WireClient good = Connected();
  ASSERT_TRUE(good.SendRequest(0x11, "good"));
  std::vector<WireClient> burst;
  for (int i = 0; i < 12; ++i) burst.push_back(Connected());
  Release();
  const auto reply = good.ReadReply(10s);
  ASSERT_TRUE(reply.has_value());
  EXPECT_EQ(reply->text, "17:good");
}

TEST_F(BoundedServer, AtTheBoundWithNobodyIdleTheClientThatReadsNothingMakesRoom) {
  // Eight connections that queue requests and never read a reply: none is
  // idle, and each comes to wait for the kernel to take its replies, the
  // first one longest.
  constexpr int kRequests = 2000;
  std::vector<WireClient> flooders;
  for (int f = 0; f < 8; ++f) {
    const std::string name = "f" + std::to_string(f);
    std::string burst;
    for (int i = 0; i < kRequests; ++i) burst += "\x11" + name + '\0';
    flooders.push_back(Connected());
    ASSERT_TRUE(flooders.back().SendRaw(burst));
    // Taken in, in this order.
    ASSERT_TRUE(WaitExecuted(name));
  }
  ExpectServed("a newcomer");
  EXPECT_TRUE(flooders[0].WaitClosed(10s));
  // The others lost nothing: once they read, every reply comes.
  for (std::size_t f = 1; f < flooders.size(); ++f) {
    for (int i = 0; i < kRequests; ++i) {
      const auto reply = flooders[f].ReadReply(10s);
      ASSERT_TRUE(reply.has_value()) << "connection " << f << " reply " << i;
    }
  }
}

}  // namespace
}  // namespace kaldo::core
