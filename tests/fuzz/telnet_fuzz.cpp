// Any bytes a serial device server could send, as the Telnet layer takes
// them: cut into any chunks, they must give the same data, subnegotiations
// and replies as in one piece; a subnegotiation never exceeds its bound;
// without an IAC the bytes are the data exactly; and every reply is a
// well-formed negotiation refusing or agreeing to one option.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>
#include <vector>

#include "link/telnet.h"

namespace {

using kaldo::link::telnet::IAC;
using kaldo::link::telnet::Receiver;
using kaldo::link::telnet::Session;

struct Record final : Receiver {
  std::vector<std::uint8_t> events;  // data as 0 b, subnegotiations as 1 option length payload
  void Data(std::uint8_t byte) override { events.insert(events.end(), {0, byte}); }
  void Subnegotiation(std::uint8_t option, std::span<const std::uint8_t> payload) override {
    if (payload.size() > kaldo::link::telnet::kMaxSubnegotiation) std::abort();
    events.insert(events.end(), {1, option, static_cast<std::uint8_t>(payload.size())});
    events.insert(events.end(), payload.begin(), payload.end());
  }
};

Session Started() {
  Session session({kaldo::link::telnet::kBinary, kaldo::link::telnet::kSuppressGoAhead,
                   kaldo::link::telnet::kComPortOption},
                  {kaldo::link::telnet::kBinary, kaldo::link::telnet::kSuppressGoAhead});
  std::vector<std::uint8_t> requests;
  session.Start(requests);
  return session;
}

void Check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

// The first byte seeds the chunk lengths; the rest is what the server sent.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::span<const std::uint8_t> raw(data + 1, size - 1);

  Session whole = Started();
  Record at_once;
  std::vector<std::uint8_t> replies_at_once;
  whole.Receive(raw, at_once, replies_at_once);

  Session pieces = Started();
  Record chunked;
  std::vector<std::uint8_t> replies_chunked;
  std::uint32_t state = data[0] | 1u;
  for (std::size_t at = 0; at < raw.size();) {
    state = state * 1103515245u + 12345u;
    const std::size_t length = std::min<std::size_t>(raw.size() - at, 1 + (state >> 16) % 7);
    pieces.Receive(raw.subspan(at, length), chunked, replies_chunked);
    at += length;
  }
  Check(at_once.events == chunked.events);
  Check(replies_at_once == replies_chunked);

  bool has_iac = false;
  for (const std::uint8_t b : raw) has_iac |= b == IAC;
  if (!has_iac) {
    Check(at_once.events.size() == 2 * raw.size());
    for (std::size_t i = 0; i < raw.size(); ++i) Check(at_once.events[2 * i] == 0 && at_once.events[2 * i + 1] == raw[i]);
  }
  // Replies come in threes: IAC, a verb, an option.
  Check(replies_at_once.size() % 3 == 0);
  for (std::size_t i = 0; i < replies_at_once.size(); i += 3) {
    Check(replies_at_once[i] == IAC && replies_at_once[i + 1] >= kaldo::link::telnet::WILL &&
          replies_at_once[i + 1] <= kaldo::link::telnet::DONT);
  }
  return 0;
}
