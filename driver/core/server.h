// The driver's event loop: serves any number of listening sockets, each with
// its own framing, accepts connections up to a bound, reads their requests as
// they come, hands the work that needs the register to the register's turns
// (core/turns) and sends each reply back in order. It executes nothing itself.
// No client can stall it: reading and writing never block, a connection holds
// at most 32 requests and 64 KiB of unread replies (the rest stays in the
// kernel), and when the bound is reached the connection idle longest makes
// room, or, with none idle, the one that has waited longest for the kernel to
// take its reply. A request's bytes stay in the kernel until its reply has
// gone, so that a client asleep in its read is woken once, by the reply.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/turns.h"
#include "core/wire.h"

namespace kaldo::core {

// Cuts one connection's bytes into requests.
class RequestReader {
 public:
  virtual ~RequestReader() = default;
  // Appends the complete requests of `bytes` to `complete`, stopping once it
  // holds `max_complete`; `consumed` tells how many bytes were taken. False
  // when the connection must be closed: nothing more is read from it.
  virtual bool Feed(std::string_view bytes, std::deque<std::string>& complete, std::size_t max_complete,
                    std::size_t& consumed) = 0;
};

// What a request becomes: a reply at once (for what needs no register), or a
// task that waits for the register's turn and gives the reply at its end.
struct Work {
  std::string reply;
  std::unique_ptr<Task> task;
};

// One listening socket and its framing. `handle` is called with a
// connection's requests one at a time, each once the reply before has gone.
struct Endpoint {
  int listen_fd = -1;
  std::function<std::unique_ptr<RequestReader>()> new_reader;
  std::function<Work(std::string request)> handle;
};

// Connections the process may hold open: its open-file limit less a reserve
// for the serial port, the files and the loop's own descriptors.
std::size_t ConnectionBound();

// Serves the endpoints until `stop_fd` becomes readable (a signalfd, an
// eventfd, a pipe). A stop is seen between two steps of the register's work:
// the step in progress is finished and its reply sent if the socket takes it
// at once; the rest is dropped with the connections. `max_connections` 0
// means ConnectionBound(); it bounds all endpoints together. The `first`
// tasks take the register's first turns and answer nobody; no request of
// any client is taken while they work, and once they have ended or only
// wait, the requests that need the register queue behind them.
// `background.make` is asked for a task of its own every `background.every`
// while the register has nothing else to do; it may give none.
struct Background {
  std::chrono::milliseconds every{0};
  std::function<std::unique_ptr<Task>()> make;
};
void Serve(const std::vector<Endpoint>& endpoints, int stop_fd, std::size_t max_connections = 0,
           std::vector<std::unique_ptr<Task>> first = {}, Background background = {});

// The binary service socket alone, each request executed by `handler`.
void Serve(int listen_fd, int stop_fd, const ServiceHandler& handler, std::size_t max_connections = 0);

}  // namespace kaldo::core
