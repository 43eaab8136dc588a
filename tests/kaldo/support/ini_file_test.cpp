/*
 * Exercises TIniFile on real files: Init parses the text into sections and idents, tests look them
 * up or alter them in memory, and a changed object is written back when it is destroyed. Tests
 * that compare the file afterwards therefore keep the object in an inner block that ends first.
 * Load writes KALDO.INI into the fixture's temporary directory, where relative names resolve.
 * Failures are reported on standard output in two lines, and errno must stay as it was.
 */
#include "support/ini_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace kaldo::support {
namespace {

using ::testing::internal::CaptureStdout;
using ::testing::internal::GetCapturedStdout;

std::string Hex(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out;
  // Unsigned, because a negative char would make c >> 4 an index in front of the table.
  for (const unsigned char c : bytes) {
    out += kDigits[c >> 4];
    out += kDigits[c & 0x0F];
    out += ' ';
  }
  return out;
}

class IniFile : public ::testing::Test {
 protected:
  // The object on KALDO.INI holding `text`.
  std::unique_ptr<TIniFile> Load(std::string_view text) {
    // Replaces the text of an earlier call, so one test can load many cases in turn.
    dir_.Write("KALDO.INI", text);
    return TIniFile::Init("KALDO.INI");
  }
  std::string Expanded(const std::string& name) const { return dir_.path() + "/" + name; }
  // As a fixture member it outlives the objects held in test bodies, whose destructors may still
  // write into the directory.
  kaldo_test::TempDir dir_;
};

TEST_F(IniFile, ReadingRules) {
  struct Case {
    const char* why;
    std::string text;
    std::string section, key;
    std::optional<std::string> value;  // nullopt: not found
  };
  // Longer than the 253 bytes that "k=" leaves free in a line of 255, so its last 45 bytes are
  // cut.
  const std::string long_value(298, 'v');
  // Texts with a NUL inside are given with their length, as a plain literal would end at the NUL.
  // The rest of a cut line is skipped and not read as a new line: after 300 k's the "=1" is lost
  // and "z=2" is read next. With 253 v's the CR is byte 256 and outside the line; with 252 it is
  // byte 255 and still dropped.
  const std::vector<Case> cases = {
      {"text after the header is ignored", "[COM1] ; first port\r\nIRQ=4\r\n", "COM1", "IRQ", "4"},
      {"names match in any Latin case", "[com1]\nIrq=4\n", "Com1", "IRQ", "4"},
      {"Cyrillic compares exactly", "[\xAF\xAE\xE0\xE2]\nx=1\n", "\x8F\x8E\x90\x92", "x", std::nullopt},
      {"blanks around names and values go", "[ com2 ]\n  irq  =  5  \n", "COM2", "IRQ", "5"},
      {"the whole trimming set goes", std::string("\0 [S]\xFF\n \xFFk \0= v\xFF\n", 16), "S", "K", "v"},
      {"the first = splits", "[a]\na = b = c\n", "a", "a", "b = c"},
      {"a tab stays in the key", "[a]\n\tIRQ=4\n", "a", "IRQ", std::nullopt},
      {"and is found with it", "[a]\n\tIRQ=4\n", "a", "\tIRQ", "4"},
      {"a tab stays in the value", "[a]\nk=\t1\n", "a", "k", "\t1"},
      {"later value wins", "[COM1]\nIRQ=3\nx=1\nIRQ=4\n", "COM1", "IRQ", "4"},
      {"unless it differs only in case", "[s]\nv=abc\nv=ABC\n", "s", "v", "abc"},
      {"no comment syntax", "[s]\n;c=1\n", "s", ";c", "1"},
      {"keys before any section are dropped", "x=1\n[s]\n", "", "x", std::nullopt},
      {"[] is no header", "[s]\n[]\nx=1\n", "s", "x", "1"},
      {"[ ] empties the current section", "[s]\n[ ]\nx=1\n", "s", "x", std::nullopt},
      {"the first ] closes the name", "[a]b]\nx=1\n", "a", "x", "1"},
      {"[ elsewhere is a key line", "[s]\nx[1]=2\n", "s", "x[1]", "2"},
      {"an empty value", "[s]\nIRQ=\n", "s", "IRQ", ""},
      {"CR before LF dropped", "[s]\r\nk=v\r\n", "s", "k", "v"},
      {"lone CR kept", "[s]\nk=v\r\r\n", "s", "k", "v\r"},
      {"last line without an end", "[s]\nk=v", "s", "k", "v"},
      {"CR ending the last line", "[s]\nk=v\r", "s", "k", "v"},
      {"long lines are cut at 255", "[s]\nk=" + long_value + "\n", "s", "k", std::string(253, 'v')},
      {"no = within the first 255", "[s]\n" + std::string(300, 'k') + "=1\nz=2\n", "s", "z", "2"},
      {"CR past 255 is not a byte of the line", "[s]\nk=" + std::string(253, 'v') + "\r\n", "s", "k",
       std::string(253, 'v')},
      {"CR at 255 dropped before LF", "[s]\nk=" + std::string(252, 'v') + "\r\n", "s", "k",
       std::string(252, 'v')},
      {"bytes kept as they are", std::string("[s]\nk=\x01\x00z\x1A\n", 11), "s", "k", std::string("\x01\x00z\x1A", 4)},
  };
  for (const Case& c : cases) {
    const auto ini = Load(c.text);
    ASSERT_NE(ini, nullptr) << c.why;
    const TIdent* ident = ini->FindIdent(c.section, c.key);
    // Keeps a missing key apart from an empty value, which has an ident of its own.
    if (!c.value) {
      EXPECT_EQ(ident, nullptr) << c.why;
    } else if (ident == nullptr) {
      ADD_FAILURE() << c.why << ": not found";
    } else {
      EXPECT_EQ(ident->Value, *c.value) << c.why << ": " << Hex(ident->Value);
    }
    // Values replaced during loading must not count as changes, or the destructor would rewrite a
    // file that was only read.
    EXPECT_FALSE(ini->Changed()) << c.why;
  }
}

TEST_F(IniFile, SectionsAndKeysMergeIntoTheirFirstSpelling) {
  const auto ini = Load("[Com1]\nIrq=3\n[COM2]\nx=1\n[COM1]\nIRQ=4\nBaseAddr=$3F8\n[ ]\nlost=1\n[]\n");
  ASSERT_NE(ini, nullptr);
  std::string model;
  for (const TSection& section : ini->Sections()) {
    model += "[" + section.Section + "]";
    for (const TIdent& ident : section.Idents) model += ident.Ident + "=" + ident.Value + ";";
  }
  // "COM1" joins "Com1", where Irq goes from 3 to 4 but keeps its place and spelling, and BaseAddr
  // is added behind it. "[ ]" trims to an empty name, which is listed as a section but takes no
  // keys, so "lost" is dropped.
  EXPECT_EQ(model, "[Com1]Irq=4;BaseAddr=$3F8;[COM2]x=1;[]");
  ASSERT_NE(ini->FindSection(""), nullptr);
  EXPECT_EQ(ini->FindIdent("", "lost"), nullptr);
}

TEST_F(IniFile, ReadIntegerTakesOnlyValidNumbers) {
  const auto ini =
      Load("[s]\na=$2E8\nb=0x2E8\nc=\nd= -12\ne=12 \nf=$ffffffff\ng=2147483648\nh=+7\n");
  ASSERT_NE(ini, nullptr);
  struct Case {
    const char* key;
    std::int32_t expected;
  };
  // Hex is written with "$"; "0x" is not a number here and gives the default, 99. "$ffffffff"
  // fills all 32 bits and reads as -1, while decimal 2147483648 is one above the largest value and
  // gives the default. Blanks around a number do no harm.
  for (const Case& c : {Case{"a", 0x2E8}, Case{"b", 99}, Case{"c", 99}, Case{"d", -12}, Case{"e", 12},
                        Case{"f", -1}, Case{"g", 99}, Case{"h", 7}, Case{"missing", 99}}) {
    EXPECT_EQ(ini->ReadInteger("S", c.key, 99), c.expected) << c.key;
  }
  EXPECT_EQ(ini->ReadInteger("other", "a", -3), -3);
  EXPECT_EQ(ini->ReadString("s", "A", "x"), "$2E8");
  // An empty value is returned as it is; only a missing key gives the default. ReadInteger gives
  // its default for both.
  EXPECT_EQ(ini->ReadString("s", "c", "x"), "");
  EXPECT_EQ(ini->ReadString("s", "none", "x"), "x");
}

TEST_F(IniFile, MissingFileIsAnEmptyModelAndLeavesTheErrorStateAlone) {
  CaptureStdout();
  // Set beforehand to a value that a failed open does not produce, so that a change would show.
  errno = EDOM;
  const auto ini = TIniFile::Init("KALDO.INI");
  EXPECT_EQ(errno, EDOM);
  EXPECT_EQ(GetCapturedStdout(), "");
  ASSERT_NE(ini, nullptr);
  EXPECT_TRUE(ini->Sections().empty());
  EXPECT_EQ(ini->ReadInteger("COM1", "IRQ", 7), 7);
  EXPECT_EQ(ini->GetFilename(), Expanded("KALDO.INI"));
}

TEST_F(IniFile, AFileThatCannotBeReadFailsConstructionWithTwoLines) {
  ASSERT_EQ(::symlink("KALDO.INI", "KALDO.INI"), 0);  // a loop: present, never readable
  // An ordinary open for reading would wait here until a writer came, so the FIFO has to be
  // refused without blocking.
  ASSERT_EQ(::mkfifo("FIFO.INI", 0600), 0);
  struct Case {
    const char* name;
    const char* text;
  };
  std::vector<Case> cases = {{"KALDO.INI", "Path not found"}, {"FIFO.INI", "File access denied"}};
  // Root can read a file whatever its mode, so this case would not fail for root.
  if (::geteuid() != 0) {
    dir_.Write("SECRET.INI", "[s]\nk=1\n");
    ASSERT_EQ(::chmod("SECRET.INI", 0), 0);
    cases.push_back({"SECRET.INI", "File access denied"});
  }
  for (const Case& c : cases) {
    CaptureStdout();
    errno = EDOM;
    const auto ini = TIniFile::Init(c.name);
    EXPECT_EQ(errno, EDOM) << c.name;
    EXPECT_EQ(ini, nullptr) << c.name;
    EXPECT_EQ(GetCapturedStdout(), std::string("ERROR: ") + c.text + " : " + Expanded(c.name) +
                                       "\n       Unable to read INI file\n");
  }
}

TEST_F(IniFile, ADirectoryIsNotFoundAndGivesAnEmptyModel) {
  // Something that exists but is a directory counts as a missing file, so there is no message and
  // no null result.
  ASSERT_EQ(::mkdir("KALDO.INI", 0700), 0);
  CaptureStdout();
  const auto ini = TIniFile::Init("KALDO.INI");
  EXPECT_EQ(GetCapturedStdout(), "");
  ASSERT_NE(ini, nullptr);
  EXPECT_TRUE(ini->Sections().empty());
}

TEST_F(IniFile, ReadOnlyUseNeverWritesBack) {
  const std::string text = "; comment\r\n[COM1]\r\n  irq = 4 \r\nirq=4\r\n";
  {
    const auto ini = Load(text);
    ASSERT_NE(ini, nullptr);
    // The second reading goes into the same model. Both spellings of the irq line give the same
    // key and value, so one ident remains.
    EXPECT_TRUE(ini->ReadIniFile()) << "reading again adds nothing and stays unchanged";
    EXPECT_EQ(ini->Sections().front().Idents.size(), 1u);
    EXPECT_FALSE(ini->Changed());
  }
  // A rewrite would show, because the model holds neither the comment nor the blanks around the
  // names.
  EXPECT_EQ(dir_.Read("KALDO.INI"), text);
}

TEST_F(IniFile, ChangesAreWrittenBackWithCrLfIntoAPrivateNewFile) {
  {
    // "sub" does not exist; the name is folded by its text before the file is looked for.
    const auto ini = TIniFile::Init("sub/../NEW.INI");
    ASSERT_NE(ini, nullptr);
    EXPECT_EQ(ini->GetFilename(), Expanded("NEW.INI"));
    // Five calls make three sections, since names match in any Latin case. The last irq replaces 4
    // with 5 in the first position and keeps the spelling "IRQ".
    ini->AddIdent("COM1", "IRQ", "4");
    ini->AddIdent("com1", "Device", "/dev/ttyUSB0");
    ini->AddIdent("COM2", "BaseAddr", "$2F8");
    ini->AddIdent("Com1", "irq", "5");
    ini->AddSection("empty");
    EXPECT_TRUE(ini->Changed());
  }
  // No call above wrote the file; the destructor did, at the end of the block.
  EXPECT_EQ(dir_.Read("NEW.INI"), "[COM1]\r\nIRQ=5\r\nDevice=/dev/ttyUSB0\r\n[COM2]\r\nBaseAddr=$2F8\r\n[empty]\r\n");
  struct stat st {};
  ASSERT_EQ(::stat("NEW.INI", &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  const auto again = TIniFile::Init("NEW.INI");
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(again->ReadString("COM1", "DEVICE", ""), "/dev/ttyUSB0");
  EXPECT_EQ(again->ReadInteger("COM2", "BaseAddr", 0), 0x2F8);
}

TEST_F(IniFile, AReadOnlyFileIsNotRewrittenEvenByRoot) {
  const std::string text = "[s]\nk=1\n";
  CaptureStdout();
  {
    auto ini = Load(text);
    ASSERT_NE(ini, nullptr);
    // Made read-only after loading, so only the writing meets the obstacle.
    ASSERT_EQ(::chmod("KALDO.INI", 0444), 0);
    ini->AddIdent("s", "k", "2");
    errno = EDOM;
    ini->WriteIniFile();
    EXPECT_EQ(errno, EDOM);
  }
  // The same two lines come twice: once from WriteIniFile, and once from the destructor, because
  // after the failed write the object still counts as changed.
  EXPECT_EQ(GetCapturedStdout(), "ERROR: File access denied : " + Expanded("KALDO.INI") +
                                     "\n       Unable to update INI file\n"
                                     "ERROR: File access denied : " + Expanded("KALDO.INI") +
                                     "\n       Unable to update INI file\n");
  EXPECT_EQ(dir_.Read("KALDO.INI"), text);
}

TEST_F(IniFile, ManyDistinctKeysAreReadInFull) {
  std::string text = "[big]\r\n";
  // Comparing each new key with all earlier ones would take about 5 billion comparisons (100000 *
  // 99999 / 2), so a linear search shows here as a very slow test.
  for (int i = 0; i < 100000; ++i) text += "key" + std::to_string(i) + "=" + std::to_string(i) + "\r\n";
  const auto ini = Load(text);
  ASSERT_NE(ini, nullptr);
  EXPECT_EQ(ini->Sections().front().Idents.size(), 100000u);
  // The last key, asked for in another case, shows that the end of the file was reached and that
  // lookups still ignore case.
  EXPECT_EQ(ini->ReadInteger("BIG", "KEY99999", 0), 99999);
}

}  // namespace
}  // namespace kaldo::support
