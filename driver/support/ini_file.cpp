/*
 * Turns INI text into sections and keys held in deques, with upper-cased hash indexes beside them
 * for lookup, and turns the model back into text. Bytes from a file or from a caller's buffer pass
 * through LineSplitter to ParseLine, which feeds AddSection and AddIdent. FChanged ties the parts
 * together: AddIdent sets it, ReadIniFile clears it, ReadIniText restores it, and the destructor
 * writes the file only when it is set.
 */
#include "support/ini_file.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <new>
#include <utility>
#include <vector>

#include "platform/dos_files.h"
#include "support/utils.h"

namespace kaldo::support {
namespace {

constexpr std::size_t kCapacity = 255;

// Lookups cut their names the same way as the adding methods, so a name longer than 255 bytes
// still finds the entry stored under its first 255.
std::string_view Cap(std::string_view s) { return s.substr(0, kCapacity); }

// The caller's pending error state (errno on the host) survives every
// operation of the object.
class ErrnoKeeper {
 public:
  // Keepers nest: Init holds one while ReadIniFile makes another, and the outer one, destroyed
  // last, puts back the caller's value.
  ErrnoKeeper() : saved_(errno) { errno = 0; }
  ~ErrnoKeeper() { errno = saved_; }
  ErrnoKeeper(const ErrnoKeeper&) = delete;
  ErrnoKeeper& operator=(const ErrnoKeeper&) = delete;

 private:
  int saved_;
};

// Cuts a byte stream into lines: LF ends a line and a CR just before it is
// dropped (as is a CR that ends the last line); only the first 255 bytes of a
// line are kept, the rest up to its end is skipped.
class LineSplitter {
 public:
  template <class Emit>
  void Feed(std::string_view chunk, Emit&& emit) {
    for (const char c : chunk) {
      if (c == '\n') {
        Flush(emit);
        continue;
      }
      if (line_.size() < kCapacity) line_.push_back(c);
      // Counts the skipped bytes too, so that Flush can tell a cut line from one that was kept
      // whole.
      ++length_;
      last_cr_ = c == '\r';
    }
  }
  template <class Emit>
  void Finish(Emit&& emit) {
    // Delivers a last line that has no LF; after a final LF the length is 0 and no extra empty
    // line comes out.
    if (length_ > 0) Flush(emit);
  }

 private:
  template <class Emit>
  void Flush(Emit& emit) {
    // The CR is in line_ only if the whole line fitted. With 255 text bytes and a CR, length_ is
    // 256 and the CR was never stored, so pop_back would remove a text byte.
    if (last_cr_ && length_ <= kCapacity) line_.pop_back();
    emit(std::string_view(line_));
    line_.clear();
    length_ = 0;
    last_cr_ = false;
  }

