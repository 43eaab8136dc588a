/*
 * Checks how a driver's reply line becomes a DriverReport and how reports become a table,
 * Prometheus text, JSON lines and an exit status. Reply() sends fixed lines through ReadReply, so
 * the formatters work on parsed data, while Unreached() builds by hand the report of a driver that
 * did not answer. The three main formats are compared as whole texts, so a changed width, order or
 * help text fails a test. Times are expected in UTC, which the Report fixture sets up.
 */
#include "report.h"

#include <gtest/gtest.h>

#include <ctime>
#include <string>
#include <vector>

#include "support/scoped_env.h"

namespace kaldo_status {
namespace {

// Two registers as their drivers tell them: 60 answers, 61 stopped answering.
const char* const kAnswering =
    R"({"driver": {"vector": "60", "pid": 1234, "port": 1, "device": "/dev/ttyUSB0", "up_since": 1767400000,)"
    R"( "register_answering": true, "answering_since": 1767400005, "last_answer": 1767403600,)"
    R"( "last_error": {"result": 0, "error": 78, "text": ""}, "calls": 120, "failures": 0, "documents_open": 1}})";
// The register last answered at 1767402990 and counts as silent since 1767403000: answering_since
// holds the start of the present state, whichever it is. The key "unknown" beside "driver" must
// not disturb the parsing.
const char* const kSilent =
    R"({"driver": {"vector": "61", "pid": 1240, "port": 2, "device": "rfc2217://till-pc:2217", "up_since": 1767400000,)"
    R"( "register_answering": false, "answering_since": 1767403000, "last_answer": 1767402990,)"
    R"( "last_error": {"result": 1, "error": 0, "text": "eBad: Нет связи"}, "calls": 40, "failures": 3,)"
    R"( "documents_open": 0}, "unknown": "ignored"})";
// null is a third state beside true and false: no exchange has taken place yet. The table says so
// in words, and Prometheus leaves the sample out.
const char* const kFresh =
    R"({"driver": {"vector": "62", "pid": 7, "port": 3, "device": "/dev/ttyS2", "up_since": 1767400000,)"
    R"( "register_answering": null, "answering_since": null, "last_answer": null, "last_error": null,)"
    R"( "calls": 0, "failures": 0, "documents_open": 0}})";

// `dir` changes nothing but the socket path, which lets one vector appear to be served from two
// directories.
DriverReport Reply(const std::string& vector, const std::string& line, const std::string& dir = "/run/kaldo") {
  DriverReport r;
  r.vector = vector;
  r.socket = dir + "/kaldo-" + vector + ".json";
  ReadReply(line, r);
  return r;
}

// `reached` is not set here: the tests below count on a fresh report having it false.
DriverReport Unreached(const std::string& vector) {
  DriverReport r;
  r.vector = vector;
  r.socket = "/run/kaldo/kaldo-" + vector + ".json";
  r.problem = "no driver listens (connection refused)";
  return r;
}

class Report : public ::testing::Test {
 protected:
  // tz_ is a member, so TZ is already UTC when SetUp runs; tzset makes the C library take it over
  // before any time is formatted.
  void SetUp() override { ::tzset(); }
  void TearDown() override { ::tzset(); }
  kaldo_test::ScopedEnv tz_{"TZ", "UTC"};
};

// Columns are as wide as their widest cell plus two spaces, so a change to one fixture can move
// the whole expected text. The 63 line is an exception: its NO DRIVER text has 49 characters, runs
// past the REGISTER column of 39 and ends the line without widening it.
TEST_F(Report, ATableLineADriverWithTimesInLocalTime) {
  // 1767400000 is 2026-01-03 00:26:40 in UTC. The last error takes one of three forms: for 60 the
  // result is 0 and error 78 is shown in hex as 4E with its text, for 61 the result is 1 and its
  // own text is shown, and for 62 null gives "-".
  EXPECT_EQ(Table({Reply("60", kAnswering), Reply("61", kSilent), Reply("62", kFresh), Unreached("63")}),
            "VECTOR  PID   PORT  DEVICE                  UP SINCE             REGISTER                                 "
            "LAST ANSWER          CALLS  FAILURES  DOCUMENTS  LAST ERROR\n"
            "60      1234  1     /dev/ttyUSB0            2026-01-03 00:26:40  answering since 2026-01-03 00:26:45      "
            "2026-01-03 01:26:40  120    0         1          device error 4E Смена превысила 24 часа\n"
            "61      1240  2     rfc2217://till-pc:2217  2026-01-03 00:26:40  NOT ANSWERING since 2026-01-03 01:16:40  "
            "2026-01-03 01:16:30  40     3         0          result 1 eBad: Нет связи\n"
            "62      7     3     /dev/ttyS2              2026-01-03 00:26:40  no exchange yet                          "
            "-                    0      0         0          -\n"
            "63      -     -     -                       -                    NO DRIVER: no driver listens (connection refused)\n");
}

// Samples are grouped by family under one HELP and TYPE pair, as the text format wants it, and not
// by driver.
TEST_F(Report, PrometheusFamiliesWithHelpAndTypeLabelledByVector) {
  // What is unknown is left out and not sent as 0: 63 was not reached and appears in kaldo_up
  // alone, while 62 has its counters at 0 but no sample in the three families whose values are
  // null.
  EXPECT_EQ(Prometheus({Reply("60", kAnswering), Reply("61", kSilent), Reply("62", kFresh), Unreached("63")}),
            "# HELP kaldo_up Whether the driver of the vector answered the driver query (1) or not (0).\n"
            "# TYPE kaldo_up gauge\n"
            "kaldo_up{vector=\"60\"} 1\nkaldo_up{vector=\"61\"} 1\nkaldo_up{vector=\"62\"} 1\nkaldo_up{vector=\"63\"} 0\n"
            "# HELP kaldo_register_answering Whether the register answered the driver's last exchange (1) or not (0); "
            "absent before the first.\n"
            "# TYPE kaldo_register_answering gauge\n"
            "kaldo_register_answering{vector=\"60\"} 1\nkaldo_register_answering{vector=\"61\"} 0\n"
            "# HELP kaldo_register_answering_since_timestamp_seconds Since when the register answers, or does not "
            "(Unix time).\n"
            "# TYPE kaldo_register_answering_since_timestamp_seconds gauge\n"
            "kaldo_register_answering_since_timestamp_seconds{vector=\"60\"} 1767400005\n"
            "kaldo_register_answering_since_timestamp_seconds{vector=\"61\"} 1767403000\n"
            "# HELP kaldo_last_answer_timestamp_seconds When the register last answered (Unix time).\n"
            "# TYPE kaldo_last_answer_timestamp_seconds gauge\n"
            "kaldo_last_answer_timestamp_seconds{vector=\"60\"} 1767403600\n"
            "kaldo_last_answer_timestamp_seconds{vector=\"61\"} 1767402990\n"
            "# HELP kaldo_calls_total Commands the driver sent to the register.\n"
            "# TYPE kaldo_calls_total counter\n"
            "kaldo_calls_total{vector=\"60\"} 120\nkaldo_calls_total{vector=\"61\"} 40\n"
            "kaldo_calls_total{vector=\"62\"} 0\n"
            "# HELP kaldo_call_failures_total Commands that ended with a result code other than 0.\n"
            "# TYPE kaldo_call_failures_total counter\n"
            "kaldo_call_failures_total{vector=\"60\"} 0\nkaldo_call_failures_total{vector=\"61\"} 3\n"
            "kaldo_call_failures_total{vector=\"62\"} 0\n"
            "# HELP kaldo_documents_open Documents begun and not yet ended.\n"
            "# TYPE kaldo_documents_open gauge\n"
            "kaldo_documents_open{vector=\"60\"} 1\nkaldo_documents_open{vector=\"61\"} 0\n"
            "kaldo_documents_open{vector=\"62\"} 0\n"
            "# HELP kaldo_start_time_seconds When the driver started (Unix time).\n"
            "# TYPE kaldo_start_time_seconds gauge\n"
            "kaldo_start_time_seconds{vector=\"60\"} 1767400000\nkaldo_start_time_seconds{vector=\"61\"} 1767400000\n"
            "kaldo_start_time_seconds{vector=\"62\"} 1767400000\n");
}

TEST_F(Report, AVectorServedTwiceIsTwoSeriesAndTheLabelIsEscaped) {
  // The second directory is /tmp/a"b\c once C++ has read the literal: one quote and one backslash,
  // both of which need escaping in a label value.
  const std::string text = Prometheus({Reply("60", kAnswering), Reply("60", kFresh, "/tmp/a\"b\\c")});
  // The first report of a vector keeps the plain label and the repeated one gets runtime_dir as
  // well. Without it both samples would have the same name and labels, which Prometheus takes for
  // duplicates.
  EXPECT_NE(text.find("kaldo_up{vector=\"60\"} 1\nkaldo_up{vector=\"60\",runtime_dir=\"/tmp/a\\\"b\\\\c\"} 1\n"),
            std::string::npos)
      << text;
}

TEST_F(Report, JsonLinesKeepTheDriversFieldsAndSayWhoWasNotReached) {
  // The driver's fields stand at the top level together with reached and socket, with keys in
  // alphabetical order and a newline after each object. "problem" appears for the unreached driver
  // alone. Its literal needs the delimiter x because the text itself holds a parenthesis followed
  // by a quote, which would end a plain raw string.
  EXPECT_EQ(JsonLines({Reply("62", kFresh), Unreached("63")}),
            R"({"answering_since":null,"calls":0,"device":"/dev/ttyS2","documents_open":0,"failures":0,)"
            R"("last_answer":null,"last_error":null,"pid":7,"port":3,"reached":true,"register_answering":null,)"
            R"("socket":"/run/kaldo/kaldo-62.json","up_since":1767400000,"vector":"62"})"
            "\n"
            R"x({"problem":"no driver listens (connection refused)","reached":false,)x"
            R"("socket":"/run/kaldo/kaldo-63.json","vector":"63"})"
            "\n");
}

// An empty list counts as success, and so does a driver without any exchange yet, whose
// register_answering is null. A register known to be silent or a driver not reached turns the
// status to kNotAnswering, even when another one answers.
TEST_F(Report, TheExitStatusSaysWhetherEveryRegisterAnswers) {
  const struct {
    std::vector<DriverReport> reports;
    int status;
  } cases[] = {
      {{}, kAllAnswer},
      {{Reply("60", kAnswering), Reply("62", kFresh)}, kAllAnswer},
      {{Reply("60", kAnswering), Reply("61", kSilent)}, kNotAnswering},
      {{Reply("60", kAnswering), Unreached("63")}, kNotAnswering},
  };
  for (const auto& c : cases) EXPECT_EQ(ExitStatus(c.reports), c.status) << c.reports.size();
}

// An input that is not JSON, or is JSON of the wrong shape, must end in a problem text and not in
// an exception. The last case is a proper reply with badly typed fields: it still counts as
// reached, with an empty problem.
TEST(ReadReply, WhatIsNoDriversReplyIsAProblemNeverACrash) {
  const struct {
    const char* line;
    const char* problem;
  } cases[] = {
      {"", "the reply is not a JSON object"},
      {"{\"driver\": ", "the reply is not a JSON object"},
      {"[1, 2]", "the reply is not a JSON object"},
      {"{\"driver\": 5}", "the reply holds no driver object"},
      {"{\"error\": \"bad_request\", \"message\": \"x\"}", "the driver refused the query: bad_request"},
      {"{\"driver\": {\"calls\": \"many\", \"pid\": 1.5, \"register_answering\": 1}}", ""},
  };
  for (const auto& c : cases) {
    DriverReport r;
    r.vector = "60";
    ReadReply(c.line, r);
    EXPECT_EQ(r.problem, c.problem) << c.line;
    // reached and problem go together: a report is reached exactly when its problem is empty.
    EXPECT_EQ(r.reached, std::string(c.problem).empty()) << c.line;
    // Fields of the wrong type show as unknown, whatever the format.
    const std::vector<DriverReport> one{r};
    // The formatters get every report here, the failed ones too, so none of them may rely on a
    // field being present or having its usual type.
    EXPECT_FALSE(Table(one).empty());
    EXPECT_FALSE(Prometheus(one).empty());
    EXPECT_FALSE(JsonLines(one).empty());
  }
}

}  // namespace
}  // namespace kaldo_status
