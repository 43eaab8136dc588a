// Feeds random client bytes to the request parser in two pieces cut at a
// random point, and a few requests at a time: the same requests as in one
// piece, never a parameter text more than one byte longer than a command
// takes, and every reply framed by one zero byte.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>

#include "core/service.h"
#include "core/wire.h"

namespace {

using namespace kaldo::core;

void Require(bool condition) {
  if (!condition) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  if (size < 1) return 0;
  const std::size_t cut = bytes[0] % size;
  const std::string_view stream(reinterpret_cast<const char*>(bytes + 1), size - 1);

  RequestParser whole;
  std::deque<Request> one;
  const bool whole_ok = whole.Feed(stream, one);
  RequestParser pieces;
  std::deque<Request> two;
  const std::size_t at = cut < stream.size() ? cut : stream.size();
  bool pieces_ok = pieces.Feed(stream.substr(0, at), two);
  pieces_ok = pieces.Feed(stream.substr(at), two) && pieces_ok;
  Require(whole_ok == pieces_ok);
  // Taken a few requests at a time, as the service loop reads, the same requests.
  RequestParser bounded;
  std::deque<Request> three;
  bool bounded_ok = true;
  std::string_view rest = stream;
  const std::size_t step = cut % 4 + 1;
  while (bounded_ok && !rest.empty()) {
    std::size_t consumed = 0;
    bounded_ok = bounded.Feed(rest, three, three.size() + step, consumed);
    Require(!bounded_ok || consumed > 0);
    rest.remove_prefix(consumed);
  }
  Require(bounded_ok == whole_ok);
  Require(three.size() == one.size());
  Require(one.size() == two.size());
  for (std::size_t i = 0; i < one.size(); ++i) {
    Require(one[i].code == two[i].code && one[i].params == two[i].params);
    Require(one[i].code == three[i].code && one[i].params == three[i].params);
    Require(one[i].params.size() <= kKeptParamBytes);
    Require(one[i].params.find('\0') == std::string::npos);
    const std::string reply = EncodeReply(Reply{one[i].code, one[i].params + std::string(1, '\0') + "x"});
    Require(reply.size() >= 2 && reply.back() == '\0' && reply.find('\0', 1) == reply.size() - 1);
    const std::string masked = MaskedParams(one[i].code, one[i].params);
    Require(masked.size() <= one[i].params.size() + 8);
  }
  return 0;
}