  // This state lives across Feed calls, so a line split between two reads is joined again.
  std::string line_;
  std::size_t length_ = 0;
  bool last_cr_ = false;
};

}  // namespace

std::unique_ptr<TIniFile> TIniFile::Init(std::string_view Filename, std::int16_t* read_error) {
  const ErrnoKeeper keep;
  // Plain new, because std::make_unique cannot reach the private constructor.
  std::unique_ptr<TIniFile> ini(new TIniFile(platform::ExpandPath(Filename)));
  std::int16_t error = 0;
  if (platform::FoundByDirectorySearch(ini->FFilename) && !ini->ReadIniFile(error)) {
    if (read_error) *read_error = error;
    // The object is destroyed here, but ReadIniFile has cleared FChanged, so a file that could not
    // be read is not overwritten.
    return nullptr;
  }
  return ini;
}

TIniFile::~TIniFile() {
  if (!FChanged) return;
  try {
    WriteIniFile();
  } catch (...) {
    // Freeing the object never fails; the model was only in memory.
  }
}

std::int32_t TIniFile::ReadInteger(std::string_view Section, std::string_view Ident, std::int32_t Default) const {
  const TIdent* ident = FindIdent(Section, Ident);
  if (ident == nullptr) return Default;
  // A value that is not a valid number counts as a missing key: both give Default.
  return ParseInt32(ident->Value).value_or(Default);
}

std::string TIniFile::ReadString(std::string_view Section, std::string_view Ident,
                                 std::string_view Default) const {
  const TIdent* ident = FindIdent(Section, Ident);
  return std::string(ident ? std::string_view(ident->Value) : Cap(Default));
}

bool TIniFile::ReadIniFile() {
  std::int16_t error = 0;
  return ReadIniFile(error);
}

// A false result with `error` untouched means the file was not found, so callers set it to 0
// first.
bool TIniFile::ReadIniFile(std::int16_t& error) {
  const ErrnoKeeper keep;
  bool result = false;
  if (platform::FoundByDirectorySearch(FFilename)) {
    platform::OpenResult file = platform::OpenForReading(FFilename);
    error = file.error;
    if (error == 0) {
      try {
        std::string current;
        LineSplitter lines;
        auto parse = [&](std::string_view line) { ParseLine(line, current); };
        std::vector<char> buffer(1 << 16);
        for (;;) {
          const ssize_t got = ::read(file.fd.Get(), buffer.data(), buffer.size());
          // A signal arrived before any byte was read; the same read is simply repeated.
          if (got < 0 && errno == EINTR) continue;
          if (got < 0) error = platform::DosErrorFromErrno(errno);
          if (got <= 0) break;
          lines.Feed(std::string_view(buffer.data(), static_cast<std::size_t>(got)), parse);
        }
        // After a failed read the unfinished last line is dropped, as it may be cut inside a
        // value. Lines already parsed stay in the model.
        if (error == 0) lines.Finish(parse);
      } catch (const std::bad_alloc&) {
        error = 8;  // "Not enough memory": the model keeps what it had room for
      }
      const std::int16_t close_error = file.fd.Close();
      // The first error wins; a close error counts only when the reading went well.
      if (error == 0) error = close_error;
    }
    if (error != 0) {
      ReportError(error, "read");
    } else {
      result = true;
    }
  }
  // Parsing went through AddIdent, which marks the model changed although it only repeats the
  // file. Clearing the mark also forgets changes made before this call.
  FChanged = false;
  return result;
}

// The text comes from the model alone, so lines that ParseLine ignored do not reappear in the
// written file.
void TIniFile::WriteIniFile() {
  const ErrnoKeeper keep;
  platform::OpenResult file = platform::CreateForWriting(FFilename);
  std::int16_t error = file.error;
  if (error == 0) {
    error = platform::WriteAll(file.fd.Get(), IniText());
    const std::int16_t close_error = file.fd.Close();
    if (error == 0) error = close_error;
  }
  if (error != 0) ReportError(error, "update");
}

void TIniFile::AddIdent(std::string_view Section, std::string_view Ident, std::string_view Value) {
  TSection* section = FindSectionNode(Section);
  if (section == nullptr) {
    AddSection(Section);
    section = FindSectionNode(Section);
  }
  const std::string key = Uppercase(Cap(Ident));
  const std::string_view value = Cap(Value);
  if (const auto found = section->Index.find(key); found != section->Index.end()) {
    // A value that differs only in case is left as it is: "ON" over a stored "on" changes nothing.
    // Otherwise a repeated key takes the latest value but keeps its first place and spelling.
    if (!SameIgnoringCase(found->second->Value, value)) {
      found->second->Value = value;
      FChanged = true;
    }
    return;
  }
  section->Idents.push_back(TIdent{std::string(Cap(Ident)), std::string(value)});
  // The index holds a pointer into the deque. push_back on a deque leaves existing elements where
  // they are; a vector would move them and break the index.
  section->Index.emplace(key, &section->Idents.back());
  FChanged = true;
}

void TIniFile::AddSection(std::string_view Section) {
  const std::string key = Uppercase(Cap(Section));
  // A repeated header adds no second section, so its keys join the first one. FChanged is not
  // touched here: a new section without keys causes no write by itself.
  if (FIndex.count(key) != 0) return;
  FHead.push_back(TSection{std::string(Cap(Section)), {}, {}});
  FIndex.emplace(key, &FHead.back());
}

const TIdent* TIniFile::FindIdent(std::string_view Section, std::string_view Ident) const {
  const TSection* section = FindSection(Section);
  if (section == nullptr) return nullptr;
  const auto found = section->Index.find(Uppercase(Cap(Ident)));
  return found == section->Index.end() ? nullptr : found->second;
}

const TSection* TIniFile::FindSection(std::string_view Section) const {
  const auto found = FIndex.find(Uppercase(Cap(Section)));
  return found == FIndex.end() ? nullptr : found->second;
}

TSection* TIniFile::FindSectionNode(std::string_view Section) {
  // Removes only the const that as_const added; the node belongs to this non-const object.
  return const_cast<TSection*>(std::as_const(*this).FindSection(Section));
}

void TIniFile::ReadIniText(std::string_view text) {
  const bool changed = FChanged;
  std::string current;
  LineSplitter lines;
  auto parse = [&](std::string_view line) { ParseLine(line, current); };
  lines.Feed(text, parse);
  lines.Finish(parse);
  FChanged = changed;
}

std::string TIniFile::IniText() const {
  std::string text;
  for (const TSection& section : FHead) {
    text += "[" + section.Section + "]\r\n";
    for (const TIdent& ident : section.Idents) text += ident.Ident + "=" + ident.Value + "\r\n";
  }
  return text;
}

// A header is "[" first and "]" at the third position or later; a key line
// needs "=" and a current section with a name. Everything else is ignored.
void TIniFile::ParseLine(std::string_view line, std::string& current_section) {
  const std::string trimmed = Despace(line);
  const auto close = trimmed.find(']');
  // "[ab]" has its "]" at index 3 and gives "ab"; "[]" has it at index 1 and is no header. "[ ]"
  // passes with an empty name, so the keys after it are ignored until the next named header.
  if (!trimmed.empty() && trimmed.front() == '[' && close != std::string::npos && close >= 2) {
    current_section = Despace(std::string_view(trimmed).substr(1, close - 1));
    AddSection(current_section);
    return;
  }
  // Only the first "=" divides the line: "A=B=C" gives key "A" and value "B=C".
  const auto equals = trimmed.find('=');
  if (equals == std::string::npos || current_section.empty()) return;
  const std::string_view text = trimmed;
  AddIdent(current_section, Despace(text.substr(0, equals)), Despace(text.substr(equals + 1)));
}

void TIniFile::ReportError(std::int16_t code, std::string_view what) const {
  const std::string message =
      "ERROR: " + IOError(code, FFilename) + "\n       Unable to " + std::string(what) + " INI file\n";
  std::fwrite(message.data(), 1, message.size(), stdout);
  // Shows the message at once, even when stdout is redirected and fully buffered.
  std::fflush(stdout);
}

}  // namespace kaldo::support
