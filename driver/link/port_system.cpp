/*
 * Holds the table of system calls that the ports go through, starting with the host's own.
 * UsePortSystem swaps the whole table and returns the replaced one, so a caller can put it back
 * later. The table is one variable for the whole process and is changed without a lock.
 */
#include "link/port_system.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

namespace kaldo::link {
namespace {

// open and ioctl are variadic, so they need wrappers with fixed parameters to fit the table's
// function pointers.
int HostOpen(const char* path, int flags) { return ::open(path, flags); }
int HostPoll(pollfd* fds, nfds_t count, const timespec* timeout) { return ::ppoll(fds, count, timeout, nullptr); }
int HostIoctl(int fd, unsigned long request, void* argument) { return ::ioctl(fd, request, argument); }
platform::MonotonicTime HostNow() { return std::chrono::steady_clock::now(); }

constexpr PortSystem kHost{HostOpen,    ::close,     ::read,    ::write, HostPoll, HostIoctl,
                           ::tcgetattr, ::tcsetattr, ::tcflush, ::flock, HostNow,  ::send};
PortSystem current = kHost;

}  // namespace

const PortSystem& HostPortSystem() { return kHost; }

const PortSystem& CurrentPortSystem() { return current; }

std::string ErrnoText(int err) {
  // Gives null for an unknown error number, which is then shown as a number, such as "error 9999".
  const char* text = strerrordesc_np(err);
  return text != nullptr ? text : "error " + std::to_string(err);
}

PortSystem UsePortSystem(const PortSystem& calls) {
  const PortSystem replaced = current;
  current = calls;
  return replaced;
}

}  // namespace kaldo::link
