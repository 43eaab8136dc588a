/*
 * Checks the runtime directory, the conversion of CP866 text and console output against real files
 * and real process state. Environment and locale belong to the whole process, so a test that
 * changes them must put them back: Env does it when it goes out of scope, the locale test by hand.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <clocale>
#include <cstdlib>
#include <string>

#include "platform/console.h"
#include "platform/rundir.h"
#include "support/temp_dir.h"

namespace kaldo::platform {
namespace {

// Sets or clears environment variables for one test and puts them back.
class Env {
 public:
  void Set(const char* name, const char* value) {
    const char* old = std::getenv(name);
    // Name and value are copied, because a later setenv may invalidate the pointer from getenv. A
    // name set twice is saved twice.
    saved_.push_back({name, old != nullptr, old ? old : ""});
    if (value) {
      ::setenv(name, value, 1);
    } else {
      ::unsetenv(name);
    }
  }
  ~Env() {
    // Newest first, so that for a name set twice the value from before the test is put back last.
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
      if (it->had) {
        ::setenv(it->name.c_str(), it->value.c_str(), 1);
      } else {
        ::unsetenv(it->name.c_str());
      }
    }
  }

 private:
  struct Saved {
    std::string name;
    // Tells an unset variable from one set to an empty string; value is empty for both.
    bool had;
    std::string value;
  };
  std::vector<Saved> saved_;
};

TEST(RuntimeDir, DefaultsAreCreatedPrivateAndForeignOnesRefused) {
  kaldo_test::TempDir dir;
  Env env;
  env.Set("KALDO_RUNTIME_DIR", nullptr);
  env.Set("XDG_RUNTIME_DIR", dir.path().c_str());
  RuntimeDir r = ResolveRuntimeDir();
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.path, dir.path() + "/kaldo");
  struct stat st {};
  // lstat does not follow links, so a link to a directory would fail the next check.
  ASSERT_EQ(::lstat(r.path.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 07777, 0700u);

  // A link in its place is refused, wherever it points.
  ASSERT_EQ(::rmdir(r.path.c_str()), 0);
  ASSERT_EQ(::symlink(dir.path().c_str(), r.path.c_str()), 0);
  EXPECT_FALSE(ResolveRuntimeDir().ok);
  // Removes only the link, which frees the name for a plain file, the next thing to be refused.
  ASSERT_EQ(::unlink(r.path.c_str()), 0);
  dir.Write("kaldo", "a file");
  r = ResolveRuntimeDir();
  EXPECT_FALSE(r.ok);
  EXPECT_NE(r.error.find("kaldo"), std::string::npos);
}

TEST(RuntimeDir, AGivenDirectoryIsUsedAsItIs) {
  kaldo_test::TempDir dir;
  Env env;
  env.Set("KALDO_RUNTIME_DIR", dir.path().c_str());
  ASSERT_EQ(::chmod(dir.path().c_str(), 0770), 0);
  const RuntimeDir r = ResolveRuntimeDir();
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.path, dir.path());
  struct stat st {};
  ASSERT_EQ(::stat(dir.path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0770u);  // group access stays, on purpose
  // Unlike the default directory, a given one is not created when it is missing.
  env.Set("KALDO_RUNTIME_DIR", (dir.path() + "/missing").c_str());
  EXPECT_FALSE(ResolveRuntimeDir().ok);
}

TEST(RuntimeDir, SocketNameHasTwoUpperCaseDigits) {
  EXPECT_EQ(SocketName(0x60), "kaldo-60.sock");
  EXPECT_EQ(SocketName(0x0A), "kaldo-0A.sock");
  EXPECT_EQ(SocketName(0xFF), "kaldo-FF.sock");
}

TEST(ConsoleText, Cp866BytesInTheLocaleCharset) {
  const std::string text = "\xF0\xF1\xFC \x80\xA0 \x9F\xEF \xC9\xCD\xBB";
  // The C locale cannot hold Cyrillic: UTF-8 it is.
  const std::string saved = std::setlocale(LC_CTYPE, nullptr);
  std::setlocale(LC_CTYPE, "C");
  EXPECT_EQ(FromCp866(text), "Ёё№ Аа Яя ╔═╗");
  std::setlocale(LC_CTYPE, saved.c_str());
}

TEST(ConsoleText, PlainLinesWhenNotATerminal) {
  kaldo_test::TempDir dir;
  const std::string name = dir.path() + "/out";
  const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  {
    // The inner block destroys the console while its descriptor is still open and before the file
    // is read.
    Console console(fd);
    EXPECT_FALSE(console.IsTerminal());
    console.ClearScreen();
    console.Write("ab");
    console.GotoXY({1, 1});
    console.WriteLine("cd");
    // The position is tracked without a terminal too: one line end leads to row 2.
    EXPECT_EQ(console.Where().y, 2);
  }
  ::close(fd);
  // Clearing and moving leave no bytes behind, so "ab" and "cd" meet on one line.
  EXPECT_EQ(dir.Read("out"), "abcd\n");
}

}  // namespace
}  // namespace kaldo::platform
