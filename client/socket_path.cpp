/*
 * Builds a vector's socket path for kaldo_call and reports a refusal as a flag with a text. A
 * default directory is checked for type and owner before the path length is looked at; one given
 * in KALDO_RUNTIME_DIR skips those two checks.
 */
#include "socket_path.h"

#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace kaldo_call {
namespace {

std::string Env(const char* name) {
  const char* value = std::getenv(name);
  // Constructing a std::string from a null pointer is undefined, so an unset variable becomes an
  // empty text.
  return value ? value : "";
}

// A missing directory is no refusal: the connect then finds no driver.
std::string DefaultDirectoryProblem(const std::string& dir) {
  struct stat st {};
  if (::lstat(dir.c_str(), &st) != 0) return {};
  if (!S_ISDIR(st.st_mode)) return dir + ": not a directory";
  if (st.st_uid != ::geteuid()) return dir + ": owned by another user";
  return {};
}

}  // namespace

SocketPath LocateSocket(std::uint8_t vector) {
  std::string dir = Env("KALDO_RUNTIME_DIR");
  std::string problem;
  if (dir.empty()) {
    const std::string xdg = Env("XDG_RUNTIME_DIR");
    // For user 1000 with neither variable set, vector 0x0A gives /tmp/kaldo-1000/kaldo-0A.sock.
    dir = xdg.empty() ? "/tmp/kaldo-" + std::to_string(::geteuid()) : xdg + "/kaldo";
    problem = DefaultDirectoryProblem(dir);
  }
  char name[16];
  std::snprintf(name, sizeof name, "kaldo-%02X.sock", static_cast<unsigned>(vector));
  SocketPath located{true, dir + "/" + name, {}};
  if (problem.empty() && located.path.size() >= sizeof(sockaddr_un::sun_path)) {
    problem = located.path + ": too long for a socket name";
  }
  if (!problem.empty()) {
    // The path stays filled in, so a caller can still name it in a message.
    located.ok = false;
    located.error = problem;
  }
  return located;
}

}  // namespace kaldo_call
