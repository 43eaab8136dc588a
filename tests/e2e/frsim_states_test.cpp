// The register states a till program meets in the field, made by frsim's test
// bench and seen through kaldo as a till sees them: the status command's mode
// and submode, the device error in the result string (a client such as galmin
// turns it into its text: 0x6B "Нет чековой ленты", 0x6C "Нет контрольной
// ленты", 0x58 "Ожидание команды продолжения печати", 0x7B "Ошибка
// оборудования", 0x4E "Смена превысила 24 часа"), and the paper printed or not.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <future>
#include <sstream>

#include "kaldo_fixture.h"
#include "support/frsim_bench.h"

namespace kaldo_e2e {
namespace {

using frsim_bench::Control;

std::vector<std::string> Fields(const std::string& result) {
  std::vector<std::string> fields;
  std::stringstream text(result);
  for (std::string field; std::getline(text, field, ',');) fields.push_back(field);
  return fields;
}

// The numbers of a JSON array `"name":[...]` of numbers in `json`.
std::vector<long long> JsonNumbers(const std::string& json, const std::string& name) {
  std::vector<long long> numbers;
  const std::size_t at = json.find("\"" + name + "\":[");
  if (at == std::string::npos) return numbers;
  std::stringstream items(json.substr(at + name.size() + 4, json.find(']', at) - at - name.size() - 4));
  for (std::string item; std::getline(items, item, ',');) numbers.push_back(std::stoll(item));
  return numbers;
}

class FrsimStatesTest : public KaldoTest {
 protected:
  // frsim on COM1 with its control socket, tapes and state in the test directory; then kaldo serving.
  void Start(std::vector<std::string> extra = {}, bool with_driver = true) {
    link_ = dir_.path() + "/ttyCOM1";
    std::vector<std::string> args{"--link",  link_, "--speed", "2", "--admin-password", "30",
                                  "--tape",  dir_.path(), "--state", dir_.path() + "/fr.state",
                                  "--control", ControlPath(), "--journal", dir_.path() + "/fr.journal"};
    args.insert(args.end(), extra.begin(), extra.end());
    frsim_ = std::make_unique<ChildProcess>();
    ASSERT_TRUE(frsim_->Start(FRSIM_PATH, args, dir_.path()));
    ASSERT_TRUE(frsim_->WaitOutput("serving", 20s)) << frsim_->Err();
    control_ = std::make_unique<Control>(ControlPath());
    if (!with_driver || driver_) return;
    MapPorts({link_});
    dir_.Write("kaldo.cfg", kaldo_test::To866("; Файл конфигурации драйвера kaldo.exe ") +
                                "\r\nDSPEED=2\r\nLOG_ON=0\r\nPATH_D=" + dir_.path() + "/kaldo.cfg\r\n");
    driver_ = Serve();
  }
  void TearDown() override {
    control_.reset();
    if (frsim_ && frsim_->Running()) {
      frsim_->Signal(SIGTERM);
      frsim_->Wait(30s);
    }
    if (driver_) StopDriver(*driver_);
  }
  std::string ControlPath() const { return dir_.path() + "/fr.control"; }

  // The result string of a call that reached the register.
  std::string Result(std::uint8_t code, const std::string& params) {
    const auto reply = Call(code, kaldo_test::To866(params));
    if (!reply) return "(no reply)";
    if (reply->al != 0) return "(result " + std::to_string(reply->al) + ")";
    return reply->text;
  }
  // Mode and submode of the status, as the till reads them.
  std::pair<std::string, std::string> Modes() {
    const std::vector<std::string> fields = Fields(Result(0x11, "30"));
    if (fields.size() < 13) return {"?", "?"};
    return {fields[11], fields[12]};
  }
  int Flags() {
    const std::vector<std::string> fields = Fields(Result(0x11, "30"));
    return fields.size() < 11 ? -1 : std::stoi(fields[10]);
  }
  std::string ReceiptTape() const { return dir_.Exists("receipt-tape.txt") ? dir_.Read("receipt-tape.txt") : ""; }

