// Documents and the single command with an id against a stand-in of the
// driver's JSON socket that answers canned lines: what goes out, what a
// reply line becomes, and the receipt a C till builds without JSON.
#include <kaldo/client.h>

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "support/fake_driver.h"
#include "support/line_server.h"
#include "support/scoped_env.h"
#include "support/socket_peer.h"
#include "support/temp_dir.h"

namespace {

using nlohmann::json;
using kaldo_test::LineServer;
using kaldo_test::SocketPeer;

// One deleter serves both handle types: the overload is picked by pointer type, so Conn and
// Receipt each reach their own release function.
struct Closer {
  void operator()(kaldo_conn* conn) const { kaldo_close(conn); }
  void operator()(kaldo_receipt* receipt) const { kaldo_receipt_free(receipt); }
};
using Conn = std::unique_ptr<kaldo_conn, Closer>;
using Receipt = std::unique_ptr<kaldo_receipt, Closer>;

class DocumentsTest : public ::testing::Test {
 protected:
  std::string Json() const { return dir_.path() + "/kaldo-60.json"; }
  // The address 0x60 must match the "60" in both socket names. A failed open is reported but does
  // not end the test, as EXPECT does not return.
  Conn Open() {
    Conn conn(kaldo_open(0x60));
    EXPECT_NE(conn, nullptr) << std::strerror(errno);
    return conn;
  }

