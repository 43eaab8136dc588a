// TIniFile: an in-memory model of an INI text file (sections and their keys,
// both in file order), read at construction and written back when it is freed
// after a change. Names match without regard to the case of Latin letters;
// there is no comment syntax. Lines end with CR LF or LF on reading and with
// CR LF on writing. Every name and value holds at most 255 bytes.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

namespace kaldo::support {

struct TIdent {
  std::string Ident;  // as first written
  std::string Value;
};

struct TSection {
  std::string Section;  // as first written
  std::deque<TIdent> Idents;
  // Upper-cased key name -> its node, so that big files read in linear time.
  std::unordered_map<std::string, TIdent*> Index;
};

class TIniFile {
 public:
  // The object for a file: nullptr when the file exists but cannot be read
  // (the reader has then printed its two error lines); a missing file gives an
  // empty model.
  // `read_error`, when given, receives the DOS error code of a failed read.
  static std::unique_ptr<TIniFile> Init(std::string_view Filename, std::int16_t* read_error = nullptr);
  // Done: writes the model back first when it changed.
  ~TIniFile();
  TIniFile(const TIniFile&) = delete;
  TIniFile& operator=(const TIniFile&) = delete;

  const std::string& GetFilename() const { return FFilename; }
  bool Changed() const { return FChanged; }

  std::int32_t ReadInteger(std::string_view Section, std::string_view Ident, std::int32_t Default) const;
  std::string ReadString(std::string_view Section, std::string_view Ident, std::string_view Default) const;

  // Reads the file into the model (adding to what it holds). True when the
  // file existed and was read without an I/O error.
  bool ReadIniFile();
  void WriteIniFile();

  void AddIdent(std::string_view Section, std::string_view Ident, std::string_view Value);
  void AddSection(std::string_view Section);
  const TIdent* FindIdent(std::string_view Section, std::string_view Ident) const;
  const TSection* FindSection(std::string_view Section) const;
  const std::deque<TSection>& Sections() const { return FHead; }

  // The parsing and the writing of the file on bytes, for the reader of a
  // stream that is not a file. ReadIniText leaves FChanged as it found it.
  void ReadIniText(std::string_view text);
  std::string IniText() const;

 private:
  explicit TIniFile(std::string filename) : FFilename(std::move(filename)) {}
  TSection* FindSectionNode(std::string_view Section);
  void ParseLine(std::string_view line, std::string& current_section);
  void ReportError(std::int16_t code, std::string_view what) const;
  bool ReadIniFile(std::int16_t& error);

  std::string FFilename;
  bool FChanged = false;
  std::deque<TSection> FHead;
  std::unordered_map<std::string, TSection*> FIndex;
};

}  // namespace kaldo::support
