// libkaldo against kaldo and frsim: a receipt as a till makes it, and the
// checked call's answer when the register's answer is lost after the
// command ran (delay past the driver's time-out), before it ran (a register
// gone silent) and for good (a power cut).
#include <kaldo/client.h>
#include <signal.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <regex>
#include <sstream>

#include "checked_call.h"
#include "kaldo_fixture.h"
#include "support/scoped_env.h"

namespace kaldo_e2e {
namespace {

struct Closer {
  void operator()(kaldo_conn* conn) const { kaldo_close(conn); }
};
using Conn = std::unique_ptr<kaldo_conn, Closer>;

// One call through the C interface for the checked call's logic, with hooks
// around it that change the register's faults at the right moment.
class HookedCaller : public kaldo_client::Caller {
 public:
  explicit HookedCaller(kaldo_conn* conn) : conn_(conn) {}
  std::function<void(std::uint8_t)> before, after;
  kaldo_client::CallOutcome Call(std::uint8_t code, std::string_view params) override {
    if (before) before(code);
    kaldo_reply reply;
    const int rc = kaldo_call(conn_, code, std::string(params).c_str(), &reply);
    const int error = errno;
    if (after) after(code);
    return {{rc, kaldo_reply_text(&reply)}, rc < 0 ? error : 0, true};
  }

 private:
  kaldo_conn* conn_;
};

class LibkaldoTest : public KaldoTest {
 protected:
  void TearDown() override {
    if (frsim_ && frsim_->Running()) {
      frsim_->Signal(SIGTERM);
      frsim_->Wait(30s);
    }
  }

  // frsim at 9600 baud with its defaults (administrator password 99), its
  // state kept, so that it can be restarted with other faults.
  void StartRegister(const std::vector<std::string>& faults = {}) {
    const std::string link = dir_.path() + "/ttyFR";
    std::vector<std::string> args{"--link", link, "--speed", "2", "--state", dir_.path() + "/fr.state",
                                  "--tape", dir_.path(), "--journal", dir_.path() + "/journal", "--delay-ms", "8000"};
    args.insert(args.end(), faults.begin(), faults.end());
    frsim_ = std::make_unique<ChildProcess>();
    ASSERT_TRUE(frsim_->Start(FRSIM_PATH, args, dir_.path()));
    ASSERT_TRUE(frsim_->WaitOutput("serving", 20s)) << frsim_->Err();
    MapPorts({link});
  }
  void RestartRegister(const std::vector<std::string>& faults) {
    frsim_->Signal(SIGTERM);
    ASSERT_EQ(frsim_->Wait(30s), std::optional<int>(0)) << frsim_->Err();
    StartRegister(faults);
  }
  // The driver on it, with byte waits of no whole tick (20 ms at least), so
  // that a lost answer costs seconds, not tens of seconds.
  Conn Driver() {
    dir_.Write("kaldo.cfg", "DSPEED=2\r\nLOG_ON=0\r\nPATH_D=" + dir_.path() + "/kaldo.cfg\r\n");
    driver_ = Serve();
    Conn conn(kaldo_open(0x60));
    EXPECT_NE(conn, nullptr) << std::strerror(errno);
    kaldo_reply reply;
    EXPECT_EQ(kaldo_call(conn.get(), kaldo_command_code("set_exchange_params"), "99,0,2,1", &reply), 0);
    EXPECT_EQ(kaldo_reply_error(&reply), 0) << kaldo_reply_text(&reply);
    return conn;
  }

  int DocumentNumber(kaldo_conn* conn) {
    kaldo_reply reply;
    EXPECT_EQ(kaldo_call(conn, 0x11, "99", &reply), 0);
    const char* number = kaldo_reply_get(&reply, "document_number");
    return number ? std::atoi(number) : -1;
  }
  // How often the register executed `code` (not refused it), from its journal.
  int Executions(const std::string& code) const {
    const std::string journal = dir_.Read("journal");
    const std::regex line("^\\S+ \\d+ " + code + " 00");
    int count = 0;
    std::istringstream lines(journal);
    for (std::string l; std::getline(lines, l);) count += std::regex_search(l, line);
    return count;
  }
  void Sell(kaldo_conn* conn) {
    kaldo_reply reply;
    ASSERT_EQ(kaldo_call(conn, 0x80, "99,1000,12345,1,0,0,0,0,Хлеб", &reply), 0);
    ASSERT_EQ(kaldo_reply_error(&reply), 0) << kaldo_reply_text(&reply);
  }

