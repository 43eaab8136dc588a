/*
 * Turns the reports into a table, JSON lines or Prometheus text, and into an exit status. The
 * reports must have been through AskDriver first, since `reached` decides whether the `driver`
 * object is consulted. The table and the metrics read its fields through small typed getters that
 * give nothing for a key that is missing or of the wrong type, so an incomplete reply leads to "-"
 * or an absent sample instead of an exception. The renderers keep the order of the reports.
 */
#include "report.h"

#include <kaldo/client.h>

#include <ctime>
#include <optional>

namespace kaldo_status {
namespace {

using nlohmann::json;

// The type is checked before the conversion, so a number sent as a string or with a fraction
// counts as absent.
std::optional<long long> Integer(const json& object, const char* key) {
  const auto it = object.find(key);
  if (it == object.end() || !it->is_number_integer()) return std::nullopt;
  return it->get<long long>();
}

// Three outcomes matter to the callers: true, false and not known. Folding the last into false
// would report a register as failing before its first exchange.
std::optional<bool> Boolean(const json& object, const char* key) {
  const auto it = object.find(key);
  if (it == object.end() || !it->is_boolean()) return std::nullopt;
  return it->get<bool>();
}

// Integers are accepted as well and written in decimal; other types give the empty string, just as
// a missing key does.
std::string Text(const json& object, const char* key) {
  const auto it = object.find(key);
  if (it == object.end()) return "";
  if (it->is_string()) return it->get<std::string>();
  if (it->is_number_integer()) return std::to_string(it->get<long long>());
  return "";
}

// Both a missing time and one that localtime_r cannot represent show as "-". A four-digit year
// makes 19 characters, well within the buffer.
std::string LocalTime(std::optional<long long> seconds) {
  if (!seconds) return "-";
  const std::time_t t = static_cast<std::time_t>(*seconds);
  std::tm tm{};
  if (!::localtime_r(&t, &tm)) return "-";
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &tm);
  return text;
}

// A missing counter shows as "-", which keeps it apart from a real 0.
std::string Count(const json& driver, const char* key) {
  const auto n = Integer(driver, key);
  return n ? std::to_string(*n) : "-";
}

std::string Register(const json& driver) {
  const auto answering = Boolean(driver, "register_answering");
  if (!answering) return "no exchange yet";
  return std::string(*answering ? "answering" : "NOT ANSWERING") + " since " +
         LocalTime(Integer(driver, "answering_since"));
}

std::string LastError(const json& driver) {
  const auto it = driver.find("last_error");
  if (it == driver.end() || !it->is_object()) return "-";
  // A missing code counts as 0. A result other than 0 takes precedence; only when it is 0 is the
  // device error shown, so {"result": 0, "error": 80} starts with "device error 50", the code in
  // hexadecimal.
  const auto result = Integer(*it, "result").value_or(0);
  const auto error = Integer(*it, "error").value_or(0);
  std::string text = result != 0 ? "result " + std::to_string(result) : "device error " + [&] {
    char hex[8];
    // The mask keeps the number to two digits, so it fits the buffer whatever the driver sent.
    std::snprintf(hex, sizeof hex, "%02llX", error & 0xFF);
    return std::string(hex);
  }();
  // The driver's own text where it gives one, else the clients' table.
  std::string words = Text(*it, "text");
  if (words.empty()) words = result != 0 ? kaldo_result_text(static_cast<int>(result)) : kaldo_error_text(static_cast<int>(error));
  return text + " " + words;
}

// Characters on the screen, not bytes: the texts are UTF-8.
std::size_t Width(const std::string& s) {
  std::size_t n = 0;
  // UTF-8 continuation bytes have the top bits 10 and are not counted: "Хлеб" is 8 bytes but gives
  // 4.
  for (const unsigned char c : s) n += (c & 0xC0) != 0x80;
  return n;
}

// `width` must be at least Width(s), since the unsigned subtraction would otherwise wrap to a huge
// count. Table ensures this by taking the maximum over the same cells it pads.
std::string Cell(const std::string& s, std::size_t width) { return s + std::string(width - Width(s), ' '); }

// Label values escaped as the exposition format wants them.
std::string Label(const std::string& value) {
  std::string out;
  for (const char c : value) {
    // The backslash has to be escaped along with the other two, or a value that already holds \n
    // as two characters would read back as a line break.
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '"') {
      out += "\\\"";
    } else if (c == '\n') {
      out += "\\n";
    } else {
      out += c;
    }
  }
  return out;
}

// One row of the table that drives Prometheus. The samplers are lambdas without captures, so they
// convert to plain function pointers and the table can be constexpr; a new metric needs only a new
// row.
struct Metric {
  const char* name;
  const char* type;
  const char* help;
  // The sample of one driver, or nothing where it has none.
  std::optional<std::string> (*sample)(const DriverReport&);
};

// An unreached driver gives no sample, not 0, so a counter does not seem to reset while its driver
// is away.
std::optional<std::string> FromInteger(const DriverReport& r, const char* key) {
  if (!r.reached) return std::nullopt;
  const auto n = Integer(r.driver, key);
  return n ? std::optional<std::string>(std::to_string(*n)) : std::nullopt;
}

