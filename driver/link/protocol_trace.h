// The byte-level trace of one exchange, appended as one block to downlev.log
// in the current directory: Russian text lines in code page 866, CR LF
// ended. A trace that cannot be opened or written stays silent; it never
// disturbs the exchange.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/dos_files.h"

namespace kaldo::link {

inline constexpr const char* kTraceFileName = "downlev.log";

class ProtocolTrace {
 public:
  // Inactive: every write does nothing.
  ProtocolTrace() = default;
  // Sets the file's attributes to normal and opens it for appending,
  // creating it when it cannot be opened.
  static ProtocolTrace Open();

  bool Active() const { return fd_.Valid(); }
  // Texts are UTF-8 here and written in code page 866.
  void Line(std::string_view text);
  void Line(std::string_view label, unsigned number);
  // Leaves the line open: the next text continues it.
  void Text(std::string_view text);
  // Ends a line left open by Text().
  void EndOpenLine();
  // Ends an open line, then closes the file.
  void Close();

 private:
  explicit ProtocolTrace(platform::UniqueFd fd) : fd_(std::move(fd)) {}
  void Write(const std::string& bytes);

  platform::UniqueFd fd_;
  bool line_open_ = false;
};

}  // namespace kaldo::link
