#include "support/frsim_bench.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>

namespace frsim_bench {

Control::Control(const std::string& path) {
  fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.data(), std::min(path.size(), sizeof address.sun_path - 1));
  EXPECT_EQ(connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0)
      << path << ": " << std::strerror(errno);
}

Control::~Control() { close(fd_); }

std::string Control::Ask(const std::string& command, std::chrono::milliseconds timeout) {
  const std::string line = command + "\n";
  if (send(fd_, line.data(), line.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(line.size())) return "(closed)";
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (buffer_.find('\n') == std::string::npos) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd wait{fd_, POLLIN, 0};
    if (left.count() <= 0 || poll(&wait, 1, static_cast<int>(left.count())) <= 0) return "(no reply)";
    char chunk[65536];
    const ssize_t got = read(fd_, chunk, sizeof chunk);
    if (got <= 0) return "(closed)";
    buffer_.append(chunk, static_cast<std::size_t>(got));
  }
  const std::size_t end = buffer_.find('\n');
  std::string reply = buffer_.substr(0, end);
  buffer_.erase(0, end + 1);
  return reply;
}

std::vector<Executed> ReadJournal(const std::string& path) {
  std::vector<Executed> commands;
  std::ifstream file(path);
  for (std::string line; std::getline(file, line);) {
    std::istringstream fields(line);
    std::string time;
    Executed executed;
    fields >> time >> std::dec >> executed.number >> std::hex >> executed.code >> executed.error;
    EXPECT_FALSE(fields.fail()) << path << ": " << line;
    fields >> executed.params;  // none for a command without parameters
    commands.push_back(executed);
  }
  return commands;
}

namespace {

// "И Т О Г       = 1 5 . 0 0" (printed wide): 1500; nothing for any other line.
std::optional<long long> TotalLine(const std::string& line) {
  std::string packed;
  for (const char c : line)
    if (c != ' ') packed += c;
  const std::string head = "ИТОГ=";
  if (!packed.starts_with(head)) return std::nullopt;
  long long kopecks = 0;
  int digits = 0;
  for (const char c : packed.substr(head.size())) {
    if (c == '.') continue;
    if (c < '0' || c > '9') return std::nullopt;
    kopecks = kopecks * 10 + (c - '0');
    ++digits;
  }
  return digits > 0 ? std::optional<long long>(kopecks) : std::nullopt;
}

}  // namespace

Tally TallyOf(const std::string& state_line, const std::string& receipt_tape) {
  Tally tally;
  std::istringstream tape(receipt_tape);
  for (std::string line; std::getline(tape, line);)
    if (const std::optional<long long> total = TotalLine(line)) tally.totals.push_back(*total);
  const nlohmann::json state = nlohmann::json::parse(state_line, nullptr, false);
  try {
    const nlohmann::json& oper = state.at("operational");
    for (int type = 0; type < 4; ++type) tally.receipts += oper.at(type).get<int>();
    tally.annulled = oper.at(20).get<int>();
    tally.cash_ins = oper.at(21).get<int>();
    tally.cash_outs = oper.at(22).get<int>();
    tally.receipt_open = state.at("receipt").at("open").get<bool>();
    tally.drawer = state.at("money").at(128).get<long long>();
    tally.document = state.at("document").get<int>();
    for (const nlohmann::json& shift : state.at("fiscal_memory").at("shifts")) {
      tally.shift_receipts += shift.at("receipts").get<int>();
      tally.shift_sales += shift.at("totals").at(0).get<long long>();
    }
    tally.mode = std::to_string(state.at("mode").get<int>()) + "/" + std::to_string(state.at("submode").get<int>());
  } catch (const nlohmann::json::exception& failure) {
    ADD_FAILURE() << "not frsim's state (" << failure.what() << "): " << state_line.substr(0, 200);
    return {};
  }
  return tally;
}

Tally TallyOf(Control& control, const std::string& receipt_tape) {
  std::ifstream file(receipt_tape);
  std::stringstream text;
  text << file.rdbuf();
  return TallyOf(control.Ask("state"), text.str());
}

}  // namespace frsim_bench
