// kaldo-call against kaldo and the register simulator: what a shell user and
// a script see, line and exit status.
#include <signal.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>

#include "kaldo_fixture.h"

namespace kaldo_e2e {
namespace {

class KaldoCallTest : public KaldoTest {
 protected:
  // frsim with its defaults (administrator password 99) on COM1, tapes in the test directory.
  void StartRegister() {
    const std::string link = dir_.path() + "/ttyFR";
    ASSERT_TRUE(frsim_.Start(FRSIM_PATH, {"--link", link, "--tape", dir_.path()}, dir_.path()));
    ASSERT_TRUE(frsim_.WaitOutput("serving", 20s)) << frsim_.Err();
    MapPorts({link});
  }
  void TearDown() override {
    if (frsim_.Running()) {
      frsim_.Signal(SIGTERM);
      frsim_.Wait(30s);
    }
  }
  // Runs kaldo-call to its end; its exit status, or -1 when it does not end.
  int RunCall(const std::vector<std::string>& args, ChildProcess& p, const ChildProcess::Env& extra = {}) {
    ChildProcess::Env env = Env();
    env.insert(env.end(), extra.begin(), extra.end());
    EXPECT_TRUE(p.Start(KALDO_CALL_PATH, args, dir_.path(), env));
    return p.Wait(120s).value_or(-1);
  }
  // kaldo-call --stdin with `lines` as its standard input (and `redirect` added to its command).
  int RunScript(const std::string& lines, ChildProcess& p, const std::string& redirect = "",
                const ChildProcess::Env& extra = {}) {
    dir_.Write("requests", lines);
    ChildProcess::Env env = Env();
    env.insert(env.end(), extra.begin(), extra.end());
    EXPECT_TRUE(p.Start("/bin/sh", {"-c", "exec \"$0\" --stdin <requests " + redirect, KALDO_CALL_PATH}, dir_.path(),
                        env));
    return p.Wait(120s).value_or(-1);
  }
  std::string Tape() const { return dir_.Read("receipt-tape.txt") + dir_.Read("control-tape.txt"); }

  ChildProcess frsim_;
};

TEST_F(KaldoCallTest, PrintsTheReplyAndExitsWithWhatHappened) {
  StartRegister();
  auto driver = Serve();
  struct Case {
    std::vector<std::string> args;
    ChildProcess::Env env;
    int status;
    std::string out;  // the whole output, or its start when it ends with "..."
  };
  const std::string version = "Драйвер Сорель версия 2.3";
  const Case cases[] = {
      {{"0"}, {}, 0, "187 " + version + "\n"},
      {{"11", "99"}, {}, 0, "0 11,00,30,..."},
      {{"0x11", "31"}, {}, 2, "0 11,4F\n"},  // a device error is the text's second field
      {{"17", "99,1,Привет от kaldo-call"}, {}, 0, "0 17,00,30\n"},
      {{"2E", "99,1,1"}, {}, 0, "0 2E,00,Номер кассы в зале,0,1,1,99\n"},
      {{"--raw", "00"}, {}, 0, "187 " + kaldo_test::To866(version) + "\n"},
      {{"--raw", "17", kaldo_test::To866("99,1,Сырые байты")}, {}, 0, "0 17,00,30\n"},
      // A locale that cannot hold Cyrillic reads and writes UTF-8.
      {{"2E", "99,1,1"}, {{"LC_ALL", "C"}, {"LANG", "C"}}, 0, "0 2E,00,Номер кассы в зале,0,1,1,99\n"},
      {{"--vector", "61", "0"}, {}, 5, ""},
      {{"17", "99,1,€"}, {}, 64, ""},
      // As JSON: the answer fields by the command table's names.
      {{"--json", "11", "99"}, {}, 0,
       R"({"result":0,"command":17,"error":0,"error_text":"Ошибок нет","fields":{"operator":"30","firmware_version":"1.2","firmware_build":"105",...)"},
      {{"--json", "11", "31"}, {}, 2,
       R"({"result":0,"command":17,"error":79,"error_text":"Неверный пароль","fields":{},"raw":[]})" "\n"},
      {{"--json", "2E", "99,1,1"}, {{"LC_ALL", "C"}, {"LANG", "C"}}, 0,  // UTF-8 whatever the locale
       R"({"result":0,"command":46,"error":0,"error_text":"Ошибок нет","fields":{"name":"Номер кассы в зале","type":"0","size":"1","minimum":"1","maximum":"99"},"raw":["Номер кассы в зале","0","1","1","99"]})" "\n"},
      {{"--json", "0"}, {}, 0,
       R"({"result":187,"command":null,"error":null,"error_text":null,"fields":{},"raw":["Драйвер Сорель версия 2.3"]})" "\n"},
  };
  for (const Case& c : cases) {
    ChildProcess call;
    EXPECT_EQ(RunCall(c.args, call, c.env), c.status) << c.args[0] << " " << c.args.back() << call.Err();
    if (c.out.ends_with("...")) {
      EXPECT_TRUE(call.Out().starts_with(c.out.substr(0, c.out.size() - 3))) << call.Out();
    } else {
      EXPECT_EQ(call.Out(), c.out) << kaldo_test::Hex(call.Out());
    }
  }
  EXPECT_NE(Tape().find("Привет от kaldo-call"), std::string::npos) << Tape();
  EXPECT_NE(Tape().find("Сырые байты"), std::string::npos) << Tape();
  EXPECT_EQ(Tape().find("€"), std::string::npos);
  StopDriver(*driver);
}

TEST_F(KaldoCallTest, AScriptGetsALinePerRequestAndStopsAtABadLine) {
  StartRegister();
  auto driver = Serve();
  ChildProcess script;
  // A device error does not end the run; the status is the first that was not 0.
  EXPECT_EQ(RunScript("11 99\n\n17 99,1,первая строка\r\n0x11 31\n17 99,1,после ошибки", script), 2) << script.Err();
  const std::string out = script.Out();
  EXPECT_TRUE(out.starts_with("0 11,00,30,")) << out;
  EXPECT_NE(out.find("\n0 17,00,30\n0 11,4F\n0 17,00,30\n"), std::string::npos) << out;
  EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 4) << out;
  EXPECT_NE(Tape().find("после ошибки"), std::string::npos) << Tape();

