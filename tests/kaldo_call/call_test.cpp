// kaldo-call's exit statuses, its conversions between the locale's charset
// and code page 866, and where it looks for the driver's socket.
#include "call.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <clocale>
#include <cstdlib>

#include "charset.h"
#include "socket_path.h"
#include "support/temp_dir.h"
#include "support/wire_client.h"

namespace kaldo_call {
namespace {

using kaldo_test::Hex;

std::string Repeated(const std::string& text, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += text;
  return out;
}

TEST(KaldoCallStatus, ResultAndDeviceErrorGiveTheExitStatus) {
  struct Case {
    std::uint8_t code;
    Reply reply;
    Status status;
  };
  const Case cases[] = {
      {0x00, {0xBB, "\x84\xE0\xA0\xA9\xA2\xA5\xE0"}, kDone},
      {0x00, {0x00, ""}, kNoDriver},  // the version query has its own result
      {0x11, {0, "11,00,30,1"}, kDone},
      {0x11, {0, "11,4F"}, kDeviceError},
      {0x80, {0, "80,00"}, kDone},
      {0x1E, {0, "1E,7E"}, kDeviceError},
      {0x11, {0, "11,0a"}, kDeviceError},
      {0x11, {1, ""}, kLinkFailure},
      {0x11, {3, ""}, kPortBusy},
      {0x11, {4, ""}, kBadSpeed},
      // Replies that no driver gives.
      {0x11, {2, ""}, kNoDriver},
      {0x11, {0xBB, "x"}, kNoDriver},
      {0x11, {0, ""}, kNoDriver},
      {0x11, {0, "11"}, kNoDriver},
      {0x11, {0, "11,0"}, kNoDriver},
      {0x11, {0, "11,000"}, kNoDriver},
      {0x11, {0, "11,XY,3"}, kNoDriver},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(StatusOf(c.code, c.reply), c.status) << std::hex << int(c.code) << " " << int(c.reply.result) << " "
                                                   << c.reply.text;
  }
}

TEST(KaldoCallCharset, ParamsAreSentIn866AndRefusedWhenTheyCannotBe) {
  std::string error;
  auto params = RequestParams("30,1,Привет № Ёё", false, "UTF-8", error);
  ASSERT_TRUE(params.has_value()) << error;
  EXPECT_EQ(Hex(*params), Hex("30,1,\x8F\xE0\xA8\xA2\xA5\xE2 \xFC \xF0\xF1"));
  // KOI8-R "Да".
  params = RequestParams("\xE4\xC1", false, "KOI8-R", error);
  ASSERT_TRUE(params.has_value()) << error;
  EXPECT_EQ(Hex(*params), Hex("\x84\xA0"));

  struct Refused {
    std::string text;
    bool raw;
    std::string_view reason;
  };
  const Refused refused[] = {
      {"30,1,€", false, "code page 866"},           // no 866 form
      {"30,1,\xD0", false, "code page 866"},        // a UTF-8 sequence cut short
      {"30,1,\xFF\xFE", false, "code page 866"},    // not UTF-8 at all
      {std::string("30\0x", 4), true, "zero byte"},
      {std::string(256, '1'), false, "256 bytes"},  // the driver would cut it
      {"30," + Repeated("Ж", 253), false, "256 bytes"},
  };
  for (const Refused& r : refused) {
    error.clear();
    EXPECT_FALSE(RequestParams(r.text, r.raw, "UTF-8", error).has_value()) << Hex(r.text);
    EXPECT_NE(error.find(r.reason), std::string::npos) << error;
  }
  // 255 bytes in 866 (507 in UTF-8), and undecoded bytes with --raw, go as they are.
  params = RequestParams("30," + Repeated("Ж", 252), false, "UTF-8", error);
  ASSERT_TRUE(params.has_value()) << error;
  EXPECT_EQ(params->size(), 255u);
  params = RequestParams("\x8F\xFF,\xD0", true, "UTF-8", error);
  ASSERT_TRUE(params.has_value());
  EXPECT_EQ(Hex(*params), Hex("\x8F\xFF,\xD0"));
}

TEST(KaldoCallCharset, ReplyLinesAreInTheLocalesCharsetOrRaw) {
  const Reply reply{0, "2E,00,\x8D\xAE\xAC\xA5\xE0 \xFC\xB3"};
  EXPECT_EQ(ReplyLine(reply, false, "UTF-8"), "0 2E,00,Номер №│\n");
  EXPECT_EQ(Hex(ReplyLine(reply, false, "KOI8-R")), Hex("0 2E,00,\xEE\xCF\xCD\xC5\xD2 ?\x81\n"));
  // A charset without Cyrillic keeps every character's place.
  EXPECT_EQ(ReplyLine(reply, false, "ISO-8859-1"), "0 2E,00,????? ??\n");
  EXPECT_EQ(Hex(ReplyLine(reply, true, "UTF-8")), Hex("0 " + reply.text + "\n"));
  EXPECT_EQ(ReplyLine(Reply{1, ""}, false, "UTF-8"), "1 \n");
  EXPECT_EQ(ReplyLine(Reply{0xBB, "\x84"}, false, "UTF-8"), "187 Д\n");
}

TEST(KaldoCallCharset, LocalesWithoutCyrillicReadAndWriteUtf8) {
  const std::string saved = std::setlocale(LC_ALL, nullptr);
  std::setlocale(LC_ALL, "C");
  EXPECT_EQ(LocaleCharset(), "UTF-8");
  std::setlocale(LC_ALL, saved.c_str());
}

class KaldoCallSocket : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : {"KALDO_RUNTIME_DIR", "XDG_RUNTIME_DIR"}) {
      if (const char* value = std::getenv(name)) saved_.emplace_back(name, value);
      ::unsetenv(name);
    }
  }
  void TearDown() override {
    ::unsetenv("KALDO_RUNTIME_DIR");
    ::unsetenv("XDG_RUNTIME_DIR");
    for (const auto& [name, value] : saved_) ::setenv(name.c_str(), value.c_str(), 1);
  }
  std::vector<std::pair<std::string, std::string>> saved_;
  kaldo_test::TempDir dir_;
};

