/*
 * Drives the serial port functions against a pseudo-terminal and checks both ends: what the port
 * reports, and what the device side received or was set to. OpenCOM claims and configures the
 * line, PutCOM, GetCOM and WaitCOM move bytes, COMLost tells a dead line from a quiet one, and
 * CloseCOM undoes the open. None of the calls after the open takes a handle, so they share one
 * port's state, and a test that left it open would disturb the next. Where a pseudo-terminal
 * cannot show a behaviour, a test swaps a single system call in a copy of the PortSystem table and
 * passes the rest to the host.
 */
#include "link/serial_port.h"

#include <fcntl.h>
#include <linux/serial.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <string>

#include "link/port_system.h"
#include "link/serial_line.h"
#include "support/port_calls.h"
#include "link_fixture.h"
#include "support/line_rate.h"

namespace kaldo::link {
namespace {

using kaldo_test::Bytes;
using kaldo_test::Hex;
using kaldo_test::PtyDevice;

using Clock = std::chrono::steady_clock;

class SerialPort : public LinkFixture {
 protected:
  // A failed ASSERT returns from the test body with the port still open, so the close belongs
  // here, ahead of the fixture's own teardown. Tests that have already closed the port come
  // through here too, so CloseCOM must accept a port that is not open.
  void TearDown() override {
    CloseCOM();
    LinkFixture::TearDown();
  }
};

struct LineCase {
  std::int16_t data_bits, stop_bits, parity;
  tcflag_t cflag;  // size, stop and parity bits expected
};

TEST(SerialLine, ComposesTheRequestedFormatOnARawLine) {
  // Parity 1 is odd and 2 is even: {7, 2, 2} expects PARENB without PARODD, {6, 1, 1} expects
  // both. Zero stop bits count as one, so CSTOPB stays clear. Sizes on either side of the range, 9
  // and 4, both fall back to CS5.
  const LineCase cases[] = {
      {8, 1, 0, CS8},
      {7, 2, 2, CS7 | CSTOPB | PARENB},
      {6, 1, 1, CS6 | PARENB | PARODD},
      {5, 0, 0, CS5},
      {9, 3, 7, CS5},  // out of range: 5 bits, one stop bit, no parity
      {4, -2, -1, CS5},
  };
  for (const LineCase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.data_bits << " " << c.stop_bits << " " << c.parity);
    termios t{};
    // Starts from the opposite of a raw line, with flags set that MakeRawLine has to clear. From a
    // zeroed termios the checks for cleared bits would pass even if it cleared nothing.
    t.c_cflag = CS8 | CSTOPB | PARENB | PARODD | CRTSCTS | HUPCL | CIBAUD;
    t.c_iflag = IXON | IXOFF | ICRNL | ISTRIP | INPCK;
    t.c_oflag = OPOST | ONLCR;
    t.c_lflag = ICANON | ECHO | ISIG | IEXTEN;
    MakeRawLine(t, c.data_bits, c.stop_bits, c.parity);
    EXPECT_EQ(t.c_cflag & (CSIZE | CSTOPB | PARENB | PARODD), c.cflag);
    // CRTSCTS and CIBAUD are in the mask but not in the expected value, so they must be gone while
    // CLOCAL and CREAD are added. On Linux, zero CIBAUD bits make the input rate follow the output
    // rate.
    EXPECT_EQ(t.c_cflag & (CLOCAL | CREAD | CRTSCTS | CIBAUD), tcflag_t{CLOCAL | CREAD});
    EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ISIG | IEXTEN), 0u);
    EXPECT_EQ(t.c_iflag & (IXON | IXOFF | ICRNL | ISTRIP | INPCK), 0u);
    EXPECT_EQ(t.c_oflag & OPOST, 0u);
  }
}

TEST_F(SerialPort, LeavesTheDeviceRaw) {
  PtyDevice& device = Device({});
  ASSERT_TRUE(OpenCOM(1, sd9600, 8, 2, 0));  // the pseudo-terminal shows the stop bits, not size or parity
  const termios t = device.LineSettings();
  EXPECT_EQ(t.c_cflag & (CSTOPB | CLOCAL | CREAD | CRTSCTS), tcflag_t{CSTOPB | CLOCAL | CREAD});
  EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ISIG), 0u);
  EXPECT_EQ(t.c_oflag & OPOST, 0u);
}

