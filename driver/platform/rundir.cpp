/*
 * Picks the one directory for sockets and lock files and builds their names. The first variable
 * that is not empty decides, and a refusal there ends the search instead of trying the next place.
 * A directory given by the user is only checked to be one, while a default one is created when
 * missing and then checked for type, owner and mode.
 */
#include "platform/rundir.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace kaldo::platform {
namespace {

std::string EnvOrEmpty(const char* name) {
  const char* value = std::getenv(name);
  return value ? std::string(value) : std::string();
}

RuntimeDir Refused(const std::string& path, const std::string& why) {
  return RuntimeDir{false, path, path + ": " + why};
}

// A directory of ours that others could have prepared (a link, someone
// else's directory) would hand them our socket.
RuntimeDir OwnDirectory(const std::string& path) {
  // mkdir makes just the last component, so the parent must exist already. EEXIST is no failure
  // here: the checks below judge what stands at the path.
  if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return Refused(path, std::strerror(errno));
  struct stat st {};
  // lstat does not follow a link, so even one that leads to a directory is refused.
  if (::lstat(path.c_str(), &st) != 0) return Refused(path, std::strerror(errno));
  if (!S_ISDIR(st.st_mode)) return Refused(path, "not a directory");
  if (st.st_uid != ::geteuid()) return Refused(path, "owned by another user");
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) return Refused(path, "writable by group or others");
  return RuntimeDir{true, path, {}};
}

std::string VectorFileName(std::uint8_t vector, const char* extension) {
  char name[24];
  // Leading zeros are kept: vector 0x0A with "lock" gives "kaldo-0A.lock".
  std::snprintf(name, sizeof name, "kaldo-%02X.%s", static_cast<unsigned>(vector), extension);
  return name;
}

}  // namespace

RuntimeDir ResolveRuntimeDir() {
  const std::string given = EnvOrEmpty("KALDO_RUNTIME_DIR");
  if (!given.empty()) {
    struct stat st {};
    if (::stat(given.c_str(), &st) != 0) return Refused(given, std::strerror(errno));
    if (!S_ISDIR(st.st_mode)) return Refused(given, "not a directory");
    return RuntimeDir{true, given, {}};
  }
  const std::string xdg = EnvOrEmpty("XDG_RUNTIME_DIR");
  if (!xdg.empty()) return OwnDirectory(xdg + "/kaldo");
  return OwnDirectory("/tmp/kaldo-" + std::to_string(::geteuid()));
}

std::string SocketName(std::uint8_t vector) { return VectorFileName(vector, "sock"); }
std::string LockName(std::uint8_t vector) { return VectorFileName(vector, "lock"); }

}  // namespace kaldo::platform
