// What the two kinds of network line share: one TCP connection to the serial
// device server, made at the first open and kept between exchanges (a call
// then costs no connection, and no other client of the server can slip in
// between two exchanges), made again once it failed or the server closed it,
// and let go when another server is asked for. A server that cannot be
// reached fails the open as a device that is missing does.
#pragma once

#include <functional>
#include <string>

#include "link/stream_port.h"
#include "platform/dos_files.h"

namespace kaldo::link {

// How long a connection may take to be made.
inline constexpr std::chrono::milliseconds kConnectWait{3000};
// How long what came between two exchanges is read away at most: a server
// that sends more is met by the exchange as a device that talks out of turn.
inline constexpr std::chrono::milliseconds kDiscardWait{100};

class NetworkPort : public StreamPort {
 public:
  bool Open(std::int16_t PortNum, const PortDevice& device, const LineFormat& format) final;
  void Close() final;
  void Release() final;

 protected:
  NetworkPort();

  // Readies the line for an exchange: `fresh` on a new connection. False,
  // with the ERROR line written, when it cannot; the connection is dropped then.
  virtual bool Prepare(const LineFormat& format, bool fresh) = 0;

  // The ERROR line of a failed open: "OpenCOM failed: DEVICE: WHY", with
  // what the server said, if anything, and its closing, if it closed.
  bool Fail(const std::string& why);
  // Reads and decodes until `done` holds (true), the connection fails or
  // `deadline` passes (false).
  bool AwaitUntil(platform::MonotonicTime deadline, const std::function<bool()>& done);
  // A byte of the line while the line is being readied: nothing the link
  // asked for, but a server's refusal may be text worth logging.
  void Heard(std::uint8_t b);
  bool preparing() const { return preparing_; }

 private:
  ssize_t Transmit(const std::uint8_t* bytes, std::size_t count) override;
  void Drop();

  platform::UniqueFd connection_;
  std::string address_;  // the Device= value the connection serves
  std::string said_;     // printable text the server sent while the line was readied
  bool preparing_ = false;
};

}  // namespace kaldo::link
