/*
 * Queues printed lines in memory, one queue per tape, and appends them to two text files on
 * request. Print only queues; Flush writes both queues out and empties them. With an empty
 * directory no file is touched, and the printer's flags alone decide whether there is paper.
 */
#include "register/paper.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace frsim {
namespace {

// One write may take only part: if 60 of 100 bytes go out, the next starts at offset 60.
bool WriteAll(int fd, const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  return true;
}

int OpenTape(const std::string& path) {
  return ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
}

}  // namespace

// `tapes` is a bit mask, so 3 queues the line for both tapes.
void Paper::Print(std::uint8_t tapes, const std::string& line) {
  if (tapes & kReceiptTape) pending_[0].push_back(line);
  if (tapes & kControlTape) pending_[1].push_back(line);
}

std::string Paper::Path(std::uint8_t tape) const {
  return dir_ + "/" + (tape == kReceiptTape ? kReceiptFile : kControlFile);
}

// The trial open creates a missing file, empty, and writes nothing.
bool Paper::HasPaper(std::uint8_t tape) const {
  if (!(tape == kReceiptTape ? printer_.receipt_paper : printer_.control_paper)) return false;
  if (dir_.empty()) return true;
  const int fd = OpenTape(Path(tape));
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

// The first fault found wins: an open cover hides missing paper.
std::uint8_t Paper::Check() const {
  if (printer_.cover_open) return 0x7B;
  if (!HasPaper(kReceiptTape)) return 0x6B;
  if (!HasPaper(kControlTape)) return 0x6C;
  return 0;
}

// An odd count rounds down: of 5 lines, 2 stay queued and 3 are returned.
std::vector<std::string> Paper::InterruptReceipt() {
  std::vector<std::string>& lines = pending_[0];
  const auto half = lines.begin() + static_cast<std::ptrdiff_t>(lines.size() / 2);
  std::vector<std::string> rest(half, lines.end());
  lines.erase(half, lines.end());
  return rest;
}

bool Paper::Flush() {
  bool ok = true;
  if (!dir_.empty()) {
    for (const std::uint8_t tape : {kReceiptTape, kControlTape}) {
      const auto& lines = Pending(tape);
      if (lines.empty()) continue;
      std::string text;
      for (const std::string& line : lines) text += line + "\n";
      const int fd = OpenTape(Path(tape));
      // One tape's failure is remembered but does not keep the other from being written.
      if (fd < 0 || !WriteAll(fd, text)) ok = false;
      if (fd >= 0) ::close(fd);
    }
  }
  Discard();
  return ok;
}

}  // namespace frsim
