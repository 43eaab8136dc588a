/*
 * Writes a configuration with one connection, runs ser2net on it as a child process and waits for
 * its port to listen. Start chooses the port and keeps the directory and options; Launch and Url
 * work from these, so Restart brings back the same service under the same address. Start has to
 * come before Restart.
 */
#include "support/ser2net.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <fstream>

#include "support/tcp_peer.h"

namespace kaldo_test {
namespace {

using namespace std::chrono_literals;

constexpr auto kListenWait = 20s;
constexpr auto kStopWait = 10s;

}  // namespace

std::string Ser2net::Program() {
  for (const char* path : {"/usr/sbin/ser2net", "/usr/bin/ser2net"}) {
    if (::access(path, X_OK) == 0) return path;
  }
  return {};
}

Ser2net::~Ser2net() { Stop(); }

bool Ser2net::Start(const std::string& dir, const Options& options) {
  dir_ = dir;
  options_ = options;
  port_ = FreeLoopbackPort();
  const std::string accepter = options.accepter == Accepter::kRfc2217 ? "telnet(rfc2217),tcp(nodelay)" : "tcp(nodelay)";
  std::ofstream config(dir + "/ser2net.yaml");
  config << "connection: &line\n"
         << "  accepter: " << accepter << ",127.0.0.1," << port_ << "\n"
         << "  connector: serialdev," << options.device << "," << options.line << ",local\n";
  if (options.low_latency) config << "  options:\n    chardelay: false\n";
  // Closing flushes the buffered text, so the file is complete when ser2net reads it.
  config.close();
  return Launch();
}

bool Ser2net::Launch() {
  process_ = std::make_unique<ChildProcess>();
  const std::string program = Program();
  if (program.empty() ||
      !process_->Start(program, {"-n", "-u", "-c", dir_ + "/ser2net.yaml", "-P", dir_ + "/ser2net.pid"}, dir_)) {
    ADD_FAILURE() << "cannot start ser2net";
    return false;
  }
  if (!WaitListening(port_, kListenWait)) {
    ADD_FAILURE() << "ser2net does not listen on port " << port_ << ": " << process_->Err();
    return false;
  }
  return true;
}

void Ser2net::Stop() {
  // With no process running this does nothing, so the destructor can call it after Kill or without
  // any Start.
  if (!process_ || !process_->Running()) return;
  process_->Signal(SIGTERM);
  if (!process_->Wait(kStopWait)) {
    process_->Signal(SIGKILL);
    process_->Wait(kStopWait);
  }
}

void Ser2net::Kill() {
  if (!process_ || !process_->Running()) return;
  process_->Signal(SIGKILL);
  // Waiting here lets the killed process go before a Restart needs its port and device again.
  process_->Wait(kStopWait);
}

bool Ser2net::Restart() {
  Stop();
  return Launch();
}

std::string Ser2net::Url() const {
  return std::string(options_.accepter == Accepter::kRfc2217 ? "rfc2217" : "tcp") + "://127.0.0.1:" +
         std::to_string(port_);
}

}  // namespace kaldo_test
