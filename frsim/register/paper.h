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

// The printer's own state, which a test bench sets: paper in each tape, the cover.
struct PrinterState {
  bool receipt_paper = true;
  bool control_paper = true;
  bool cover_open = false;
};

class Paper {
 public:
  explicit Paper(std::string dir, PrinterState printer = {}) : dir_(std::move(dir)), printer_(printer) {}

  const PrinterState& printer() const { return printer_; }
  PrinterState& printer() { return printer_; }
  // Whether `tape` can take lines: paper in it, and its file writable.
  bool HasPaper(std::uint8_t tape) const;

  void Print(std::uint8_t tapes, const std::string& line);
  void Discard() { pending_[0].clear(); pending_[1].clear(); }
  bool HasPending() const { return !pending_[0].empty() || !pending_[1].empty(); }
  const std::vector<std::string>& Pending(std::uint8_t tape) const { return pending_[tape == kReceiptTape ? 0 : 1]; }

  // Whether the printer can print: 0 when it can, else the device error of
  // what is missing (0x7B the cover is open, 0x6B receipt tape, 0x6C control tape).
  std::uint8_t Check() const;
  // Keeps the first half of the receipt tape's collected lines; the rest, which
  // the paper running out interrupts, is returned.
  std::vector<std::string> InterruptReceipt();
  // Appends the collected lines; false when a file could not be written.
  bool Flush();

  static constexpr const char* kReceiptFile = "receipt-tape.txt";
  static constexpr const char* kControlFile = "control-tape.txt";

 private:
  std::string Path(std::uint8_t tape) const;
  std::string dir_;
  PrinterState printer_;
  std::vector<std::string> pending_[2];  // receipt, control
};

}  // namespace frsim
