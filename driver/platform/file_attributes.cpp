#include "platform/file_attributes.h"

#include <sys/stat.h>
#include <unistd.h>

#include "platform/dos_files.h"

namespace kaldo::platform {

bool SetNormalAttributes(const std::string& name) {
  const std::string path = TrustedTarget(name);
  struct stat st {};
  if (path.empty() || lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  if ((st.st_mode & S_IWUSR) != 0) return true;
  // Another user's file keeps its mode, root or not.
  if (st.st_uid != geteuid()) return false;
  return chmod(path.c_str(), (st.st_mode & 07777) | S_IWUSR) == 0;
}

}  // namespace kaldo::platform