TEST_F(SerialPort, SetsTheRateOfEverySpeedIndex) {
  PtyDevice& device = Device({});
  for (std::int16_t index = sd110; index <= sd115200; ++index) {
    SCOPED_TRACE(index);
    ASSERT_TRUE(OpenCOM(1, index, 8, 1, 0));
    // Read while the port is open and checked after the close, so that a failed check does not
    // leave the port open for the next index.
    const kaldo_test::LineRate rate = kaldo_test::ReadLineRate(device.master_fd());
    CloseCOM();
    ASSERT_TRUE(rate.ok);
    EXPECT_EQ(rate.output, kUartClockRate / SpeedDiv[static_cast<std::size_t>(index)]);
    EXPECT_EQ(rate.input, rate.output);
    // Only 14400 needs the arbitrary rate; the others read back with tcgetattr.
    EXPECT_EQ(rate.arbitrary, index == sd14400);
  }
  // The speed index selects a divisor from a table, so an index outside it must fail the open
  // instead of reading past either end.
  EXPECT_FALSE(OpenCOM(1, 13, 8, 1, 0));
  EXPECT_FALSE(OpenCOM(1, -1, 8, 1, 0));
}

TEST_F(SerialPort, DeliversOnlyWhatArrivesAfterTheOpenInOrder) {
  PtyDevice& device = Device({});
  device.Write({0x33, 0x34});
  {
    // Wait for the stale bytes to stand in the slave's input.
    const int fd = open(device.path().c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(fd, 0);
    // Polls without reading, so the two bytes stay queued for OpenCOM to discard. Without this
    // wait they could still be under way during the open and arrive after it, looking like fresh
    // input.
    pollfd p{fd, POLLIN, 0};
    ASSERT_EQ(poll(&p, 1, 5000), 1);
    close(fd);
  }
  ASSERT_TRUE(OpenCOM(1, sd115200, 8, 1, 0));
  std::uint8_t b = 0x77;
  EXPECT_FALSE(GetCOM(b));
  EXPECT_EQ(b, 0x77) << "GetCOM changed its byte without a byte to give";
  // More than the ring holds, so its indices wrap while it is drained.
  Bytes sent;
  // The cast keeps the low eight bits: i = 36 gives 252 and i = 37 gives 259, stored as 3. As 7 is
  // odd, any 256 bytes in a row are all different, so a lost, doubled or swapped byte shows. The
  // values also include 0x11 and 0x13, which software flow control would swallow.
  for (int i = 0; i < 700; ++i) sent.push_back(static_cast<std::uint8_t>(i * 7));
  device.Write(sent);
  const Bytes got = Collect(sent.size());
  EXPECT_EQ(Hex(got), Hex(sent));
  EXPECT_FALSE(GetCOM(b));
  // With nothing left to read and the line alive, the wait has to end at its deadline and return
  // false.
  EXPECT_FALSE(WaitCOM(Clock::now() + std::chrono::milliseconds(1)));
}

TEST_F(SerialPort, SendsBytesInCallOrderInOneWriteBeforeTheNextTake) {
  PtyDevice& device = Device({});
  ASSERT_TRUE(OpenCOM(1, sd115200, 8, 1, 0));
  // Created after the open, so the counts cover just the sending and the take that follows.
  kaldo_test::CountingPortCalls counting;
  // 0x0A, 0x0D, 0x11 and 0x13 are bytes that a line which is not raw would translate or take as
  // flow control.
  const Bytes sent{0x05, 0x02, 0x01, 0xFC, 0xFD, 0x00, 0xFF, 0x0A, 0x0D, 0x11, 0x13};
  for (const std::uint8_t b : sent) PutCOM(b);
  std::uint8_t b;
  EXPECT_FALSE(GetCOM(b));
  const kaldo_test::PortCallCount count = counting.Take();
  // Eleven PutCOM calls and one GetCOM make a single write, so the bytes are gathered and must go
  // out before GetCOM looks for input. A write per byte would give 11 here.
  EXPECT_EQ(count.writes, 1);
  EXPECT_EQ(count.drains, 0);
  // The device side receives in its own time, so the log is awaited before it is compared. The
  // test is for at least the expected size, which leaves surplus bytes to fail the comparison
  // below.
  EXPECT_TRUE(device.WaitUntil([&](const kaldo_test::PtyLog& log) { return log.received.size() >= sent.size(); }));
  EXPECT_EQ(Hex(device.Log().received), Hex(sent));
}

// A kernel whose output buffer takes two bytes at a time and is full every
// other try.
struct ShortWrites {
  static inline int tries = 0;
  static ssize_t Write(int fd, const void* bytes, std::size_t count) {
    // Odd tries write up to two bytes and even ones fail with EAGAIN. Eight bytes therefore take
    // four successful writes with three refusals between them, seven tries when the count starts
    // at zero.
    if (++tries % 2 == 0) {
      errno = EAGAIN;
      return -1;
    }
    return HostPortSystem().write(fd, bytes, std::min<std::size_t>(count, 2));
  }
};

TEST_F(SerialPort, SendsTheRestOfAShortWriteOnceTheKernelTakesIt) {
  PtyDevice& device = Device({});
  PortSystem calls = HostPortSystem();
  calls.write = ShortWrites::Write;
  const kaldo_test::ScopedPortCalls scoped(calls);
  ASSERT_TRUE(OpenCOM(1, sd115200, 8, 1, 0));
  const Bytes sent{0x02, 0x05, 0x11, 0x1E, 0x00, 0x00, 0x00, 0x0A};
  for (const std::uint8_t b : sent) PutCOM(b);
  std::uint8_t b;
  // No later call pushes bytes out, so this one take has to see the whole rest on its way, through
  // both short writes and refusals.
  EXPECT_FALSE(GetCOM(b));
  // EAGAIN means a full buffer, not a dead line, and must not mark the port as lost.
  EXPECT_FALSE(COMLost());
  EXPECT_TRUE(device.WaitUntil([&](const kaldo_test::PtyLog& log) { return log.received.size() >= sent.size(); }));
  EXPECT_EQ(Hex(device.Log().received), Hex(sent));
}

TEST_F(SerialPort, HoldsTheDeviceExclusivelyWhileOpen) {
  PtyDevice& device = Device({});
  ASSERT_TRUE(OpenCOM(1, sd9600, 8, 1, 0));
  const int other = open(device.path().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);  // root passes TIOCEXCL
  ASSERT_GE(other, 0);
  int exclusive = 0;
  ASSERT_EQ(ioctl(other, TIOCGEXCL, &exclusive), 0);
  EXPECT_EQ(exclusive, 1);
  // flock locks belong to the open file description, so a second open in the same process
  // conflicts just as another process would.
  EXPECT_NE(flock(other, LOCK_EX | LOCK_NB), 0);
  CloseCOM();
  ASSERT_EQ(ioctl(other, TIOCGEXCL, &exclusive), 0);
  EXPECT_EQ(exclusive, 0) << "exclusive mode outlived the close";
  EXPECT_EQ(flock(other, LOCK_EX | LOCK_NB), 0);
  // Now held by someone else: the open fails as a whole and leaves the
  // holder's exclusive mode as it was.
  ASSERT_EQ(ioctl(other, TIOCEXCL), 0);
  EXPECT_FALSE(OpenCOM(1, sd9600, 8, 1, 0));
  ASSERT_EQ(ioctl(other, TIOCGEXCL, &exclusive), 0);
  EXPECT_EQ(exclusive, 1) << "a failed open cleared the holder's exclusive mode";
  // Its exclusive mode alone keeps the line its own, root or not.
  ASSERT_EQ(flock(other, LOCK_UN), 0);
  EXPECT_FALSE(OpenCOM(1, sd9600, 8, 1, 0)) << "opened a line another process holds exclusively";
  CloseCOM();
  ASSERT_EQ(ioctl(other, TIOCGEXCL, &exclusive), 0);
  EXPECT_EQ(exclusive, 1) << "the holder's exclusive mode was cleared";
  // The mode belongs to the terminal and not to the descriptor, so it is cleared explicitly before
  // the close. The open that then succeeds shows that the holder was the reason for the earlier
  // refusals.
  ASSERT_EQ(ioctl(other, TIOCNXCL), 0);
  close(other);
  EXPECT_TRUE(OpenCOM(1, sd9600, 8, 1, 0));
}

TEST_F(SerialPort, LogsTheOpenAndNamesTheDeviceWhenItFails) {
  PtyDevice& device = Device({});
  ASSERT_TRUE(OpenCOM(1, sd9600, 8, 1, 0));
  CloseCOM();
  const std::vector<std::string> opened = LogTexts();
  // Four entries after an open and a close: three on the way in and one for success, so CloseCOM
  // adds none.
  ASSERT_EQ(opened.size(), 4u);
  EXPECT_EQ(opened[0], "DEBUG OpenCOM.0");
  EXPECT_EQ(opened[1].rfind("DEBUG GetPortIRQ: ", 0), 0u) << opened[1];
  EXPECT_EQ(opened[2].rfind("DEBUG GetPortBaseAddress: 0x", 0), 0u) << opened[2];
  EXPECT_EQ(opened[3], "DEBUG OpenCOM.1");

  const std::string absent = dir_.path() + "/absent-com2";
  EXPECT_FALSE(OpenCOM(2, sd9600, 8, 1, 0));
  const int held = open(device.path().c_str(), O_RDWR | O_NOCTTY);
  ASSERT_EQ(flock(held, LOCK_EX | LOCK_NB), 0);
  EXPECT_FALSE(OpenCOM(1, sd9600, 8, 1, 0));
  close(held);
  const std::vector<std::string> all = LogTexts();
  std::vector<std::string> errors;
  // The log keeps growing, so the scan starts behind the entries of the successful open.
  for (std::size_t i = opened.size(); i < all.size(); ++i) {
    if (all[i].rfind("ERROR ", 0) == 0) errors.push_back(all[i]);
    EXPECT_NE(all[i], "DEBUG OpenCOM.1") << "a failed open logged success";
  }
  ASSERT_EQ(errors.size(), 2u);
  EXPECT_NE(errors[0].find(absent), std::string::npos) << errors[0];
  EXPECT_NE(errors[1].find(device.path()), std::string::npos) << errors[1];
  // The error has to be the last entry, with nothing logged after the failure.
  EXPECT_EQ(all.back(), errors[1]);
}

// A real port's serial info, shown through the port's calls on a
// pseudo-terminal that has none.
struct SerialInfo {
  static inline bool present = false;
  static inline bool refuses = false;  // as a driver may for an ordinary user
  static inline int flags = 0;
  static inline std::vector<int> set;  // the flags of every change, in order

  static int Ioctl(int fd, unsigned long request, void* argument) {
    if (request == TIOCGSERIAL && present) {
      *static_cast<serial_struct*>(argument) = serial_struct{};
      static_cast<serial_struct*>(argument)->flags = flags;
      return 0;
    }
    if (request == TIOCSSERIAL && present) {
      if (refuses) {
        errno = EPERM;
        return -1;
      }
      // Stored so that the next TIOCGSERIAL returns what was set, as a driver would. A refused
      // change returns earlier and is neither stored nor recorded.
      flags = static_cast<const serial_struct*>(argument)->flags;
      set.push_back(flags);
      return 0;
    }
    return HostPortSystem().ioctl(fd, request, argument);
  }
};

TEST_F(SerialPort, AsksARealPortForLowLatencyWhileOpenOnly) {
  struct Case {
    const char* what;
    bool present, refuses;
    int flags;
    std::vector<int> set;
  };
  // Unrelated flags that must survive: the open may add ASYNC_LOW_LATENCY to them, and the close
  // has to put back exactly this value.
  const int other = ASYNC_SPD_HI | ASYNC_SKIP_TEST;
  // A line already at low latency expects no change at all, so the close must not clear a flag the
  // open did not set. The pseudo-terminal case has to stay last: the port remembers that a device
  // has no serial info and would not ask again for a later case.
  const Case cases[] = {
      {"real port", true, false, other, {other | ASYNC_LOW_LATENCY, other}},
      {"already low latency", true, false, other | ASYNC_LOW_LATENCY, {}},
      {"refused", true, true, other, {}},
      {"pseudo-terminal", false, false, 0, {}},
  };
  Device({});
  PortSystem calls = HostPortSystem();
  calls.ioctl = SerialInfo::Ioctl;
  const kaldo_test::ScopedPortCalls scoped(calls);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SerialInfo::present = c.present;
    SerialInfo::refuses = c.refuses;
    SerialInfo::flags = c.flags;
    SerialInfo::set.clear();
    ASSERT_TRUE(OpenCOM(1, sd9600, 8, 1, 0));
    CloseCOM();
    EXPECT_EQ(SerialInfo::set, c.set);
  }
  // Low latency is optional, so neither a refusal nor missing serial info may be logged as an
  // error.
  for (const std::string& line : LogTexts()) EXPECT_NE(line.rfind("ERROR", 0), 0u) << line;
}

