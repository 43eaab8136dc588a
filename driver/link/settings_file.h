// KALDO.INI as the port settings see it. The name is looked up in the current
// directory at every lookup, but the file is read only when it is new or has
// changed since it was last read (its identity, size, modification and change
// times to the nanosecond, mode and owner): an unchanged file costs one lstat.
// A file changed so recently that a second change could share its time stamps
// is read again at the next lookup. Anything but a plain file (a link, a
// directory, a special file) is looked at afresh every time.
#pragma once

#include <cstdint>
#include <memory>

#include "support/ini_file.h"

namespace kaldo::link {

struct SettingsFile {
  bool present = false;     // something stands at the name, even unreadable
  bool directory = false;   // that something is a directory
  bool read_write = false;  // it opens for reading and writing (else IRQ and BaseAddr count as missing)
  std::int16_t read_error = 0;  // the DOS error code of a failed read
  // The parsed file: null when it is absent, a directory or unreadable.
  std::shared_ptr<const support::TIniFile> ini;
};

// The file as it stands now (or as the innermost live SettingsFileScope took it).
std::shared_ptr<const SettingsFile> CurrentSettingsFile();

// While alive, every lookup sees the file as it stood when the scope began:
// the lookups of one port opening cost one look at the file together.
class SettingsFileScope {
 public:
  SettingsFileScope();
  ~SettingsFileScope();
  SettingsFileScope(const SettingsFileScope&) = delete;
  SettingsFileScope& operator=(const SettingsFileScope&) = delete;

 private:
  std::shared_ptr<const SettingsFile> outer_;
};

}  // namespace kaldo::link