  kaldo_test::ScopedEnv runtime_dir_{"KALDO_RUNTIME_DIR", dir_.path()};  // where the library looks
  std::unique_ptr<ChildProcess> frsim_;
  std::unique_ptr<ChildProcess> driver_;
};

TEST_F(LibkaldoTest, AReceiptClosesWithItsChangeAndTheChecksAgree) {
  StartRegister();
  Conn conn = Driver();
  kaldo_reply reply;
  int outcome = 0;
  // Outside a receipt the subtotal is refused: the first sale opens one.
  ASSERT_EQ(kaldo_call_checked(conn.get(), 0x80, "99,1000,12345,1,0,0,0,0,Хлеб", &reply, &outcome), 0);
  EXPECT_EQ(outcome, KALDO_EXECUTED) << kaldo_reply_text(&reply);
  ASSERT_EQ(kaldo_call_checked(conn.get(), 0x80, "99,2500,4000,1,0,0,0,0,Молоко", &reply, &outcome), 0);
  EXPECT_EQ(outcome, KALDO_EXECUTED);
  const int before = DocumentNumber(conn.get());
  ASSERT_EQ(kaldo_call_checked(conn.get(), 0x85, "99,30000,0,0,0,0,0,0,0,0,Спасибо", &reply, &outcome), 0);
  EXPECT_EQ(outcome, KALDO_EXECUTED);
  EXPECT_STREQ(kaldo_reply_name(&reply, 3), "change");
  EXPECT_STREQ(kaldo_reply_get(&reply, "change"), "7655");  // 300.00 - 123.45 - 100.00
  EXPECT_EQ(DocumentNumber(conn.get()), before + 1);
  // A refusal is no execution; the reading with a wrong password is refused too.
  ASSERT_EQ(kaldo_call_checked(conn.get(), 0x40, "31", &reply, &outcome), 0);
  EXPECT_EQ(kaldo_reply_error(&reply), 0x4F);
  EXPECT_EQ(outcome, KALDO_NOT_EXECUTED);
  EXPECT_STREQ(kaldo_error_text(kaldo_reply_error(&reply)), "Неверный пароль");
  ASSERT_EQ(kaldo_call_checked(conn.get(), 0x40, "99", &reply, &outcome), 0);
  EXPECT_EQ(outcome, KALDO_EXECUTED);
  EXPECT_EQ(Executions("85"), 1);
  EXPECT_EQ(Executions("40"), 1);
}

TEST_F(LibkaldoTest, AnAnswerLostAfterTheCommandRanIsExecuted) {
  // Commands run: 1 the exchange parameters, 2 the sale, 3 and 4 the readings, 5 the closing.
  StartRegister({"--fault", "delay@5"});
  Conn conn = Driver();
  Sell(conn.get());
  const int before = DocumentNumber(conn.get());
  kaldo_reply reply;
  int outcome = 0;
  EXPECT_EQ(kaldo_call_checked(conn.get(), 0x85, "99,20000", &reply, &outcome), KALDO_LINK_FAILURE);
  EXPECT_EQ(outcome, KALDO_EXECUTED);
  EXPECT_EQ(DocumentNumber(conn.get()), before + 1);
  EXPECT_EQ(Executions("85"), 1);
}

TEST_F(LibkaldoTest, AnAnswerLostBeforeTheCommandRanIsNotExecuted) {
  StartRegister();
  Conn conn = Driver();
  Sell(conn.get());
  HookedCaller caller(conn.get());
  // The register falls silent for the command only: nothing of it is heard.
  std::uint8_t silent_for = 0x85;
  caller.before = [&](std::uint8_t code) {
    if (code == silent_for) RestartRegister({"--fault", "silent=1"});
  };
  caller.after = [&](std::uint8_t code) {
    if (code == silent_for) RestartRegister({});
  };
  const kaldo_client::Checked checked = kaldo_client::CheckedCall(caller, 0x85, "99,20000");
  EXPECT_EQ(checked.call.reply.result, KALDO_LINK_FAILURE);
  EXPECT_EQ(checked.outcome, kaldo_client::Outcome::kNotExecuted);
  EXPECT_EQ(Executions("85"), 0);
  // So it may be sent again, and the receipt closes once.
  kaldo_reply reply;
  int outcome = 0;
  ASSERT_EQ(kaldo_call_checked(conn.get(), 0x85, "99,20000", &reply, &outcome), 0);
  EXPECT_EQ(outcome, KALDO_EXECUTED);
  EXPECT_EQ(Executions("85"), 1);

  // A registration inside a receipt, lost before it ran: the subtotal stays.
  Sell(conn.get());
  silent_for = 0x80;
  const kaldo_client::Checked sale = kaldo_client::CheckedCall(caller, 0x80, "99,1000,100,1,0,0,0,0,Соль");
  EXPECT_EQ(sale.outcome, kaldo_client::Outcome::kNotExecuted);
  EXPECT_EQ(Executions("80"), 2);
}

TEST_F(LibkaldoTest, ARegisterThatNeverAnswersAgainCannotTell) {
  // Commands run: 1 the exchange parameters, 2 the sale, 3 the reading, 4 the closing, then the power fails.
  StartRegister({"--fault", "power-cut@4"});
  Conn conn = Driver();
  Sell(conn.get());
  HookedCaller caller(conn.get());
  const kaldo_client::Checked checked =
      kaldo_client::CheckedCall(caller, 0x85, "99,20000", kaldo_client::Patience{2, 500ms, 60});
  EXPECT_EQ(checked.outcome, kaldo_client::Outcome::kCannotTell);
  EXPECT_EQ(frsim_->Wait(10s), std::optional<int>(3));
  EXPECT_EQ(Executions("85"), 1);
}

// A receipt as one document: closed once, with its change, however often
// the till sends it; a single command under an id alike.
TEST_F(LibkaldoTest, ADocumentRunsOnceWithItsChangeHoweverOftenItIsSent) {
  StartRegister();
  Conn conn = Driver();
  std::unique_ptr<kaldo_receipt, decltype(&kaldo_receipt_free)> receipt(kaldo_receipt_new(99), kaldo_receipt_free);
  ASSERT_EQ(kaldo_receipt_item(receipt.get(), KALDO_ITEM_SALE, "1.000", "123.45", 1, nullptr, "Хлеб, нарезной"), 0);
  ASSERT_EQ(kaldo_receipt_item(receipt.get(), KALDO_ITEM_SALE, "2.500", "40.00", 1, nullptr, "Молоко"), 0);
  ASSERT_EQ(kaldo_receipt_payment(receipt.get(), 1, "300.00"), 0);
  kaldo_document_result result;
  ASSERT_EQ(kaldo_submit_receipt(conn.get(), "till1:0001", receipt.get(), &result), KALDO_DOC_DONE)
      << kaldo_document_message(&result) << kaldo_document_error_text(&result);
  EXPECT_STREQ(kaldo_document_total(&result), "223.45");
  EXPECT_STREQ(kaldo_document_change(&result), "76.55");
  EXPECT_FALSE(kaldo_document_replayed(&result));
  const int number = kaldo_document_number(&result);
  EXPECT_EQ(number, DocumentNumber(conn.get()));
  ASSERT_EQ(kaldo_submit_receipt(conn.get(), "till1:0001", receipt.get(), &result), KALDO_DOC_DONE);
  EXPECT_TRUE(kaldo_document_replayed(&result));
  EXPECT_EQ(kaldo_document_number(&result), number);
  EXPECT_EQ(kaldo_query(conn.get(), "till1:0001", &result), KALDO_DOC_DONE);
  EXPECT_EQ(kaldo_query(conn.get(), "till1:0002", &result), KALDO_DOC_UNKNOWN);
  EXPECT_EQ(kaldo_submit_json(conn.get(), "till1:0001", R"({"type":"x_report","password":99})", &result),
            KALDO_DOC_ID_REUSED);
  EXPECT_EQ(Executions("85"), 1);

  kaldo_reply reply;
  int outcome = 0;
  for (int i = 0; i < 2; ++i) {
    ASSERT_EQ(kaldo_call_id(conn.get(), "till1:line", 0x17, "99,2,\x91\xAF\xA0\xE1\xA8\xA1\xAE", &reply, &outcome), 0);
    EXPECT_EQ(outcome, KALDO_EXECUTED);
    EXPECT_EQ(kaldo_reply_command(&reply), 0x17);
  }
  EXPECT_EQ(Executions("17"), 1);
}

// A driver that stops answering (stopped by SIGSTOP) and one that restarts:
// the call that gave up says the request may still run, the next goes out
// on a new connection and gets its own reply, never the late one.
TEST_F(LibkaldoTest, ATimeOutAndARestartLeaveTheNextCallOnANewConnectionCorrect) {
  StartRegister();
  Conn conn = Driver();
  ASSERT_EQ(kaldo_set_timeout(conn.get(), 300), 0);
  kaldo_reply reply;
  driver_->Signal(SIGSTOP);
  errno = 0;
  const int stopped = kaldo_call(conn.get(), 0x17, "99,2,Строка", &reply);
  const int error = errno;
  driver_->Signal(SIGCONT);
  EXPECT_EQ(stopped, -1);
  EXPECT_EQ(error, ETIMEDOUT);
  EXPECT_EQ(kaldo_fd(conn.get()), -1);
  ASSERT_EQ(kaldo_set_timeout(conn.get(), 0), 0);
  ASSERT_EQ(kaldo_call(conn.get(), 0x11, "99", &reply), 0) << std::strerror(errno);
  EXPECT_EQ(kaldo_reply_command(&reply), 0x11) << kaldo_reply_text(&reply);

  StopDriver(*driver_);
  driver_ = Serve();
  ASSERT_EQ(kaldo_call(conn.get(), 0x11, "99", &reply), 0) << std::strerror(errno);  // never EPIPE
  EXPECT_EQ(kaldo_reply_command(&reply), 0x11);
}

// The header's names are what the register reports.
TEST_F(LibkaldoTest, TheTablesConstantsNameWhatTheRegisterReports) {
  StartRegister();
  Conn conn = Driver();
  kaldo_reply reply;
  ASSERT_EQ(kaldo_call(conn.get(), 0x11, "31", &reply), 0);
  EXPECT_EQ(kaldo_reply_error(&reply), KALDO_ERR_WRONG_PASSWORD);
  Sell(conn.get());
  ASSERT_EQ(kaldo_call(conn.get(), 0x11, "99", &reply), 0);
  EXPECT_EQ(std::atoi(kaldo_reply_get(&reply, "mode")) & KALDO_MODE_MASK, KALDO_MODE_RECEIPT_OPEN);
  EXPECT_EQ(std::atoi(kaldo_reply_get(&reply, "submode")), KALDO_SUBMODE_READY);
  EXPECT_NE(std::atoi(kaldo_reply_get(&reply, "flags")) & KALDO_FLAG_RECEIPT_ROLL, 0);
  EXPECT_EQ(std::atoi(kaldo_reply_get(&reply, "flags")) & KALDO_FLAG_COVER_OPEN, 0);
  ASSERT_EQ(kaldo_call(conn.get(), 0x80, "99,1000,12345,1,0,0,0,0,Хлеб", &reply), 0);
  ASSERT_EQ(kaldo_call(conn.get(), 0x41, "99", &reply), 0);  // a report inside a receipt
  EXPECT_EQ(kaldo_reply_error(&reply), KALDO_ERR_RECEIPT_OPEN);
}

}  // namespace
}  // namespace kaldo_e2e
