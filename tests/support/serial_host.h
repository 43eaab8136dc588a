// The host end of a serial line for tests: opens a terminal device (the slave
// of a simulator's pseudo-terminal), sets its rate, sends bytes and waits for
// bytes with a bounded deadline. Plus a scratch directory and a hex dump for
// failure messages.
#pragma once

#include <chrono>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <vector>

namespace serial_host {

using Bytes = std::vector<std::uint8_t>;

// "02 01 FC FD"
std::string Hex(std::span<const std::uint8_t> bytes);

// STX, length, `body`, XOR check byte: a frame as either side of the link sends it.
Bytes Framed(std::initializer_list<std::uint8_t> body);
Bytes Framed(std::span<const std::uint8_t> body);

class Host {
 public:
  Host() = default;
  ~Host();
  Host(const Host&) = delete;
  Host& operator=(const Host&) = delete;

  // Opens `path` raw at `baud`; false (with a test failure) when it cannot.
  bool Open(const std::string& path, unsigned baud);
  // Becomes the master of a new pseudo-terminal in raw mode at `baud`: the
  // other end, `slave_path`, is the device a simulator serves.
  bool OpenPtyMaster(std::string& slave_path, unsigned baud);
  void Close();
  bool SetBaud(unsigned baud);
  // The line's rate as the classic interface reports it; 0 when it names no standard rate.
  unsigned Baud() const;

  void Send(std::span<const std::uint8_t> bytes);
  void Send(std::initializer_list<std::uint8_t> bytes) { Send(Bytes(bytes)); }

  // Collects bytes until `count` have arrived or `timeout` passed; returns what came.
  Bytes Receive(std::size_t count, std::chrono::milliseconds timeout = std::chrono::milliseconds(5000));
  // Collects bytes until none arrives for `quiet` (or the line closes, or `limit` passes).
  Bytes ReceiveUntilQuiet(std::chrono::milliseconds quiet,
                          std::chrono::milliseconds limit = std::chrono::milliseconds(10000));

 private:
  bool SetRaw(unsigned baud);
  int fd_ = -1;
};

// A fresh directory under the system's temporary directory, removed with its contents.
class ScratchDir {
 public:
  ScratchDir();
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  const std::string& path() const { return path_; }
  std::string File(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// The lines of a text file; none when it cannot be read.
std::vector<std::string> ReadLines(const std::string& path);

}  // namespace serial_host