  // Must stay the first member: the two below use its path in their initialisers, and being
  // destroyed in reverse order they are gone before the directory is.
  kaldo_test::TempDir dir_;
  kaldo_test::ScopedEnv runtime_dir_{"KALDO_RUNTIME_DIR", dir_.path()};
  kaldo_test::FakeDriver binary_{dir_.path() + "/kaldo-60.sock"};
};

// Each row pairs one canned line with everything the accessors should then give. A number the line
// lacks reads as -1 and a text as "", so the refusal with "error":0 stays distinct from one that
// carries no error.
TEST_F(DocumentsTest, ReplyLinesBecomeResults) {
  struct Case {
    const char* line;
    int state;
    int number, error;
    const char *total, *change, *error_text, *message;
    int replayed;
  };
  // In the last row 4294967296 is 2^32 and the error is -2^63. Cut down to 32 bits both would
  // become 0, so the expected -1 shows that the range is checked and not just the type.
  const Case cases[] = {
      {R"({"id":"t:1","state":"done","document_number":17,"total":"223.45","change":"76.55"})", KALDO_DOC_DONE, 17,
       -1, "223.45", "76.55", "", "", 0},
      {R"({"id":"t:1","state":"refused","error":79,"error_text":"Неверный пароль"})", KALDO_DOC_REFUSED, -1, 79, "",
       "", "Неверный пароль", "", 0},
      {R"({"id":"t:1","state":"refused","error":0,"message":"a sum the register cannot hold"})", KALDO_DOC_REFUSED,
       -1, 0, "", "", "", "a sum the register cannot hold", 0},
      {R"({"id":"t:1","state":"annulled","reason":"paper out","replayed":true})", KALDO_DOC_ANNULLED, -1, -1, "", "",
       "", "paper out", 1},
      {R"({"id":"t:1","state":"attention","reason":"no answer"})", KALDO_DOC_ATTENTION, -1, -1, "", "", "",
       "no answer", 0},
      {R"({"id":"t:1","state":"running","unheard":[1,2]})", KALDO_DOC_RUNNING, -1, -1, "", "", "", "", 0},
      {R"({"id":"t:1","state":"unknown"})", KALDO_DOC_UNKNOWN, -1, -1, "", "", "", "", 0},
      {R"({"id":"t:1","error":"id_reused","message":"another document"})", KALDO_DOC_ID_REUSED, -1, -1, "", "", "",
       "another document", 0},
      {R"({"error":"bad_request","message":"no such field"})", KALDO_DOC_BAD_REQUEST, -1, -1, "", "", "",
       "no such field", 0},
      // Numbers no int holds, and fields of the wrong type, are no numbers or texts.
      {R"({"id":"t:1","state":"done","document_number":4294967296,"error":-9223372036854775808,"total":1})",
       KALDO_DOC_DONE, -1, -1, "", "", "", "", 0},
  };
  // Counts requests as they arrive, so row i answers query i. The loop below must send exactly one
  // request per row, or later rows are compared with the wrong line and the index can run past the
  // table.
  std::size_t next = 0;
  LineServer server(Json(), [&](const json&) { return std::string(cases[next++].line); });
  Conn conn = Open();
  for (const Case& c : cases) {
    kaldo_document_result result;
    EXPECT_EQ(kaldo_query(conn.get(), "t:1", &result), c.state) << c.line;
    // The state is given twice, as the return value and inside the result, and the two must agree.
    EXPECT_EQ(kaldo_document_state(&result), c.state);
    EXPECT_EQ(kaldo_document_number(&result), c.number) << c.line;
    EXPECT_EQ(kaldo_document_error(&result), c.error) << c.line;
    EXPECT_STREQ(kaldo_document_total(&result), c.total) << c.line;
    EXPECT_STREQ(kaldo_document_change(&result), c.change) << c.line;
    EXPECT_STREQ(kaldo_document_error_text(&result), c.error_text) << c.line;
    EXPECT_STREQ(kaldo_document_message(&result), c.message) << c.line;
    EXPECT_EQ(kaldo_document_replayed(&result), c.replayed) << c.line;
  }
  EXPECT_STREQ(kaldo_state_name(KALDO_DOC_ID_REUSED), "id_reused");
  conn.reset();
  // The same line must go out for all ten rows: an answer such as id_reused or bad_request changes
  // nothing in the next query.
  for (const json& line : server.lines()) EXPECT_EQ(line, json::parse(R"({"id":"t:1","query":"state"})"));
}

// Builds a receipt call by call, lets a run of bad values bounce off it, compares the JSON it
// holds and only then submits it. The order matters: comparing after the refusals is what proves
// that they left no trace.
TEST_F(DocumentsTest, TheReceiptBuiltInCIsTheProtocolsDocument) {
  Receipt receipt(kaldo_receipt_new(30));
  ASSERT_NE(receipt, nullptr);
  // Passed for the second item only. The four entries appear in the document in this order, while
  // a null pointer gives four zeros.
  const int taxes[4] = {1, 0, 0, 2};
  ASSERT_EQ(kaldo_receipt_item(receipt.get(), KALDO_ITEM_SALE, "1.000", "123.45", 1, nullptr, "Хлеб, нарезной"), 0);
  ASSERT_EQ(kaldo_receipt_item(receipt.get(), KALDO_ITEM_STORNO, "2.5", "40", 2, taxes, "Молоко \"1/2\""), 0);
  ASSERT_EQ(kaldo_receipt_adjust(receipt.get(), KALDO_ADJUST_DISCOUNT, "1.00", nullptr, ""), 0);
  ASSERT_EQ(kaldo_receipt_payment(receipt.get(), 1, "300.00"), 0);
  ASSERT_EQ(kaldo_receipt_payment(receipt.get(), 4, "0.01"), 0);
  ASSERT_EQ(kaldo_receipt_text(receipt.get(), "Спасибо"), 0);
  // Values the protocol cannot carry are refused, and nothing is added.
  const struct {
    // A quantity may have three decimals and a price two: "1.000" and "123.45" pass above,
    // "1.0000" and "1.234" fail here. The other rows cover a decimal comma, a sign, an empty text,
    // a point with no digits after it, an exponent and a leading space.
    const char *quantity, *price;
  } bad_items[] = {{"1,000", "1"}, {"1.0000", "1"}, {"1", "1.234"}, {"-1", "1"}, {"", "1"}, {"1.", "1"},
                   {"1", "1e3"}, {"1", " 1"}};
  for (const auto& bad : bad_items) {
    EXPECT_EQ(kaldo_receipt_item(receipt.get(), KALDO_ITEM_SALE, bad.quantity, bad.price, 1, nullptr, "x"), -1)
        << bad.quantity << " " << bad.price;
    EXPECT_EQ(errno, EINVAL);
  }
  EXPECT_EQ(kaldo_receipt_item(receipt.get(), KALDO_ITEM_SALE, "1", "1", 1, nullptr, "\xFF"), -1);  // not UTF-8
  // An item kind or payment type outside the known ones is refused as well. Payment types count
  // from 1, which lands in "cash", and 4 lands in "type4", so 5 is the first one past the end.
  EXPECT_EQ(kaldo_receipt_item(receipt.get(), 9, "1", "1", 1, nullptr, "x"), -1);
  EXPECT_EQ(kaldo_receipt_payment(receipt.get(), 5, "1"), -1);
  EXPECT_EQ(kaldo_receipt_adjust(receipt.get(), KALDO_ADJUST_SURCHARGE, "0.001", nullptr, ""), -1);

  // Both sides are compared as parsed JSON, so key order and spacing do not matter but the order
  // of the items does. Amounts stay the strings the caller gave ("2.5", "40"), and payment types
  // not used are sent as "0".
  const json expected = json::parse(R"({"type": "receipt", "password": 30,
    "items": [
      {"sale": {"quantity": "1.000", "price": "123.45", "department": 1, "taxes": [0,0,0,0], "text": "Хлеб, нарезной"}},
      {"storno": {"quantity": "2.5", "price": "40", "department": 2, "taxes": [1,0,0,2], "text": "Молоко \"1/2\""}},
      {"discount": {"sum": "1.00", "taxes": [0,0,0,0], "text": ""}}],
    "payments": {"cash": "300.00", "type2": "0", "type3": "0", "type4": "0.01"},
    "text": "Спасибо"})");
  EXPECT_EQ(json::parse(kaldo_receipt_json(receipt.get())), expected);

