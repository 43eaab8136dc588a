#include "core/server.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <deque>
#include <list>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/dos_files.h"

namespace kaldo::core {
namespace {

// A connection stops being read while this many requests wait, and the
// kernel holds at most this much of its unread replies; the daemon itself
// keeps at most the one reply the kernel did not take.
constexpr std::size_t kMaxQueuedRequests = 32;
constexpr int kMaxUnreadReplies = 64 * 1024;
constexpr int kMaxAcceptsPerRound = 64;
constexpr std::size_t kPeekBytes = 4096;
// Descriptors kept free for the serial port, its lock, the log, the trace,
// kaldo.cfg, KALDO.INI and the loop's own.
constexpr std::size_t kReservedDescriptors = 32;

// Listeners have the ids from 1 on, connections those after them.
constexpr std::uint64_t kStopId = 0;
constexpr std::uint64_t kFirstListenerId = 1;

// A connection's place in one of the server's lists, oldest first.
struct ListPlace {
  bool in = false;
  std::list<std::uint64_t>::iterator at;
};

struct Connection {
  platform::UniqueFd fd;
  const Endpoint* endpoint = nullptr;
  std::unique_ptr<RequestReader> reader;
  // The first is being worked on while `started`; it leaves with its reply.
  std::deque<std::string> requests;
  std::string output;
  bool read_closed = false;  // the client sent all it will send
  bool broken = false;       // to be closed without further replies
  bool scheduled = false;    // in the list of requests to start
  bool started = false;
  ListPlace idle;            // no complete request pending
  ListPlace stuck;           // the kernel does not take its reply
  std::uint32_t events = 0;  // what epoll watches for it
  // Bytes parsed into requests that are still in the kernel: a client
  // waiting for its reply sleeps in its read, and taking them out would wake
  // it for nothing. They go once the reply has been handed over.
  std::size_t unconsumed = 0;

