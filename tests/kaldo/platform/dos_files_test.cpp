#include "platform/dos_files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "support/temp_dir.h"

namespace kaldo::platform {
namespace {

TEST(ExpandPath, FoldsDotsByTextAndKeepsLinks) {
  kaldo_test::TempDir dir;
  ASSERT_EQ(::mkdir("real", 0700), 0);
  ASSERT_EQ(::symlink("real", "link"), 0);
  const std::string& here = dir.path();
  struct Case {
    std::string name, expected;
  };
  for (const Case& c : {Case{"KALDO.INI", here + "/KALDO.INI"}, Case{"./a//b", here + "/a/b"},
                        Case{"sub/../KALDO.INI", here + "/KALDO.INI"}, Case{"link/x.ini", here + "/link/x.ini"},
                        Case{"/etc/../../x", "/x"}, Case{"/", "/"}, Case{"", here}, Case{"a/", here + "/a/"},
                        Case{"\xE4\xA0\xA9\xAB", here + "/\xE4\xA0\xA9\xAB"}}) {
    EXPECT_EQ(ExpandPath(c.name), c.expected) << '"' << c.name << '"';
  }
  ASSERT_EQ(::chdir("link"), 0);
  EXPECT_EQ(ExpandPath("KALDO.INI"), here + "/real/KALDO.INI") << "the current directory as the host knows it";
}

TEST(DosFiles, ReadOnlyMeansNoWriteBitEvenForRoot) {
  kaldo_test::TempDir dir;
  dir.Write("ro", "keep");
  ASSERT_EQ(::chmod("ro", 0444), 0);
  EXPECT_TRUE(IsReadOnly("ro"));
  EXPECT_FALSE(OpensForReadWrite("ro"));
  EXPECT_EQ(CreateForWriting("ro").error, 5);
  EXPECT_EQ(OpenForAppend("ro").error, 5);
  EXPECT_EQ(dir.Read("ro"), "keep");
  ASSERT_EQ(::chmod("ro", 0200), 0);
  EXPECT_FALSE(IsReadOnly("ro")) << "any write bit lifts the attribute";
  EXPECT_FALSE(OpensForReadWrite(""));
  EXPECT_FALSE(OpensForReadWrite("absent"));
}

TEST(DosFiles, AppendNeverTruncatesAndCreatesPrivately) {
  kaldo_test::TempDir dir;
  dir.Write("log", "one\r\n");
  for (const char* name : {"log", "new"}) {
    OpenResult file = OpenForAppend(name);
    ASSERT_TRUE(file.fd.Valid()) << name;
    EXPECT_EQ(WriteAll(file.fd.Get(), "two\r\n"), 0);
    EXPECT_EQ(file.fd.Close(), 0);
  }
  EXPECT_EQ(dir.Read("log"), "one\r\ntwo\r\n");
  EXPECT_EQ(dir.Read("new"), "two\r\n");
  struct stat st {};
  ASSERT_EQ(::stat("new", &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::mkdir("dir", 0700), 0);
  EXPECT_EQ(OpenForAppend("dir").error, 5);
  EXPECT_EQ(OpenForReading("dir").error, 5);
  EXPECT_EQ(OpenForReading("absent").error, 2);
  EXPECT_EQ(OpenForAppend("absent/x").error, 2);
}

}  // namespace
}  // namespace kaldo::platform
