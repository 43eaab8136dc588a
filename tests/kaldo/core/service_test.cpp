/*
 * Checks how driver calls are answered and logged. MaskedParams is tried on its own through a
 * table; the other tests pass a command code and its parameter text to DrvInt and compare the
 * reply, the log and, where it matters, the number of frames that reached the scripted device. The
 * port settings that DrvInt works with are globals, so the fixture sets them around each test.
 */
#include "core/service.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kaldo/link/link_fixture.h"
#include "link/protocol.h"
#include "platform/text866.h"
#include "support/wire_client.h"
#include "translate/exec_command.h"

namespace kaldo::core {
namespace {

using kaldo_test::Frame;
using kaldo_test::Join;
using R = kaldo_test::PtyRule;

TEST(MaskedParams, PasswordFieldsAreNeverShown) {
  struct Case {
    std::uint8_t command;
    const char* params;
    const char* shown;
  };
  // A comma after a slash is text, not a separator: in "3/,0,x" the first field is "3/,0", so all
  // of it is masked and only ",x" stays. An empty password gets the same four stars as a filled
  // one, so the log does not tell them apart.
  const Case cases[] = {
      {0x11, "30", "****"},
      {0x11, "", "****"},
      {0x11, "3/,0,x", "****,x"},             // an escaped comma stays inside the secret
      {0x80, "30,100,1,0,0,0,0,a/,b", "****,100,1,0,0,0,0,a/,b"},
      {0x65, "30,31,x,y", "****,****,x,y"},   // the new password too
      {0x65, ",", "****,****"},
      {0x14, ",0,3,100", "****,0,3,100"},
      {0xFC, "30,1", "30,1"},                 // no layout, no password
      {0x16, "anything", "anything"},
      {0x70, "30,1", "****"},                 // no frame: any field may be a password
      {0xFD, "3/,0,,,", "****"},
  };
  for (const Case& c : cases) EXPECT_EQ(MaskedParams(c.command, c.params), c.shown) << c.params;
}

class Service : public link::LinkFixture {
 protected:
  void SetUp() override {
    LinkFixture::SetUp();
    translate::ComNumber = 1;
    translate::BD_ = 2;
    link::CurrentTimeOut = 1;
  }
  void TearDown() override {
    // These globals outlive the fixture object; left alone, the next test in the process would
    // start with this one's values.
    translate::ComNumber = 0;
    translate::BD_ = 0;
    link::CurrentTimeOut = 3;
    LinkFixture::TearDown();
  }
};

TEST_F(Service, TheVersionQueryWhateverItsText) {
  for (const char* params : {"", "30,1,2"}) {
    const Reply r = DrvInt(0, params);
    EXPECT_EQ(r.al, 0xBB);
    EXPECT_EQ(r.text, platform::Cp866("Драйвер Сорель версия 2.3")) << kaldo_test::Hex(r.text);
  }
  // Neither call leaves an ExecCommand line: the query is answered before the command layer.
  EXPECT_EQ(LogTexts(), (std::vector<std::string>{"DEBUG DrvInt", "DEBUG DrvInt"}));
}

TEST_F(Service, ACallIsLoggedInItsOrderAndAFailureNeverShowsAnEarlierResult) {
  Device({R::OnByte(0x05).Answer({0x15}), R::OnFrame().Answer(Join({{0x06}, Frame({0x15, 0x00, 0x01})}))});
  // Three characters and 252 sevens make 255, the longest text DrvInt still takes.
  const Reply ok = DrvInt(0x15, "30," + std::string(252, '7'));
  EXPECT_EQ(ok.al, 0);
  EXPECT_EQ(ok.text, "15,00,1,0");
  // With the port on an absent path the second call fails, and must not return the text of the
  // first.
  MapCom1(dir_.path() + "/absent");
  const Reply failed = DrvInt(0x15, "30,1");
  EXPECT_EQ(failed.al, 3);
  EXPECT_EQ(failed.text, "");

  std::vector<std::string> calls;
  for (const std::string& line : LogTexts()) {
    if (line.find("DrvInt") != std::string::npos || line.find("ExecCommand.") != std::string::npos ||
        line.find("Command: ") != std::string::npos || line.find("Params : ") != std::string::npos) {
      calls.push_back(line);
    }
  }
  // The parameter line is cut at 255 characters, its password masked.
  const std::string params_seen = "DEBUG Params : ****," + std::string(255 - 9 - 5, '7');
  // In params_seen the 255 characters start after "DEBUG ": 9 for "Params : ", 5 for the mask and
  // its comma, 241 sevens.
  const std::vector<std::string> expected = {"DEBUG DrvInt",         "DEBUG ExecCommand.0", "DEBUG Command: 21",
                                             params_seen,            "DEBUG ExecCommand.1", "DEBUG DrvInt",
                                             "DEBUG ExecCommand.0",  "DEBUG Command: 21",   "DEBUG Params : ****,1",
                                             "DEBUG ExecCommand.1"};
  EXPECT_EQ(calls, expected);
}

TEST_F(Service, ParametersLongerThanACommandMaySeeAreRefusedNotCut) {
  auto& device = Device({R::OnByte(0x05).Answer({0x15}), R::OnFrame().Answer(Join({{0x06}, Frame({0x17, 0x00})}))});
  // Cut, the text would lose its last field and print the rest.
  const Reply refused = DrvInt(0x17, "30,1," + std::string(251, 'a') + ",last");
  // 5 + 251 + 5 characters make 261, so the call is refused before any exchange with the device.
  EXPECT_EQ(refused.al, 1);
  EXPECT_EQ(refused.text, "");
  EXPECT_EQ(device.Log().Frames(), 0);
  EXPECT_EQ(LogTexts(), (std::vector<std::string>{"DEBUG DrvInt",
                                                  "ERROR DrvInt: parameters of command 0x17 longer than 255 bytes"}));
  EXPECT_EQ(DrvInt(0x17, "30,1," + std::string(250, 'a')).al, 0);  // 255 exactly
}

}  // namespace
}  // namespace kaldo::core
