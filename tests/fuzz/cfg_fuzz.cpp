// Any bytes as the text of kaldo.cfg: the reader must neither crash nor set
// a speed code outside 0 to 8, and a file it writes must read back to the
// settings it was written from.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/config.h"
#include "translate/exec_command.h"

namespace {

using namespace kaldo::core;

void Check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  CfgSettings settings;
  settings.Path = "unchanged";
  ApplyCfgText(text, settings);
  Check(settings.BD_ <= 8);
  Check(settings.Path.size() <= kCfgLineCapacity);
  Check(settings.Path.find('\n') == std::string::npos);

  // Written as the driver writes it, the file reads back the same, whatever
  // its path (short of a line break, which no path holds here).
  if (settings.Path.find('\r') != std::string::npos) return 0;
  CfgSettings reread;
  ApplyCfgText(kaldo::translate::CfgFileText(settings.BD_, settings.isProtocol, settings.Path), reread);
  Check(reread.BD_ == settings.BD_);
  Check(reread.isProtocol == settings.isProtocol);
  Check(reread.Path == settings.Path || settings.Path.empty());
  return 0;
}
