// A fresh temporary directory that a test works in: created and entered on
// construction, left (back to the previous current directory) and removed
// with everything in it on destruction.
#pragma once

#include <string>
#include <string_view>

namespace kaldo_test {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  // Writes (creating or replacing) a file below the directory.
  void Write(const std::string& name, std::string_view bytes) const;
  // The bytes of a file below the directory; empty when it cannot be read.
  std::string Read(const std::string& name) const;
  bool Exists(const std::string& name) const;

 private:
  std::string path_;
  std::string previous_;
};

}  // namespace kaldo_test
