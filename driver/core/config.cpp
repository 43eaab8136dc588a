#include "core/config.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/dos_files.h"
#include "platform/text866.h"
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

// The driver's messages are Russian, in code page 866; the host's reason follows.
std::string ErrorText(std::string_view what, int err) {
  return platform::Cp866(std::string(what) + " " + std::string(CfgFileName)) + ": " + std::strerror(err);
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

namespace {

enum class Step { kDone, kFailed, kMissing, kTaken };

Step ReadExisting(const std::string& name, CfgReadResult& result) {
  platform::UniqueFd file(::open(name.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (!file.Valid()) {
    if (errno == ENOENT) return Step::kMissing;
    result.error = ErrorText("не удалось открыть", errno);
    return Step::kFailed;
  }
  if (!IsRegularFile(file.Get())) {
    result.error = platform::Cp866(std::string(CfgFileName) + " не является обычным файлом");
    return Step::kFailed;
  }
  std::string text;
  if (!ReadAll(file.Get(), text)) {
    result.error = errno == EFBIG ? platform::Cp866(std::string(CfgFileName) + " больше 64 Кбайт")
                                  : ErrorText("не удалось прочитать", errno);
    return Step::kFailed;
  }
  ApplyCfgText(text, result.settings);
  return Step::kDone;
}

// Writes the default file under a temporary name and links it into place,
// so that a driver started at the same moment reads either nothing or the
// whole file. A file that appeared meanwhile, or a dangling link, is not ours
// to fill.
Step CreateDefault(const std::string& name, CfgReadResult& result) {
  const std::string text = translate::CfgFileText(0, false, result.full_name);
  std::string temp = "." + name + ".XXXXXX";
  platform::UniqueFd fd(::mkostemp(temp.data(), O_CLOEXEC));
  int err = 0;
  if (fd.Valid()) {
    const bool written = platform::WriteAll(fd.Get(), text) == 0 && fd.Close() == 0;
    err = errno;
    const bool linked = written && ::link(temp.c_str(), name.c_str()) == 0;
    if (written && !linked) err = errno;
    ::unlink(temp.c_str());
    if (linked) return Step::kDone;
    if (err == EEXIST) return Step::kTaken;
    if (!written) {
      result.error = ErrorText("не удалось записать", err);
      return Step::kFailed;
    }
  }
  // Where no temporary file or no hard link can be made: create it in place.
  platform::UniqueFd created(::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
  if (!created.Valid()) {
    if (errno == EEXIST) return Step::kTaken;
    result.error = ErrorText("не удалось создать", errno);
    return Step::kFailed;
  }
  if (platform::WriteAll(created.Get(), text) != 0 || created.Close() != 0) {
    result.error = ErrorText("не удалось записать", errno);
    return Step::kFailed;
  }
  return Step::kDone;
}

}  // namespace

CfgReadResult ReadCfgFile() {
  CfgReadResult result;
  const std::string name(CfgFileName);
  result.full_name = platform::ExpandPath(name);
  // Twice at most: a file that another start created meanwhile is read.
  for (int attempt = 0; attempt < 2; ++attempt) {
    Step step = ReadExisting(name, result);
    if (step == Step::kMissing) {
      step = CreateDefault(name, result);
      if (step == Step::kDone) {
        result.settings.Path = result.full_name;
        result.created = true;
      }
    }
    if (step == Step::kTaken) continue;
    result.ok = step == Step::kDone;
    return result;
  }
  result.error = ErrorText("не удалось открыть", ENOENT);
  return result;
}

}  // namespace kaldo::core
