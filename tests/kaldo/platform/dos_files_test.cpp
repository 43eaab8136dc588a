/*
 * Checks path expansion and file opening by DOS rules on a POSIX file system: write bits decide
 * what is read-only, failures come back as DOS error codes, and opens for writing do not follow
 * links that another user could have placed. The tests use relative names, so they rely on TempDir
 * making its directory the current one. Cases that need another user's file run only as root.
 */
#include "platform/dos_files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "platform/file_attributes.h"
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
  // Nothing but the text counts, so "sub" need not exist. In "/etc/../../x" the first ".." removes
  // "etc" and the second finds nothing left above the root, which gives "/x". A final slash is
  // kept, and an empty name gives the current directory.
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
  // The kernel lets root write to a 0444 file, so these refusals have to come from a look at the
  // mode bits and not from a failing open.
  EXPECT_FALSE(OpensForReadWrite("ro"));
  EXPECT_EQ(CreateForWriting("ro").error, 5);
  EXPECT_EQ(OpenForAppend("ro").error, 5);
  // The refusal has to come before any truncation, or the content would be gone.
  EXPECT_EQ(dir.Read("ro"), "keep");
  ASSERT_EQ(::chmod("ro", 0200), 0);
  EXPECT_FALSE(IsReadOnly("ro")) << "any write bit lifts the attribute";
  EXPECT_FALSE(OpensForReadWrite(""));
  EXPECT_FALSE(OpensForReadWrite("absent"));
}

TEST(DosFiles, AppendNeverTruncatesAndCreatesPrivately) {
  kaldo_test::TempDir dir;
  dir.Write("log", "one\r\n");
  // One name exists and the other does not: the same call appends to the first and creates the
  // second.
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
  // A missing directory in the path gives the same code as a missing file.
  EXPECT_EQ(OpenForAppend("absent/x").error, 2);
}

// Where a link stands decides whether the write-side opens follow it.
TEST(DosFiles, OnlyLinksNobodyElseCouldPlantAreFollowed) {
  kaldo_test::TempDir dir;
  const bool root = ::geteuid() == 0;
  struct Case {
    const char* where;
    mode_t mode;
    bool other_owns_dir;
    bool other_owns_link;
    bool followed;
  };
  // A link is followed only if link and directory are both ours and neither group nor others may
  // write to the directory. The sticky bit in 01777 does not help, since it still lets others
  // create links there.
  const Case cases[] = {
      {"private", 0700, false, false, true},
      {"open-to-all", 0777, false, false, false},
      {"sticky", 01777, false, false, false},
      {"group-writable", 0770, false, false, false},
      {"others-dir", 0755, true, false, false},
      {"others-link", 0700, false, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.where);
    if ((c.other_owns_dir || c.other_owns_link) && !root) continue;  // needs chown
    const std::string victim = std::string(c.where) + "-victim";
    dir.Write(victim, "theirs\n");
    const std::string link = std::string(c.where) + "/KALDO.LOG";
    ASSERT_EQ(::mkdir(c.where, 0700), 0);
    // A link's target is resolved from the directory the link is in, hence the "../".
    ASSERT_EQ(::symlink(("../" + victim).c_str(), link.c_str()), 0);
    if (c.other_owns_link) {
      // lchown changes the link itself; chown would follow it and change the victim.
      ASSERT_EQ(::lchown(link.c_str(), 65534, 65534), 0);
    }
    if (c.other_owns_dir) {
      ASSERT_EQ(::chown(c.where, 65534, 65534), 0);
    }
    // chmod sets the exact bits, whereas a mode given to mkdir is cut by the umask.
    ASSERT_EQ(::chmod(c.where, c.mode), 0);

    EXPECT_EQ(OpensForReadWrite(link), c.followed);
    OpenResult append = OpenForAppend(link);
    EXPECT_EQ(append.fd.Valid(), c.followed);
    if (append.fd.Valid()) {
      EXPECT_EQ(WriteAll(append.fd.Get(), "ours\n"), 0);
    }
    append.fd.Close();
    EXPECT_EQ(CreateForWriting(link).fd.Valid(), c.followed);
    // A followed link first gets "ours" appended and is then emptied by CreateForWriting, so
    // nothing is left. A refused one leaves the victim as it was.
    EXPECT_EQ(dir.Read(victim), c.followed ? "" : "theirs\n");
    ASSERT_EQ(::chmod(c.where, 0700), 0);
  }
}

TEST(DosFiles, NormalAttributesNeverChangeAnotherUsersFile) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs chown";
  kaldo_test::TempDir dir;
  dir.Write("theirs", "read-only\n");
  ASSERT_EQ(::chown("theirs", 65534, 65534), 0);
  ASSERT_EQ(::chmod("theirs", 0444), 0);
  ASSERT_EQ(::symlink("theirs", "downlev.log"), 0);
  // Root could change the mode of any file here, so the refusal has to come from the function's
  // own check.
  EXPECT_FALSE(SetNormalAttributes("downlev.log"));
  struct stat st {};
  ASSERT_EQ(::stat("theirs", &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0444u);
  EXPECT_FALSE(OpenForAppend("downlev.log").fd.Valid()) << "still read-only";
  dir.Write("ours", "");
  ASSERT_EQ(::chmod("ours", 0444), 0);
  EXPECT_TRUE(SetNormalAttributes("ours"));
  ASSERT_EQ(::stat("ours", &st), 0);
  // From 0444, only the owner's write bit is added.
  EXPECT_EQ(st.st_mode & 07777, 0644u);
}

}  // namespace
}  // namespace kaldo::platform
