/*
 * Carries test traffic over loopback TCP: a scripted server with its own thread, a client whose
 * reads are bounded by a deadline, and two port helpers. The server's thread polls a stop pipe,
 * the listener and the current client. Arriving bytes go to the last entry of the record, waiters
 * are notified, and then the rules are matched against that entry. The mutex guards the client
 * descriptor and the record, which the test's thread also uses; rules and match positions belong
 * to the server's thread once it runs.
 */
#include "support/tcp_peer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace kaldo_test {
namespace {

// The address goes to bind with port 0, so the kernel picks one and getsockname reads it back.
// `port` is written only on success.
int ListenOnLoopback(int& port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 8) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    ::close(fd);
    return -1;
  }
  port = ntohs(address.sin_port);
  return fd;
}

// The kernel's table of TCP sockets: "sl local rem st ...", addresses in hex.
bool Listening(const char* table, const std::string& local) {
  std::ifstream in(table);
  std::string line;
  // Drops the heading line of the table.
  std::getline(in, line);
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string slot, here, there, state;
    fields >> slot >> here >> there >> state;
    if (state == "0A" && here == local) return true;
  }
  return false;
}

}  // namespace

bool WaitListening(int port, std::chrono::milliseconds timeout) {
  char local[32];
  std::snprintf(local, sizeof local, "0100007F:%04X", static_cast<unsigned>(port));
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!Listening("/proc/net/tcp", local)) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    ::poll(nullptr, 0, 5);  // the table has no event to wait on
  }
  return true;
}

int FreeLoopbackPort() {
  int port = 0;
  const int fd = ListenOnLoopback(port);
  // Closing the listener frees the number without reserving it. When no listener opened, the
  // result stays 0.
  if (fd >= 0) ::close(fd);
  return port;
}

TcpClient::TcpClient(int port) {
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  // A failed connect leaves the descriptor at -1, which turns Send and Receive into no-ops.
  if (fd_ >= 0 && ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) Close();
  const int on = 1;
  if (fd_ >= 0) ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

TcpClient::~TcpClient() { Close(); }

void TcpClient::Close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

void TcpClient::Send(const Bytes& bytes) {
  if (fd_ >= 0) (void)!::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
}

Bytes TcpClient::Receive(std::size_t count, std::chrono::milliseconds timeout) {
  Bytes got;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (got.size() < count && fd_ >= 0 && !closed_) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    pollfd p{fd_, POLLIN, 0};
    // The wait is recomputed each round, so a trickle of bytes cannot stretch the total past the
    // deadline.
    if (left <= 0 || ::poll(&p, 1, static_cast<int>(left)) <= 0) break;
    std::uint8_t buffer[256];
    // Asks for no more than is missing, so later bytes stay in the socket for the next call: with
    // `count` 300 and 256 already read, at most 44.
    const ssize_t n = ::recv(fd_, buffer, std::min(sizeof buffer, count - got.size()), 0);
    if (n <= 0) {
      closed_ = true;
      break;
    }
    got.insert(got.end(), buffer, buffer + n);
  }
  return got;
}

bool TcpClient::WaitClosed(std::chrono::milliseconds timeout) {
  // Discards pending bytes until Receive returns nothing; closed_ then tells an ended connection
  // from a timeout.
  while (!closed_ && !Receive(1, timeout).empty()) {
  }
  return closed_;
}

// matched_ is sized from the member, as the parameter has been moved from; this relies on rules_
// being declared first.
TcpPeer::TcpPeer(std::vector<TcpRule> rules) : rules_(std::move(rules)), matched_(rules_.size(), 0) {
  listen_ = ListenOnLoopback(port_);
  if (listen_ < 0 || ::pipe2(stop_, O_CLOEXEC) != 0) throw std::runtime_error("no loopback listener");
  // Started last, because Run polls the listener and the pipe at once.
  thread_ = std::thread([this] { Run(); });
}

TcpPeer::~TcpPeer() {
  const char stop = 1;
  (void)!::write(stop_[1], &stop, 1);
  // The byte in the pipe wakes the poll. Joining before the closes keeps the thread from polling
  // descriptors that are gone.
  thread_.join();
  Hangup();
  for (const int fd : {listen_, stop_[0], stop_[1]}) ::close(fd);
}

