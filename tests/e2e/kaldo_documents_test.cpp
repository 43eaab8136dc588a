// Documents through the JSON socket, kaldo against frsim.
#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "kaldo_fixture.h"
#include "support/json_client.h"

namespace kaldo_e2e {
namespace {

using nlohmann::json;

using kaldo_test::JsonClient;

class DocumentsTest : public KaldoTest {
 protected:
  std::string JsonSocket() const { return dir_.path() + "/kaldo-60.json"; }
  std::string Journal() const {
    std::ifstream in(dir_.path() + "/ttyCOM1.journal");
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
};

const json kReceipt = json::parse(R"({"id": "till-1:0001", "document": {"type": "receipt", "password": 1,
  "items": [{"sale": {"quantity": "1.500", "price": "123.45", "department": 1, "taxes": [0,0,0,0], "text": "Хлеб"}},
            {"sale": {"quantity": "2", "price": "10.00"}},
            {"discount": {"sum": "1.00"}}],
  "payments": {"cash": "300.00"}, "text": "Спасибо"}})");

TEST_F(DocumentsTest, AReceiptIsOneRequestAnsweredOnceAndRememberedAcrossRestarts) {
  ASSERT_EQ(::mkdir((dir_.path() + "/tapes").c_str(), 0700), 0);
  MapPorts({StartFrsim("ttyCOM1", 2, {"--tape", dir_.path() + "/tapes"})});
  dir_.Write("kaldo.cfg", CfgOf(2));
  auto driver = Serve();
  JsonClient client(JsonSocket());
  ASSERT_TRUE(client.connected());

  // A bad line is answered and the connection stays.
  ASSERT_TRUE(client.Send("{not json\n\n"));
  EXPECT_EQ(json::parse(client.ReadLine().value_or("")).value("error", ""), "bad_request");

  const json done = client.Ask(kReceipt);
  EXPECT_EQ(done, json::parse(R"({"id": "till-1:0001", "state": "done", "document_number": 1,
                                   "total": "204.18", "change": "95.82"})"));
  const std::string receipt_tape = dir_.Read("tapes/receipt-tape.txt");
  EXPECT_NE(receipt_tape.find("Хлеб"), std::string::npos) << receipt_tape;
  EXPECT_NE(receipt_tape.find("СДАЧА"), std::string::npos) << receipt_tape;

  const json driver_state = client.Ask(json{{"query", "driver"}});
  EXPECT_EQ(driver_state["driver"].value("calls", 0), 7) << driver_state;  // status, 3 items, subtotal, closing, status
  EXPECT_EQ(driver_state["driver"].value("documents_open", 1), 0) << driver_state;
  EXPECT_EQ(driver_state["driver"].value("vector", ""), "60") << driver_state;

  StopDriver(*driver);
  EXPECT_FALSE(dir_.Exists("kaldo-60.json"));
  const std::string journal = Journal();
  driver = Serve();
  JsonClient again(JsonSocket());
  json replayed = done;
  replayed["replayed"] = true;
  EXPECT_EQ(again.Ask(kReceipt), replayed);
  EXPECT_EQ(Journal(), journal);  // nothing more reached the register
}

// A command the driver would not put on the line (a code it has no frame
// for or does not know, parameters longer than a call carries, the
// driver's own version query) is a bad request: its id stays free and nothing reaches the
// register, where "cannot_tell" would send a till to look for what never ran.
TEST_F(DocumentsTest, ACommandTheDriverCannotSendIsABadRequest) {
  MapPorts({StartFrsim("ttyCOM1", 2)});
  dir_.Write("kaldo.cfg", CfgOf(2));
  auto driver = Serve();
  JsonClient client(JsonSocket());
  ASSERT_TRUE(client.connected());
  const json cases[] = {
      {{"code", 0x70}, {"params", "30"}},
      {{"code", 0xFF}, {"params", "30"}},  // unknown: its frame would be the length byte 0 alone
      {{"code", 0x17}, {"params", "30,1," + std::string(300, 'x')}},
      {{"code", 0}, {"params", ""}},
  };
  int n = 0;
  for (const json& command : cases) {
    const std::string id = "unsendable-" + std::to_string(++n);
    const json reply = client.Ask(json{{"id", id}, {"command", command}});
    EXPECT_EQ(reply.value("error", ""), "bad_request") << command << ": " << reply;
    EXPECT_EQ(client.Ask(json{{"id", id}, {"query", "state"}}).value("state", ""), "unknown") << command;
  }
  EXPECT_EQ(client.Ask(json{{"query", "driver"}})["driver"].value("calls", -1), 0);
  EXPECT_EQ(Journal(), "");
}

// A block of the README as it is written there: the one that begins with
// `first_line` (from that line on), or with `after` 1 the block after it.
std::string ReadmeBlock(const std::string& first_line, int after = 0) {
  std::ifstream readme(README_PATH);
  std::string line, block;
  bool found = false, inside = false;
  while (std::getline(readme, line)) {
    if (!found) {
      if (line != first_line) continue;
      found = inside = true;
    } else if (!inside) {
      inside = line.starts_with("```");
      continue;
    } else if (line == "```") {
      if (after-- == 0) break;
      inside = false;
      block.clear();
      continue;
    }
    block += line + "\n";
  }
  return block;
}

TEST_F(DocumentsTest, TheReadmeExampleTakesCashInOnce) {
  const std::string script = ReadmeBlock("import json, os, socket");
  ASSERT_FALSE(script.empty()) << "no such example in " << README_PATH;
  dir_.Write("example.py", script);
  MapPorts({StartFrsim("ttyCOM1", 2)});
  dir_.Write("kaldo.cfg", CfgOf(2));
  auto driver = Serve();
  for (int run = 0; run < 2; ++run) {
    ChildProcess python;
    ASSERT_TRUE(python.Start("/usr/bin/python3", {dir_.path() + "/example.py"}, dir_.path(), Env()));
    EXPECT_EQ(python.Wait(60s), std::optional<int>(0)) << python.Err();
    EXPECT_EQ(python.Out(), "") << python.Out();
  }
  // Run twice under one id: one cash-in on the register.
  const std::string journal = Journal();
  std::size_t cash_ins = 0;
  for (std::size_t at = journal.find(" 50 00 "); at != std::string::npos; at = journal.find(" 50 00 ", at + 1)) ++cash_ins;
  EXPECT_EQ(cash_ins, 1u) << journal;
}

// The README's shell session, run as written, prints what the README shows:
// the document's two lines as they stand, the driver's line (its times and
// device are the machine's) with the calls it shows.
TEST_F(DocumentsTest, TheReadmeSessionPrintsWhatItShows) {
  const std::string first = "socat -t 60 - UNIX-CONNECT:\"$KALDO_RUNTIME_DIR/kaldo-60.json\" <<'EOF'";
  const std::string session = ReadmeBlock(first);
  const std::string shown = ReadmeBlock(first, 1);
  ASSERT_FALSE(session.empty() || shown.empty()) << "no such example in " << README_PATH;
  MapPorts({StartFrsim("ttyCOM1", 2)});
  dir_.Write("kaldo.cfg", CfgOf(2));
  auto driver = Serve();
  ChildProcess shell;
  ChildProcess::Env env = Env();
  env.push_back({"PATH", std::getenv("PATH")});
  ASSERT_TRUE(shell.Start("/bin/sh", {"-c", session}, dir_.path(), env));
  EXPECT_EQ(shell.Wait(60s), std::optional<int>(0)) << shell.Err();
  std::istringstream printed(shell.Out()), expected(shown);
  std::string got, want;
  for (int line = 1; line <= 2; ++line) {
    std::getline(printed, got);
    std::getline(expected, want);
    EXPECT_EQ(got, want) << "line " << line;
  }
  std::getline(printed, got);
  std::getline(expected, want);
  const std::size_t calls = want.find("\"calls\":");
  ASSERT_NE(calls, std::string::npos) << want;
  const std::string shown_calls = want.substr(calls, want.find(',', calls) - calls);
  EXPECT_NE(got.find(shown_calls), std::string::npos) << got << " shows not " << shown_calls;
}

}  // namespace
}  // namespace kaldo_e2e
