/*
 * Appends one text line for each Append call to a file descriptor that stays open for the object's
 * life. Until Open has succeeded once, Append reports success and writes nothing, so a caller
 * without a journal can call it all the same.
 */
#include "line/journal.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

namespace frsim {

Journal::~Journal() {
  if (fd_ >= 0) close(fd_);
}

bool Journal::Open(const std::string& path, std::string& error) {
  const int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY, 0644);
  if (fd < 0) {
    error = "cannot open journal " + path + ": " + std::strerror(errno);
    return false;
  }
  // The old descriptor is closed only after the new one is open, so a failed Open leaves the
  // previous journal in use.
  if (fd_ >= 0) close(fd_);
  fd_ = fd;
  path_ = path;
  return true;
}

bool Journal::Append(std::uint64_t sequence, std::uint8_t code, std::uint8_t error_code, const std::string& params,
                     std::string& error) {
  if (fd_ < 0) return true;
  const auto now = std::chrono::system_clock::now();
  const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  // The part below one second only: 1234567 ms leaves 567, next to the 1234 whole seconds that
  // gmtime_r breaks down.
  const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  char head[96];
  const int length = std::snprintf(head, sizeof head, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ %llu %02X %02X",
                                   utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec,
                                   static_cast<int>(millis), static_cast<unsigned long long>(sequence), code,
                                   error_code);
  // Joined as a string because the parameters have no fixed length, while the head is bounded.
  std::string line(head, static_cast<std::size_t>(length));
  if (!params.empty()) line += " " + params;
  line += '\n';
  // One write per line: with O_APPEND a line is never split by another writer.
  if (write(fd_, line.data(), line.size()) != static_cast<ssize_t>(line.size())) {
    error = "cannot write journal " + path_ + ": " + std::strerror(errno);
    return false;
  }
  return true;
}

}  // namespace frsim
