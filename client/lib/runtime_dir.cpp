/*
 * Works out a socket's path from the vector, the arguments, the environment and the file system,
 * without connecting. The first source that yields a directory wins: the argument,
 * KALDO_RUNTIME_DIR, the service's directory, then the user's default. Only the default is
 * examined for owner and mode. A refusal still carries the path, so callers must look at error
 * first.
 */
#include "runtime_dir.h"

#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace kaldo_client {
namespace {

// Unset and empty are the same here, so an empty variable falls through to the next choice.
std::string Env(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

struct Problem {
  int error = 0;
  std::string why;
};

Problem DefaultDirectoryProblem(const std::string& dir) {
  struct stat st {};
  // lstat() does not follow a link, so a link to a directory ends as ENOTDIR below.
  if (::lstat(dir.c_str(), &st) != 0) return {};
  if (!S_ISDIR(st.st_mode)) return {ENOTDIR, dir + ": not a directory"};
  if (st.st_uid != ::geteuid()) return {EPERM, dir + ": owned by another user"};
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) return {EPERM, dir + ": writable by group or others"};
  return {};
}

}  // namespace

#ifndef KALDO_SERVICE_RUNTIME_DIR
#define KALDO_SERVICE_RUNTIME_DIR ""
#endif

SocketPath LocateSocket(std::uint8_t vector, const std::string& dir, const char* kind) {
  return LocateSocketFrom(KALDO_SERVICE_RUNTIME_DIR, vector, dir, kind);
}

SocketPath LocateSocketFrom(const std::string& service_dir, std::uint8_t vector, const std::string& given,
                            const char* kind) {
  char name[32];
  // Vector 0x1F with "sock" gives kaldo-1F.sock.
  std::snprintf(name, sizeof name, "kaldo-%02X.%s", static_cast<unsigned>(vector), kind);
  std::string dir = given.empty() ? Env("KALDO_RUNTIME_DIR") : given;
  Problem problem;
  if (dir.empty() && !service_dir.empty()) {
    struct stat st {};
    // Without a socket of this vector there, dir stays empty and the default is used.
    if (::lstat((service_dir + "/" + name).c_str(), &st) == 0 && S_ISSOCK(st.st_mode)) dir = service_dir;
  }
  if (dir.empty()) {
    const std::string xdg = Env("XDG_RUNTIME_DIR");
    dir = xdg.empty() ? "/tmp/kaldo-" + std::to_string(::geteuid()) : xdg + "/kaldo";
    problem = DefaultDirectoryProblem(dir);
  }
  SocketPath located{0, dir + "/" + name, {}};
  // A name as long as sun_path leaves no room for its closing zero; Stream::Connect draws the same
  // limit.
  if (problem.error == 0 && located.path.size() >= sizeof(sockaddr_un::sun_path)) {
    problem = {ENAMETOOLONG, located.path + ": too long for a socket name"};
  }
  located.error = problem.error;
  located.why = problem.why;
  return located;
}

}  // namespace kaldo_client
