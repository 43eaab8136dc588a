// The register's two paper tapes as UTF-8 text files: what a command prints is
// collected while it runs and reaches the files only when the command succeeds.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace frsim {

inline constexpr std::uint8_t kControlTape = 1;  // bit 0 of a tape flag
inline constexpr std::uint8_t kReceiptTape = 2;  // bit 1
inline constexpr int kPaperWidth = 40;

class Paper {
 public:
  explicit Paper(std::string dir) : dir_(std::move(dir)) {}

  void Print(std::uint8_t tapes, const std::string& line);
  void Discard() { pending_[0].clear(); pending_[1].clear(); }
  bool HasPending() const { return !pending_[0].empty() || !pending_[1].empty(); }
  const std::vector<std::string>& Pending(std::uint8_t tape) const { return pending_[tape == kReceiptTape ? 0 : 1]; }

  // Whether each tape file can take more lines: 0 when both can, else the
  // device error of the missing tape (0x6B receipt, 0x6C control).
  std::uint8_t Check() const;
  // Appends the collected lines; false when a file could not be written.
  bool Flush();

  static constexpr const char* kReceiptFile = "receipt-tape.txt";
  static constexpr const char* kControlFile = "control-tape.txt";

 private:
  std::string Path(std::uint8_t tape) const;
  std::string dir_;
  std::vector<std::string> pending_[2];  // receipt, control
};

}  // namespace frsim
