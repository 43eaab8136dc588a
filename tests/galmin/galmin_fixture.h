// A galmin dialog without a terminal: the host records what the input
// lines were given, a fake driver on the vector's socket in a temporary
// runtime directory records what was sent.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <memory>
#include <string>
#include <vector>

#include "shell/dialog_pattern.h"
#include "shell/driver.h"
#include "support/fake_driver.h"
#include "support/temp_dir.h"
#include "support/wire_client.h"

namespace galmin_test {

using kaldo_test::Hex;
using kaldo_test::To866;

// The input lines of a dialog, as a record, and what happened to them.
class FakeHost : public galmin::shell::DialogHost {
 public:
  void GetData(galmin::shell::Record& record) override {
    record = screen;
    events.push_back("get");
  }
  void SetData(const galmin::shell::Record& record) override {
    screen = record;
    shown.push_back(record);
    events.push_back("set");
  }
  void Flush() override { events.push_back("flush"); }
  void DiscardTypedKeys() override { events.push_back("discard"); }
  bool Confirm(const char* question) override {
    events.push_back("asked");
    asked.emplace_back(question);
    return answer_yes;
  }
  void ShowFlags(std::int16_t F, std::int16_t P) override {
    events.push_back("flags " + std::to_string(F) + " " + std::to_string(P));
  }

  galmin::shell::Record screen;
  std::vector<galmin::shell::Record> shown;
  std::vector<std::string> events;
  std::vector<std::string> asked;  // the questions, UTF-8
  bool answer_yes = true;  // the engineer goes on, unless a test says otherwise
};

// The runtime directory of the test holds the driver's socket.
class DriverTest : public ::testing::Test {
 protected:
  DriverTest() {
    ::setenv("KALDO_RUNTIME_DIR", dir_.path().c_str(), 1);
    galmin::shell::ResultCode = 0;
    galmin::shell::ResultStr.clear();
  }
  ~DriverTest() override { ::unsetenv("KALDO_RUNTIME_DIR"); }

  void StartDriver() { driver_ = std::make_unique<kaldo_test::FakeDriver>(dir_.path() + "/kaldo-60.sock"); }

  kaldo_test::TempDir dir_;
  std::unique_ptr<kaldo_test::FakeDriver> driver_;
};

// One open dialog with a driver behind it.
class DialogTest : public DriverTest {
 protected:
  void Open(const galmin::shell::DialogDecl& decl) {
    StartDriver();
    dialog_ = std::make_unique<galmin::shell::DialogCore>(decl, host_);
    host_.screen = dialog_->record();
    dialog_->Open();
  }
  // Text typed into the input line of `field`, UTF-8.
  void Type(int field, const std::string& utf8) { host_.screen.Set(field, To866(utf8)); }
  void Press(int command) { dialog_->HandleCommand(command); }
  // What the input line of `field` shows now, 866.
  std::string Shown(int field) const { return host_.screen[field]; }
  // The last request the driver received.
  kaldo_test::FakeRequest LastRequest() const {
    const auto requests = driver_->Requests();
    return requests.empty() ? kaldo_test::FakeRequest{} : requests.back();
  }
  // Presses `command`, which must send exactly one request, and returns it.
  kaldo_test::FakeRequest Sent(int command) {
    const auto before = driver_->Requests().size();
    Press(command);
    EXPECT_EQ(driver_->Requests().size(), before + 1) << command;
    return LastRequest();
  }

  FakeHost host_;
  std::unique_ptr<galmin::shell::DialogCore> dialog_;
};

}  // namespace galmin_test