// kaldo_up alone has a sample for every report; the others depend on an answer and on the field
// being there.
constexpr Metric kMetrics[] = {
    {"kaldo_up", "gauge", "Whether the driver of the vector answered the driver query (1) or not (0).",
     [](const DriverReport& r) -> std::optional<std::string> { return r.reached ? "1" : "0"; }},
    {"kaldo_register_answering", "gauge",
     "Whether the register answered the driver's last exchange (1) or not (0); absent before the first.",
     [](const DriverReport& r) -> std::optional<std::string> {
       if (!r.reached) return std::nullopt;
       const auto answering = Boolean(r.driver, "register_answering");
       if (!answering) return std::nullopt;
       return *answering ? "1" : "0";
     }},
    {"kaldo_register_answering_since_timestamp_seconds", "gauge",
     "Since when the register answers, or does not (Unix time).",
     [](const DriverReport& r) { return FromInteger(r, "answering_since"); }},
    {"kaldo_last_answer_timestamp_seconds", "gauge", "When the register last answered (Unix time).",
     [](const DriverReport& r) { return FromInteger(r, "last_answer"); }},
    {"kaldo_calls_total", "counter", "Commands the driver sent to the register.",
     [](const DriverReport& r) { return FromInteger(r, "calls"); }},
    {"kaldo_call_failures_total", "counter", "Commands that ended with a result code other than 0.",
     [](const DriverReport& r) { return FromInteger(r, "failures"); }},
    {"kaldo_documents_open", "gauge", "Documents begun and not yet ended.",
     [](const DriverReport& r) { return FromInteger(r, "documents_open"); }},
    {"kaldo_start_time_seconds", "gauge", "When the driver started (Unix time).",
     [](const DriverReport& r) { return FromInteger(r, "up_since"); }},
};

}  // namespace

std::string Table(const std::vector<DriverReport>& reports) {
  std::vector<std::vector<std::string>> rows = {
      {"VECTOR", "PID", "PORT", "DEVICE", "UP SINCE", "REGISTER", "LAST ANSWER", "CALLS", "FAILURES", "DOCUMENTS",
       "LAST ERROR"}};
  for (const DriverReport& r : reports) {
    if (!r.reached) {
      // This row has six cells, so the problem text starts in the REGISTER column.
      rows.push_back({r.vector, "-", "-", "-", "-", "NO DRIVER: " + r.problem});
      continue;
    }
    const json& d = r.driver;
    rows.push_back({r.vector, Count(d, "pid"), Count(d, "port"), Text(d, "device").empty() ? "-" : Text(d, "device"),
                    LocalTime(Integer(d, "up_since")), Register(d), LocalTime(Integer(d, "last_answer")),
                    Count(d, "calls"), Count(d, "failures"), Count(d, "documents_open"), LastError(d)});
  }
  // A line that stops early (no driver) lets its last cell run on.
  std::vector<std::size_t> widths(rows.front().size(), 0);
  for (const auto& row : rows) {
    // The last cell of each row is left out of the widths, so a long problem text does not widen
    // the REGISTER column for the other drivers.
    for (std::size_t i = 0; i + 1 < row.size(); ++i) widths[i] = std::max(widths[i], Width(row[i]));
  }
  std::string out;
  for (const auto& row : rows) {
    std::string line;
    // Cells before the last are padded and followed by two spaces; the last is added bare, which
    // avoids trailing blanks.
    for (std::size_t i = 0; i < row.size(); ++i) line += i + 1 < row.size() ? Cell(row[i], widths[i]) + "  " : row[i];
    out += line + "\n";
  }
  return out;
}

std::string JsonLines(const std::vector<DriverReport>& reports) {
  std::string out;
  for (const DriverReport& r : reports) {
    // Starts from a copy of the driver's own object; the keys set below overwrite any of the same
    // name in the reply.
    json line = r.reached ? r.driver : json::object();
    line["vector"] = r.vector;
    line["socket"] = r.socket;
    line["reached"] = r.reached;
    if (!r.reached) line["problem"] = r.problem;
    // An indent of -1 keeps the object on one line, and line breaks inside strings are escaped, so
    // a line is always one driver. The replace handler substitutes invalid UTF-8, where the
    // default would throw.
    out += line.dump(-1, ' ', false, json::error_handler_t::replace) + "\n";
  }
  return out;
}

std::string Prometheus(const std::vector<DriverReport>& reports) {
  // A vector served from two runtime directories (the service's and a user's)
  // is two series: the later ones say where they are.
  std::vector<std::string> labels;
  for (std::size_t i = 0; i < reports.size(); ++i) {
    std::string label = "vector=\"" + Label(reports[i].vector) + "\"";
    for (std::size_t j = 0; j < i; ++j) {
      if (reports[j].vector == reports[i].vector) {
        const std::string& path = reports[i].socket;
        // The directory is the socket's path up to the last slash: "/tmp/kaldo-1000/kaldo-60.json"
        // gives "/tmp/kaldo-1000". Without this label two series would have the same name and
        // labels.
        label += ",runtime_dir=\"" + Label(path.substr(0, path.rfind('/'))) + "\"";
        break;
      }
    }
    labels.push_back(label);
  }
  std::string out;
  // Metrics are the outer loop because the format wants all samples of one metric together under
  // its HELP and TYPE lines.
  for (const Metric& metric : kMetrics) {
    std::string samples;
    for (std::size_t i = 0; i < reports.size(); ++i) {
      if (const auto value = metric.sample(reports[i])) {
        samples += std::string(metric.name) + "{" + labels[i] + "} " + *value + "\n";
      }
    }
    // A metric without samples is left out whole, headers included.
    if (samples.empty()) continue;
    out += std::string("# HELP ") + metric.name + " " + metric.help + "\n";
    out += std::string("# TYPE ") + metric.name + " " + metric.type + "\n" + samples;
  }
  return out;
}

int ExitStatus(const std::vector<DriverReport>& reports) {
  for (const DriverReport& r : reports) {
    // An empty optional does not equal false, so a reached driver without an exchange yet passes
    // this test.
    if (!r.reached || Boolean(r.driver, "register_answering") == false) return kNotAnswering;
  }
  return kAllAnswer;
}

}  // namespace kaldo_status
