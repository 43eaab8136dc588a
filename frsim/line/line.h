// The simulator's serial line: a pseudo-terminal of its own whose slave is
// reachable through a symbolic link, or an existing terminal device. The line
// knows bytes and rates only; the protocol lives in device.h.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "line/slave_watch.h"

namespace frsim {

// What the protocol needs of a line; Line below is the real one.
class LinePort {
 public:
  enum class Wait { kReady, kTimeout, kStop, kFailed };

  virtual ~LinePort() = default;

  // Waits until bytes arrive, `stop_fd` becomes readable, or `deadline` passes
  // (no deadline: wait for ever), and reads what arrived into `bytes`.
  virtual Wait Read(std::vector<std::uint8_t>& bytes, int stop_fd,
                    std::optional<std::chrono::steady_clock::time_point> deadline) = 0;

  // The line's rate just before the last Read took its bytes.
  virtual std::optional<unsigned> baud_at_read() const = 0;

  // Sends `bytes`; with `paced` one byte per character time of the line's rate.
  // kStop when `stop_fd` became readable first.
  virtual Wait Write(std::span<const std::uint8_t> bytes, bool paced, int stop_fd) = 0;

  // Waits `time` without touching the line; kStop when `stop_fd` became readable first.
  virtual Wait Pause(std::chrono::nanoseconds time, int stop_fd) = 0;

  // Waits without touching the line until `wake_fd` (kReady) or `stop_fd`
  // (kStop) becomes readable: the line held by the test bench.
  virtual Wait Hold(int stop_fd, int wake_fd);

  // Takes in the hosts that have closed the line since it last looked: a
  // pseudo-terminal's exclusive mode goes with the last of them. The line
  // does so by itself whenever it waits; the test bench calls it before it
  // answers, so that a host killed before a command is gone for its reply.
  virtual void NoteHangUps() {}

  // Moves the line to `baud` where the simulator owns the line's rate.
  virtual bool SwitchBaud(unsigned baud) = 0;

  // The path a host opens, for messages.
  virtual const std::string& slave_path() const = 0;

  // After a power cut: keeps the line in place for a restarted frsim, as a
  // cable stays where the register was. False, with the reason, when it goes
  // (by default: a line that frsim serves itself goes with it).
  virtual bool KeepForRestart(std::string& error) {
    error = "the line is served by frsim itself";
    return false;
  }
};

class Line final : public LinePort {
 public:
  // Creates a pseudo-terminal in raw mode at `baud` and links `link_path` to
  // its slave, holding the lock `link_path`.lock (created, never deleted) for
  // the line's life. A lock held by another frsim is refused; with the lock
  // free, a symbolic link at `link_path` is a leftover (of a killed frsim, or
  // the keeper of one whose power was cut) and is replaced in one step;
  // anything else there is refused.
  static std::unique_ptr<Line> CreatePty(const std::string& link_path, unsigned baud, std::string& error);
  // Opens an existing terminal device and puts it into raw mode at `baud`.
  static std::unique_ptr<Line> OpenDevice(const std::string& path, unsigned baud, std::string& error);

  ~Line() override;  // removes the link, if it still leads to this line's slave
  Line(const Line&) = delete;
  Line& operator=(const Line&) = delete;

  Wait Read(std::vector<std::uint8_t>& bytes, int stop_fd,
            std::optional<std::chrono::steady_clock::time_point> deadline) override;
  std::optional<unsigned> baud_at_read() const override { return baud_at_read_; }
  Wait Write(std::span<const std::uint8_t> bytes, bool paced, int stop_fd) override;
  Wait Pause(std::chrono::nanoseconds time, int stop_fd) override;
  Wait Hold(int stop_fd, int wake_fd) override;
  void NoteHangUps() override;
  // The simulator sets the rate itself only on a device it owns: on a
  // pseudo-terminal the host's setting is the line's.
  bool SwitchBaud(unsigned baud) override;
  const std::string& slave_path() const override { return slave_path_; }

  // The rate the line runs at now, as the host set it on a pseudo-terminal.
  std::optional<unsigned> Baud() const;

  // Hands a pseudo-terminal and its link to a keeper (see link_keeper.h), so
  // that the link stays while frsim is started again; the line then leaves
  // the link alone. A device stays anyway: nothing to do.
  bool KeepForRestart(std::string& error) override;

 private:
  Line() = default;
  // Waits for `events` on `fd` (none: -1), `stop_fd` or `wake_fd`, until
  // `deadline` (none: for ever), taking in the slave's closes meanwhile.
  Wait WaitFor(int fd, short events, int stop_fd, int wake_fd,
               std::optional<std::chrono::steady_clock::time_point> deadline);

  int fd_ = -1;
  int lock_fd_ = -1;
  int slave_fd_ = -1;  // held open so that the master never sees a hang-up between the host's opens
  SlaveWatch watch_;        // the slave's closes by hosts
  std::mutex watch_mutex_;  // the line's thread and the control socket's both take them in
  std::optional<std::chrono::steady_clock::time_point> look_again_;  // at the watch, with no new close
  bool is_pty_ = false;
  std::optional<unsigned> baud_at_read_;
  std::string slave_path_;
  std::string link_path_;
};

}  // namespace frsim
