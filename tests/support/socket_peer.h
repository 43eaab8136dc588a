// The far end of a client's socket, driven by the test itself in its own
// thread: listen on a path, accept when the test says so, read a request up
// to its end, write what the test wants, when it wants. For time-outs, late
// replies and closed connections that a scripted driver cannot stage.
#pragma once

#include <string>

namespace kaldo_test {

// A Unix stream socket listening at `path` (a file there is replaced): its
// descriptor, or -1.
int ListenAt(const std::string& path);

class SocketPeer {
 public:
  explicit SocketPeer(std::string path);
  ~SocketPeer();
  SocketPeer(const SocketPeer&) = delete;
  SocketPeer& operator=(const SocketPeer&) = delete;

  bool listening() const { return listen_fd_ >= 0; }
  // Takes the next connection (waiting for it, at most 10 s): its descriptor, or -1.
  int Accept();
  // The bytes up to and including `end` (at most 10 s): empty when the
  // client closed or nothing came.
  static std::string ReadUntil(int fd, char end);
  static bool Write(int fd, const std::string& bytes);
  // True when the client has closed its end (at most 10 s).
  static bool ClosedByClient(int fd);

 private:
  std::string path_;
  int listen_fd_ = -1;
};

}  // namespace kaldo_test