std::vector<Bytes> TcpPeer::Received() const {
  std::lock_guard lock(mutex_);
  return received_;
}

bool TcpPeer::WaitUntil(const std::function<bool(const std::vector<Bytes>&)>& done,
                        std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  // `done` runs with the mutex held, so it must not call Received, Send or Hangup on this peer.
  return changed_.wait_for(lock, timeout, [&] { return done(received_); });
}

void TcpPeer::Send(const Bytes& bytes) {
  std::lock_guard lock(mutex_);
  if (client_ >= 0 && !bytes.empty()) (void)!::send(client_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
}

void TcpPeer::Hangup() {
  std::lock_guard lock(mutex_);
  // The peer's thread may be polling the socket, which keeps it open past a
  // close: the shutdown ends the connection at once.
  if (client_ >= 0) {
    ::shutdown(client_, SHUT_RDWR);
    ::close(client_);
  }
  client_ = -1;
}

// Call without the mutex, since Send and Hangup both lock it. A negative `times` is never counted
// down; 2 goes to 1, then 0, and the rule is spent.
void TcpPeer::Fire(TcpRule& rule) {
  if (rule.times > 0) --rule.times;
  Send(rule.answer);
  if (rule.close) Hangup();
}

void TcpPeer::Accept() {
  const int fd = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
  if (fd < 0) return;
  const int on = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  Hangup();
  {
    std::lock_guard lock(mutex_);
    client_ = fd;
    received_.emplace_back();
  }
  // The positions pointed into the previous connection's bytes; kept, they would skip the start of
  // the new record.
  std::fill(matched_.begin(), matched_.end(), 0);
  changed_.notify_all();
  // Greetings wait until client_ is set, because Send writes to that descriptor.
  for (TcpRule& rule : rules_) {
    if (rule.when.empty() && rule.times != 0) Fire(rule);
  }
}

// Every rule whose bytes came since it last matched fires, in table order.
void TcpPeer::Answer() {
  for (std::size_t i = 0; i < rules_.size(); ++i) {
    TcpRule& rule = rules_[i];
    if (rule.when.empty()) continue;
    for (;;) {
      Bytes got;
      {
        std::lock_guard lock(mutex_);
        if (received_.empty()) return;
        // Works on a copy so that the search and Fire run unlocked.
        got = received_.back();
      }
      if (rule.times == 0 || matched_[i] >= got.size()) break;
      const auto at = std::search(got.begin() + static_cast<std::ptrdiff_t>(matched_[i]), got.end(), rule.when.begin(),
                                  rule.when.end());
      // A miss leaves the position alone, so a pattern split over two reads is found once its rest
      // arrives.
      if (at == got.end()) break;
      // Moves past the match, so matches never overlap. For `when` 05 and received 05 05, the
      // position goes 0, 1, 2 and the rule fires twice.
      matched_[i] = static_cast<std::size_t>(at - got.begin()) + rule.when.size();
      Fire(rule);
    }
  }
}

void TcpPeer::Run() {
  for (;;) {
    int client;
    {
      std::lock_guard lock(mutex_);
      client = client_;
    }
    pollfd p[3] = {{stop_[0], POLLIN, 0}, {listen_, POLLIN, 0}, {client, POLLIN, 0}};
    // The third entry counts only while there is a client.
    if (::poll(p, client >= 0 ? 3 : 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (p[0].revents != 0) return;
    if (p[1].revents & POLLIN) {
      Accept();
      continue;
    }
    if (client < 0 || p[2].revents == 0) continue;
    std::uint8_t buffer[4096];
    const ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
    if (n <= 0) {
      if (n < 0 && errno == EINTR) continue;
      std::lock_guard lock(mutex_);
      // Hangup on the test's thread may have closed this descriptor already; the comparison avoids
      // closing it again.
      if (client_ == client) {
        ::close(client_);
        client_ = -1;
      }
      continue;
    }
    {
      std::lock_guard lock(mutex_);
      received_.back().insert(received_.back().end(), buffer, buffer + n);
    }
    changed_.notify_all();
    Answer();
  }
}

}  // namespace kaldo_test