  std::string link_;
  std::unique_ptr<ChildProcess> frsim_;
  std::unique_ptr<Control> control_;
  std::unique_ptr<ChildProcess> driver_;
};

const std::string kSale = "30,1000,1234,1,0,0,0,0,Хлеб";
constexpr const char* kFooter = "СПАСИБО ЗА ПОКУПКУ";  // the last line a receipt prints
const std::string kClose = "30,1234,0,0,0,0,0,0,0,0,";

TEST_F(FrsimStatesTest, PaperOutAndAnOpenCoverStopPrintingAndShowInTheStatus) {
  Start();
  EXPECT_EQ(Modes(), std::make_pair(std::string("4"), std::string("0")));
  struct Case {
    const char* out;
    const char* in;
    const char* sale;
    const char* submode;
    int flags_clear, flags_set;
  };
  const Case cases[] = {
      {"paper receipt out", "paper receipt in", "80,6B", "1", 1 << 1 | 1 << 7, 0},
      {"paper control out", "paper control in", "80,6C", "1", 1 << 0 | 1 << 6, 0},
      {"cover open", "cover closed", "80,7B", "0", 0, 1 << 10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.out);
    ASSERT_EQ(control_->Ask(c.out), "ok");
    EXPECT_EQ(Result(0x80, kSale), c.sale);
    EXPECT_EQ(Modes().second, c.submode);
    EXPECT_EQ(Flags() & (c.flags_clear | c.flags_set), c.flags_set);
    EXPECT_EQ(ReceiptTape(), "");  // nothing printed: the sale did not happen
    ASSERT_EQ(control_->Ask(c.in), "ok");
  }
  EXPECT_EQ(Result(0x80, kSale), "80,00,30");
  EXPECT_NE(ReceiptTape().find("Хлеб"), std::string::npos);
  EXPECT_EQ(Modes(), std::make_pair(std::string("8"), std::string("0")));  // a sale receipt open
}

TEST_F(FrsimStatesTest, PaperRunningOutMidPrintWaitsForContinuePrint) {
  Start();
  EXPECT_EQ(Result(0x80, kSale), "80,00,30");
  ASSERT_EQ(control_->Ask("fault paper-out"), "ok");
  EXPECT_EQ(Result(0x85, kClose), "85,00,30,0");  // executed: the receipt is closed and counted
  const std::string half = ReceiptTape();
  EXPECT_EQ(half.find(kFooter), std::string::npos) << half;
  EXPECT_EQ(Modes(), std::make_pair(std::string("2"), std::string("2")));
  EXPECT_EQ(Result(0x80, kSale), "80,6B");
  EXPECT_EQ(Result(0xB0, "30"), "B0,6B");

  ASSERT_EQ(control_->Ask("paper receipt in"), "ok");
  EXPECT_EQ(Modes().second, "3");
  EXPECT_EQ(Result(0x80, kSale), "80,58");
  EXPECT_EQ(ReceiptTape(), half);
  EXPECT_EQ(Result(0xB0, "30"), "B0,00,30");
  EXPECT_EQ(Modes().second, "0");
  const std::string whole = ReceiptTape();
  EXPECT_EQ(whole.substr(0, half.size()), half);
  EXPECT_NE(whole.find(kFooter, half.size()), std::string::npos);
  EXPECT_EQ(Result(0x80, kSale), "80,00,30");
}

TEST_F(FrsimStatesTest, TheClockCrossesTheShiftsDayWithoutWaiting) {
  Start({"--clock-offset", "-3600"});
  EXPECT_EQ(Result(0x80, kSale), "80,00,30");
  EXPECT_EQ(Result(0x85, kClose), "85,00,30,0");
  const std::string moved = control_->Ask("clock +86401");
  EXPECT_TRUE(moved.starts_with("ok 20")) << moved;
  EXPECT_EQ(Modes().first, "3");  // shift open for more than 24 hours
  EXPECT_EQ(Result(0x80, kSale), "80,4E");
  EXPECT_EQ(Result(0x50, "30,100"), "50,4E");
  EXPECT_EQ(Result(0x41, "30"), "41,00,30,1");  // the daily report closes it
  EXPECT_EQ(Result(0x80, kSale), "80,00,30");
}

TEST_F(FrsimStatesTest, APowerCutAfterExecutionLeavesTheCommandDoneAndUnanswered) {
  // Command 3 of this run is the cash in; frsim executes it, keeps its state and is gone before answering.
  Start({"--fault", "power-cut@3"});
  // Byte waits of 0 ticks, about 20 ms: the driver gives up on a silent register in a few seconds.
  EXPECT_EQ(Result(0x14, "30,0,2,20"), "14,00");
  EXPECT_EQ(Modes().first, "4");
  const auto lost = Call(0x50, kaldo_test::To866("30,5000"));
  ASSERT_TRUE(lost.has_value());
  EXPECT_EQ(lost->al, 1);  // the driver saw no answer: "eBad: Нет связи"
  EXPECT_EQ(frsim_->Wait(30s), std::optional<int>(3));
  EXPECT_EQ(frsim_->Err(), "frsim: power cut after command 3, before its answer (fault power-cut)\n");

  // The register is off, its cable still in the port: the port opens and nothing answers.
  const auto unpowered = Call(0x11, "30");
  ASSERT_TRUE(unpowered.has_value());
  EXPECT_EQ(unpowered->al, 1);
  char old_line[256] = {};
  ASSERT_GT(readlink(link_.c_str(), old_line, sizeof old_line - 1), 0);
  const int held = open(old_line, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(held, 0) << old_line;

  // Started again with the same state: the cash in happened. A till that retried blindly would count it twice.
  Start({}, false);
  EXPECT_EQ(Result(0x1A, "30,128"), "1A,00,30,5000");  // cash in the drawer
  EXPECT_EQ(Modes().first, "2");                       // the cash in opened the shift
  EXPECT_NE(ReceiptTape().find("ВНЕСЕНИЕ"), std::string::npos);
  const std::string journal = dir_.Read("fr.journal");
  EXPECT_NE(journal.find(" 3 50 00 ********8813000000\n"), std::string::npos) << journal;
  // The line kept through the power cut is let go once the new frsim's is in place.
  pollfd hangup{held, 0, 0};
  EXPECT_EQ(poll(&hangup, 1, 20000), 1);
  EXPECT_NE(hangup.revents & POLLHUP, 0);
  close(held);
}

// A driver killed in the middle of an exchange (held there by frsim's test
// bench) cannot give its line's exclusive mode back: the next driver must
// still find the line free at once, as on a real port. The command the
// killed driver sent ran once if the register had it whole, else never.
TEST_F(FrsimStatesTest, ADriverKilledMidExchangeLeavesTheLineFreeForTheNext) {
  struct Case {
    const char* pause;
    const char* release;
    std::size_t ran;  // 0x50 commands executed
  };
  const Case cases[] = {{"pause after", "resume", 1}, {"pause before", "resume", 1}, {"pause before", "drop", 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.pause) + ", " + c.release);
    Start();
    const std::size_t next = frsim_bench::ReadJournal(dir_.path() + "/fr.journal").size() + 1;
    ASSERT_EQ(control_->Ask(std::string(c.pause) + " " + std::to_string(next)), "ok");
    auto killed = std::async(std::launch::async, [this] { return Call(0x50, kaldo_test::To866("30,100")); });
    ASSERT_EQ(control_->Ask("wait"), std::string("paused ") + (c.pause + 6) + " " + std::to_string(next));
    driver_->Signal(SIGKILL);
    ASSERT_TRUE(driver_->Wait(30s).has_value());
    EXPECT_FALSE(killed.get().has_value());  // the driver died with the call
    ASSERT_EQ(control_->Ask(c.release), "ok");

    driver_ = Serve();
    // The line opens at once (not result 3). An answer the killed driver never
    // acknowledged is still offered: the first exchange takes it as an earlier
    // command's answer and fails (result 1), as the link protocol has it.
    const std::string first = Result(0x11, "30");
    EXPECT_EQ(c.ran == 1 ? first : first.substr(0, 5), c.ran == 1 ? "(result 1)" : "11,00");
    EXPECT_EQ(Modes().first, c.ran == 1 ? "2" : "4");  // the cash in opens the shift
    std::size_t cash_ins = 0;
    for (const frsim_bench::Executed& command : frsim_bench::ReadJournal(dir_.path() + "/fr.journal"))
      cash_ins += command.code == 0x50 ? 1 : 0;
    EXPECT_EQ(cash_ins, c.ran);
    TearDown();
    driver_.reset();
    frsim_.reset();
    std::filesystem::remove(dir_.path() + "/fr.state");
    std::filesystem::remove(dir_.path() + "/fr.journal");
  }
}

TEST_F(FrsimStatesTest, TheStateDumpAgreesWithTheRegistersAfterAShopDay) {
  Start();
  const std::string day[][2] = {
      {"50", "30,100000"},                                   // cash in 1000.00
      {"80", "30,2000,4550,1,1,0,0,0,Молоко"},               // 2 x 45.50, tax 1
      {"80", "30,1000,10000,2,2,0,0,0,Сыр"},                 // 100.00, tax 2
      {"86", "30,1500,1,2,0,0,Скидка"},                      // 15.00 off, over taxes 1 and 2
      {"85", "30,20000,0,0,1000,0,0,0,0,0,"},                // 200.00 cash, 10.00 by card
      {"82", "30,1000,4550,1,1,0,0,0,Возврат"},              // a return of sale
      {"85", "30,4550,0,0,0,0,0,0,0,0,"},
      {"51", "30,5000"},                                     // cash out 50.00
      {"40", "30"},                                          // report without clearing
  };
  for (const auto& step : day) {
    const std::string result = Result(static_cast<std::uint8_t>(std::stoi(step[0], nullptr, 16)), step[1]);
    EXPECT_EQ(result.substr(0, 5), step[0] + ",00") << step[0] << " " << step[1] << ": " << result;
  }
  const std::string json = control_->Ask("state");
  const std::vector<long long> money = JsonNumbers(json, "money");
  ASSERT_EQ(money.size(), 135u) << json.substr(0, 400);
  for (int i = 0; i < 135; ++i) {
    const std::vector<std::string> fields = Fields(Result(0x1A, "30," + std::to_string(i)));
    ASSERT_EQ(fields.size(), 4u) << i;
    EXPECT_EQ(std::stoll(fields[3]), money[static_cast<std::size_t>(i)]) << "money register " << i;
  }
  const std::vector<long long> oper = JsonNumbers(json, "operational");
  ASSERT_EQ(oper.size(), 27u);
  for (int i = 0; i < 27; ++i) {
    const std::vector<std::string> fields = Fields(Result(0x1B, "30," + std::to_string(i)));
    ASSERT_EQ(fields.size(), 4u) << i;
    EXPECT_EQ(std::stoll(fields[3]), oper[static_cast<std::size_t>(i)]) << "operational register " << i;
  }
  EXPECT_EQ(money[128], 100000 + 16600 - 4550 - 5000);  // the drawer: cash in, the sale less change, the return, cash out
  const std::vector<std::string> status = Fields(Result(0x11, "30"));
  ASSERT_GE(status.size(), 13u);
  EXPECT_NE(json.find("\"document\":" + status[9] + ","), std::string::npos) << status[9];
  EXPECT_NE(json.find("\"mode\":" + status[11] + ",\"submode\":" + status[12]), std::string::npos);
  EXPECT_NE(json.find("\"shift\":{\"open\":true,\"number\":1,"), std::string::npos);

  // The day closed: its record in the fiscal memory, as the status counts it.
  EXPECT_EQ(Result(0x41, "30"), "41,00,30,1");
  const std::string closed = control_->Ask("state");
  const std::vector<std::string> after = Fields(Result(0x11, "30"));
  ASSERT_GE(after.size(), 29u);
  EXPECT_EQ(after[27], "1");  // the last closed shift
  EXPECT_NE(closed.find("\"free_records\":" + after[28] + ","), std::string::npos) << after[28];
  EXPECT_NE(closed.find("\"shifts\":[{\"record\":1,\"number\":1,"), std::string::npos);
  EXPECT_NE(closed.find("\"totals\":[17600,0,4550,0]"), std::string::npos);
  EXPECT_EQ(JsonNumbers(closed, "money")[124], 0);  // the shift's registers are cleared
}

TEST_F(FrsimStatesTest, TheDriverSaysEachChangeOfTheRegisterOnceOnItsStandardError) {
  Start();
  Modes();
  Modes();  // ready from the start: nothing to say
  EXPECT_EQ(control_->Ask("paper receipt out"), "ok");
  Flags();
  Flags();
  EXPECT_EQ(control_->Ask("cover open"), "ok");
  Flags();
  EXPECT_EQ(control_->Ask("paper receipt in"), "ok");
  EXPECT_EQ(control_->Ask("cover closed"), "ok");
  Flags();
  control_.reset();
  frsim_->Signal(SIGTERM);
  ASSERT_TRUE(frsim_->Wait(30s));
  for (int i = 0; i < 3; ++i) EXPECT_EQ(Flags(), -1);
  Start();  // the register back on its line
  EXPECT_NE(Flags(), -1);
  Flags();
  StopDriver(*driver_);
  const std::string said = driver_->Err();
  driver_.reset();
  EXPECT_EQ(said,
            "Нет чековой ленты\n"
            "Крышка ФР открыта\n"
            "Чековая лента есть снова\n"
            "Крышка ФР закрыта\n"
            "ФР не отвечает: eComBusy: Не могу открыть Сом-порт\n"
            "ФР отвечает снова\n");
}

}  // namespace
}  // namespace kaldo_e2e
