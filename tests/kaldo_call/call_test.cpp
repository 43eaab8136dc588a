// kaldo-call's exit statuses, its conversions between the locale's charset
// and code page 866, and its runs against a stand-in driver: request lines
// in, reply lines (plain or JSON) out.
#include "run.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <clocale>
#include <cstdlib>

#include "charset.h"
#include "support/fake_driver.h"
#include "support/line_server.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "support/wire_client.h"

namespace kaldo_call_tool {
namespace {

using kaldo_test::Hex;

std::string Repeated(const std::string& text, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += text;
  return out;
}

// Pins down how the result code and the reply text together choose the exit status. With result 0
// the text must be the command code, a comma and exactly two hex digits of error code, optionally
// followed by fields.
TEST(KaldoCallStatus, ResultAndDeviceErrorGiveTheExitStatus) {
  struct Reply {
    int result;
    std::string text;
  };
  struct Case {
    std::uint8_t code;
    Reply reply;
    Status status;
  };
  // Error 00 gives kDone and any other code kDeviceError, with lower-case digits accepted as in
  // "0a". One digit, three digits or "XY" count as no valid reply. Result 0xBB is success for code
  // 0x00 only; for 0x11 it means kNoDriver, just as result 0 does for code 0x00.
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
    EXPECT_EQ(StatusOf(c.code, c.reply.result, c.reply.text), c.status) << std::hex << int(c.code) << " " << int(c.reply.result) << " "
                                                   << c.reply.text;
  }
}

TEST(KaldoCallCharset, ParamsAreSentIn866AndRefusedWhenTheyCannotBe) {
  std::string error;
  auto params = RequestParams("30,1,Привет № Ёё", false, "UTF-8", error);
  ASSERT_TRUE(params.has_value()) << error;
  // Every character becomes a single byte: № is FC and Ёё is F0 F1, although they take three and
  // four bytes in UTF-8.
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
  // The length limit applies to the converted text: "30," and 253 letters make 256 bytes, one too
  // many. Raw input skips the conversion, but a zero byte is refused there too.
  const Refused refused[] = {
      {"30,1,€", false, "code page 866"},           // no 866 form
      {"30,1,\xD0", false, "code page 866"},        // a UTF-8 sequence cut short
      {"30,1,\xFF\xFE", false, "code page 866"},    // not UTF-8 at all
      {std::string("30\0x", 4), true, "zero byte"},
      {std::string(256, '1'), false, "256 bytes"},  // the driver would cut it
      {"30," + Repeated("Ж", 253), false, "256 bytes"},
  };
  for (const Refused& r : refused) {
    // Cleared first, so that the reason found below was set by this call.
    error.clear();
    EXPECT_FALSE(RequestParams(r.text, r.raw, "UTF-8", error).has_value()) << Hex(r.text);
    EXPECT_NE(error.find(r.reason), std::string::npos) << error;
  }
  // 255 bytes in 866 (507 in UTF-8), and undecoded bytes with --raw, go as they are.
  params = RequestParams("30," + Repeated("Ж", 252), false, "UTF-8", error);
  ASSERT_TRUE(params.has_value()) << error;
  // 3 + 252 = 255 bytes is the longest accepted; counting the 507 bytes of UTF-8 input instead
  // would refuse it.
  EXPECT_EQ(params->size(), 255u);
  params = RequestParams("\x8F\xFF,\xD0", true, "UTF-8", error);
  ASSERT_TRUE(params.has_value());
  // With raw set, the charset argument has no effect: FF and the cut-off D0 would both be refused
  // as UTF-8.
  EXPECT_EQ(Hex(*params), Hex("\x8F\xFF,\xD0"));
}

TEST(KaldoCallCharset, ReplyLinesAreInTheLocalesCharsetOrRaw) {
  const std::string text = "2E,00,\x8D\xAE\xAC\xA5\xE0 \xFC\xB3";
  EXPECT_EQ(ReplyLine(0, text, false, "UTF-8"), "0 2E,00,Номер №│\n");
  // KOI8-R has no №, so a question mark stands in for it, while the box-drawing line exists there
  // as 81.
  EXPECT_EQ(Hex(ReplyLine(0, text, false, "KOI8-R")), Hex("0 2E,00,\xEE\xCF\xCD\xC5\xD2 ?\x81\n"));
  // A charset without Cyrillic keeps every character's place.
  EXPECT_EQ(ReplyLine(0, text, false, "ISO-8859-1"), "0 2E,00,????? ??\n");
  EXPECT_EQ(Hex(ReplyLine(0, text, true, "UTF-8")), Hex("0 " + text + "\n"));
  // The space after the result stays even when the text is empty, so a reader can split each line
  // at the first space.
  EXPECT_EQ(ReplyLine(1, "", false, "UTF-8"), "1 \n");
  // The result is printed in decimal: 0xBB becomes 187.
  EXPECT_EQ(ReplyLine(0xBB, "\x84", false, "UTF-8"), "187 Д\n");
}

TEST(KaldoCallCharset, LocalesWithoutCyrillicReadAndWriteUtf8) {
  // Copied into a string because a later setlocale call may overwrite the buffer that the returned
  // pointer refers to.
  const std::string saved = std::setlocale(LC_ALL, nullptr);
  std::setlocale(LC_ALL, "C");
  // EXPECT, not ASSERT: a failure must not leave the test before the old locale is restored.
  EXPECT_EQ(kaldo_client::LocaleCharset(), "UTF-8");
  std::setlocale(LC_ALL, saved.c_str());
}

// kaldo-call's Run against a stand-in driver in a runtime directory of the test's own.
class KaldoCallRun : public ::testing::Test {
 protected:

  struct Ran {
    int status;
    std::string out, err;
  };
  // Runs kaldo-call with `args`, `input` as its standard input.
  Ran RunWith(std::vector<std::string_view> args, const std::string& input = "") {
    // Runs the tool inside the test process. Regular files serve as its three descriptors, so
    // output of any length cannot block the way a full pipe would, and it is read back once Run
    // has returned.
    const ParsedOptions parsed = ParseOptions(args);
    // ASSERT cannot be used in a function that returns a value, so after a parse error the run
    // still goes on.
    EXPECT_TRUE(parsed.ok) << parsed.error;
    dir_.Write("in", input);
    const int in = ::open((dir_.path() + "/in").c_str(), O_RDONLY | O_CLOEXEC);
    // O_TRUNC matters to tests that run several times: each run must return its own output only.
    const int out = ::open((dir_.path() + "/out").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    const int err = ::open((dir_.path() + "/err").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    const int status = kaldo_call_tool::Run(parsed.options, in, out, err);
    for (const int fd : {in, out, err}) ::close(fd);
    return {status, dir_.Read("out"), dir_.Read("err")};
  }

  // The order of these members matters: the directory has to exist before the environment variable
  // and the socket path can name it, and it is destroyed after them.
  kaldo_test::TempDir dir_;
  kaldo_test::ScopedEnv runtime_dir_{"KALDO_RUNTIME_DIR", dir_.path()};
  // The 60 in the name is the default vector, which applies because these runs pass no --vector.
  kaldo_test::FakeDriver driver_{dir_.path() + "/kaldo-60.sock"};
};

TEST_F(KaldoCallRun, ScriptLinesOfBlanksAreSkippedLikeEmptyOnes) {
  ASSERT_TRUE(driver_.listening());
  // Lines holding only spaces, tabs or a CR count as empty, so two of the six lines are sent, and
  // the blank ones produce no output either.
  const Ran ran = RunWith({"--stdin"}, "11 30\n\n   \n\t \r\n \n13 30\n");
  EXPECT_EQ(ran.status, kDone) << ran.err;
  EXPECT_EQ(ran.out, "0 11,00\n0 13,00\n");
  ASSERT_EQ(driver_.Requests().size(), 2u);
  EXPECT_EQ(driver_.Requests()[1].code, 0x13);
}

TEST_F(KaldoCallRun, JsonGivesOneObjectPerReplyWithTheTablesNames) {
  ASSERT_TRUE(driver_.listening());
  struct Case {
    std::vector<std::string_view> args;
    std::string reply;  // result code, then the text (866)
    std::string line;
    int status;
  };
  // A zero result byte has to be built with std::string(1, '\0'), since a literal beginning with a
  // zero byte would convert to an empty string. In the output the hex codes turn decimal: 85
  // becomes 133 and 4F becomes 79. "raw" lists every field after the error code, "fields" only the
  // named ones. Without a normal reply, command and error are null.
  const Case cases[] = {
      {{"--json", "85", "30,1000"}, std::string(1, '\0') + "85,00,30,250",
       R"({"result":0,"command":133,"error":0,"error_text":"Ошибок нет","fields":{"operator":"30","change":"250"},"raw":["30","250"]})",
       kDone},
      // A comma inside a text field arrives as "/,"; texts are UTF-8; a field the table does not name is only raw.
      {{"--json", "2D", "30,1"}, std::string(1, '\0') + "2D,00,\x92\xA8\xAF/, \"\\\x01,1,5,7",
       R"({"result":0,"command":45,"error":0,"error_text":"Ошибок нет","fields":{"name":"Тип, \"\\\u0001","rows":"1","fields":"5"},"raw":["Тип, \"\\\u0001","1","5","7"]})",
       kDone},
      {{"--json", "11", "31"}, std::string(1, '\0') + "11,4F",
       R"({"result":0,"command":17,"error":79,"error_text":"Неверный пароль","fields":{},"raw":[]})", kDeviceError},
      {{"--json", "11", "30"}, "\x01",
       R"({"result":1,"command":null,"error":null,"error_text":"eBad: Нет связи","fields":{},"raw":[]})", kLinkFailure},
      {{"--json", "00"}, "\xBB\x84\xE0",
       R"({"result":187,"command":null,"error":null,"error_text":null,"fields":{},"raw":["Др"]})", kDone},
  };
  for (const Case& c : cases) {
    // The script is replaced for each case; the added zero byte ends the reply text.
    driver_.SetScript([&c](const kaldo_test::FakeRequest&) { return kaldo_test::FakeReply{c.reply + '\0', false}; });
    const Ran ran = RunWith(c.args);
    EXPECT_EQ(ran.status, c.status) << c.args[1] << ran.err;
    EXPECT_EQ(ran.out, c.line + "\n") << c.args[1];
  }
}

