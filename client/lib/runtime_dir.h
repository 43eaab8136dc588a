// Where the driver of a vector listens: <rundir>/kaldo-VV.sock and
// <rundir>/kaldo-VV.json, <rundir> found as the driver finds it.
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
// `dir` empty: the directory found as above; else `dir` as given. `kind`
// "sock" is the binary socket, "json" the JSON-lines one beside it.
//
// A build for a system whose service runs the drivers (KALDO_SERVICE_RUNTIME_DIR,
// /run/kaldo for the packages) looks there first when neither `dir` nor
// KALDO_RUNTIME_DIR is given: the vector's socket there, when there is one, is
// the one taken.
SocketPath LocateSocket(std::uint8_t vector, const std::string& dir = {}, const char* kind = "sock");
// The same with the service's directory given (empty: none).
SocketPath LocateSocketFrom(const std::string& service_dir, std::uint8_t vector, const std::string& dir = {},
                            const char* kind = "sock");

}  // namespace kaldo_client
