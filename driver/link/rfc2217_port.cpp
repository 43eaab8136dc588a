#include "link/rfc2217_port.h"

#include <array>
#include <string>

#include "link/port_system.h"
#include "link/serial_port.h"
#include "support/log.h"

namespace kaldo::link {
namespace {

using telnet::Answer;
using telnet::kBinary;
using telnet::kComPortOption;
using telnet::kSuppressGoAhead;

// SET-CONTROL values and the PURGE-DATA value we use.
constexpr std::uint8_t kNoFlowControl = 1;
constexpr std::uint8_t kDtrOff = 9;
constexpr std::uint8_t kRtsOff = 12;
constexpr std::uint8_t kPurgeReceived = 1;

// The server's replies worth keeping until they are looked at; more is a
// server that talks without end.
constexpr std::size_t kMaxReplies = 64;

struct CommandName {
  std::uint8_t command;
  const char* name;
};
constexpr std::array<CommandName, 6> kNames{{{kSetBaudRate, "SET-BAUDRATE"},
                                             {kSetDataSize, "SET-DATASIZE"},
                                             {kSetParity, "SET-PARITY"},
                                             {kSetStopSize, "SET-STOPSIZE"},
                                             {kSetControl, "SET-CONTROL"},
                                             {kPurgeData, "PURGE-DATA"}}};

std::string NameOf(std::uint8_t command) {
  for (const CommandName& n : kNames) {
    if (n.command == command) return n.name;
  }
  return std::to_string(command);
}

// RFC 2217's values: parity 1 none, 2 odd, 3 even; stop size 1 or 2.
constexpr std::array<std::uint8_t, 3> kParityValue{1, 2, 3};

std::vector<std::uint8_t> BigEndian(std::uint32_t value) {
  return {static_cast<std::uint8_t>(value >> 24), static_cast<std::uint8_t>(value >> 16),
          static_cast<std::uint8_t>(value >> 8), static_cast<std::uint8_t>(value)};
}

std::string ValueText(const std::vector<std::uint8_t>& value) {
  std::uint32_t number = 0;
  for (const std::uint8_t b : value) number = number << 8 | b;
  return std::to_string(number);
}

}  // namespace

Rfc2217Port::Rfc2217Port() : session_({kBinary, kSuppressGoAhead, kComPortOption}, {kBinary, kSuppressGoAhead}) {}

void Rfc2217Port::Decode(std::span<const std::uint8_t> raw) {
  replies_out_.clear();
  session_.Receive(raw, *this, replies_out_);
  if (!replies_out_.empty()) QueueControl(replies_out_);
}

void Rfc2217Port::Encode(std::uint8_t c, std::vector<std::uint8_t>& out) { telnet::Session::PutData(c, out); }

void Rfc2217Port::Data(std::uint8_t byte) {
  if (preparing()) {
    Heard(byte);
  } else if (!purging_ || CurrentPortSystem().now() >= purge_until_) {
    purging_ = false;
    Deliver(byte);
  }
  // else it came before the purge: dropped with what the server held
}

void Rfc2217Port::Subnegotiation(std::uint8_t option, std::span<const std::uint8_t> payload) {
  if (option != kComPortOption || payload.empty() || payload[0] < kServerReply || replies_.size() >= kMaxReplies) {
    return;
  }
  replies_.emplace_back(static_cast<std::uint8_t>(payload[0] - kServerReply),
                        std::vector<std::uint8_t>(payload.begin() + 1, payload.end()));
  if (replies_.back().first == kPurgeData) purging_ = false;
}

void Rfc2217Port::Send(std::uint8_t command, std::span<const std::uint8_t> value) {
  std::vector<std::uint8_t> payload{command};
  payload.insert(payload.end(), value.begin(), value.end());
  std::vector<std::uint8_t> raw;
  telnet::Session::PutSubnegotiation(kComPortOption, payload, raw);
  QueueControl(raw);
}

const std::vector<std::uint8_t>* Rfc2217Port::ReplyTo(std::uint8_t command,
                                                      const std::vector<std::uint8_t>* value) const {
  for (const auto& [replied, got] : replies_) {
    if (replied == command && (value == nullptr || got == *value)) return &got;
  }
  return nullptr;
}

bool Rfc2217Port::Negotiate() {
  std::vector<std::uint8_t> requests;
  session_.Start(requests);
  QueueControl(requests);
  AwaitUntil(CurrentPortSystem().now() + kAnswerWait, [this] { return session_.Settled(); });
  if (Lost()) return Fail(LostWhy());
  const Answer com_port = session_.Ours(kComPortOption);
  const Answer binary_in = session_.Theirs(kBinary);
  const Answer binary_out = session_.Ours(kBinary);
  for (const Answer a : {com_port, binary_in, binary_out}) {
    if (a == Answer::kPending) {
      return Fail("the server did not answer the Telnet negotiation within " + std::to_string(kAnswerWait.count()) +
                  " ms");
    }
  }
  if (com_port != Answer::kAccepted) return Fail("the server refuses the COM port option (RFC 2217)");
  if (binary_in != Answer::kAccepted || binary_out != Answer::kAccepted) {
    return Fail("the server refuses binary transmission");
  }
  return true;
}

bool Rfc2217Port::Apply(const std::vector<Setting>& settings) {
  replies_.clear();
  for (const Setting& s : settings) Send(s.command, s.value);
  // A flow control reply is matched by its value: the server may still be
  // answering the modem lines.
  const auto reply = [this](const Setting& s) { return ReplyTo(s.command, s.command == kSetControl ? &s.value : nullptr); };
  // Done once all are answered, or one with another value than asked.
  AwaitUntil(CurrentPortSystem().now() + kAnswerWait, [&] {
    bool all = true;
    for (const Setting& s : settings) {
      const std::vector<std::uint8_t>* got = reply(s);
      if (got != nullptr && *got != s.value) return true;
      all = all && got != nullptr;
    }
    return all;
  });
  if (Lost()) return Fail(LostWhy());
  std::string missing;
  for (const Setting& s : settings) {
    const std::vector<std::uint8_t>* got = reply(s);
    if (got == nullptr) {
      missing += (missing.empty() ? "" : ", ") + NameOf(s.command);
    } else if (*got != s.value) {
      return Fail("the server set " + NameOf(s.command) + " " + ValueText(*got) + " instead of " + ValueText(s.value));
    }
  }
  if (!missing.empty()) {
    support::LogError("COM device " + name() + ": the server did not acknowledge " + missing + " within " +
                      std::to_string(kAnswerWait.count()) + " ms");
  }
  return true;
}

bool Rfc2217Port::Prepare(const LineFormat& format, bool fresh) {
  if (fresh) {
    session_ = telnet::Session({kBinary, kSuppressGoAhead, kComPortOption}, {kBinary, kSuppressGoAhead});
    applied_.reset();
    purge_acknowledged_ = true;
    if (!Negotiate()) return false;
    // Best effort, as on a host serial port: not every server has the lines,
    // nor answers for them.
    const std::uint8_t dtr_off[] = {kDtrOff};
    const std::uint8_t rts_off[] = {kRtsOff};
    Send(kSetControl, dtr_off);
    Send(kSetControl, rts_off);
  }
  if (applied_ != format) {
    const std::uint32_t baud = kUartClockRate / SpeedDiv[static_cast<std::size_t>(format.BaudRate)];
    const bool known_bits = format.DataBits >= 5 && format.DataBits <= 8;
    const bool known_parity = format.Parity >= 0 && format.Parity <= 2;
    const std::vector<Setting> settings{
        {kSetBaudRate, BigEndian(baud)},
        {kSetDataSize, {static_cast<std::uint8_t>(known_bits ? format.DataBits : 5)}},
        {kSetParity, {kParityValue[static_cast<std::size_t>(known_parity ? format.Parity : 0)]}},
        {kSetStopSize, {static_cast<std::uint8_t>(format.StopBits == 2 ? 2 : 1)}},
        {kSetControl, {kNoFlowControl}},
    };
    if (!Apply(settings)) return false;
    applied_ = format;
  }
  // What the server holds from before is not for this exchange: everything
  // ahead of the purge's answer is dropped with it. A new connection waits
  // for that answer (and so learns whether the server gives one); after that
  // the purge goes out with the exchange's first byte, and whatever comes
  // before its answer is dropped on the way.
  replies_.clear();
  const std::uint8_t received[] = {kPurgeReceived};
  Send(kPurgeData, received);
  purging_ = false;
  if (fresh) {
    purge_acknowledged_ = AwaitUntil(CurrentPortSystem().now() + kAnswerWait,
                                     [this] { return ReplyTo(kPurgeData, nullptr) != nullptr; });
    if (!purge_acknowledged_ && !Lost()) {
      support::LogError("COM device " + name() + ": the server did not acknowledge PURGE-DATA within " +
                        std::to_string(kAnswerWait.count()) + " ms; it is sent unanswered from now on");
    }
  } else if (purge_acknowledged_) {
    purging_ = true;
    purge_until_ = CurrentPortSystem().now() + kAnswerWait;
  }
  if (Lost()) return Fail(LostWhy());
  return true;
}

}  // namespace kaldo::link
