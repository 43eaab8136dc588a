// Host side of the DOS file services: error codes, attributes, path
// expansion and the opens the driver's support code relies on. Paths are raw
// bytes. The DOS read-only attribute is "no write permission bit at all",
// which holds even for root. The opens for writing follow a symbolic link
// only when it and its directory are the driver's user's or root's and that
// directory is writable by neither group nor others.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kaldo::platform {

// The DOS error code (the IOError table's numbering) for a host errno value.
std::int16_t DosErrorFromErrno(int err);

// Owns one open file descriptor.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.Release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept;
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() { Reset(); }

  int Get() const { return fd_; }
  bool Valid() const { return fd_ >= 0; }
  int Release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }
  void Reset(int fd = -1);
  // Closes now and returns the DOS error code of the close (0 on success).
  std::int16_t Close();

 private:
  int fd_ = -1;
};

// An opened file or the DOS error code of the failed open.
struct OpenResult {
  UniqueFd fd;
  std::int16_t error = 0;
};

// True when the path names something without any write permission bit.
bool IsReadOnly(const std::string& path);

// True when the name is not empty and names an ordinary file that opens for
// reading and writing (so a read-only file counts as missing). The file is
// closed again at once.
bool OpensForReadWrite(const std::string& path);

// True when a directory search for the name finds an entry that is not a
// directory: a file, or something that stands there but cannot be examined
// (a link loop, a special file) and so fails when it is opened. A link that
// leads nowhere is not found.
bool FoundByDirectorySearch(const std::string& path);

// True when the name (links followed) is a directory.
bool IsDirectory(const std::string& path);

// True when something (of any kind, even a dangling entry that cannot be
// examined) stands at the path; false only when the name is absent.
bool PathPresent(const std::string& path);

// The absolute form of `name` against the current directory: "." and ".."
// are folded by their text, links are not resolved. When the current
// directory cannot be determined the name is returned as given.
std::string ExpandPath(std::string_view name);

// Opens an ordinary file for reading.
OpenResult OpenForReading(const std::string& path);

// Opens an existing file for appending; when that fails, creates it (mode
// 0600) without ever truncating what may be there.
OpenResult OpenForAppend(const std::string& path);

// Creates or truncates a file for writing (new files get mode 0600).
OpenResult CreateForWriting(const std::string& path);

// The name to open in place of `path`: itself when it is no link, else the
// end of its chain of trusted links; empty when a link on the way is not
// trusted or the chain does not end.
std::string TrustedTarget(std::string path);

// Writes every byte, retrying interrupted and partial writes. Returns the
// DOS error code, 0 on success.
std::int16_t WriteAll(int fd, std::string_view bytes);

// The same on a file opened for appending, all or nothing: what a failed
// write (a full disk, the size limit) left of the bytes is cut off again, so
// that the next append does not continue it.
std::int16_t AppendWhole(int fd, std::string_view bytes);

}  // namespace kaldo::platform
