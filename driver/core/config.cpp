#include "core/config.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/dos_files.h"
#include "support/utils.h"
#include "translate/exec_command.h"

namespace kaldo::core {
namespace {

std::string_view lcutstr(std::string_view InStr) {
  while (!InStr.empty() && InStr.front() == ' ') InStr.remove_prefix(1);
  return InStr;
}

void SetSpeed(std::string_view value, CfgSettings& s) {
  const auto number = support::ParseInt32(value);
  const std::uint8_t low = number ? static_cast<std::uint8_t>(static_cast<std::uint32_t>(*number) & 0xFF) : 0;
  s.BD_ = (low >= 1 && low <= 8) ? low : 0;
}

void SetProtocol(std::string_view value, CfgSettings& s) {
  const auto number = support::ParseInt32(value);
  s.isProtocol = number && (static_cast<std::uint32_t>(*number) & 0xFF) != 0;
}

void SetPath(std::string_view value, CfgSettings& s) { s.Path = std::string(value); }

struct CfgKey {
  std::string_view key;
  void (*apply)(std::string_view value, CfgSettings& s);
};

constexpr CfgKey kCfgKeys[] = {
    {_dspeed, SetSpeed},
    {_log_on, SetProtocol},
    {_Path, SetPath},
};

void ApplyCfgLine(std::string_view line, CfgSettings& s) {
  line = lcutstr(line);
  if (line.empty() || line.front() == ';' || line.size() <= kCfgKeyLength) return;
  const std::string_view key = line.substr(0, kCfgKeyLength);
  for (const CfgKey& k : kCfgKeys) {
    if (k.key == key) k.apply(line.substr(kCfgKeyLength), s);
  }
}

std::string ErrorText(std::string_view what, int err) {
  return std::string(what) + " " + std::string(CfgFileName) + ": " + std::strerror(err);
}

// Reads the whole file, at most kMaxCfgFileSize bytes; false with errno set
// when it cannot be read (EFBIG when it is larger).
bool ReadAll(int fd, std::string& text) {
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) return true;
    text.append(buffer, static_cast<std::size_t>(n));
    if (text.size() > kMaxCfgFileSize) {
      errno = EFBIG;
      return false;
    }
  }
}

// A link to a device or a pipe would be read without end.
bool IsRegularFile(int fd) {
  struct stat st {};
  return ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

void ApplyCfgText(std::string_view text, CfgSettings& settings) {
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    ApplyCfgLine(line.substr(0, kCfgLineCapacity), settings);
  }
}

CfgReadResult ReadCfgFile() {
  CfgReadResult result;
  const std::string name(CfgFileName);
  result.full_name = platform::ExpandPath(name);
  platform::UniqueFd file(::open(name.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (file.Valid()) {
    if (!IsRegularFile(file.Get())) {
      result.error = std::string(CfgFileName) + " is not a regular file";
      return result;
    }
    std::string text;
    if (!ReadAll(file.Get(), text)) {
      if (errno == EFBIG) {
        result.error = std::string(CfgFileName) + " is larger than 64 KiB";
        return result;
      }
      result.error = ErrorText("cannot read", errno);
      return result;
    }
    ApplyCfgText(text, result.settings);
    result.ok = true;
    return result;
  }
  if (errno != ENOENT) {
    result.error = ErrorText("cannot open", errno);
    return result;
  }
  // O_EXCL: a file that appeared meanwhile, or a dangling link, is not ours to fill.
  platform::UniqueFd created(::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
  if (!created.Valid()) {
    result.error = ErrorText("cannot create", errno);
    return result;
  }
  result.settings.Path = result.full_name;
  if (platform::WriteAll(created.Get(), translate::CfgFileText(0, false, result.full_name)) != 0 || created.Close() != 0) {
    result.error = ErrorText("cannot write", errno);
    return result;
  }
  result.ok = true;
  result.created = true;
  return result;
}

}  // namespace kaldo::core
