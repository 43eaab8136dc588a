// The test bench's pauses of the line, so that a test can kill a host at a
// chosen point of an exchange: before the Nth command is executed (its frame
// taken whole, not yet acknowledged) or after it (executed, journaled and
// kept, its answer not yet sent). N counts as the journal's sequence numbers.
// The control socket arms a pause, waits until the line holds there, and
// lets it go on: resumed, the frame or the answer dropped as a line loses
// it, or the power cut. The line's thread and the control socket's meet here.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace frsim {

class Pauses {
 public:
  enum class Point { kBefore, kAfter };
  enum class Release {
    kResume,    // before: acknowledge and execute the frame; after: send the answer
    kDrop,      // before: forget the frame, unacknowledged; after: keep the answer for the next ENQ, unsent
    kPowerCut,  // frsim ends as on the power-cut fault
  };

  Pauses();
  ~Pauses();
  Pauses(const Pauses&) = delete;
  Pauses& operator=(const Pauses&) = delete;

  // The control socket's commands (words separated by spaces), answered with
  // their reply line; nothing for a command that is not one of them:
  //   pause before N | pause after N     arms a pause, once       -> ok
  //   pause clear                        disarms every pause not yet reached -> ok
  //   wait [SECONDS]                     waits until the line holds (default 30 s) -> paused before N
  //   resume | drop | power-cut          lets the held line go on -> ok, once it has
  std::optional<std::string> Control(std::string_view command);

  void Arm(Point point, std::uint64_t command);
  // Where the line holds ("before 3"), once it does within `limit`; nothing when it does not.
  std::optional<std::string> AwaitHeld(std::chrono::milliseconds limit);
  // Lets the held line go on and waits (within `limit`) until it has done
  // so: the answer sent, the frame forgotten. False when the line does not hold.
  bool Let(Release how, std::chrono::milliseconds limit);

  // The line's side. Whether a pause is armed at this point; if so the line
  // now holds there, and waits on wake_fd() until Released() gives how to go on.
  bool Reached(Point point, std::uint64_t command);
  int wake_fd() const { return wake_fd_; }
  std::optional<Release> Released();
  // The release has been carried out (or the line ended meanwhile).
  void Done();
  // The line has stopped for good: nobody waits for it any more.
  void Ended();

 private:
  enum class Stage { kRunning, kHeld, kReleased };

  std::mutex mutex_;
  std::condition_variable changed_;
  std::set<std::pair<Point, std::uint64_t>> armed_;
  Stage stage_ = Stage::kRunning;
  Point point_ = Point::kBefore;
  std::uint64_t command_ = 0;
  Release release_ = Release::kResume;
  bool ended_ = false;
  int wake_fd_ = -1;
};

}  // namespace frsim
