// The control socket: who may use it, what it replaces and refuses at its
// path, and what it does with lines it cannot take.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>

#include "control/control_socket.h"
#include "support/serial_host.h"

namespace frsim {
namespace {

int Connect(const std::string& path) {
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.data(), path.size());
  if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// Everything the socket sends until it closes the connection or goes quiet for a while.
std::string Receive(int fd, std::size_t until_lines) {
  std::string text;
  while (static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) < until_lines) {
    pollfd wait{fd, POLLIN, 0};
    if (poll(&wait, 1, 10000) <= 0) break;
    char buffer[512];
    const ssize_t got = read(fd, buffer, sizeof buffer);
    if (got <= 0) break;
    text.append(buffer, static_cast<std::size_t>(got));
  }
  return text;
}

ControlSocket::Handler Echo() {
  return [](std::string_view command) { return "got " + std::string(command); };
}

TEST(ControlSocket, AnswersEachLineAndIsTheOwnersOnly) {
  serial_host::ScratchDir dir;
  const std::string path = dir.File("control");
  std::string error;
  auto control = ControlSocket::Open(path, Echo(), error);
  ASSERT_NE(control, nullptr) << error;
  struct stat info {};
  ASSERT_EQ(lstat(path.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);

  const int fd = Connect(path);
  ASSERT_GE(fd, 0);
  const std::string two = "one\r\ntwo\n";
  ASSERT_EQ(write(fd, two.data(), two.size()), static_cast<ssize_t>(two.size()));
  EXPECT_EQ(Receive(fd, 2), "got one\ngot two\n");
  // A line without end is cut off at its limit: the connection ends with a reason.
  const std::string endless(ControlSocket::kMaxLine + 10, 'x');
  ASSERT_EQ(write(fd, endless.data(), endless.size()), static_cast<ssize_t>(endless.size()));
  EXPECT_EQ(Receive(fd, 1), "error: line longer than 4096 bytes\n");
  EXPECT_EQ(Receive(fd, 1), "");  // closed
  close(fd);

  // The socket still serves others.
  const int other = Connect(path);
  ASSERT_GE(other, 0);
  ASSERT_EQ(write(other, "x\n", 2), 2);
  EXPECT_EQ(Receive(other, 1), "got x\n");
  close(other);
  control.reset();
  EXPECT_NE(lstat(path.c_str(), &info), 0);  // gone with it
}

TEST(ControlSocket, ReplacesALeftoverAndRefusesWhatIsInUse) {
  serial_host::ScratchDir dir;
  const std::string path = dir.File("control");
  std::string error;
  {
    // A socket nobody listens on any more: bound, then its listener gone.
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.data(), path.size());
    ASSERT_EQ(bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    close(fd);
  }
  auto control = ControlSocket::Open(path, Echo(), error);
  ASSERT_NE(control, nullptr) << error;
  EXPECT_EQ(ControlSocket::Open(path, Echo(), error), nullptr);
  EXPECT_EQ(error, "control socket " + path + " is in use by another program");
  control.reset();

  std::ofstream(path) << "notes\n";
  EXPECT_EQ(ControlSocket::Open(path, Echo(), error), nullptr);
  EXPECT_EQ(error, "control socket " + path + " exists and is not a socket");
  EXPECT_EQ(serial_host::ReadLines(path), std::vector<std::string>{"notes"});
  EXPECT_EQ(ControlSocket::Open(std::string(200, 'a'), Echo(), error), nullptr);
}

}  // namespace
}  // namespace frsim
