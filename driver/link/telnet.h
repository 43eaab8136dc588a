// The Telnet layer of a connection to a serial device server: our side of the
// option negotiation (RFC 1143's rules, so that no exchange of requests ever
// loops), the peer's bytes taken apart into data (IAC IAC is one 0xFF),
// subnegotiations and commands that are consumed, and our data and
// subnegotiations put together with every 0xFF doubled. Bytes only: no
// descriptor, no clock, so that any chunking of the peer's bytes gives the
// same result as one piece.
#pragma once

#include <array>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <vector>

namespace kaldo::link::telnet {

inline constexpr std::uint8_t IAC = 255;
inline constexpr std::uint8_t DONT = 254;
inline constexpr std::uint8_t DO = 253;
inline constexpr std::uint8_t WONT = 252;
inline constexpr std::uint8_t WILL = 251;
inline constexpr std::uint8_t SB = 250;
inline constexpr std::uint8_t SE = 240;

inline constexpr std::uint8_t kBinary = 0;
inline constexpr std::uint8_t kSuppressGoAhead = 3;
inline constexpr std::uint8_t kComPortOption = 44;

// A subnegotiation longer than this is dropped whole (RFC 2217's are a few bytes).
inline constexpr std::size_t kMaxSubnegotiation = 64;

// What the session hands on from the peer's bytes, in the order they came.
class Receiver {
 public:
  virtual void Data(std::uint8_t byte) = 0;
  virtual void Subnegotiation(std::uint8_t option, std::span<const std::uint8_t> payload) = 0;

 protected:
  ~Receiver() = default;
};

enum class Answer : std::uint8_t { kPending, kAccepted, kRefused };

class Session {
 public:
  // `ours`: options to enable on our side (we send WILL), `theirs`: on the
  // peer's side (we send DO). Every other option is refused either way.
  Session(std::initializer_list<std::uint8_t> ours, std::initializer_list<std::uint8_t> theirs);

  // Our requests, for the start of the connection.
  void Start(std::vector<std::uint8_t>& out);
  // Takes the peer's bytes: data and subnegotiations to `to`, our replies to
  // the peer's negotiation to `out`.
  void Receive(std::span<const std::uint8_t> raw, Receiver& to, std::vector<std::uint8_t>& out);

  // Where our request for an option stands: accepted once the peer agreed
  // (before or after we asked), refused once it declined or later withdrew.
  Answer Ours(std::uint8_t option) const;
  Answer Theirs(std::uint8_t option) const;
  // True once the peer has answered every request we made.
  bool Settled() const;

  // Our data for the peer, 0xFF doubled.
  static void PutData(std::uint8_t byte, std::vector<std::uint8_t>& out);
  static void PutSubnegotiation(std::uint8_t option, std::span<const std::uint8_t> payload,
                                std::vector<std::uint8_t>& out);

 private:
  // RFC 1143's states of one side of one option.
  enum class State : std::uint8_t { kNo, kYes, kWantNo, kWantYes };
  struct Side {
    State state = State::kNo;
    bool wanted = false;
  };
  enum class Parse : std::uint8_t { kData, kIac, kVerb, kSubOption, kSubData, kSubIac };

  void Negotiate(std::uint8_t verb, std::uint8_t option, std::vector<std::uint8_t>& out);
  static void Enable(Side& side, std::uint8_t yes, std::uint8_t no, std::uint8_t option, std::vector<std::uint8_t>& out);
  static void Disable(Side& side, std::uint8_t no, std::uint8_t option, std::vector<std::uint8_t>& out);
  static Answer AnswerOf(const Side& side);

  std::array<Side, 256> ours_{};
  std::array<Side, 256> theirs_{};
  Parse parse_ = Parse::kData;
  std::uint8_t verb_ = 0;
  std::uint8_t sub_option_ = 0;
  bool sub_overflow_ = false;
  std::vector<std::uint8_t> sub_;
};

}  // namespace kaldo::link::telnet
