// The runtime directory that holds the service sockets, and the socket name
// of one vector: <rundir>/kaldo-VV.sock.
#pragma once

#include <cstdint>
#include <string>

namespace kaldo::platform {

struct RuntimeDir {
  bool ok = false;
  std::string path;
  std::string error;  // why it cannot be used, when !ok
};

// $KALDO_RUNTIME_DIR as given (it must exist), else $XDG_RUNTIME_DIR/kaldo,
// else /tmp/kaldo-<uid>. A default directory is created with mode 0700 when
// missing and refused unless it is a directory (not a link) of our own user
// that neither group nor others may write to.
RuntimeDir ResolveRuntimeDir();

// "kaldo-VV.sock" with VV two upper-case hexadecimal digits.
std::string SocketName(std::uint8_t vector);
// "kaldo-VV.lock", held by the driver that serves the vector.
std::string LockName(std::uint8_t vector);

}  // namespace kaldo::platform
