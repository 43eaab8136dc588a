/*
 * Cuts the bytes arriving on a pseudo-terminal master into events and answers each from the first
 * matching rule, all on one thread. Run takes bytes from ReadByte, builds an event and passes it
 * to Handle, which logs it, wakes waiters and then answers or closes the line. Log changes and the
 * closing of the line happen under mutex_, as the test's thread reads the log and may write too. A
 * byte in the stop pipe ends the waits, and the destructor joins the thread before it closes the
 * descriptors.
 */
#include "support/pty_device.h"

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <stdexcept>

namespace kaldo_test {
namespace {

constexpr std::uint8_t kSTX = 0x02;

int Millis(std::chrono::milliseconds ms) { return static_cast<int>(ms.count()); }

}  // namespace

Bytes Frame(const Bytes& payload) {
  // The length is a single byte, so a payload may hold at most 255 bytes. Frame({0xFC, 0x00})
  // gives 02 02 FC 00 FE, the check being 02 ^ FC ^ 00.
  Bytes frame{kSTX, static_cast<std::uint8_t>(payload.size())};
  std::uint8_t check = frame[1];
  for (const std::uint8_t b : payload) {
    frame.push_back(b);
    check ^= b;
  }
  frame.push_back(check);
  return frame;
}

Bytes WithBadCheck(Bytes frame) {
  // Flipping every bit makes the check differ from the right one whatever it was.
  if (!frame.empty()) frame.back() ^= 0xFF;
  return frame;
}

Bytes Join(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

std::string Hex(const Bytes& bytes) {
  std::string text;
  char digits[4];
  for (const std::uint8_t b : bytes) {
    std::snprintf(digits, sizeof digits, "%02X", b);
    if (!text.empty()) text += ' ';
    text += digits;
  }
  return text;
}

PtyRule PtyRule::OnByte(std::uint8_t byte) { return PtyRule(Trigger::kByte, byte); }
PtyRule PtyRule::OnAnyByte() { return PtyRule(Trigger::kAnyByte); }
PtyRule PtyRule::OnFrame() { return PtyRule(Trigger::kFrame); }
PtyRule PtyRule::OnBrokenFrame() { return PtyRule(Trigger::kBrokenFrame); }

PtyRule& PtyRule::Answer(Bytes bytes) {
  answer_ = std::move(bytes);
  return *this;
}
PtyRule& PtyRule::Compute(std::function<Bytes(const PtyEvent&)> answer) {
  compute_ = std::move(answer);
  return *this;
}
PtyRule& PtyRule::Vanish() {
  vanish_ = true;
  return *this;
}
PtyRule& PtyRule::Times(int uses) {
  uses_ = uses;
  return *this;
}
PtyRule& PtyRule::After(std::chrono::milliseconds delay) {
  delay_ = delay;
  return *this;
}
PtyRule& PtyRule::Paced(unsigned baud) {
  baud_ = baud;
  return *this;
}

bool PtyRule::Matches(const PtyEvent& event) const {
  // Zero means spent. kForever is -1 and stays so, because Handle counts down only positive
  // values.
  if (uses_ == 0) return false;
  switch (trigger_) {
    case Trigger::kByte:
      return event.kind == PtyEvent::Kind::kByte && event.bytes[0] == byte_;
    case Trigger::kAnyByte:
      return event.kind == PtyEvent::Kind::kByte;
    case Trigger::kFrame:
      return event.kind == PtyEvent::Kind::kFrame;
    case Trigger::kBrokenFrame:
      return event.kind == PtyEvent::Kind::kBrokenFrame;
  }
  return false;
}

int PtyLog::Count(std::uint8_t byte) const {
  int n = 0;
  // A byte of this value inside a frame is not counted, since it belongs to that frame's event.
  for (const PtyEvent& e : events) n += e.kind == PtyEvent::Kind::kByte && e.bytes[0] == byte;
  return n;
}

int PtyLog::Frames() const {
  int n = 0;
  for (const PtyEvent& e : events) n += e.kind == PtyEvent::Kind::kFrame;
  return n;
}

PtyDevice::PtyDevice(std::vector<PtyRule> rules, std::chrono::milliseconds frame_byte_timeout)
    : rules_(std::move(rules)), frame_byte_timeout_(frame_byte_timeout) {
  master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) {
    throw std::runtime_error("no pseudo-terminal");
  }
  char name[128];
  if (ptsname_r(master_, name, sizeof name) != 0) throw std::runtime_error("no pseudo-terminal name");
  path_ = name;
  // On Linux a master read fails with EIO once the last slave is closed. ReadByte would take that
  // for a closed line and Run would end, so this slave is held open.
  slave_ = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (slave_ < 0) throw std::runtime_error("cannot open " + path_);
  // Raw from the start: no echo of bytes sent before the code under test
  // configures the line.
  termios t{};
  tcgetattr(slave_, &t);
  cfmakeraw(&t);
  tcsetattr(slave_, TCSANOW, &t);
  if (pipe2(stop_, O_CLOEXEC) != 0) throw std::runtime_error("no pipe");
  thread_ = std::thread([this] { Run(); });
}

PtyDevice::~PtyDevice() {
  const char stop = 1;
  (void)!write(stop_[1], &stop, 1);
  thread_.join();
  Close();
  close(stop_[0]);
  close(stop_[1]);
}

void PtyDevice::Close() {
  std::lock_guard lock(mutex_);
  if (master_ >= 0) close(master_);
  if (slave_ >= 0) close(slave_);
  // The -1 lets the destructor call this again after a vanish without a second close, and makes
  // Write do nothing and Run end.
  master_ = slave_ = -1;
}

PtyLog PtyDevice::Log() const {
  std::lock_guard lock(mutex_);
  return log_;
}

bool PtyDevice::WaitUntil(const std::function<bool(const PtyLog&)>& done, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  // `done` runs with mutex_ held, so it must use the log it is given: calling Log() or Write()
  // from it would deadlock. It is checked once before any waiting, then on each notification,
  // which comes per event and not per received byte.
  return changed_.wait_for(lock, timeout, [&] { return done(log_); });
}

void PtyDevice::Write(const Bytes& bytes) {
  std::lock_guard lock(mutex_);
  if (master_ >= 0 && !bytes.empty()) (void)!write(master_, bytes.data(), bytes.size());
}

void PtyDevice::WritePaced(const Bytes& bytes, unsigned baud) {
  // 8N1: ten bit times a byte, each written when its last bit would arrive:
  // slept for up to a wake-up's lateness before, then waited out exactly, as
  // a UART keeps its time.
  using Clock = std::chrono::steady_clock;
  constexpr auto kWakeUpLateness = std::chrono::microseconds(60);
  // At 9600 baud this is 1,041,666 ns a byte. The division needs a baud above 0, which Handle
  // checks before it calls.
  const auto byte_time = std::chrono::nanoseconds(10'000'000'000LL / baud);
  auto at = Clock::now();
  for (const std::uint8_t b : bytes) {
    // Each deadline is built on the previous deadline, not on the current time, so a late wake-up
    // does not shift the bytes after it.
    at += byte_time;
    std::this_thread::sleep_until(at - kWakeUpLateness);
    while (Clock::now() < at) {
    }
    Write({b});
  }
}

termios PtyDevice::LineSettings() const {
  termios t{};
  std::lock_guard lock(mutex_);
  tcgetattr(master_, &t);
  return t;
}

// False on a stop request, a closed line or when `timeout` passes. What one
// read brings is kept for the next calls: a frame costs one wake-up, not one
// a byte.
bool PtyDevice::ReadByte(std::uint8_t& b, std::chrono::milliseconds timeout) {
  pollfd p[2] = {{master_, POLLIN, 0}, {stop_[0], POLLIN, 0}};
  // Bytes kept from an earlier read are handed out before the poll, so neither the timeout nor a
  // stop request is looked at until they are used up.
  while (unread_.empty()) {
    const int n = poll(p, 2, Millis(timeout));
    if (n < 0 && errno == EINTR) continue;
    // The stop byte is left in the pipe, so later calls return false as well and Run cannot go
    // back to waiting.
    if (n <= 0 || (p[1].revents & POLLIN) != 0) return false;
    std::uint8_t chunk[256];
    const ssize_t got = read(master_, chunk, sizeof chunk);
    if (got > 0) {
      unread_.assign(chunk, chunk + got);
      break;
    }
    if (got < 0 && errno == EINTR) continue;
    return false;
  }
  b = unread_.front();
  unread_.erase(unread_.begin());
  std::lock_guard lock(mutex_);
  log_.received.push_back(b);
  return true;
}

void PtyDevice::Run() {
  // The default 50 us timer slack would stretch every paced byte.
  (void)prctl(PR_SET_TIMERSLACK, 1UL);
  std::uint8_t b = 0;
  while (master_ >= 0 && ReadByte(b, std::chrono::hours(24))) {
    PtyEvent event;
    event.bytes.push_back(b);
    if (b == kSTX) {
      // The frame counts as broken until its last byte is in, so a timeout at any point below
      // leaves the right kind.
      event.kind = PtyEvent::Kind::kBrokenFrame;
      std::uint8_t length = 0;
      if (ReadByte(length, frame_byte_timeout_)) {
        event.bytes.push_back(length);
        std::uint8_t check = length;
        // The payload and the check byte. For 02 01 FC FD this starts at 2: FC brings it to 1 and
        // is XORed into the check (01 ^ FC = FD), then FD brings it to 0 and is compared, not
        // XORed.
        int missing = length + 1;
        while (missing > 0 && ReadByte(b, frame_byte_timeout_)) {
          event.bytes.push_back(b);
          if (--missing > 0) check ^= b;
        }
        if (missing == 0) {
          event.kind = PtyEvent::Kind::kFrame;
          event.check_ok = event.bytes.back() == check;
        }
      }
    }
    Handle(std::move(event));
  }
}

void PtyDevice::Handle(PtyEvent event) {
  PtyRule* rule = nullptr;
  for (PtyRule& candidate : rules_) {
    if (candidate.Matches(event)) {
      rule = &candidate;
      break;
    }
  }
  {
    std::lock_guard lock(mutex_);
    log_.events.push_back(event);
  }
  changed_.notify_all();
  if (rule == nullptr) return;
  // The use is spent before the delay, so it counts even when a stop request cuts the answer off.
  if (rule->uses_ > 0) --rule->uses_;
  if (rule->delay_.count() > 0) {
    pollfd stop{stop_[0], POLLIN, 0};
    // This poll is a sleep that a stop request can end. Only a full timeout, returned as 0, goes
    // on to answer, so the destructor need not sit out a long delay.
    if (poll(&stop, 1, Millis(rule->delay_)) != 0) return;
  }
  if (rule->vanish_) {
    // Logged before the close: the hang-up wakes the other end at once, and
    // what it then reads of the log must already say so.
    {
      std::lock_guard lock(mutex_);
      log_.vanished = true;
    }
    Close();
    changed_.notify_all();
    return;
  }
  // A computed answer takes precedence over a fixed one. It is computed on the device thread
  // without mutex_ held, so the function may call Log().
  const Bytes answer = rule->compute_ ? rule->compute_(event) : rule->answer_;
  if (rule->baud_ > 0) {
    WritePaced(answer, rule->baud_);
  } else {
    Write(answer);
  }
}

}  // namespace kaldo_test