  ChildProcess stopped;
  EXPECT_EQ(RunScript("17 99,1,до\n17 99,1,€\n17 99,1,никогда\n", stopped), 64);
  EXPECT_EQ(stopped.Out(), "0 17,00,30\n");
  EXPECT_NE(stopped.Err().find("line 2"), std::string::npos) << stopped.Err();
  EXPECT_EQ(Tape().find("никогда"), std::string::npos) << Tape();

  // Nothing is sent whose answer cannot be shown (nor is the socket taken for the output).
  // Run without a preloaded library (the faked clock of the test command): one opens a
  // descriptor as the program starts, which takes the closed output's number.
  ChildProcess unseen;
  EXPECT_EQ(RunScript("17 99,1,не послано\n", unseen, ">&-", {{"LD_PRELOAD", ""}}), 74);
  EXPECT_NE(unseen.Err().find("standard output is closed"), std::string::npos) << unseen.Err();
  EXPECT_EQ(Tape().find("не послано"), std::string::npos) << Tape();
  StopDriver(*driver);
}

TEST_F(KaldoCallTest, JsonScriptsGetAnObjectPerRequest) {
  StartRegister();
  auto driver = Serve();
  // A receipt as a script: one object a line, the first failing status as the exit status.
  dir_.Write("receipt", "80 99,1000,12345,1,0,0,0,0,Хлеб/, нарезной\n85 99,20000\n85 99,20000\n");
  ChildProcess script;
  ASSERT_TRUE(script.Start("/bin/sh", {"-c", "exec \"$0\" --json --stdin <receipt", KALDO_CALL_PATH}, dir_.path(),
                           Env()));
  EXPECT_EQ(script.Wait(120s), std::optional<int>(2));
  EXPECT_EQ(script.Out(),
            R"({"result":0,"command":128,"error":0,"error_text":"Ошибок нет","fields":{"operator":"30"},"raw":["30"]})" "\n"
            R"({"result":0,"command":133,"error":0,"error_text":"Ошибок нет","fields":{"operator":"30","change":"7655"},"raw":["30","7655"]})" "\n"
            R"({"result":0,"command":133,"error":85,"error_text":"Чек закрыт - операция невозможна","fields":{},"raw":[]})" "\n");
  EXPECT_NE(Tape().find("Хлеб, нарезной"), std::string::npos) << Tape();
  StopDriver(*driver);
}

TEST_F(KaldoCallTest, ADocumentFromStandardInputRunsOnceAndItsResultIsOneLine) {
  StartRegister();
  auto driver = Serve();
  dir_.Write("cash-in", R"({"type": "cash_in", "password": 99, "sum": "100.00"})");
  for (const char* replayed : {"false", "true"}) {
    ChildProcess call;
    ASSERT_TRUE(call.Start("/bin/sh", {"-c", "exec \"$0\" --document till1:0001 <cash-in", KALDO_CALL_PATH},
                           dir_.path(), Env()));
    EXPECT_EQ(call.Wait(120s), std::optional<int>(0)) << call.Err();
    EXPECT_EQ(call.Out(), std::string(R"({"id":"till1:0001","state":"done","document_number":1,"total":null,)"
                                      R"("change":null,"error":null,"error_text":null,"message":null,"replayed":)") +
                              replayed + "}\n");
  }
  // Refused by the register: nothing registered, its own exit status.
  dir_.Write("wrong", R"({"type": "cash_in", "password": 31, "sum": "100.00"})");
  ChildProcess refused;
  ASSERT_TRUE(refused.Start("/bin/sh", {"-c", "exec \"$0\" --document till1:0002 <wrong", KALDO_CALL_PATH},
                            dir_.path(), Env()));
  EXPECT_EQ(refused.Wait(120s), std::optional<int>(7)) << refused.Out();
  EXPECT_NE(refused.Out().find(R"("state":"refused")"), std::string::npos) << refused.Out();
  StopDriver(*driver);
}

TEST_F(KaldoCallTest, TheDriversResultCodesAreExitStatuses) {
  ChildProcess none;
  EXPECT_EQ(RunCall({"11", "99"}, none), 5);
  EXPECT_NE(none.Err().find(Socket()), std::string::npos) << none.Err();
  EXPECT_EQ(none.Out(), "");

  auto driver = Serve();  // COM1 leads nowhere
  ChildProcess busy;
  EXPECT_EQ(RunCall({"11", "99"}, busy), 3);
  EXPECT_EQ(busy.Out(), "3 \n");
  ChildProcess busy_json;
  EXPECT_EQ(RunCall({"--json", "11", "99"}, busy_json), 3);
  EXPECT_EQ(busy_json.Out(),
            R"({"result":3,"command":null,"error":null,"error_text":"eComBusy: Не могу открыть Сом-порт","fields":{},"raw":[]})" "\n");
  StopDriver(*driver);

  dir_.Write("kaldo.cfg", "DSPEED=7\r\nLOG_ON=0\r\n");  // a code with no speed
  driver = Serve();
  ChildProcess speed;
  EXPECT_EQ(RunCall({"11", "99"}, speed), 4);
  EXPECT_EQ(speed.Out(), "4 \n");
  StopDriver(*driver);
}

// The README's example of the document number check, as it is written there.
std::string ReadmeExample(const std::string& first_line) {
  std::ifstream readme(README_PATH);
  std::string line, script;
  bool inside = false;
  while (std::getline(readme, line)) {
    const std::string text = line.substr(std::min(line.find_first_not_of(' '), line.size()));
    if (!inside && text != first_line) continue;
    if (text == "```") break;
    inside = true;
    script += text + "\n";
  }
  return script;
}

TEST_F(KaldoCallTest, TheReadmeExampleTellsThatTheCashInRanOnce) {
  const std::string script =
      ReadmeExample("# Takes 100.00 in, exactly once, whatever the line does (frsim's password 99).");
  ASSERT_FALSE(script.empty()) << "no such example in " << README_PATH;
  dir_.Write("take-in", script);
  StartRegister();
  auto driver = Serve();
  const std::string programs = std::string(KALDO_CALL_PATH).substr(0, std::string(KALDO_CALL_PATH).rfind('/'));
  ChildProcess::Env env = Env();
  env.push_back({"PATH", programs + ":" + std::getenv("PATH")});
  for (const char* document : {"1", "2"}) {
    ChildProcess run;
    ASSERT_TRUE(run.Start("/bin/sh", {"take-in"}, dir_.path(), env));
    EXPECT_EQ(run.Wait(120s), std::optional<int>(0)) << run.Err();
    EXPECT_EQ(run.Out(), std::string("0 50,00,30,") + document + "\ntaken in: document " + document + "\n");
  }
  StopDriver(*driver);
}

}  // namespace
}  // namespace kaldo_e2e
