/*
 * Checks how configuration text becomes settings and how kaldo.cfg is found, read, refused or
 * created. The line tests hand text straight to ApplyCfgText and need no disk. The file tests call
 * ReadCfgFile, which takes no path and works in the current directory, so each makes its TempDir
 * first and then puts a file, a link, a pipe, a directory or nothing under that name. A second
 * read after a creation shows that the written defaults parse back to the same settings. Expected
 * error texts go through platform::Cp866, as the reported ones are 866 bytes.
 */
#include "core/config.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>

#include <string>

#include "platform/console.h"
#include "support/temp_dir.h"
#include "support/wire_client.h"

namespace kaldo::core {
namespace {

using kaldo_test::Hex;
using kaldo_test::TempDir;

// The settings expected after the text is applied. The path starts as "old", so "old" in a row
// means that no line changed it.
struct CfgCase {
  const char* text;
  std::uint8_t speed;
  bool protocol;
  const char* path;
};

TEST(CfgLines, EachKeyFollowsItsRules) {
  // A number is cut to its low byte before its range is checked: 257 and -255 both give 1, while 9
  // stays 9, lies above the limit of 8 and gives 0. LOG_ON=256 turns logging off for the same
  // reason, and any other nonzero byte turns it on. A value that is no number resets the setting,
  // but an empty one leaves it alone.
  const CfgCase cases[] = {
      {"   DSPEED=3\r\n", 3, false, "old"},
      {"DSPEED = 3\r\ndspeed=3\r\n", 0, false, "old"},
      {"DSPEED=3 \r\n", 0, false, "old"},
      {"DSPEED=9\r\n", 0, false, "old"},
      {"DSPEED=257\r\n", 1, false, "old"},
      {"DSPEED=  4\n", 4, false, "old"},
      {"DSPEED=$6\n", 6, false, "old"},
      {"DSPEED=+2\n", 2, false, "old"},
      {"DSPEED=7\n", 7, false, "old"},
      {"DSPEED=8\n", 8, false, "old"},
      {"DSPEED=-255\n", 1, false, "old"},
      {"DSPEED=4294967298\n", 0, false, "old"},  // beyond 32 bits, low bits would be 2
      {"DSPEED=3x\n", 0, false, "old"},
      {"DSPEED=5\nDSPEED=2\n", 2, false, "old"},  // the last line wins
      {"DSPEED=5\nDSPEED=\n", 5, false, "old"},   // an empty value is ignored
      {"; DSPEED=5\n", 0, false, "old"},
      {"   ;DSPEED=5\n", 0, false, "old"},
      {"LOG_ON=2\n", 0, true, "old"},
      {"LOG_ON=1\nLOG_ON=256\n", 0, false, "old"},
      {"LOG_ON=1\nLOG_ON=x\n", 0, false, "old"},
      {"PATH_D=/a b/kaldo.cfg \r\n", 0, false, "/a b/kaldo.cfg "},
      {"PATH_D=\r\n", 0, false, "old"},
      {"DSPEED=3\rLOG_ON=1\n", 0, false, "old"},  // a lone CR ends no line
      {"DSPEED=2", 2, false, "old"},               // a last line without its end
  };
  for (const CfgCase& c : cases) {
    CfgSettings s;
    s.Path = "old";
    ApplyCfgText(c.text, s);
    EXPECT_EQ(s.BD_, c.speed) << c.text;
    EXPECT_EQ(s.isProtocol, c.protocol) << c.text;
    EXPECT_EQ(s.Path, c.path) << c.text;
  }
}

TEST(CfgLines, ALineIsReadWholeUpToThePathLimit) {
  CfgSettings s;
  ApplyCfgText("PATH_D=" + std::string(PATH_MAX - 1, 'x') + "\r\n", s);
  EXPECT_EQ(s.Path, std::string(PATH_MAX - 1, 'x'));
  CfgSettings t;
  // The blanks and "DSPEED=3" fill the line capacity exactly, 8 characters being left for the
  // latter. If the second 3 were kept, 33 would be out of range and give 0.
  ApplyCfgText(std::string(kCfgLineCapacity - 8, ' ') + "DSPEED=33\n", t);  // the second digit is cut off
  EXPECT_EQ(t.BD_, 3);
}

TEST(ReadCfgFile, ADefaultFileInADeepDirectoryIsReadBackAsWritten) {
  TempDir dir;
  std::string deep = dir.path();
  for (int level = 0; level < 3; ++level) {
    // Three levels of 101 characters, slash included, take the full name past 255, while each
    // single name stays short enough for the file system. The levels are made one by one because
    // mkdir creates no parents.
    deep += "/" + std::string(100, static_cast<char>('a' + level));
    ASSERT_EQ(::mkdir(deep.c_str(), 0700), 0);
  }
  ASSERT_EQ(::chdir(deep.c_str()), 0);
  const CfgReadResult made = ReadCfgFile();
  ASSERT_TRUE(made.ok) << made.error;
  ASSERT_GT(made.full_name.size(), 255u);
  const CfgReadResult again = ReadCfgFile();
  ASSERT_TRUE(again.ok) << again.error;
  EXPECT_FALSE(again.created);
  EXPECT_EQ(again.settings.Path, deep + "/kaldo.cfg");
}

TEST(ReadCfgFile, AnythingButARegularFileOfAtMost64KiBIsRefused) {
  TempDir dir;
  // The link leads to a device that has no end, so reading it until the end would never finish.
  ASSERT_EQ(::symlink("/dev/zero", "kaldo.cfg"), 0);
  CfgReadResult r = ReadCfgFile();
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.error, platform::Cp866("kaldo.cfg не является обычным файлом")) << r.error;
  ASSERT_EQ(::unlink("kaldo.cfg"), 0);
  // Opening a pipe for reading normally waits for a writer. None comes here, so a reader that
  // blocked would hang the test.
  ASSERT_EQ(::mkfifo("kaldo.cfg", 0600), 0);
  EXPECT_FALSE(ReadCfgFile().ok);
  ASSERT_EQ(::unlink("kaldo.cfg"), 0);

