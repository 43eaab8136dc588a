/*
 * Checks how the driver turns KALDO.INI into the IRQ, base address and device of a COM port, and
 * which log lines the lookups write. The fixture gives each test a temporary current directory, so
 * dir_ and plain file names reach the same files, and a fixed log clock, so that whole lines can
 * be compared. A test puts an INI in place, calls the lookups and takes the log, which empties it.
 * The parsing of a single device value needs no files and is tested without the fixture.
 */
#include "link/port_settings.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "support/log.h"
#include "support/temp_dir.h"

namespace kaldo::link {
namespace {

using ::testing::internal::CaptureStdout;
using ::testing::internal::GetCapturedStdout;

// The stamp in TakeLog is this moment as the log prints it, with the last field as three digits of
// milliseconds; the two must change together.
platform::LocalDateTime FixedClock() { return {2004, 3, 5, 9, 7, 3, 45}; }

// A KALDO.LOG to watch and, unless a case says otherwise, a KALDO.INI whose
// ports lead nowhere, so that no lookup reaches a real serial device.
class PortSettings : public ::testing::Test {
 protected:
  // The log file has to be in place before InitLog runs. TearDown removes it and runs InitLog
  // again, so that the logging of one test does not reach into the next.
  void SetUp() override {
    dir_.Write("KALDO.LOG", "");
    support::SetLogClockForTesting(&FixedClock);
    support::InitLog();
  }
  void TearDown() override {
    support::SetLogClockForTesting(nullptr);
    ::unlink("KALDO.LOG");
    support::InitLog();
  }
  static std::string NowhereDevices() {
    std::string text;
    for (int n = 1; n <= 4; ++n) text += "[COM" + std::to_string(n) + "]\r\nDevice=/nonexistent/tty" + std::to_string(n) + "\r\n";
    return text;
  }
  // The log lines written since the last call, without their time stamps.
  std::vector<std::string> TakeLog() {
    const std::string text = dir_.Read("KALDO.LOG");
    dir_.Write("KALDO.LOG", "");
    std::vector<std::string> lines;
    const std::string stamp = "[05.03.2004 09:07:03.045]  ";
    for (std::size_t start = 0; start < text.size();) {
      const auto end = text.find("\r\n", start);
      std::string line = text.substr(start, end - start);
      EXPECT_EQ(line.rfind(stamp, 0), 0u) << line;
      lines.push_back(line.substr(stamp.size()));
      start = end == std::string::npos ? text.size() : end + 2;
    }
    return lines;
  }
  kaldo_test::TempDir dir_;
};

TEST_F(PortSettings, OverridesFromTheIniWithTheirLogLines) {
  struct Case {
    std::string ini;
    std::int16_t port;
    std::uint16_t irq, base;
    std::string base_line;
  };
  // A dollar sign marks hexadecimal, while 0x2E8 is not taken as a number and gives 0. 760 is
  // decimal for 0x2F8. Values are cut to 16 bits: $10005 leaves 5, and -1 becomes 0xFFFF. Port -1
  // matches no section, so it does not get the IRQ of COM1.
  const std::vector<Case> cases = {
      {"[com2]\nirq = 5\n", 2, 5, 0, "GetPortBaseAddress: 0x00"},
      {"[COM4]\r\nBaseAddr=$2E8\r\n", 4, 0, 0x2E8, "GetPortBaseAddress: 0x2E8"},
      {"[COM4]\r\nBaseAddr=0x2E8\r\n", 4, 0, 0, "GetPortBaseAddress: 0x00"},
      {"[COM1]\nIRQ=\nBaseAddr=760\n", 1, 0, 760, "GetPortBaseAddress: 0x2F8"},
      {"[COM1]\nIRQ=4\n[COM2]\nIRQ=3\n", 2, 3, 0, "GetPortBaseAddress: 0x00"},
      {"[COM3]\nIRQ=$10005\nBaseAddr=-1\n", 3, 5, 0xFFFF, "GetPortBaseAddress: 0xFFFF"},
      {"[COM1]\nIRQ=7\n", -1, 0, 0, "GetPortBaseAddress: 0x00"},
  };
  for (const Case& c : cases) {
    // NowhereDevices already has a section for each of COM1 to COM4, so the case's text adds a
    // second section of the same name, and its keys must be found there too.
    dir_.Write("KALDO.INI", NowhereDevices() + c.ini);
    SCOPED_TRACE(c.ini);
    EXPECT_EQ(GetPortIRQ(c.port), c.irq);
    EXPECT_EQ(GetPortBaseAddress(c.port), c.base);
    EXPECT_EQ(TakeLog(), (std::vector<std::string>{"DEBUG GetPortIRQ: " + std::to_string(c.irq), "DEBUG " + c.base_line}));
  }
}

TEST_F(PortSettings, WithoutAnIniTheDeviceSerialInfoDecides) {
  int device = -1;
  int other = -1;
  ASSERT_EQ(::openpty(&device, &other, nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(GetPortIRQ(1), 0);
  // The pseudo-terminal is an open device without a base address to report, and -1 in the next
  // call means no open device. Both give 0.
  EXPECT_EQ(GetPortBaseAddress(1, device), 0) << "a pseudo-terminal has no base address";
  EXPECT_EQ(GetPortBaseAddress(1, -1), 0);
  EXPECT_EQ(TakeLog(), (std::vector<std::string>{"DEBUG GetPortIRQ: 0", "DEBUG GetPortBaseAddress: 0x00",
                                                 "DEBUG GetPortBaseAddress: 0x00"}));
  dir_.Write("KALDO.INI", "[COM1]\nBaseAddr=$3F8\n");
  EXPECT_EQ(GetPortBaseAddress(1, device), 0x3F8) << "the INI is read anew at every call";
  ::close(device);
  ::close(other);
}

TEST_F(PortSettings, AReadOnlyIniIsIgnoredEvenByRootButStillNamesTheDevice) {
  dir_.Write("KALDO.INI", "[COM2]\nIRQ=5\nBaseAddr=$2E8\nDevice=/nonexistent/ro\n");
  // Root may write to a file of mode 0444 all the same, so the outcome has to follow the mode bits
  // and not an attempt to write.
  ASSERT_EQ(::chmod("KALDO.INI", 0444), 0);
  EXPECT_EQ(GetPortIRQ(2), 0);
  EXPECT_EQ(GetPortBaseAddress(2, -1), 0);
  EXPECT_EQ(TakeLog(), (std::vector<std::string>{"DEBUG GetPortIRQ: 0", "DEBUG GetPortBaseAddress: 0x00"}));
  const PortDevice device = GetPortDevice(2);
  EXPECT_TRUE(device.ok) << device.reason;
  EXPECT_EQ(device.path, "/nonexistent/ro");
}

TEST_F(PortSettings, TheIniOfTheCurrentDirectoryAtTheCallCounts) {
  dir_.Write("KALDO.INI", "[COM1]\nIRQ=4\n");
  ASSERT_EQ(::mkdir("other", 0700), 0);
  ASSERT_EQ(::chdir("other"), 0);
  // Kept here and compared only after the return to the directory with the INI. The new directory
  // has none, so the result must be 0.
  const std::uint16_t irq = GetPortIRQ(1);
  ASSERT_EQ(::chdir(".."), 0);
  EXPECT_EQ(irq, 0);
  EXPECT_EQ(GetPortIRQ(1), 4);
}

TEST_F(PortSettings, DeviceOfEachPort) {
  ASSERT_EQ(::mkdir("dir", 0700), 0);
  ASSERT_EQ(::symlink("KALDO.INI", "LOOP.INI"), 0);  // a loop once in place
  // Opening a FIFO for reading normally blocks until a writer comes, so a lookup that simply
  // opened the file would hang here.
  ASSERT_EQ(::mkfifo("FIFO.INI", 0600), 0);
  struct Case {
    const char* why;
    const char* ini;  // the file to put in place as KALDO.INI, or nullptr for none
    std::int16_t port;
    bool ok;
    std::string path_or_reason;
    bool default_devices = true;  // false: as a service runs the driver
  };
  const std::string here = dir_.path();
  // Without a Device entry COMn becomes /dev/ttyS with n - 1, so COM2 is ttyS1. An entry that is
  // present but empty is refused and does not fall back to that. With default_devices false the
  // port has to be named in the INI.
  const std::vector<Case> cases = {
      {"default", nullptr, 2, true, "/dev/ttyS1"},
      {"default of COM1", nullptr, 1, true, "/dev/ttyS0"},
      {"no default below 1", nullptr, 0, false, "COM0 has no default device"},
      {"no default below 1 even with an INI", "[COM0]\nIRQ=1\n", 0, false, "COM0 has no default device"},
      {"named", "[com3]\n Device = /dev/ttyUSB0 \n", 3, true, "/dev/ttyUSB0"},
      {"raw bytes", "[COM1]\nDevice=/dev/\xE2\xE2\xF3\n", 1, true, "/dev/\xE2\xE2\xF3"},
      {"other ports keep their default", "[COM3]\nDevice=/dev/ttyUSB0\n", 4, true, "/dev/ttyS3"},
      {"empty is refused", "[COM2]\nDevice=\n", 2, false, "[COM2] Device in KALDO.INI is empty"},
      {"a directory is refused", "dir", 1, false, "KALDO.INI is a directory"},
      {"an unreadable file is refused", "LOOP.INI", 1, false,
       "KALDO.INI cannot be read: Path not found : " + here + "/KALDO.INI"},
      {"a special file is refused", "FIFO.INI", 1, false,
       "KALDO.INI cannot be read: File access denied : " + here + "/KALDO.INI"},
      {"a service takes no port by default", nullptr, 1, false,
       "[COM1] Device is not in KALDO.INI, and no port is taken by default", false},
      {"a service takes the port named", "[COM1]\nDevice=/dev/ttyUSB0\n", 1, true, "/dev/ttyUSB0", false},
      {"a service takes no other port", "[COM3]\nDevice=/dev/ttyUSB0\n", 4, false,
       "[COM4] Device is not in KALDO.INI, and no port is taken by default", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    // A text is written as the INI; a plain name is an entry moved into place and back.
    const bool entry = c.ini != nullptr && std::string(c.ini).find('\n') == std::string::npos;
    if (entry) {
      ASSERT_EQ(::rename(c.ini, "KALDO.INI"), 0);
    } else if (c.ini != nullptr) {
      dir_.Write("KALDO.INI", c.ini);
    }
    SetDefaultDevices(c.default_devices);
    CaptureStdout();
    const PortDevice device = GetPortDevice(c.port);
    // Ends the capture and drops the text. gtest allows one capture of stdout at a time, and the
    // next case starts another.
    GetCapturedStdout();
    // Put back before the checks, since the setting outlasts the call and a failed rename below
    // ends the test at once.
    SetDefaultDevices(true);
    EXPECT_EQ(device.ok, c.ok);
    EXPECT_EQ(c.ok ? device.path : device.reason, c.path_or_reason);
    if (entry) {
      ASSERT_EQ(::rename("KALDO.INI", c.ini), 0);
    } else {
      ::unlink("KALDO.INI");
    }
  }
  EXPECT_TRUE(TakeLog().empty()) << "the caller writes the ERROR line";
}

TEST(DeviceValue, NamesASerialDeviceOrAServerOnTheNetwork) {
  struct Case {
    std::string value;
    bool ok;
    DeviceKind kind;
    std::string host, service;
  };
  // The scheme is matched without regard to case and needs "://", so tcp-line is a serial path.
  // The port runs from 1 to 65535, without a sign. An IPv6 address needs brackets, which are not
  // part of the host, and a plain name must not have them.
  const Case cases[] = {
      {"/dev/ttyUSB0", true, DeviceKind::kSerial, "", ""},
      {"tcp-line", true, DeviceKind::kSerial, "", ""},
      {"rfc2217://127.0.0.1:2217", true, DeviceKind::kRfc2217, "127.0.0.1", "2217"},
      {"TCP://till-3.shop.example:4001", true, DeviceKind::kTcp, "till-3.shop.example", "4001"},
      {"rfc2217://[::1]:65535", true, DeviceKind::kRfc2217, "::1", "65535"},
      {"tcp://[fe80::1%eth0]:1", true, DeviceKind::kTcp, "fe80::1%eth0", "1"},
      {"tcp://host", false, {}, "", ""},
      {"tcp://host:", false, {}, "", ""},
      {"tcp://:4001", false, {}, "", ""},
      {"tcp://host:0", false, {}, "", ""},
      {"tcp://host:65536", false, {}, "", ""},
      {"tcp://host:+1", false, {}, "", ""},
      {"tcp://host:4001/x", false, {}, "", ""},
      {"tcp://::1:4001", false, {}, "", ""},
      {"rfc2217://[::1]4001", false, {}, "", ""},
      {"rfc2217://[host]:4001", false, {}, "", ""},
      {"tcp://ho st:4001", false, {}, "", ""},
      {"tcp://user@host:4001", false, {}, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    const PortDevice device = ParseDeviceValue(c.value);
    EXPECT_EQ(device.ok, c.ok) << device.reason;
    if (!c.ok) {
      EXPECT_NE(device.reason.find("Device=" + c.value + " is not "), std::string::npos) << device.reason;
      continue;
    }
    EXPECT_EQ(device.kind, c.kind);
    // The path keeps the value as written, scheme and capitals included.
    EXPECT_EQ(device.path, c.value);
    EXPECT_EQ(device.host, c.host);
    EXPECT_EQ(device.service, c.service);
  }
}

TEST_F(PortSettings, AnEditedIniTakesEffectAtTheNextLookup) {
  struct Step {
    const char* what;
    std::string ini;
    mode_t mode;
    std::string device;
    std::uint16_t irq;
  };
  // Each text the same length as the one before where it can be: a change
  // must show even when the size stays and the time stamps may not move.
  const Step steps[] = {
      {"first read", "[COM1]\nDevice=/dev/ttyA\nIRQ=4\n", 0644, "/dev/ttyA", 4},
      {"same size, other device", "[COM1]\nDevice=/dev/ttyB\nIRQ=4\n", 0644, "/dev/ttyB", 4},
      {"same size, other IRQ", "[COM1]\nDevice=/dev/ttyB\nIRQ=5\n", 0644, "/dev/ttyB", 5},
      {"made read-only", "[COM1]\nDevice=/dev/ttyB\nIRQ=5\n", 0444, "/dev/ttyB", 0},
      {"writable again, longer", "[COM1]\nDevice=/dev/ttyUSB0\nIRQ=7\n", 0644, "/dev/ttyUSB0", 7},
  };
  // The read-only step leaves the file at 0444, so the mode is opened up again before each write.
  // At the first step there is no file yet, which is why that call's result is not checked.
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    ::chmod("KALDO.INI", 0644);
    dir_.Write("KALDO.INI", step.ini);
    ASSERT_EQ(::chmod("KALDO.INI", step.mode), 0);
    EXPECT_EQ(GetPortDevice(1).path, step.device);
    // In the read-only step the IRQ falls to 0 while the device stays, although the text is that
    // of the step before.
    EXPECT_EQ(GetPortIRQ(1), step.irq);
  }
  ::unlink("KALDO.INI");
  EXPECT_EQ(GetPortDevice(1).path, "/dev/ttyS0") << "a removed file still counts";
}

// The INI text is given its length of 30, because a std::string made from the bare literal would
// end at the zero byte: 24 characters stand before it and 5 after.
TEST_F(PortSettings, ADeviceNameWithAZeroByteIsRefusedNotCut) {
  // The host would open the name only up to the zero byte: another device.
  dir_.Write("KALDO.INI", std::string("[COM1]\nDevice=/dev/ttyS1\0/usb\n", 30));
  const PortDevice device = GetPortDevice(1);
  EXPECT_FALSE(device.ok) << device.path;
  EXPECT_EQ(device.reason, "[COM1] Device in KALDO.INI holds a zero byte");
}

}  // namespace
}  // namespace kaldo::link
