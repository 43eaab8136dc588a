/*
 * Writes the content to a temporary file beside the target, syncs and closes it, then renames it
 * over the target. The first error is kept and makes the later steps skip, except the close, and
 * the temporary file is then removed.
 */
#include "atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace kaldo_status {

std::string WriteAtomically(const std::string& path, const std::string& content) {
  // The collector reads only *.prom: the temporary name is not one.
  const std::string temporary = path + ".tmp-" + std::to_string(::getpid());
  // O_EXCL refuses a name that already exists, so a leftover under the same pid is an error here
  // and stays untouched.
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0) return temporary + ": " + std::strerror(errno);
  std::size_t written = 0;
  int error = 0;
  while (written < content.size()) {
    const ssize_t n = ::write(fd, content.data() + written, content.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // A write that takes nothing sets no errno; ENOSPC stands in for it and ends the loop.
      error = n < 0 ? errno : ENOSPC;
      break;
    }
    written += static_cast<std::size_t>(n);
  }
  // Whatever the umask, the collector (another user) must read it.
  if (error == 0 && ::fchmod(fd, 0644) != 0) error = errno;
  // Without the sync, a crash after the rename could leave the new name on incomplete data.
  if (error == 0 && ::fsync(fd) != 0) error = errno;
  if (::close(fd) != 0 && error == 0) error = errno;
  if (error == 0 && ::rename(temporary.c_str(), path.c_str()) != 0) error = errno;
  if (error != 0) {
    ::unlink(temporary.c_str());
    return path + ": " + std::strerror(error);
  }
  return {};
}

}  // namespace kaldo_status