  const std::string line = "DSPEED=2\r\n";
  std::string text;
  while (text.size() + line.size() <= kMaxCfgFileSize) text += line;
  // Brings the text to the exact limit. For 64 KiB, 6553 lines of 10 bytes leave 6 bytes, which
  // become a line of semicolons, a comment that changes no setting. One byte more must be refused.
  text.resize(kMaxCfgFileSize, ';');
  dir.Write("kaldo.cfg", text);
  r = ReadCfgFile();
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.settings.BD_, 2);
  dir.Write("kaldo.cfg", text + "\n");
  r = ReadCfgFile();
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.error, platform::Cp866("kaldo.cfg больше 64 Кбайт")) << r.error;
  EXPECT_EQ(dir.Read("kaldo.cfg"), text + "\n");  // never overwritten
}

TEST(ReadCfgFile, CreatesTheDefaultFileWhenMissing) {
  TempDir dir;
  const CfgReadResult r = ReadCfgFile();
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_TRUE(r.created);
  const std::string full = dir.path() + "/kaldo.cfg";
  EXPECT_EQ(r.full_name, full);
  EXPECT_EQ(r.settings.Path, full);
  EXPECT_EQ(r.settings.BD_, 0);
  EXPECT_FALSE(r.settings.isProtocol);
  const std::string expected = platform::Cp866("; Файл конфигурации драйвера kaldo.exe ") +
                               "\r\nDSPEED=0\r\nLOG_ON=0\r\nPATH_D=" + full + "\r\n";
  const std::string actual = dir.Read("kaldo.cfg");
  EXPECT_EQ(actual, expected) << Hex(actual);
  struct stat st {};
  ASSERT_EQ(::stat(full.c_str(), &st), 0);
  // The mask also covers the set-id and sticky bits, so the mode must be exactly read and write
  // for the owner.
  EXPECT_EQ(st.st_mode & 07777, 0600u);

  // Read back, what was written gives the same settings.
  const CfgReadResult again = ReadCfgFile();
  ASSERT_TRUE(again.ok);
  EXPECT_FALSE(again.created);
  EXPECT_EQ(again.settings.Path, full);
}

TEST(ReadCfgFile, ReadsAnExistingFile) {
  TempDir dir;
  dir.Write("kaldo.cfg", "; x\r\nDSPEED=4\r\nLOG_ON=1\r\nPATH_D=/elsewhere/kaldo.cfg\r\n");
  const CfgReadResult r = ReadCfgFile();
  ASSERT_TRUE(r.ok);
  EXPECT_FALSE(r.created);
  EXPECT_EQ(r.settings.BD_, 4);
  EXPECT_TRUE(r.settings.isProtocol);
  // Path is what the file says and full_name is where the file was found; the two may differ.
  EXPECT_EQ(r.settings.Path, "/elsewhere/kaldo.cfg");
  EXPECT_EQ(r.full_name, dir.path() + "/kaldo.cfg");
}

TEST(ReadCfgFile, ANameThatCanBeNeitherReadNorCreatedIsAnError) {
  TempDir dir;
  // A directory under the file's name blocks both reading and creating it.
  ASSERT_EQ(::mkdir((dir.path() + "/kaldo.cfg").c_str(), 0700), 0);
  const CfgReadResult r = ReadCfgFile();
  EXPECT_FALSE(r.ok);
  EXPECT_NE(r.error.find("kaldo.cfg"), std::string::npos);
}

TEST(ReadCfgFile, AnUnreadableFileIsNeverOverwritten) {
  TempDir dir;
  dir.Write("kaldo.cfg", "DSPEED=4\r\n");
  const std::string full = dir.path() + "/kaldo.cfg";
  // The owner may still write but not read, so a fallback to creating the defaults could succeed
  // and would show up in the last check.
  ASSERT_EQ(::chmod(full.c_str(), 0200), 0);
  const CfgReadResult r = ReadCfgFile();
  ::chmod(full.c_str(), 0600);
  if (::geteuid() == 0) {
    EXPECT_TRUE(r.ok);  // root reads it anyway
    EXPECT_EQ(r.settings.BD_, 4);
  } else {
    EXPECT_FALSE(r.ok);
  }
  EXPECT_EQ(dir.Read("kaldo.cfg"), "DSPEED=4\r\n");
}

}  // namespace
}  // namespace kaldo::core