  // Echoes the id of the request; number, total and change are canned and not worked out from the
  // receipt.
  LineServer server(Json(), [](const json& r) {
    return json{{"id", r["id"]}, {"state", "done"}, {"document_number", 5}, {"total", "222.45"}, {"change", "77.56"}}
        .dump();
  });
  Conn conn = Open();
  kaldo_document_result result;
  // A bad id or a text that is no object is not sent.
  for (const std::string& id : {std::string(), std::string("a b"), std::string("ид"), std::string(65, 'x')}) {
    EXPECT_EQ(kaldo_submit_receipt(conn.get(), id.c_str(), receipt.get(), &result), -1) << id;
    EXPECT_EQ(errno, EINVAL);
  }
  // An array, an object cut short and a bare string: the last is valid JSON, yet still not a
  // document.
  for (const char* document : {"[1]", "{\"type\":", "\"receipt\""}) {
    EXPECT_EQ(kaldo_submit_json(conn.get(), "t:2", document, &result), -1) << document;
    EXPECT_EQ(errno, EINVAL);
  }
  ASSERT_EQ(kaldo_submit_receipt(conn.get(), "till-1:2027/000172", receipt.get(), &result), KALDO_DOC_DONE);
  EXPECT_STREQ(kaldo_document_change(&result), "77.56");
  conn.reset();
  // Seven calls were refused before the good one, so a single recorded line proves that none of
  // them reached the socket.
  ASSERT_EQ(server.lines().size(), 1u);
  EXPECT_EQ(server.lines()[0], (json{{"id", "till-1:2027/000172"}, {"document", expected}}));
}

// The return value is the driver's result, or -1 with errno when there is no usable one; the
// outcome is reported separately. So result 1 comes back as 1 with KALDO_CANNOT_TELL, and a line
// that says "executed" but has no result gives -1, EPROTO and KALDO_CANNOT_TELL.
TEST_F(DocumentsTest, TheSingleCommandWithAnIdGivesTheDriversOutcome) {
  struct Case {
    const char* reply;  // after the id
    int returned, outcome, error;
    const char* text;  // code page 866
  };
  const Case cases[] = {
      {R"("outcome":"executed","result":0,"reply":"85,00,30,7655")", 0, KALDO_EXECUTED, 0, "85,00,30,7655"},
      {R"("outcome":"not_executed","result":0,"reply":"85,45")", 0, KALDO_NOT_EXECUTED, 0, "85,45"},
      {R"("outcome":"cannot_tell","result":1,"reply":"")", 1, KALDO_CANNOT_TELL, 0, ""},
      {R"("outcome":"executed","result":0,"reply":"17,00,30,Итог")", 0, KALDO_EXECUTED, 0,
       "17,00,30,\x88\xE2\xAE\xA3"},
      {R"("error":"id_reused","message":"another command")", -1, KALDO_NOT_EXECUTED, EEXIST, ""},
      {R"("error":"bad_request","message":"bad code")", -1, KALDO_NOT_EXECUTED, EINVAL, ""},
      {R"("outcome":"executed")", -1, KALDO_CANNOT_TELL, EPROTO, ""},
  };
  std::size_t next = 0;
  // Each row holds only the members after the id, so the object is put together as text around the
  // id that came in. dump() supplies the quotes.
  LineServer server(Json(), [&](const json& r) {
    return "{\"id\":" + r["id"].dump() + "," + cases[next++].reply + "}";
  });
  Conn conn = Open();
  for (const Case& c : cases) {
    kaldo_reply reply;
    int outcome = 0;
    // Cleared in each round so that an errno left by an earlier row cannot satisfy the check
    // below.
    errno = 0;
    // The parameters are given in code page 866 and must leave as UTF-8: these bytes are the
    // "Спасибо" expected in the recorded line. Replies go the other way, "Итог" becoming 88 E2 AE
    // A3.
    EXPECT_EQ(kaldo_call_id(conn.get(), "t:9", 0x85, "30,\x91\xAF\xA0\xE1\xA8\xA1\xAE", &reply, &outcome), c.returned)
        << c.reply;
    EXPECT_EQ(outcome, c.outcome) << c.reply;
    if (c.returned < 0) {
      EXPECT_EQ(errno, c.error) << c.reply;
    }
    // Checked for failed calls too: they must leave an empty text, not the one of an earlier
    // reply.
    EXPECT_STREQ(kaldo_reply_text(&reply), c.text) << c.reply;
  }
  // Nothing goes out for a code without a frame.
  kaldo_reply reply;
  int outcome = 0;
  EXPECT_EQ(kaldo_call_id(conn.get(), "t:9", 0x70, "30", &reply, &outcome), -1);
  EXPECT_EQ(outcome, KALDO_NO_SUCH_COMMAND);
  conn.reset();
  const auto& lines = server.lines();
  // One line per row; the call with code 0x70 would have added another.
  ASSERT_EQ(lines.size(), std::size(cases));
  EXPECT_EQ(lines[0], json::parse(R"({"id":"t:9","command":{"code":133,"params":"30,Спасибо"}})"));
}