TEST_F(KaldoCallSocket, FoundWhereTheDriverPlacesIt) {
  const std::string uid = std::to_string(::geteuid());
  SocketPath s = LocateSocket(0x60);
  EXPECT_EQ(s.path, "/tmp/kaldo-" + uid + "/kaldo-60.sock");

  ::setenv("XDG_RUNTIME_DIR", dir_.path().c_str(), 1);
  s = LocateSocket(0xAB);
  EXPECT_TRUE(s.ok) << s.error;  // the directory need not exist yet: then no driver listens
  EXPECT_EQ(s.path, dir_.path() + "/kaldo/kaldo-AB.sock");

  ::setenv("KALDO_RUNTIME_DIR", "/srv/till", 1);  // as given, shared on purpose
  s = LocateSocket(0x0A);
  EXPECT_TRUE(s.ok) << s.error;
  EXPECT_EQ(s.path, "/srv/till/kaldo-0A.sock");

  ::setenv("KALDO_RUNTIME_DIR", "", 1);  // empty counts as not set
  EXPECT_EQ(LocateSocket(0x60).path, dir_.path() + "/kaldo/kaldo-60.sock");
}

TEST_F(KaldoCallSocket, ADefaultDirectoryThatIsNotOursIsRefused) {
  ::setenv("XDG_RUNTIME_DIR", dir_.path().c_str(), 1);
  dir_.Write("kaldo", "a file");
  SocketPath s = LocateSocket(0x60);
  EXPECT_FALSE(s.ok);
  EXPECT_NE(s.error.find("not a directory"), std::string::npos) << s.error;

  ::unlink((dir_.path() + "/kaldo").c_str());
  ::mkdir((dir_.path() + "/elsewhere").c_str(), 0700);
  ASSERT_EQ(::symlink("elsewhere", (dir_.path() + "/kaldo").c_str()), 0);
  EXPECT_FALSE(LocateSocket(0x60).ok);

  ::setenv("XDG_RUNTIME_DIR", ("/" + std::string(120, 'd')).c_str(), 1);
  s = LocateSocket(0x60);
  EXPECT_FALSE(s.ok);
  EXPECT_NE(s.error.find("too long"), std::string::npos) << s.error;
}

}  // namespace
}  // namespace kaldo_call
