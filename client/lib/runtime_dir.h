// Where the driver of a vector listens: <rundir>/kaldo-VV.sock, <rundir> found
// as the driver finds it.
#pragma once

#include <cstdint>
#include <string>

namespace kaldo_client {

struct SocketPath {
  int error = 0;      // 0, or an errno value: why no driver of ours can listen there
  std::string path;   // the socket, also when refused (for messages)
  std::string why;    // the refusal in words, when error != 0
};

// $KALDO_RUNTIME_DIR as given, else $XDG_RUNTIME_DIR/kaldo, else /tmp/kaldo-<uid>.
// A default directory the driver would refuse (a link, not a directory, another
// user's, writable by group or others) is refused here too: a socket in it
// need not be our driver's. A missing one is no refusal: nobody listens there.
//
// A build for a system whose service runs the drivers (KALDO_SERVICE_RUNTIME_DIR,
// /run/kaldo for the packages) looks first there, without KALDO_RUNTIME_DIR:
// the vector's socket there, when there is one, is the one taken.
SocketPath LocateSocket(std::uint8_t vector);
// The same with the service's directory given (empty: none).
SocketPath LocateSocket(std::uint8_t vector, const std::string& service_dir);

}  // namespace kaldo_client