TEST_F(DocumentsTest, TheCheckedCallGoesToTheDriverUnderAFreshIdWhenItHasTheJsonSocket) {
  LineServer server(Json(), [](const json& r) {
    return json{{"id", r["id"]}, {"outcome", "executed"}, {"result", 0}, {"reply", "85,00,30,0"}}.dump();
  });
  Conn conn = Open();
  kaldo_reply reply;
  int outcome = 0;
  ASSERT_EQ(kaldo_call_checked(conn.get(), 0x85, "30,1000", &reply, &outcome), 0);
  EXPECT_EQ(outcome, KALDO_EXECUTED);
  // Deliberately identical to the call before it, so that only the id can tell the two lines
  // apart.
  ASSERT_EQ(kaldo_call_checked(conn.get(), 0x85, "30,1000", &reply, &outcome), 0);
  // The driver's version query goes to the driver itself, as before.
  binary_.Answer(0xBB, "\x84\xE0");
  EXPECT_EQ(kaldo_call_checked(conn.get(), 0, nullptr, &reply, &outcome), KALDO_VERSION_REPLY);
  EXPECT_EQ(outcome, KALDO_CANNOT_TELL);
  conn.reset();
  const auto& lines = server.lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[0]["id"], lines[1]["id"]);  // each call its own
  EXPECT_EQ(lines[0]["command"], json::parse(R"({"code":133,"params":"30,1000"})"));
  ASSERT_EQ(binary_.Requests().size(), 1u);  // no readings of the library's own
  EXPECT_EQ(binary_.Requests()[0].code, 0);
}

// A reply that comes after the time limit must not be taken for the answer to the next request.
// The peer therefore sends a late "done" on the first connection and "running" on the second; the
// query has to return the latter.
TEST_F(DocumentsTest, ATimedOutDocumentLeavesTheNextRequestOnANewConnection) {
  SocketPeer peer(Json());
  Conn conn = Open();
  ASSERT_EQ(kaldo_set_timeout(conn.get(), 50), 0);
  kaldo_document_result result;
  std::thread silent([&] {
    const int fd = peer.Accept();
    EXPECT_FALSE(SocketPeer::ReadUntil(fd, '\n').empty());
    // Holds the late reply back until the client has given up and closed its end.
    EXPECT_TRUE(SocketPeer::ClosedByClient(fd));
    SocketPeer::Write(fd, R"({"id":"t:3","state":"done","document_number":9})" "\n");
    ::close(fd);
    const int next = peer.Accept();
    EXPECT_EQ(json::parse(SocketPeer::ReadUntil(next, '\n')), json::parse(R"({"id":"t:3","query":"state"})"));
    SocketPeer::Write(next, R"({"id":"t:3","state":"running"})" "\n");
    EXPECT_TRUE(SocketPeer::ClosedByClient(next));
    ::close(next);
  });
  EXPECT_EQ(kaldo_submit_json(conn.get(), "t:3", R"({"type":"x_report","password":30})", &result), -1);
  EXPECT_EQ(errno, ETIMEDOUT);
  // After a failed submit the result holds state 0, not something left in the uninitialised
  // struct.
  EXPECT_EQ(kaldo_document_state(&result), 0);
  // The short limit was only there to force the timeout; the query gets ample time, so a slow
  // machine does not fail it.
  ASSERT_EQ(kaldo_set_timeout(conn.get(), 10000), 0);
  EXPECT_EQ(kaldo_query(conn.get(), "t:3", &result), KALDO_DOC_RUNNING);
  // Has to come before the join: the thread waits for the client to close the second connection,
  // which happens here.
  conn.reset();
  silent.join();
}

}  // namespace
