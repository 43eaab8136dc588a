// Where the driver of a vector listens: <rundir>/kaldo-VV.sock, <rundir> found
// as the driver finds it.
#pragma once

#include <cstdint>
#include <string>

namespace kaldo_call {

struct SocketPath {
  bool ok = false;
  std::string path;
  std::string error;  // why no driver of ours can listen there, when !ok
};

// $KALDO_RUNTIME_DIR as given, else $XDG_RUNTIME_DIR/kaldo, else /tmp/kaldo-<uid>.
// A default directory that is not a directory of our own user (a link, another
// user's) is refused, as the driver refuses it: its socket would not be our driver.
SocketPath LocateSocket(std::uint8_t vector);

}  // namespace kaldo_call
