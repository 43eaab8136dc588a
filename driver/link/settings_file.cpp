#include "link/settings_file.h"

#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <ctime>
#include <string>
#include <tuple>

#include "platform/dos_files.h"

namespace kaldo::link {
namespace {

// Relative on purpose: looked up in the current directory at every lookup.
const std::string kIniName = "KALDO.INI";

// File time stamps advance in kernel clock ticks (1 to 10 ms), not
// nanoseconds: two changes within one tick can look alike. A file changed
// this shortly before it was read is read again at the next lookup.
constexpr std::chrono::milliseconds kRacyWindow{20};

struct FileKey {
  dev_t dev = 0;
  ino_t ino = 0;
  off_t size = 0;
  timespec mtime{};
  timespec ctime{};
  mode_t mode = 0;
  uid_t uid = 0;
  gid_t gid = 0;

  auto Tie() const {
    return std::tie(dev, ino, size, mtime.tv_sec, mtime.tv_nsec, ctime.tv_sec, ctime.tv_nsec, mode, uid, gid);
  }
  bool operator==(const FileKey& other) const { return Tie() == other.Tie(); }
};

FileKey KeyOf(const struct stat& st) {
  return FileKey{st.st_dev, st.st_ino, st.st_size, st.st_mtim, st.st_ctim, st.st_mode, st.st_uid, st.st_gid};
}

std::chrono::nanoseconds Since(const timespec& t) {
  return std::chrono::seconds(t.tv_sec) + std::chrono::nanoseconds(t.tv_nsec);
}

bool Racy(const FileKey& key, const timespec& read_at) {
  const auto limit = Since(read_at) - kRacyWindow;
  return Since(key.mtime) >= limit || Since(key.ctime) >= limit;
}

struct Cache {
  bool valid = false;
  FileKey key;
  std::shared_ptr<const SettingsFile> file;
};
Cache cache;
std::shared_ptr<const SettingsFile> pinned;

const std::shared_ptr<const SettingsFile>& Absent() {
  static const auto absent = std::make_shared<const SettingsFile>();
  return absent;
}

// Everything the lookups need, the slow way, as each of them once asked it.
std::shared_ptr<const SettingsFile> ReadNow() {
  auto file = std::make_shared<SettingsFile>();
  file->present = platform::PathPresent(kIniName);
  if (!file->present) return file;
  file->directory = platform::IsDirectory(kIniName);
  if (file->directory) return file;
  file->read_write = platform::OpensForReadWrite(kIniName);
  std::unique_ptr<support::TIniFile> ini = support::TIniFile::Init(kIniName, &file->read_error);
  file->ini = std::move(ini);
  return file;
}

std::shared_ptr<const SettingsFile> Look() {
  struct stat st {};
  if (::lstat(kIniName.c_str(), &st) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) return Absent();
    cache.valid = false;
    return ReadNow();
  }
  if (!S_ISREG(st.st_mode)) {
    cache.valid = false;
    return ReadNow();
  }
  const FileKey key = KeyOf(st);
  if (cache.valid && cache.key == key) return cache.file;
  timespec read_at{};
  ::clock_gettime(CLOCK_REALTIME, &read_at);
  cache.file = ReadNow();
  cache.key = key;
  cache.valid = !Racy(key, read_at);
  return cache.file;
}

}  // namespace

std::shared_ptr<const SettingsFile> CurrentSettingsFile() { return pinned ? pinned : Look(); }

SettingsFileScope::SettingsFileScope() : outer_(pinned) { pinned = CurrentSettingsFile(); }

SettingsFileScope::~SettingsFileScope() { pinned = outer_; }

}  // namespace kaldo::link
