// The service socket's event loop: accepts connections up to a bound, reads
// their requests as they come, executes all requests one at a time, taking
// the connections in turn, and sends each reply back in order. No client can
// stall it: reading and writing never block, a connection holds at most 32
// requests and 64 KiB of unread replies (the rest stays in the kernel), and
// when the bound is reached the connection idle longest makes room, or, with
// none idle, the one that has waited longest for the kernel to take its reply.
// A request's bytes stay in the kernel until its reply has gone, so that a
// client asleep in its read is woken once, by the reply.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>

#include "core/wire.h"

namespace kaldo::core {

using ServiceHandler = std::function<Reply(std::uint8_t code, std::string_view params)>;

// Connections the process may hold open: its open-file limit less a reserve
// for the serial port, the files and the loop's own descriptors.
std::size_t ConnectionBound();

// Serves the listening socket `listen_fd` until `stop_fd` becomes readable
// (a signalfd, an eventfd, a pipe). The request being executed when the stop
// comes is finished and its reply sent if the socket takes it at once;
// requests not yet started are dropped with their connections.
// `max_connections` 0 means ConnectionBound().
void Serve(int listen_fd, int stop_fd, const ServiceHandler& handler, std::size_t max_connections = 0);

}  // namespace kaldo::core
