// A temporary working directory whose KALDO.INI maps COM1 to a scripted
// pseudo-terminal device and COM2..COM4 to paths that do not exist, with the
// driver log on and the link's settings put back after each test.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "link/serial_port.h"
#include "support/log.h"
#include "support/pty_device.h"
#include "support/temp_dir.h"

namespace kaldo::link {

// Everything that arrives within `bound`, as GetCOM gives it.
inline kaldo_test::Bytes Collect(std::size_t count, std::chrono::milliseconds bound = std::chrono::seconds(5)) {
  kaldo_test::Bytes got;
  const auto deadline = std::chrono::steady_clock::now() + bound;
  std::uint8_t b;
  while (got.size() < count && !COMLost()) {
    if (GetCOM(b)) {
      got.push_back(b);
    } else if (!WaitCOM(deadline)) {
      break;
    }
  }
  return got;
}

class LinkFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_.Write("KALDO.LOG", "");
    support::InitLog();
  }
  void TearDown() override {
    // A pseudo-terminal of the next test may have the same path.
    ReleaseCOM();
    ::unlink((dir_.path() + "/KALDO.LOG").c_str());
    support::InitLog();
  }

  // Starts a device with these rules on COM1.
  kaldo_test::PtyDevice& Device(std::vector<kaldo_test::PtyRule> rules) {
    device_ = std::make_unique<kaldo_test::PtyDevice>(std::move(rules));
    MapCom1(device_->path());
    return *device_;
  }
  void MapCom1(const std::string& path) {
    std::string ini = "[COM1]\r\nDevice=" + path + "\r\n";
    for (int n = 2; n <= 4; ++n) {
      ini += "[COM" + std::to_string(n) + "]\r\nDevice=" + dir_.path() + "/absent-com" + std::to_string(n) + "\r\n";
    }
    dir_.Write("KALDO.INI", ini);
  }
  // The KALDO.LOG lines without their time stamps.
  std::vector<std::string> LogTexts() const {
    std::vector<std::string> texts;
    const std::string log = dir_.Read("KALDO.LOG");
    std::size_t start = 0;
    for (std::size_t end; (end = log.find("\r\n", start)) != std::string::npos; start = end + 2) {
      const std::string line = log.substr(start, end - start);
      const std::size_t text = line.find("] ");
      texts.push_back(text == std::string::npos ? line : line.substr(text + 3));
    }
    return texts;
  }

  kaldo_test::TempDir dir_;
  std::unique_ptr<kaldo_test::PtyDevice> device_;
};

}  // namespace kaldo::link
