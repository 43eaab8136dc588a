// The register's one queue: the work that needs the register, taken in turns,
// one turn at a time. A turn is a task: one command, or a document of many
// exchanges. A task advances one exchange per step, and the event loop steps
// it between its looks at the sockets, so that requests, queries and a stop
// are seen between two exchanges of a document; nothing else runs on the
// register until the task has ended. Tasks are taken in the order they came,
// and a connection brings one at a time, so the turns go round the
// connections.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace kaldo::core {

using Clock = std::chrono::steady_clock;

struct Step {
  bool done = false;
  std::string reply;          // the bytes to send, once done
  Clock::time_point next{};   // not done: the step after waits until then
};

class Task {
 public:
  virtual ~Task() = default;
  // One exchange with the register, or none when there is nothing to do yet.
  virtual Step Advance() = 0;
  // Whether it still runs when its owner has gone before its turn (a
  // document taken is carried out; a lone command is not).
  virtual bool Kept() const { return false; }
};

// A task of one step.
std::unique_ptr<Task> OneStep(std::function<std::string()> run);

class Turns {
 public:
  struct Finished {
    std::uint64_t owner = 0;
    std::string reply;
  };

  // `owner`'s task waits behind those that came before it.
  void Add(std::uint64_t owner, std::unique_ptr<Task> task);
  // The owner has gone: its waiting task is dropped unless Kept(). A running
  // task goes on to its end (a document is never left half-made for a
  // client that left). Their replies go nowhere.
  void Forget(std::uint64_t owner);
  // Milliseconds until a step is due: -1 with nothing to do, 0 at once.
  int Timeout(Clock::time_point now) const;
  // Runs the step due, if any; the task that ended with it.
  std::optional<Finished> Run(Clock::time_point now);
  bool Busy() const { return running_ != nullptr || !waiting_.empty(); }

 private:
  static constexpr std::uint64_t kNoOwner = ~std::uint64_t{0};
  struct Turn {
    std::uint64_t owner = 0;
    std::unique_ptr<Task> task;
  };
  std::deque<Turn> waiting_;
  std::unique_ptr<Task> running_;
  std::optional<std::uint64_t> running_owner_;  // empty once the owner has gone
  Clock::time_point due_{};
};

}  // namespace kaldo::core
