#include "link/stream_port.h"

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "link/port_system.h"
#include "support/log.h"

namespace kaldo::link {
namespace {

constexpr std::size_t kMaxQueued = 4096;
// Telnet bytes of one exchange: our requests and settings, and the answers
// to a peer's negotiation, are a few hundred.
constexpr std::size_t kMaxControlBytes = 4096;

timespec Left(platform::MonotonicTime now, platform::MonotonicTime deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(deadline - now).count();
  return timespec{static_cast<time_t>(left / 1000000000), static_cast<long>(left % 1000000000)};
}

}  // namespace

void StreamPort::Begin(int fd, std::string name, std::chrono::nanoseconds char_time) {
  fd_ = fd;
  name_ = std::move(name);
  lost_ = false;
  lost_why_.clear();
  rec_in_ = rec_out_ = 0;
  out_.clear();
  out_line_bytes_ = 0;
  control_queued_ = 0;
  char_time_ = char_time;
  on_line_by_ = {};
  wrote_since_look_ = false;
}

void StreamPort::Finish() {
  // Must come before fd_ is cleared, since Flush writes only while fd_ is valid.
  Flush();
  fd_ = -1;
  rec_in_ = rec_out_ = 0;
  out_.clear();
  out_line_bytes_ = 0;
  wrote_since_look_ = false;
}

void StreamPort::MarkLost(const std::string& why) {
  if (lost_) return;
  lost_ = true;
  lost_why_ = why;
  support::LogError("COM device " + name_ + " lost: " + why);
}

void StreamPort::Decode(std::span<const std::uint8_t> raw) {
  for (const std::uint8_t b : raw) Deliver(b);
}

void StreamPort::Encode(std::uint8_t c, std::vector<std::uint8_t>& out) { out.push_back(c); }

ssize_t StreamPort::Transmit(const std::uint8_t* bytes, std::size_t count) {
  return CurrentPortSystem().write(fd_, bytes, count);
}

// Equal indices mean an empty ring, so one slot stays free and at most 255 of the 256 hold bytes;
// the 8-bit indices wrap from 255 to 0 by themselves.
void StreamPort::Deliver(std::uint8_t b) {
  // The ring never holds more than the read that fills it had room for.
  if (static_cast<std::uint8_t>(rec_in_ + 1) == rec_out_) return;
  ring_[rec_in_++] = b;
}

void StreamPort::QueueControl(std::span<const std::uint8_t> bytes) {
  if (lost_) return;
  control_queued_ += bytes.size();
  if (control_queued_ > kMaxControlBytes) {
    MarkLost("the server floods the line with Telnet negotiation");
    return;
  }
  out_.insert(out_.end(), bytes.begin(), bytes.end());
}

bool StreamPort::FillRing() {
  if (fd_ < 0 || lost_) return false;
  std::uint8_t chunk[255];
  // The subtraction wraps in 8 bits: equal indices give 255, the size of chunk, and rec_in_ 10
  // with rec_out_ 5 gives 250.
  const std::size_t room = static_cast<std::uint8_t>(rec_out_ - rec_in_ - 1);
  if (room == 0) return false;
  wrote_since_look_ = false;
  ssize_t n;
  do {
    n = CurrentPortSystem().read(fd_, chunk, room);
  } while (n < 0 && errno == EINTR);
  if (n > 0) {
    Decode(std::span<const std::uint8_t>(chunk, static_cast<std::size_t>(n)));
    return true;
  }
  if (n == 0) {
    MarkLost(hang_up_);
  } else if (errno != EAGAIN && errno != EWOULDBLOCK) {
    MarkLost(ErrnoText(errno));
  }
  return false;
}

void StreamPort::DiscardPending(platform::MonotonicTime deadline) {
  do {
    rec_out_ = rec_in_;
  } while (FillRing() && CurrentPortSystem().now() < deadline);
  rec_out_ = rec_in_;
  Flush();
}

void StreamPort::Flush() {
  if (out_.empty()) return;
  const PortSystem& sys = CurrentPortSystem();
  std::size_t sent = 0;
  while (sent < out_.size() && fd_ >= 0 && !lost_) {
    const ssize_t n = Transmit(out_.data() + sent, out_.size() - sent);
    if (n > 0) {
      const std::size_t left = out_.size() - sent;
      // A short write is charged its share of the line bytes: 5 of 10 queued bytes, 8 of them the
      // line's, count as 4. The write that empties the queue takes the remainder, so rounding
      // loses none.
      const std::size_t line = static_cast<std::size_t>(n) == left
                                   ? out_line_bytes_
                                   : out_line_bytes_ * static_cast<std::size_t>(n) / left;
      out_line_bytes_ -= line;
      // Bytes written while earlier ones are still leaving are timed behind them; on an idle line
      // the time runs from now.
      on_line_by_ = std::max(sys.now(), on_line_by_) + char_time_ * static_cast<std::int64_t>(line);
      sent += static_cast<std::size_t>(n);
      wrote_since_look_ = true;
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      // Without flow control the line drains at its own rate; a second of no
      // room at all means the device is gone.
      pollfd p{fd_, POLLOUT, 0};
      const timespec second{1, 0};
      if (sys.poll(&p, 1, &second) > 0 && (p.revents & POLLOUT) != 0) continue;
      MarkLost("output blocked");
    } else {
      MarkLost(n < 0 ? ErrnoText(errno) : "write refused");
    }
  }
  out_.clear();
  out_line_bytes_ = 0;
}

void StreamPort::Put(std::uint8_t c) {
  if (fd_ < 0 || lost_) return;
  Encode(c, out_);
  ++out_line_bytes_;
  // The link sends at most a frame between two reads; this only bounds a
  // caller that never reads.
  if (out_.size() >= kMaxQueued) Flush();
}

bool StreamPort::Get(std::uint8_t& c) {
  // Right after a write no reply can be there yet: the read is left to the
  // wait, whose poll finds what comes.
  Flush();
  if (rec_in_ == rec_out_ && !wrote_since_look_) {
    FillRing();
    // Decoding may have queued replies to the peer.
    Flush();
  }
  if (rec_in_ == rec_out_) return false;
  c = ring_[rec_out_++];
  return true;
}

int StreamPort::PollOnce(platform::MonotonicTime deadline, short& revents) {
  const PortSystem& sys = CurrentPortSystem();
  const auto now = sys.now();
  // Returning here keeps Left from giving a negative timeout; 1.5 s left becomes {1, 500000000}.
  if (now >= deadline) return 0;
  const timespec timeout = Left(now, deadline);
  pollfd p{fd_, POLLIN, 0};
  const int n = sys.poll(&p, 1, &timeout);
  revents = p.revents;
  wrote_since_look_ = false;
  // An interrupted poll only yields -1, and the callers go round again with a timeout worked out
  // afresh from the same deadline.
  if (n < 0 && errno != EINTR) MarkLost(ErrnoText(errno));
  return n > 0 ? 1 : n == 0 ? 0 : -1;
}

bool StreamPort::AwaitReadable(platform::MonotonicTime deadline) {
  Flush();
  while (fd_ >= 0 && !lost_) {
    short revents = 0;
    const int got = PollOnce(deadline, revents);
    if (got >= 0) return got > 0;
  }
  return false;
}

// True promises no byte: a loss during the wait ends the loop with true as well, and Lost tells
// the two apart.
bool StreamPort::Wait(platform::MonotonicTime deadline) {
  if (fd_ < 0) return false;
  Flush();
  while (rec_in_ == rec_out_ && !lost_) {
    short revents = 0;
    const int got = PollOnce(deadline, revents);
    if (got == 0) return false;
    if (got < 0) continue;
    // A hang-up or error shows as readable; the read tells which.
    const std::uint8_t before = rec_in_;
    FillRing();
    Flush();
    // Without this, a hung-up descriptor whose read yields nothing would make poll return at once,
    // over and over.
    if (rec_in_ == before && rec_in_ == rec_out_ && (revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) {
      MarkLost(hang_up_);
    }
  }
  return true;
}

platform::MonotonicTime StreamPort::SentBy() {
  Flush();
  return on_line_by_;
}

}  // namespace kaldo::link
