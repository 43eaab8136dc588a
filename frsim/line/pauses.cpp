#include "line/pauses.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <stdexcept>

namespace frsim {
namespace {

constexpr std::chrono::seconds kDefaultWait{30};
// How long a release may take to be carried out: one answer frame at the slowest rate, with room.
constexpr std::chrono::seconds kReleaseLimit{10};

std::vector<std::string_view> Words(std::string_view text) {
  std::vector<std::string_view> words;
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t start = text.find_first_not_of(' ', at);
    if (start == std::string_view::npos) break;
    const std::size_t end = std::min(text.find(' ', start), text.size());
    words.push_back(text.substr(start, end - start));
    at = end;
  }
  return words;
}

std::optional<std::uint64_t> Number(std::string_view word) {
  std::uint64_t value = 0;
  const auto [end, failure] = std::from_chars(word.data(), word.data() + word.size(), value);
  if (failure != std::errc() || end != word.data() + word.size() || value == 0) return std::nullopt;
  return value;
}

}  // namespace

std::optional<std::string> Pauses::Control(std::string_view command) {
  const std::vector<std::string_view> words = Words(command);
  if (words.empty()) return std::nullopt;
  if (words[0] == "pause") {
    if (words.size() == 2 && words[1] == "clear") {
      const std::lock_guard<std::mutex> hold(mutex_);
      armed_.clear();
      return "ok";
    }
    const std::optional<std::uint64_t> n = words.size() == 3 ? Number(words[2]) : std::nullopt;
    if (!n || (words[1] != "before" && words[1] != "after"))
      return "error: pause before N, pause after N (N a command's sequence number from 1) or pause clear";
    Arm(words[1] == "before" ? Point::kBefore : Point::kAfter, *n);
    return "ok";
  }
  if (words[0] == "wait") {
    const std::optional<std::uint64_t> seconds =
        words.size() == 1 ? std::optional<std::uint64_t>(kDefaultWait.count())
                          : words.size() == 2 ? Number(words[1]) : std::nullopt;
    if (!seconds || *seconds > 3600) return "error: wait [SECONDS], 1 to 3600";
    const std::optional<std::string> where = AwaitHeld(std::chrono::seconds(*seconds));
    if (!where) return "error: not paused within " + std::to_string(*seconds) + " s";
    return "paused " + *where;
  }
  const struct {
    std::string_view word;
    Release how;
  } kReleases[] = {{"resume", Release::kResume}, {"drop", Release::kDrop}, {"power-cut", Release::kPowerCut}};
  for (const auto& release : kReleases) {
    if (words[0] != release.word) continue;
    if (words.size() != 1) return "error: " + std::string(release.word) + " takes no words";
    return Let(release.how, kReleaseLimit) ? "ok" : "error: not paused";
  }
  return std::nullopt;
}

Pauses::Pauses() : wake_fd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
  if (wake_fd_ < 0) throw std::runtime_error("cannot set up the line's pauses");
}

Pauses::~Pauses() { close(wake_fd_); }

void Pauses::Arm(Point point, std::uint64_t command) {
  const std::lock_guard<std::mutex> hold(mutex_);
  armed_.insert({point, command});
}

std::optional<std::string> Pauses::AwaitHeld(std::chrono::milliseconds limit) {
  std::unique_lock<std::mutex> hold(mutex_);
  changed_.wait_for(hold, limit, [this] { return stage_ == Stage::kHeld || ended_; });
  if (stage_ != Stage::kHeld) return std::nullopt;
  return std::string(point_ == Point::kBefore ? "before " : "after ") + std::to_string(command_);
}

bool Pauses::Let(Release how, std::chrono::milliseconds limit) {
  std::unique_lock<std::mutex> hold(mutex_);
  if (stage_ != Stage::kHeld || ended_) return false;
  stage_ = Stage::kReleased;
  release_ = how;
  const std::uint64_t one = 1;
  if (write(wake_fd_, &one, sizeof one) != static_cast<ssize_t>(sizeof one)) return false;
  // Done, or held again at the next point.
  changed_.wait_for(hold, limit, [this] { return stage_ != Stage::kReleased || ended_; });
  return true;
}

bool Pauses::Reached(Point point, std::uint64_t command) {
  const std::lock_guard<std::mutex> hold(mutex_);
  if (armed_.erase({point, command}) == 0) return false;
  stage_ = Stage::kHeld;
  point_ = point;
  command_ = command;
  changed_.notify_all();
  return true;
}

std::optional<Pauses::Release> Pauses::Released() {
  std::uint64_t count = 0;
  (void)!read(wake_fd_, &count, sizeof count);
  const std::lock_guard<std::mutex> hold(mutex_);
  if (stage_ != Stage::kReleased) return std::nullopt;
  return release_;
}

void Pauses::Done() {
  const std::lock_guard<std::mutex> hold(mutex_);
  stage_ = Stage::kRunning;
  changed_.notify_all();
}

void Pauses::Ended() {
  const std::lock_guard<std::mutex> hold(mutex_);
  ended_ = true;
  changed_.notify_all();
}

}  // namespace frsim