// The ioctl requests of the port, in order.
struct IoctlRecord {
  static inline std::vector<unsigned long> requests;
  static int Ioctl(int fd, unsigned long request, void* argument) {
    requests.push_back(request);
    return HostPortSystem().ioctl(fd, request, argument);
  }
};

// What a pseudo-terminal lacks (serial info, modem lines) is found out at
// the first exchange, not asked again at each: two failing calls apiece.
TEST_F(SerialPort, AsksADeviceOnlyOnceForWhatItLacks) {
  Device({});
  PortSystem calls = HostPortSystem();
  calls.ioctl = IoctlRecord::Ioctl;
  const kaldo_test::ScopedPortCalls scoped(calls);
  const auto asked = [](unsigned long request) {
    return std::count(IoctlRecord::requests.begin(), IoctlRecord::requests.end(), request);
  };
  for (int exchange = 0; exchange < 3; ++exchange) {
    SCOPED_TRACE(exchange);
    IoctlRecord::requests.clear();
    ASSERT_TRUE(OpenCOM(1, sd9600, 8, 1, 0));
    CloseCOM();
    // The memory of what is missing has to outlive CloseCOM, since the second and third exchanges
    // expect no request. Exclusive mode is different: it is taken and released anew in every
    // exchange.
    EXPECT_EQ(asked(TIOCGSERIAL), exchange == 0 ? 1 : 0);
    EXPECT_EQ(asked(TIOCMBIC), exchange == 0 ? 1 : 0);
    EXPECT_EQ(asked(TIOCEXCL), 1);
    EXPECT_EQ(asked(TIOCNXCL), 1);
  }
}

TEST_F(SerialPort, ReportsAVanishedDeviceInsteadOfWaiting) {
  PtyDevice& device = Device({kaldo_test::PtyRule::OnByte(0x05).Vanish()});
  ASSERT_TRUE(OpenCOM(1, sd9600, 8, 1, 0));
  PutCOM(0x05);
  // The device vanishes when it receives 0x05, so WaitCOM has to send the pending byte before it
  // waits. True here means the wait ended early, not that a byte is there: GetCOM still returns
  // false, and COMLost gives the reason.
  EXPECT_TRUE(WaitCOM(Clock::now() + std::chrono::seconds(30)));
  EXPECT_TRUE(device.Log().vanished);
  std::uint8_t b;
  EXPECT_FALSE(GetCOM(b));
  EXPECT_TRUE(COMLost());
  PutCOM(0x05);  // must neither block nor crash
  CloseCOM();
  EXPECT_FALSE(OpenCOM(1, sd9600, 8, 1, 0)) << "the vanished device opened again";
  // The loss belongs to the earlier open. After the close and a failed reopen it must no longer be
  // reported.
  EXPECT_FALSE(COMLost());
}

}  // namespace
}  // namespace kaldo::link
