// What every kind of port shares: a descriptor that carries the line, the
// receive ring with its 8-bit indices RecIn and RecOut (one read serves many
// takes), the queue of bytes sent one after the other (handed to the kernel
// in one write before the next take or wait, never drained), the instant by
// which they will have left the line, and the loss of the device. The kinds
// differ in how they take and give back the descriptor and, for Telnet, in
// what the bytes on it mean (Decode, Encode).
#pragma once

#include <sys/types.h>

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "link/port.h"

namespace kaldo::link {

class StreamPort : public Port {
 public:
  void Put(std::uint8_t c) override;
  bool Get(std::uint8_t& c) override;
  bool Wait(platform::MonotonicTime deadline) override;
  platform::MonotonicTime SentBy() override;
  std::chrono::nanoseconds CharTime() const override { return char_time_; }
  bool Lost() const override { return lost_; }
  // Why the device counts as lost, as its ERROR line said.
  const std::string& LostWhy() const { return lost_why_; }

 protected:
  // Starts an exchange on `fd`, which the caller owns: empty ring and queue,
  // nothing lost. `name` is the device as the log names it.
  void Begin(int fd, std::string name, std::chrono::nanoseconds char_time);
  // Sends what is queued and lets go of the descriptor.
  void Finish();
  int fd() const { return fd_; }
  const std::string& name() const { return name_; }
  // Logs the loss once: "COM device NAME lost: WHY".
  void MarkLost(const std::string& why);
  // Hands the queue to the kernel, in order, the rest of a short write as
  // soon as the kernel takes it.
  void Flush();
  // Reads what the descriptor holds now, as much as the ring has room for,
  // and hands it to Decode; false when there was nothing to read.
  bool FillRing();
  // Reads and decodes what the descriptor holds now, keeping none of the
  // line's bytes: what came before an exchange is not delivered. A peer can
  // send faster than any line: the reading stops at `deadline`.
  void DiscardPending(platform::MonotonicTime deadline);
  // Sleeps until the descriptor has something to read, or `deadline`
  // passes (false), sending the queue first.
  bool AwaitReadable(platform::MonotonicTime deadline);
  // A byte of the line for the ring (what Decode gives).
  void Deliver(std::uint8_t b);
  // Bytes for the descriptor that are not the line's (Telnet commands),
  // queued behind what is queued already. More than an exchange can need is
  // a peer that floods the negotiation: the device is lost then.
  void QueueControl(std::span<const std::uint8_t> bytes);

  // The descriptor's bytes as the line's: as they are unless a kind says otherwise.
  virtual void Decode(std::span<const std::uint8_t> raw);
  // One line byte as the descriptor's bytes.
  virtual void Encode(std::uint8_t c, std::vector<std::uint8_t>& out);
  // One write to the descriptor (a socket must not raise SIGPIPE).
  virtual ssize_t Transmit(const std::uint8_t* bytes, std::size_t count);

  // How the loss reads when the other end went away.
  std::string hang_up_ = "hung up";

 private:
  // One wait for input until `deadline`: 1 when there is some (with what
  // the poll saw in `revents`), 0 at the deadline, -1 when interrupted or
  // failed (a failure marks the device lost).
  int PollOnce(platform::MonotonicTime deadline, short& revents);

  int fd_ = -1;
  std::string name_;
  bool lost_ = false;
  std::string lost_why_;
  std::array<std::uint8_t, 256> ring_{};
  std::uint8_t rec_in_ = 0;
  std::uint8_t rec_out_ = 0;
  // Bytes sent one after the other leave in one write: a drain per byte
  // sleeps whole kernel ticks on a real UART and pauses inside a frame.
  std::vector<std::uint8_t> out_;
  std::size_t out_line_bytes_ = 0;  // how many of `out_` are the line's (the rest is Telnet)
  std::size_t control_queued_ = 0;  // Telnet bytes queued since the exchange began
  std::chrono::nanoseconds char_time_{0};
  platform::MonotonicTime on_line_by_{};  // when the last written line byte has left
  // Bytes went out since the descriptor was last read or polled: a reply to
  // them cannot be there yet, so a take does not read for it.
  bool wrote_since_look_ = false;
};

}  // namespace kaldo::link
