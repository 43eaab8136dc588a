// The service socket's event loop: accepts any number of connections, reads
// their requests as they come, executes all requests one at a time, taking
// the connections in turn, and sends each reply back in order. No client can
// stall it: reading and writing never block, a connection that does not read
// its replies is simply not read from until it does.
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>

#include "core/wire.h"

namespace kaldo::core {

using ServiceHandler = std::function<Reply(std::uint8_t code, std::string_view params)>;

// Serves the listening socket `listen_fd` until `stop_fd` becomes readable
// (a signalfd, an eventfd, a pipe). The request being executed when the stop
// comes is finished and its reply sent if the socket takes it at once;
// requests not yet started are dropped with their connections.
void Serve(int listen_fd, int stop_fd, const ServiceHandler& handler);

}  // namespace kaldo::core