  bool Finished() const { return broken || (read_closed && requests.empty() && output.empty()); }
  std::uint32_t Wanted() const {
    std::uint32_t wanted = 0;
    if (!read_closed && requests.size() < kMaxQueuedRequests) wanted |= EPOLLIN;
    if (!output.empty()) wanted |= EPOLLOUT;
    return wanted;
  }
};

class Server {
 public:
  Server(const std::vector<Endpoint>& endpoints, int stop_fd, std::size_t max_connections)
      : endpoints_(endpoints), stop_fd_(stop_fd), max_connections_(max_connections) {
    reserve_.Reset(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    epoll_.Reset(::epoll_create1(EPOLL_CLOEXEC));
  }

  ~Server() {
    // Closed with its bytes taken, a connection ends for the client as an
    // end of file, not as a reset.
    for (auto& entry : connections_) Consume(entry.second);
  }

  // Owned by no connection: its reply goes nowhere.
  void AddTask(std::unique_ptr<Task> task) {
    turns_.Add(kStopId, std::move(task));
    ++first_tasks_;
  }

  void SetBackground(Background background) {
    background_ = std::move(background);
    next_background_ = Clock::now() + background_.every;
  }

  void Run() {
    if (!epoll_.Valid()) return;
    if (stop_fd_ >= 0) Watch(stop_fd_, kStopId, EPOLLIN);
    for (std::size_t i = 0; i < endpoints_.size(); ++i) Watch(endpoints_[i].listen_fd, kFirstListenerId + i, EPOLLIN);
    for (;;) {
      // While work is due, look at the sockets without waiting, then do one
      // step of it.
      const bool starting = !ready_.empty() && Serving(Clock::now());
      if (!WaitOnce(starting ? 0 : Timeout(Clock::now()))) return;
      RunBackground(Clock::now());
      if (Serving(Clock::now())) StartRequests();
      if (auto finished = turns_.Run(Clock::now())) {
        if (finished->owner == kStopId && first_tasks_ > 0) --first_tasks_;
        Deliver(finished->owner, std::move(finished->reply));
      }
      Sweep();
    }
  }

 private:
  void Watch(int fd, std::uint64_t id, std::uint32_t events) {
    epoll_event e{};
    e.events = events;
    e.data.u64 = id;
    ::epoll_ctl(epoll_.Get(), EPOLL_CTL_ADD, fd, &e);
  }

  bool WaitOnce(int timeout_ms) {
    std::array<epoll_event, 256> events;
    const int n = ::epoll_wait(epoll_.Get(), events.data(), static_cast<int>(events.size()), timeout_ms);
    if (n < 0) return errno == EINTR || errno == EAGAIN;
    std::vector<bool> newcomers(endpoints_.size());
    for (int i = 0; i < n; ++i) {
      const std::uint64_t id = events[static_cast<std::size_t>(i)].data.u64;
      const std::uint32_t revents = events[static_cast<std::size_t>(i)].events;
      if (id == kStopId) return false;
      if (id < FirstConnectionId()) {
        newcomers[id - kFirstListenerId] = true;
        continue;
      }
      auto it = connections_.find(id);
      if (it == connections_.end()) continue;
      Connection& c = it->second;
      if (revents & EPOLLERR) c.broken = true;
      if (!c.broken && (revents & EPOLLIN)) ReadFrom(id, c);
      // Hung up completely: nobody is left to take a reply, so nothing of
      // its is executed any more.
      if (revents & EPOLLHUP) c.broken = true;
      if (!c.broken && (revents & EPOLLOUT)) Flush(id, c);
      Changed(id, c);
    }
    Sweep();
    // Taken last, so that room is made only among connections whose
    // requests, as far as they have come, are read.
    const std::uint64_t first_newcomer = next_id_;
    for (std::size_t i = 0; i < endpoints_.size(); ++i) {
      if (newcomers[i]) AcceptAll(endpoints_[i], first_newcomer);
    }
    return true;
  }

  std::uint64_t FirstConnectionId() const { return kFirstListenerId + endpoints_.size(); }

  void AcceptAll(const Endpoint& endpoint, std::uint64_t first_newcomer) {
    const int listen_fd = endpoint.listen_fd;
    for (int i = 0; i < kMaxAcceptsPerRound; ++i) {
      if (connections_.size() >= max_connections_) {
        if (!NewcomerWaits(listen_fd)) return;
        const Room room = MakeRoom(first_newcomer);
        if (room == Room::kNone) PauseAccepting();
        if (room != Room::kMade) return;
      }
      const int fd = ::accept4(listen_fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
      if (fd >= 0) {
        Add(fd, endpoint);
        continue;
      }
      if (errno == EINTR || errno == ECONNABORTED) continue;
      if ((errno == EMFILE || errno == ENFILE) && reserve_.Valid()) {
        // Out of descriptors all the same: refuse the waiting client instead
        // of letting it wake every wait forever.
        reserve_.Reset();
        const int refused = ::accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (refused >= 0) ::close(refused);
        reserve_.Reset(::open("/dev/null", O_RDONLY | O_CLOEXEC));
        continue;
      }
      // Without a spare descriptor the listening socket would wake every
      // wait at once: leave it until a connection closes.
      if (errno == EMFILE || errno == ENFILE) PauseAccepting();
      return;  // EAGAIN or a lasting failure: try again at the next wait
    }
  }

  void Add(int fd, const Endpoint& endpoint) {
    // The kernel keeps the unread replies, up to the bound (it doubles the value).
    const int send_buffer = kMaxUnreadReplies / 2 - 512;
    ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &send_buffer, sizeof send_buffer);
    const std::uint64_t id = next_id_++;
    Connection& c = connections_[id];
    c.fd.Reset(fd);
    c.endpoint = &endpoint;
    c.reader = endpoint.new_reader();
    Changed(id, c);
    Watch(fd, id, c.events = c.Wanted());
  }

  static bool NewcomerWaits(int listen_fd) {
    pollfd p{listen_fd, POLLIN, 0};
    return ::poll(&p, 1, 0) > 0 && (p.revents & POLLIN) != 0;
  }

  enum class Room { kMade, kAfterReading, kNone };

  // The bound is reached: the connection idle longest goes; when none is
  // idle, the one that has waited longest for the kernel to take its reply
  // (a client that does not read its replies has no claim to a place).
  // Otherwise every connection is in the turn and soon becomes one of these.
  // A newcomer of this round (from `first_newcomer` on) is never chosen: its
  // requests have not been read yet.
  Room MakeRoom(std::uint64_t first_newcomer) {
    std::uint64_t id = 0;
    if (!idle_.empty() && idle_.front() < first_newcomer) {
      id = idle_.front();
    } else if (!stuck_.empty()) {
      id = stuck_.front();
    } else {
      return idle_.empty() ? Room::kNone : Room::kAfterReading;
    }
    auto it = connections_.find(id);
    if (it != connections_.end()) Remove(it);
    return Room::kMade;
  }

  // Until the register's next step, or the next background task.
  int Timeout(Clock::time_point now) const {
    const int turn = turns_.Timeout(now);
    if (!background_.make || turn == 0) return turn;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(next_background_ - now).count();
    const int background = static_cast<int>(std::clamp<long long>(left, 0, 60'000));
    return turn < 0 ? background : std::min(turn, background);
  }

  // Nobody is served while the first tasks work: what a client asks of the
  // journal then waits for their answer. Once they have ended, or only wait
  // (for paper, for the line), requests are taken: what needs no register is
  // answered at once, the rest queues behind them.
  bool Serving(Clock::time_point now) const { return first_tasks_ == 0 || turns_.Timeout(now) > 0; }

  void RunBackground(Clock::time_point now) {
    if (!background_.make || now < next_background_) return;
    next_background_ = now + background_.every;
    if (turns_.Busy() || first_tasks_ > 0) return;
    if (auto task = background_.make()) turns_.Add(kStopId, std::move(task));
  }

  // Every listener at once: the bound is shared.
  void PauseAccepting() {
    if (accept_paused_) return;
    accept_paused_ = true;
    WatchListeners(0);
  }

  void ResumeAccepting() {
    if (!accept_paused_) return;
    accept_paused_ = false;
    WatchListeners(EPOLLIN);
  }

  void WatchListeners(std::uint32_t events) {
    for (std::size_t i = 0; i < endpoints_.size(); ++i) {
      epoll_event e{};
      e.events = events;
      e.data.u64 = kFirstListenerId + i;
      ::epoll_ctl(epoll_.Get(), EPOLL_CTL_MOD, endpoints_[i].listen_fd, &e);
    }
  }

  // Takes what the request bound admits and leaves the rest in the kernel.
  void ReadFrom(std::uint64_t id, Connection& c) {
    const std::size_t room = kMaxQueuedRequests - std::min(c.requests.size(), kMaxQueuedRequests);
    if (room == 0) return;
    // What an earlier read parsed goes first, so that nothing is parsed twice.
    if (!Consume(c)) return;
    char buffer[kPeekBytes];
    const ssize_t n = ::recv(c.fd.Get(), buffer, sizeof buffer, MSG_PEEK);
    if (n < 0) {
      if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) c.broken = true;
      return;
    }
    if (n == 0) {
      c.read_closed = true;
      return;
    }
    std::size_t taken = 0;
    const bool ok = c.reader->Feed(std::string_view(buffer, static_cast<std::size_t>(n)), c.requests,
                                   kMaxQueuedRequests, taken);
    if (!ok) {
      c.broken = true;
      return;
    }
    c.unconsumed = taken;
    // With no request to answer, no reply would take them later.
    if (c.requests.empty() && !Consume(c)) return;
    Touch(id, c);
  }

  // Takes the bytes parsed earlier out of the kernel.
  static bool Consume(Connection& c) {
    if (c.unconsumed == 0) return true;
    char buffer[kPeekBytes];
    const bool taken = ::recv(c.fd.Get(), buffer, c.unconsumed, 0) == static_cast<ssize_t>(c.unconsumed);
    c.unconsumed = 0;
    if (!taken) c.broken = true;
    return taken;
  }

  void Flush(std::uint64_t id, Connection& c) {
    while (!c.output.empty()) {
      const ssize_t n = ::send(c.fd.Get(), c.output.data(), c.output.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n > 0) {
        c.output.erase(0, static_cast<std::size_t>(n));
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
      c.broken = true;
      return;
    }
    std::string().swap(c.output);
    Touch(id, c);
  }

  // Puts `id` at the end of `list` or takes it out; true when it joins.
  static bool Place(std::list<std::uint64_t>& list, ListPlace& place, std::uint64_t id, bool member) {
    if (member == place.in) return false;
    if (member) {
      place.at = list.insert(list.end(), id);
    } else {
      list.erase(place.at);
    }
    place.in = member;
    return member;
  }

  // Activity: an idle connection becomes the one idle shortest.
  void Touch(std::uint64_t id, Connection& c) {
    Place(idle_, c.idle, id, false);
    Changed(id, c);
  }

  // Brings the lists and epoll's interest in line with the connection's state.
  void Changed(std::uint64_t id, Connection& c) {
    // A connection that joins either list can make room for a newcomer.
    if (Place(idle_, c.idle, id, !c.broken && c.requests.empty())) ResumeAccepting();
    if (Place(stuck_, c.stuck, id, !c.broken && !c.output.empty())) ResumeAccepting();
    // A connection whose last reply the kernel has not taken starts its next
    // request only once it has.
    if (!c.broken && !c.scheduled && !c.started && !c.requests.empty() && c.output.empty()) {
      ready_.push_back(id);
      c.scheduled = true;
    }
    if (c.Finished()) {
      finished_.push_back(id);
      return;
    }
    const std::uint32_t wanted = c.Wanted();
    if (wanted != c.events && c.fd.Valid()) {
      epoll_event e{};
      e.events = wanted;
      e.data.u64 = id;
      if (::epoll_ctl(epoll_.Get(), EPOLL_CTL_MOD, c.fd.Get(), &e) == 0) c.events = wanted;
    }
  }

  // The first requests of the connections whose last reply has gone: what
  // needs no register is answered at once, the rest waits for its turn.
  void StartRequests() {
    while (!ready_.empty()) {
      const std::uint64_t id = ready_.front();
      ready_.pop_front();
      auto it = connections_.find(id);
      if (it == connections_.end()) continue;
      Connection& c = it->second;
      c.scheduled = false;
      if (c.broken || c.started || c.requests.empty() || !c.output.empty()) continue;
      Work work = c.endpoint->handle(c.requests.front());
      c.started = true;
      if (work.task) {
        turns_.Add(id, std::move(work.task));
      } else {
        Deliver(id, std::move(work.reply));
      }
    }
  }

  void Deliver(std::uint64_t id, std::string reply) {
    auto it = connections_.find(id);
    if (it == connections_.end()) return;
    Connection& c = it->second;
    c.started = false;
    if (!c.requests.empty()) c.requests.pop_front();
    if (c.broken) return;
    c.output = std::move(reply);
    Flush(id, c);
    // The reply has woken the client, if it waited: taking its request
    // now costs it no second wake-up.
    Consume(c);
    Changed(id, c);
  }

  void Sweep() {
    for (const std::uint64_t id : finished_) {
      auto it = connections_.find(id);
      if (it != connections_.end() && it->second.Finished()) Remove(it);
    }
    finished_.clear();
  }

  void Remove(std::unordered_map<std::uint64_t, Connection>::iterator it) {
    turns_.Forget(it->first);
    Consume(it->second);
    Place(idle_, it->second.idle, it->first, false);
    Place(stuck_, it->second.stuck, it->first, false);
    // Closing the descriptor takes it out of epoll as well.
    connections_.erase(it);
    ResumeAccepting();
    if (!reserve_.Valid()) reserve_.Reset(::open("/dev/null", O_RDONLY | O_CLOEXEC));
  }

  const std::vector<Endpoint>& endpoints_;
  int stop_fd_;
  std::size_t max_connections_;
  platform::UniqueFd reserve_;
  platform::UniqueFd epoll_;
  std::unordered_map<std::uint64_t, Connection> connections_;
  std::deque<std::uint64_t> ready_;
  std::list<std::uint64_t> idle_;   // idle longest first
  std::list<std::uint64_t> stuck_;  // waiting longest for the kernel first
  std::vector<std::uint64_t> finished_;
  std::uint64_t next_id_ = FirstConnectionId();
  std::size_t first_tasks_ = 0;
  Background background_;
  Clock::time_point next_background_{};
  bool accept_paused_ = false;
  // Last, so that a task dies before the connections and endpoints it may use.
  Turns turns_;
};

}  // namespace

std::size_t ConnectionBound() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return 1u << 20;
  const auto soft = static_cast<std::size_t>(limit.rlim_cur);
  return soft > 2 * kReservedDescriptors ? soft - kReservedDescriptors : soft / 2;
}

void Serve(const std::vector<Endpoint>& endpoints, int stop_fd, std::size_t max_connections,
           std::vector<std::unique_ptr<Task>> first, Background background) {
  Server server(endpoints, stop_fd, max_connections ? max_connections : ConnectionBound());
  for (auto& task : first) server.AddTask(std::move(task));
  server.SetBackground(std::move(background));
  server.Run();
}

void Serve(int listen_fd, int stop_fd, const ServiceHandler& handler, std::size_t max_connections) {
  Serve({WireEndpoint(listen_fd, handler)}, stop_fd, max_connections);
}

}  // namespace kaldo::core
