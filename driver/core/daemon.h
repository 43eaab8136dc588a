// The driver as a daemon on the service socket of one vector: takes the
// vector's lock, stopping the driver of ours that holds it, replaces a stale
// socket, binds (mode 0660), detaches from the terminal unless
// KALDO_FOREGROUND=1, serves until SIGTERM, SIGINT, SIGHUP or SIGQUIT and
// removes its own socket on the way out.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/server.h"
#include "platform/console.h"

namespace kaldo::core {

struct InstallTexts {
  std::string success_line;  // printed once the socket serves (code page 866)
};

// One socket of the vector, <rundir>/kaldo-VV<suffix>, and how it is served.
// The first is the binary contract's: the one probed and stopped when another
// driver holds the vector.
struct Socket {
  std::string suffix;  // ".sock", ".json"
  std::function<Endpoint(int listen_fd)> endpoint;
};

// What the daemon serves. `open` runs in the serving process once every
// socket is bound, before the start is reported: a text (code page 866) is
// an error that stops the start. `recover` runs after it and gives the tasks
// that take the register's first turns, before anyone's request; `retry`
// is asked for a task now and then while the register is idle.
struct Service {
  std::vector<Socket> sockets;
  std::function<std::string()> open;
  std::function<std::vector<std::unique_ptr<Task>>()> recover;
  Background retry;
};

// Runs the installing mode to its end and returns the exit status of the
// process it runs in: in the detaching form the parent returns at once with
// the outcome, the child returns when it stops serving.
int InstallDriver(std::uint8_t vector, const Service& service, const InstallTexts& texts, platform::Console& out,
                  platform::Console& err);

// The socket path of a vector under the runtime directory, or an error text.
struct SocketPath {
  bool ok = false;
  std::string path;
  std::string lock_path;  // <rundir>/kaldo-VV.lock
  std::string stem;       // <rundir>/kaldo-VV, the sockets' names without their suffix
  std::string error;
};
SocketPath ResolveSocketPath(std::uint8_t vector);

}  // namespace kaldo::core
