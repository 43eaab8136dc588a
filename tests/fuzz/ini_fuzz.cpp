// Any bytes as the text of an INI file: the reader must neither crash nor
// leave a model it cannot find its own entries in, and what it writes must
// read back to the same file.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "support/ini_file.h"

namespace {

using kaldo::support::TIniFile;

// An object that never touches a file: its name cannot exist.
std::unique_ptr<TIniFile> EmptyModel() { return TIniFile::Init("/nonexistent-kaldo-fuzz/KALDO.INI"); }

void Check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto ini = EmptyModel();
  Check(ini != nullptr);
  ini->ReadIniText(text);
  Check(!ini->Changed());
  for (const auto& section : ini->Sections()) {
    Check(section.Section.size() <= 255);
    Check(ini->FindSection(section.Section) == &section);
    for (const auto& ident : section.Idents) {
      Check(ident.Ident.size() <= 255 && ident.Value.size() <= 255);
      Check(ini->FindIdent(section.Section, ident.Ident) == &ident);
      ini->ReadInteger(section.Section, ident.Ident, 0);
    }
  }
  ini->ReadInteger("COM1", "IRQ", 0);

  const std::string written = ini->IniText();
  const auto reread = EmptyModel();
  reread->ReadIniText(written);
  const auto again = EmptyModel();
  again->ReadIniText(reread->IniText());
  Check(again->IniText() == reread->IniText());
  // Only sections without a name ("[]" when written) are lost on the way.
  std::size_t keys = 0;
  for (const auto& section : ini->Sections()) keys += section.Idents.size();
  std::size_t reread_keys = 0;
  for (const auto& section : reread->Sections()) reread_keys += section.Idents.size();
  Check(keys == reread_keys);
  return 0;
}
