/*
 * Runs a small socket server on a thread of its own: it accepts a client, cuts the incoming bytes
 * into requests, records each one and sends back what the current script returns. The script, the
 * recorded requests and the connection count are shared with the test's thread and guarded by one
 * mutex. Every wait also watches an eventfd, through which the destructor ends the thread.
 */
#include "support/fake_driver.h"

#include "support/socket_peer.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace kaldo_test {

// The thread starts last, once the script and both descriptors it uses are set. If listening fails
// there is no thread, and listening() tells the test.
FakeDriver::FakeDriver(std::string path) : path_(std::move(path)) {
  script_ = [](const FakeRequest& r) {
    char code[4];
    std::snprintf(code, sizeof code, "%02X", static_cast<unsigned>(r.code));
    return Reply(0, std::string(code) + ",00");
  };
  listen_fd_ = ListenAt(path_);
  if (listen_fd_ < 0) return;
  stop_fd_ = ::eventfd(0, EFD_CLOEXEC);
  thread_ = std::thread([this] { Serve(); });
}

FakeDriver::~FakeDriver() {
  if (thread_.joinable()) {
    const std::uint64_t one = 1;
    (void)!::write(stop_fd_, &one, sizeof one);
    // Joined before the descriptors are closed, so the thread never polls a closed or reused one.
    thread_.join();
  }
  if (listen_fd_ >= 0) {
    ::close(listen_fd_);
    ::unlink(path_.c_str());
  }
  if (stop_fd_ >= 0) ::close(stop_fd_);
}

FakeReply FakeDriver::Reply(std::uint8_t al, const std::string& text) {
  return {std::string(1, static_cast<char>(al)) + text + '\0', false};
}

void FakeDriver::SetScript(Script script) {
  std::lock_guard lock(mutex_);
  script_ = std::move(script);
}

void FakeDriver::Answer(std::uint8_t al, std::string text) {
  SetScript([al, text](const FakeRequest&) { return Reply(al, text); });
}

std::vector<FakeRequest> FakeDriver::Requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

int FakeDriver::Connections() const {
  std::lock_guard lock(mutex_);
  return connections_;
}

namespace {

// Until `fd` has something to read; false once the driver is asked to stop.
bool WaitReadable(int fd, int stop_fd) {
  for (;;) {
    pollfd fds[2] = {{fd, POLLIN, 0}, {stop_fd, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    // The stop signal wins over waiting data. It is never read, so it stays set and ends Converse
    // first and then Serve.
    return fds[1].revents == 0;
  }
}

}  // namespace

void FakeDriver::Serve() {
  while (WaitReadable(listen_fd_, stop_fd_)) {
    const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    {
      std::lock_guard lock(mutex_);
      ++connections_;
    }
    Converse(fd);
    ::close(fd);
  }
}

// One client at a time, as the client under test calls one at a time.
void FakeDriver::Converse(int fd) {
  // Kept outside the receive loop because a request may arrive in pieces, or several in one read.
  FakeRequest request;
  bool have_code = false;
  char buffer[512];
  while (WaitReadable(fd, stop_fd_)) {
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) return;
    for (ssize_t i = 0; i < n; ++i) {
      const char c = buffer[i];
      // The first byte is the code even when it is zero; only a later zero ends the request. Two
      // zero bytes are thus code 0 with empty parameters.
      if (!have_code) {
        request.code = static_cast<std::uint8_t>(c);
        have_code = true;
        continue;
      }
      request.params += c;
      if (c != '\0') continue;
      // Copied under the lock but run outside it, so a script may itself call Requests() without a
      // deadlock. The request is recorded before the answer goes out, so a client that has its
      // reply finds it there.
      Script script;
      {
        std::lock_guard lock(mutex_);
        requests_.push_back(request);
        script = script_;
      }
      const FakeReply reply = script(request);
      if (::send(fd, reply.bytes.data(), reply.bytes.size(), MSG_NOSIGNAL) < 0 || reply.hang_up) return;
      request = {};
      have_code = false;
    }
  }
}

}  // namespace kaldo_test
