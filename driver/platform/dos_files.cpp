/*
 * Opens, checks and writes host files and reports failures as DOS error codes taken from errno. An
 * open for writing first resolves the name link by link, then refuses a file without write bits,
 * then opens with O_NOFOLLOW and checks the open descriptor, not the name, for a regular file. The
 * descriptor is owned by a UniqueFd from then on, so a later refusal closes it. WriteAll and
 * AppendWhole share one write loop and keep SIGXFSZ ignored while it runs.
 */
#include "platform/dos_files.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <climits>
#include <cerrno>
#include <utility>
#include <vector>

namespace kaldo::platform {
namespace {

struct ErrnoMapping {
  int err;
  std::int16_t dos;
};

// Host errors that have a DOS counterpart; anything else is a general failure.
constexpr std::array kErrnoMappings{
    ErrnoMapping{ENOSYS, 1},        ErrnoMapping{EOPNOTSUPP, 1},  ErrnoMapping{EINVAL, 1},
    ErrnoMapping{ENOENT, 2},        ErrnoMapping{ENOTDIR, 3},     ErrnoMapping{ENAMETOOLONG, 3},
    ErrnoMapping{ELOOP, 3},         ErrnoMapping{EMFILE, 4},      ErrnoMapping{ENFILE, 4},
    ErrnoMapping{EACCES, 5},        ErrnoMapping{EPERM, 5},       ErrnoMapping{EISDIR, 5},
    ErrnoMapping{ENOTEMPTY, 5},     ErrnoMapping{EBADF, 6},       ErrnoMapping{ENOMEM, 8},
    ErrnoMapping{ENODEV, 15},       ErrnoMapping{EXDEV, 17},      ErrnoMapping{EROFS, 19},
    ErrnoMapping{ENXIO, 21},        ErrnoMapping{ESPIPE, 25},     ErrnoMapping{EIO, 31},
    ErrnoMapping{EBUSY, 32},        ErrnoMapping{ETXTBSY, 32},    ErrnoMapping{EAGAIN, 33},
    ErrnoMapping{EEXIST, 80},       ErrnoMapping{ENOSPC, 101},    ErrnoMapping{EDQUOT, 101},
    ErrnoMapping{EFBIG, 101},
};
constexpr std::int16_t kGeneralFailure = 31;

OpenResult Failed(int err) {
  OpenResult result;
  result.error = DosErrorFromErrno(err);
  return result;
}

OpenResult Opened(int fd) {
  OpenResult result;
  result.fd.Reset(fd);
  return result;
}

// O_NOCTTY keeps a terminal opened by this name from becoming the controlling terminal, and
// O_CLOEXEC keeps the descriptor out of programs started later. The mode counts only together with
// O_CREAT.
int OpenRetrying(const std::string& path, int flags, mode_t mode = 0) {
  int fd;
  do {
    fd = ::open(path.c_str(), flags | O_CLOEXEC | O_NOCTTY, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

constexpr int kMaxLinkHops = 40;

std::string DirectoryOf(const std::string& name) {
  const std::size_t slash = name.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : name.substr(0, slash);
}

bool OursOrRoot(uid_t uid) { return uid == ::geteuid() || uid == 0; }

// A link someone else could have planted is never followed: the link and
// the directory holding it must be ours or root's, and nobody else may
// write to that directory.
bool TrustedLink(const std::string& path, const struct stat& link) {
  struct stat dir {};
  return OursOrRoot(link.st_uid) && ::stat(DirectoryOf(path).c_str(), &dir) == 0 && OursOrRoot(dir.st_uid) &&
         (dir.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

}  // namespace

// Follows by hand what open would follow by itself, so that each link at the end of the path can
// be checked before it is used. A name that lstat cannot find comes back unchanged, which lets the
// caller create it. The 40 passes are enough for 39 links, since the final name needs a pass of
// its own to prove that it is no link.
std::string TrustedTarget(std::string path) {
  for (int hop = 0; hop < kMaxLinkHops; ++hop) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
    if (!TrustedLink(path, st)) return {};
    std::vector<char> target(PATH_MAX + 1);
    const ssize_t n = ::readlink(path.c_str(), target.data(), PATH_MAX);
    if (n <= 0) return {};
    std::string next(target.data(), static_cast<std::size_t>(n));
    // A relative target counts from the link's own directory: "/a/b" pointing to "c" gives "/a/c".
    path = next.front() == '/' ? next : DirectoryOf(path) + "/" + next;
  }
  return {};
}

namespace {

bool IsRegular(int fd) {
  struct stat st {};
  return ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
}

// The write-side opens: refuse what carries the read-only attribute before
// the host would let root through.
OpenResult OpenWritable(const std::string& name, int flags) {
  if (name.empty()) return Failed(ENOENT);
  const std::string path = TrustedTarget(name);
  if (path.empty()) return Failed(EACCES);
  if (IsReadOnly(path)) return Failed(EACCES);
  // A link put in place since the look is refused, not followed.
  const int fd = OpenRetrying(path, flags | O_NONBLOCK | O_NOFOLLOW, 0600);
  if (fd < 0) return Failed(errno);
  // The result owns the descriptor from here, so the refusal below closes it. O_NONBLOCK made the
  // open of a FIFO return at once instead of waiting for its other end.
  OpenResult result = Opened(fd);
  if (!IsRegular(fd)) return Failed(EACCES);
  // Regular files ignore O_NONBLOCK, but keep the descriptor plain.
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return result;
}

// Counts in `written` what got out, also when the rest fails.
std::int16_t WriteBytes(int fd, std::string_view bytes, std::size_t& written) {
  written = 0;
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return DosErrorFromErrno(errno);
    }
    // A write that takes nothing could repeat forever, so it counts as a full disk.
    if (n == 0) return DosErrorFromErrno(ENOSPC);
    written += static_cast<std::size_t>(n);
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return 0;
}

// Past the file size limit a write must fail with EFBIG instead of the
// default SIGXFSZ ending the program.
class FileSizeSignalIgnored {
 public:
  // The signal's disposition belongs to the whole process, so it is swapped just for the length of
  // one write call here and put back by the destructor.
  FileSizeSignalIgnored() {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    swapped_ = ::sigaction(SIGXFSZ, &ignore, &previous_) == 0;
  }
  ~FileSizeSignalIgnored() {
    if (swapped_) ::sigaction(SIGXFSZ, &previous_, nullptr);
  }
  FileSizeSignalIgnored(const FileSizeSignalIgnored&) = delete;
  FileSizeSignalIgnored& operator=(const FileSizeSignalIgnored&) = delete;

 private:
  struct sigaction previous_ {};
  bool swapped_ = false;
};

}  // namespace

std::int16_t DosErrorFromErrno(int err) {
  if (err == 0) return 0;
  for (const auto& mapping : kErrnoMappings) {
    if (mapping.err == err) return mapping.dos;
  }
  return kGeneralFailure;
}

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
  if (this != &other) Reset(other.Release());
  return *this;
}

void UniqueFd::Reset(int fd) {
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}

std::int16_t UniqueFd::Close() {
  if (fd_ < 0) return 0;
  // Release comes first so that the destructor cannot close the same number again, which may by
  // then belong to another file. EINTR counts as success because Linux has already freed the
  // descriptor.
  const int rc = ::close(Release());
  return rc == 0 || errno == EINTR ? 0 : DosErrorFromErrno(errno);
}

bool IsReadOnly(const std::string& path) {
  struct stat st {};
  // The mode bits decide, not what the caller may do: 0444 is read-only, 0420 is not. A path that
  // stat cannot reach counts as not read-only, so a file still to be created gets past this test.
  return ::stat(path.c_str(), &st) == 0 && (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0;
}

bool OpensForReadWrite(const std::string& name) {
  const std::string path = TrustedTarget(name);
  if (path.empty() || IsReadOnly(path)) return false;
  const int fd = OpenRetrying(path, O_RDWR | O_NONBLOCK | O_NOFOLLOW);
  if (fd < 0) return false;
  UniqueFd owned(fd);
  return IsRegular(fd);
}

bool FoundByDirectorySearch(const std::string& path) {
  return PathPresent(path) && !IsDirectory(path);
}

bool IsDirectory(const std::string& path) {
  struct stat st {};
  return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool PathPresent(const std::string& path) {
  if (path.empty()) return false;
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0) {
    // A link that leads nowhere stands for a missing file, as the open sees it.
    return !S_ISLNK(st.st_mode) || ::stat(path.c_str(), &st) == 0 || (errno != ENOENT && errno != ENOTDIR);
  }
  // An error such as EACCES does not prove absence, so the name counts as present.
  return errno != ENOENT && errno != ENOTDIR;
}

// From /home/u the name "../x/./y" gives "/home/x/y", and an empty name gives the current
// directory.
std::string ExpandPath(std::string_view name) {
  std::string joined;
  if (!name.empty() && name.front() == '/') {
    joined = name;
  } else {
    std::vector<char> buffer(4096);
    while (::getcwd(buffer.data(), buffer.size()) == nullptr) {
      // ERANGE means that the buffer is too short, and it doubles from 4096 bytes. Another error,
      // or a buffer already above 1 MiB, ends the attempt.
      if (errno != ERANGE || buffer.size() > (1u << 20)) return std::string(name);
      buffer.resize(buffer.size() * 2);
    }
    joined = buffer.data();
    joined += '/';
    joined += name;
  }
  // The parts are views into joined, which must stay unchanged until the result is built.
  std::vector<std::string_view> parts;
  std::string_view rest = joined;
  while (!rest.empty()) {
    const auto slash = rest.find('/');
    const std::string_view part = rest.substr(0, slash);
    rest = slash == std::string_view::npos ? std::string_view{} : rest.substr(slash + 1);
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      // At the root there is nothing left to remove, so "/../a" becomes "/a".
      if (!parts.empty()) parts.pop_back();
      continue;
    }
    parts.push_back(part);
  }
  std::string result;
  for (const auto part : parts) {
    result += '/';
    result += part;
  }
  if (result.empty()) result = "/";
  // A trailing slash names a directory; keep it so the open still refuses a file.
  if (!name.empty() && name.back() == '/' && result != "/") result += '/';
  return result;
}

OpenResult OpenForReading(const std::string& path) {
  if (path.empty()) return Failed(ENOENT);
  const int fd = OpenRetrying(path, O_RDONLY | O_NONBLOCK);
  if (fd < 0) return Failed(errno);
  OpenResult result = Opened(fd);
  if (!IsRegular(fd)) return Failed(EACCES);
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return result;
}

OpenResult OpenForAppend(const std::string& path) {
  OpenResult existing = OpenWritable(path, O_RDWR | O_APPEND);
  if (existing.fd.Valid()) return existing;
  // The second try also serves a file that may be written but not read, which O_RDWR refuses. Its
  // error is the one the caller sees.
  return OpenWritable(path, O_WRONLY | O_APPEND | O_CREAT);
}

OpenResult CreateForWriting(const std::string& path) {
  return OpenWritable(path, O_WRONLY | O_CREAT | O_TRUNC);
}

std::int16_t WriteAll(int fd, std::string_view bytes) {
  const FileSizeSignalIgnored guard;
  std::size_t written = 0;
  return WriteBytes(fd, bytes, written);
}

std::int16_t AppendWhole(int fd, std::string_view bytes) {
  const FileSizeSignalIgnored guard;
  std::size_t written = 0;
  const std::int16_t error = WriteBytes(fd, bytes, written);
  if (error == 0 || written == 0) return error;
  // The part that got in ends at our offset; it goes again unless someone
  // has appended behind it meanwhile.
  const off_t end = ::lseek(fd, 0, SEEK_CUR);
  struct stat st {};
  // With 30 of 80 bytes added to a 500-byte file, end is 530. A size of 530 is cut back to 500; a
  // size of 540 means that another writer followed, and nothing is cut. The write error is
  // returned either way.
  if (end >= static_cast<off_t>(written) && ::fstat(fd, &st) == 0 && st.st_size == end) {
    (void)!::ftruncate(fd, end - static_cast<off_t>(written));
  }
  return error;
}

}  // namespace kaldo::platform
