// Where the library looks for the driver's socket: where the driver puts it,
// and never in a default directory the driver itself would refuse.
#include "runtime_dir.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <functional>

#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace kaldo_client {
namespace {

// Both variables start out unset, so a test sees only what it sets itself, whatever the
// environment of the run.
class RuntimeDirTest : public ::testing::Test {
 protected:
  kaldo_test::ScopedEnv runtime_dir_{"KALDO_RUNTIME_DIR", std::nullopt};
  kaldo_test::ScopedEnv xdg_runtime_dir_{"XDG_RUNTIME_DIR", std::nullopt};
  kaldo_test::TempDir dir_;
};

// Goes through the three places from the weakest to the strongest: /tmp with the user's id,
// XDG_RUNTIME_DIR with a "kaldo" subdirectory, and KALDO_RUNTIME_DIR with none. The address is
// written as two upper-case hex digits, so 0x0A gives "0A".
TEST_F(RuntimeDirTest, FoundWhereTheDriverPlacesIt) {
  // The effective user id, which differs from the real one in a set-user-id program.
  const std::string uid = std::to_string(::geteuid());
  EXPECT_EQ(LocateSocket(0x60).path, "/tmp/kaldo-" + uid + "/kaldo-60.sock");

  ::setenv("XDG_RUNTIME_DIR", dir_.path().c_str(), 1);
  SocketPath s = LocateSocket(0xAB);
  EXPECT_EQ(s.error, 0) << s.why;  // the directory need not exist yet: then no driver listens
  EXPECT_EQ(s.path, dir_.path() + "/kaldo/kaldo-AB.sock");

  ::setenv("KALDO_RUNTIME_DIR", "/srv/till", 1);  // as given, shared on purpose
  s = LocateSocket(0x0A);
  EXPECT_EQ(s.error, 0) << s.why;
  EXPECT_EQ(s.path, "/srv/till/kaldo-0A.sock");

  ::setenv("KALDO_RUNTIME_DIR", "", 1);  // empty counts as not set
  EXPECT_EQ(LocateSocket(0x60).path, dir_.path() + "/kaldo/kaldo-60.sock");
}

// Each case puts something unacceptable where the default directory belongs and expects the errno
// value, a phrase of the reason and still the full path.
TEST_F(RuntimeDirTest, ADefaultDirectoryTheDriverWouldRefuseIsRefused) {
  ::setenv("XDG_RUNTIME_DIR", dir_.path().c_str(), 1);
  const std::string kaldo = dir_.path() + "/kaldo";
  struct Case {
    const char* what;
    std::function<void()> prepare;
    int error;
    const char* why;
  };
  // The modes are set by chmod because mkdir's are cut by the umask: with 022, 0770 would become
  // 0750 and the case would test nothing. 0703 gives others write and search but no read, so the
  // write bit alone must be enough.
  const Case cases[] = {
      {"a file", [&] { dir_.Write("kaldo", "a file"); }, ENOTDIR, "not a directory"},
      {"a link to a directory of ours",
       [&] {
         ::mkdir((kaldo + "-elsewhere").c_str(), 0700);
         // The target is a directory of mode 0700 that would pass by itself, so a refusal shows
         // that the link is not followed.
         ASSERT_EQ(::symlink((kaldo + "-elsewhere").c_str(), kaldo.c_str()), 0);
       },
       ENOTDIR, "not a directory"},
      {"writable by the group", [&] { ::mkdir(kaldo.c_str(), 0700), ::chmod(kaldo.c_str(), 0770); }, EPERM,
       "writable by group or others"},
      {"writable by others", [&] { ::mkdir(kaldo.c_str(), 0700), ::chmod(kaldo.c_str(), 0703); }, EPERM,
       "writable by group or others"},
  };
  // All cases use the same name, so each round clears it: unlink removes a file or link, rmdir a
  // directory, and the one that does not fit simply fails.
  for (const Case& c : cases) {
    c.prepare();
    const SocketPath s = LocateSocket(0x60);
    EXPECT_EQ(s.error, c.error) << c.what;
    EXPECT_NE(s.why.find(c.why), std::string::npos) << c.what << ": " << s.why;
    EXPECT_EQ(s.path, kaldo + "/kaldo-60.sock") << c.what;
    ::unlink(kaldo.c_str());
    ::rmdir(kaldo.c_str());
  }
  ::mkdir(kaldo.c_str(), 0700);
  // The same path with mode 0700 is accepted, so the refusals above were about what stood there.
  EXPECT_EQ(LocateSocket(0x60).error, 0);

  ::setenv("XDG_RUNTIME_DIR", ("/" + std::string(120, 'd')).c_str(), 1);
  // The path comes to 141 characters, while sun_path holds 108 bytes on Linux.
  EXPECT_EQ(LocateSocket(0x60).error, ENAMETOOLONG);
}

// The service directory is chosen per address and only if a socket of that name is in it;
// otherwise the search goes on as usual.
TEST_F(RuntimeDirTest, TheServicesSocketOfTheVectorComesFirstWithoutKaldoRuntimeDir) {
  const std::string service = dir_.path() + "/service";
  ASSERT_EQ(::mkdir(service.c_str(), 0750), 0);
  ::setenv("XDG_RUNTIME_DIR", dir_.path().c_str(), 1);
  const std::string own = dir_.path() + "/kaldo/kaldo-60.sock";
  EXPECT_EQ(LocateSocketFrom(service, 0x60).path, own);  // no socket of the vector there
  dir_.Write("service/kaldo-60.sock", "");            // a file is no driver's socket
  EXPECT_EQ(LocateSocketFrom(service, 0x60).path, own);
  ::unlink((service + "/kaldo-60.sock").c_str());
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string path = service + "/kaldo-60.sock";
  std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
  // Binding creates the socket file, and it stays after close. Nobody listens on it, so the lookup
  // goes by the kind of file and not by a connection.
  ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  ::close(fd);
  EXPECT_EQ(LocateSocketFrom(service, 0x60).path, path);
  // The directory now has a socket for 0x60 only, so 0x61 still falls back to the user's own path.
  EXPECT_EQ(LocateSocketFrom(service, 0x61).path, dir_.path() + "/kaldo/kaldo-61.sock");
  ::setenv("KALDO_RUNTIME_DIR", "/srv/till", 1);  // given, it is the one
  EXPECT_EQ(LocateSocketFrom(service, 0x60).path, "/srv/till/kaldo-60.sock");
}

}  // namespace
}  // namespace kaldo_client
