/*
 * Gives a test its own working directory and takes it away afterwards. The constructor notes the
 * current directory, creates a new one and enters it; the destructor goes back, restores
 * permissions and deletes the tree. File helpers build full paths from the stored one, so they
 * work even after a test changes directory.
 */
#include "support/temp_dir.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

namespace kaldo_test {
namespace {

// Gives write permission back below the directory so removal works whatever
// a test did to the modes.
void MakeRemovable(const std::filesystem::path& dir) {
  std::error_code ec;
  // The top comes first: without read and search permission the iterator could not list it.
  std::filesystem::permissions(dir, std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::add, ec);
  for (auto it = std::filesystem::recursive_directory_iterator(dir, ec);
       it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    if (ec) break;
    // Links are left out because setting permissions follows them and would alter a target outside
    // the tree.
    if (it->is_directory(ec) && !it->is_symlink(ec)) {
      std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                   std::filesystem::perm_options::add, ec);
    }
  }
}

}  // namespace

TempDir::TempDir() {
  std::vector<char> cwd(4096);
  if (::getcwd(cwd.data(), cwd.size()) != nullptr) previous_ = cwd.data();
  const char* base = std::getenv("TMPDIR");
  std::string pattern = std::string(base && *base ? base : "/tmp") + "/kaldo-test-XXXXXX";
  // mkdtemp replaces the X characters in place, so `pattern` then holds the real name.
  if (::mkdtemp(pattern.data()) == nullptr) {
    ADD_FAILURE() << "cannot create a temporary directory";
    return;
  }
  path_ = pattern;
  if (::chdir(path_.c_str()) != 0) ADD_FAILURE() << "cannot enter " << path_;
}

TempDir::~TempDir() {
  if (!previous_.empty() && ::chdir(previous_.c_str()) != 0) {
    ADD_FAILURE() << "cannot return to " << previous_;
  }
  // Empty when creation failed, so there is nothing to remove.
  if (path_.empty()) return;
  MakeRemovable(path_);
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

void TempDir::Write(const std::string& name, std::string_view bytes) const {
  std::ofstream out(path_ + "/" + name, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) ADD_FAILURE() << "cannot write " << name;
}

std::string TempDir::Read(const std::string& name) const {
  std::ifstream in(path_ + "/" + name, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool TempDir::Exists(const std::string& name) const {
  struct stat st {};
  // lstat looks at the link itself, so a dangling link counts as existing.
  return ::lstat((path_ + "/" + name).c_str(), &st) == 0;
}

}  // namespace kaldo_test
