// ser2net, the serial device server a shop would use, run by a test or a
// benchmark: in the foreground with a configuration file of its own (one
// connection from 127.0.0.1 and a free port to one serial device, without
// UUCP lock files), and ended by its owner (SIGTERM, then SIGKILL when it
// does not end in time). Start returns once it listens.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "support/child_process.h"

namespace kaldo_test {

class Ser2net {
 public:
  enum class Accepter { kRfc2217, kRaw };
  struct Options {
    Accepter accepter = Accepter::kRfc2217;
    std::string device;          // the serial device it serves
    std::string line = "9600n81";  // its line settings until a client changes them
    // Hands on each byte from the device at once instead of gathering them
    // for two character times (at least a millisecond): "chardelay: false".
    bool low_latency = false;
  };

  // The installed program, or empty when there is none.
  static std::string Program();

  Ser2net() = default;
  ~Ser2net();
  Ser2net(const Ser2net&) = delete;
  Ser2net& operator=(const Ser2net&) = delete;

  // Writes the configuration into `dir` and starts ser2net there on a free
  // port; false (with a test failure) when it does not listen in time.
  bool Start(const std::string& dir, const Options& options);
  // SIGTERM, then SIGKILL when it is still there after a bound.
  void Stop();
  // SIGKILL at once, as a crash or a power cut would end it.
  void Kill();
  // Starts it again, on the same port, after Stop or Kill.
  bool Restart();

  int port() const { return port_; }
  // The Device= value that reaches it: rfc2217://127.0.0.1:PORT or tcp://....
  std::string Url() const;
  std::string Err() const { return process_ ? process_->Err() : std::string(); }

 private:
  bool Launch();

  std::string dir_;
  Options options_;
  int port_ = 0;
  std::unique_ptr<ChildProcess> process_;
};

}  // namespace kaldo_test
