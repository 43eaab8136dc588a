/*
 * Converts each text to code page 866 and hands it to Write, which drops the descriptor at the
 * first failed write, so that later calls stop at their own validity check.
 */
#include "link/protocol_trace.h"

#include "platform/file_attributes.h"
#include "platform/text866.h"

namespace kaldo::link {

ProtocolTrace ProtocolTrace::Open() {
  platform::SetNormalAttributes(kTraceFileName);
  platform::OpenResult opened = platform::OpenForAppend(kTraceFileName);
  return ProtocolTrace(std::move(opened.fd));
}

void ProtocolTrace::Write(const std::string& bytes) {
  if (!fd_.Valid()) return;
  // A trace that lost a write is incomplete from there on; give it up.
  if (platform::WriteAll(fd_.Get(), bytes) != 0) fd_.Reset();
}

void ProtocolTrace::Line(std::string_view text) {
  if (!fd_.Valid()) return;
  Write(platform::Cp866(text) + "\r\n");
  line_open_ = false;
}

void ProtocolTrace::Line(std::string_view label, unsigned number) {
  // Checked before the strings are joined, so an inactive trace costs no allocation.
  if (!fd_.Valid()) return;
  Line(std::string(label) + std::to_string(number));
}

void ProtocolTrace::Text(std::string_view text) {
  if (!fd_.Valid()) return;
  Write(platform::Cp866(text));
  line_open_ = true;
}

void ProtocolTrace::EndOpenLine() {
  if (line_open_) Line("");
}

void ProtocolTrace::Close() {
  // Must come before the reset: the closing CR LF still goes out through fd_.
  EndOpenLine();
  fd_.Reset();
}

}  // namespace kaldo::link