TEST_F(KaldoCallRun, ADocumentFromStandardInputGivesItsResultAsOneLine) {
  struct Case {
    std::string reply;  // after the id
    std::string line;   // after the id
    int status;
  };
  // The output has the same members in the same order for each state: what the reply lacks becomes
  // null, and "replayed" becomes false. A "reason" is shown as "message", and a textual "error"
  // such as id_reused takes the place of the state. Refused and attention have exit statuses of
  // their own, so a script need not parse the line.
  const Case cases[] = {
      {R"("state":"done","document_number":17,"total":"222.45","change":"77.55")",
       R"("state":"done","document_number":17,"total":"222.45","change":"77.55","error":null,"error_text":null,"message":null,"replayed":false})",
       kDone},
      {R"("state":"refused","error":79,"error_text":"Неверный пароль")",
       R"("state":"refused","document_number":null,"total":null,"change":null,"error":79,"error_text":"Неверный пароль","message":null,"replayed":false})",
       kNotRegistered},
      {R"("state":"attention","reason":"no answer","replayed":true)",
       R"("state":"attention","document_number":null,"total":null,"change":null,"error":null,"error_text":null,"message":"no answer","replayed":true})",
       kCannotTell},
      {R"("error":"id_reused","message":"another")",
       R"("state":"id_reused","document_number":null,"total":null,"change":null,"error":null,"error_text":null,"message":"another","replayed":false})",
       kBadUse},
  };
  const std::string document = R"({"type":"x_report","password":30})";
  for (const Case& c : cases) {
    // Created anew in each round and destroyed at its end, which frees the socket path for the
    // next case and starts the list of received lines empty.
    kaldo_test::LineServer server(dir_.path() + "/kaldo-60.json",
                                  [&](const nlohmann::json& r) { return "{\"id\":" + r["id"].dump() + "," + c.reply + "}"; });
    const Ran ran = RunWith({"--document", "till1:7"}, document);
    EXPECT_EQ(ran.status, c.status) << c.reply << ran.err;
    EXPECT_EQ(ran.out, R"({"id":"till1:7",)" + c.line + "\n");
    ASSERT_EQ(server.lines().size(), 1u);
    // The document travels as a JSON object inside the request, not as a quoted string.
    EXPECT_EQ(server.lines()[0], (nlohmann::json{{"id", "till1:7"}, {"document", nlohmann::json::parse(document)}}));
  }
  // Neither a bad id nor a text that is no document goes out.
  EXPECT_EQ(RunWith({"--document", "a b"}, document).status, kBadUse);
  // "[1]" is valid JSON, but an array instead of an object.
  EXPECT_EQ(RunWith({"--document", "t:1"}, "[1]").status, kBadUse);
}

TEST_F(KaldoCallRun, TheCheckedCallsOutcomeDecidesTheStatus) {
  struct Case {
    const char* outcome;
    int result;
    int status;
  };
  // Two cases share result 1 and differ only in the outcome, so the status cannot be derived from
  // the result alone: not_executed is a plain link failure, while cannot_tell leaves open whether
  // the command ran.
  const Case cases[] = {{"executed", 0, kDone}, {"not_executed", 1, kLinkFailure}, {"cannot_tell", 1, kCannotTell}};
  for (const Case& c : cases) {
    kaldo_test::LineServer server(dir_.path() + "/kaldo-60.json", [&](const nlohmann::json& r) {
      return nlohmann::json{{"id", r["id"]}, {"outcome", c.outcome}, {"result", c.result},
                            {"reply", c.result == 0 ? "85,00,30,0" : ""}}
          .dump();
    });
    const Ran ran = RunWith({"--checked", "--json", "85", "30,1000"});
    EXPECT_EQ(ran.status, c.status) << c.outcome << ran.err;
    // The closing brace and newline in the searched text require outcome to be the last member of
    // the object.
    EXPECT_NE(ran.out.find(std::string(",\"outcome\":\"") + c.outcome + "\"}\n"), std::string::npos) << ran.out;
  }
  const Ran unframed = RunWith({"--checked", "70", "30"});
  EXPECT_EQ(unframed.status, kBadUse);
  EXPECT_NE(unframed.err.find("no frame"), std::string::npos) << unframed.err;
  // Covers the whole test: the checked calls went to the JSON socket, and the unframed one was
  // refused before reaching the driver's.
  EXPECT_TRUE(driver_.Requests().empty());
}

}  // namespace
}  // namespace kaldo_call_tool
