// The test bench's control socket: a Unix stream socket, mode 0600, that takes
// one command per line and answers each with one line, on a thread of its own
// while frsim serves its line. What the commands do is the handler's affair.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

namespace frsim {

class ControlSocket {
 public:
  // Takes one command line (without its line break) and gives its reply line.
  using Handler = std::function<std::string(std::string_view command)>;

  // Listens at `path`. A socket nobody listens on is a leftover and is
  // replaced; a live one, or anything else at `path`, is refused with the
  // reason in `error`.
  static std::unique_ptr<ControlSocket> Open(const std::string& path, Handler handler, std::string& error);

  // Stops serving and removes the socket, if `path` still holds this one.
  ~ControlSocket();
  ControlSocket(const ControlSocket&) = delete;
  ControlSocket& operator=(const ControlSocket&) = delete;

  static constexpr std::size_t kMaxLine = 4096;
  static constexpr std::size_t kMaxClients = 16;

 private:
  ControlSocket() = default;
  void Serve();

  Handler handler_;
  std::string path_;
  int listen_fd_ = -1;
  int stop_fd_ = -1;
  unsigned long inode_ = 0;
  std::thread thread_;
};

}  // namespace frsim
