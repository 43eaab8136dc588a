/*
 * Keeps a negotiation state for each side of each option, and splits the peer's bytes with a state
 * machine. Receive passes data and finished subnegotiations to the receiver and option verbs to
 * Negotiate, which lets Enable or Disable change the side concerned and append a reply. Start
 * makes the first requests; Ours, Theirs and Settled read the same states. Output is only appended
 * to the caller's vector.
 */
#include "link/telnet.h"

namespace kaldo::link::telnet {

Session::Session(std::initializer_list<std::uint8_t> ours, std::initializer_list<std::uint8_t> theirs) {
  for (const std::uint8_t option : ours) ours_[option].wanted = true;
  for (const std::uint8_t option : theirs) theirs_[option].wanted = true;
}

void Session::Start(std::vector<std::uint8_t>& out) {
  for (int option = 0; option < 256; ++option) {
    for (auto [sides, verb] : {std::pair{&ours_, WILL}, std::pair{&theirs_, DO}}) {
      Side& side = (*sides)[static_cast<std::size_t>(option)];
      // An option the peer raised before Start may already be kYes and is not asked for again. A
      // wanted option 3 on our side gives 255 251 3.
      if (!side.wanted || side.state != State::kNo) continue;
      side.state = State::kWantYes;
      out.insert(out.end(), {IAC, verb, static_cast<std::uint8_t>(option)});
    }
  }
}

// The peer offers or asks to enable: agree to what we want, decline the rest.
void Session::Enable(Side& side, std::uint8_t yes, std::uint8_t no, std::uint8_t option,
                     std::vector<std::uint8_t>& out) {
  switch (side.state) {
    case State::kNo:
      if (side.wanted) {
        // The peer's request and our reply complete the agreement, so a repeated request finds
        // kYes and gets no answer.
        side.state = State::kYes;
        out.insert(out.end(), {IAC, yes, option});
      } else {
        out.insert(out.end(), {IAC, no, option});
      }
      break;
    case State::kWantYes:
      side.state = State::kYes;  // the answer to our request
      break;
    case State::kWantNo:
      side.state = State::kNo;  // our disabling stands
      break;
    case State::kYes:
      break;  // already so: answering again would loop
  }
}

// The peer declines or disables: always agreed to.
void Session::Disable(Side& side, std::uint8_t no, std::uint8_t option, std::vector<std::uint8_t>& out) {
  // Only leaving kYes is answered: in kWantYes the peer's refusal is itself the answer to our
  // request, and in kNo nothing changes.
  if (side.state == State::kYes) out.insert(out.end(), {IAC, no, option});
  side.state = State::kNo;
}

void Session::Negotiate(std::uint8_t verb, std::uint8_t option, std::vector<std::uint8_t>& out) {
  switch (verb) {
    case WILL:
      Enable(theirs_[option], DO, DONT, option, out);
      break;
    case WONT:
      Disable(theirs_[option], DONT, option, out);
      break;
    case DO:
      Enable(ours_[option], WILL, WONT, option, out);
      break;
    case DONT:
      Disable(ours_[option], WONT, option, out);
      break;
    default:
      break;
  }
}

// The parse state lives in members, so a command cut between two calls resumes: 255 253 at the end
// of one and 3 at the start of the next still make one DO.
void Session::Receive(std::span<const std::uint8_t> raw, Receiver& to, std::vector<std::uint8_t>& out) {
  for (const std::uint8_t b : raw) {
    // Lets one byte be taken twice: in 255 250 44 1 255 251 3 the 251 first breaks off the
    // subnegotiation, then starts a WILL for option 3.
    bool again = true;
    while (again) {
      again = false;
      switch (parse_) {
        case Parse::kData:
          if (b == IAC) {
            parse_ = Parse::kIac;
          } else {
            to.Data(b);
          }
          break;
        case Parse::kIac:
          if (b == IAC) {
            to.Data(b);
            parse_ = Parse::kData;
          } else if (b == WILL || b == WONT || b == DO || b == DONT) {
            verb_ = b;
            parse_ = Parse::kVerb;
          } else if (b == SB) {
            parse_ = Parse::kSubOption;
          } else {
            parse_ = Parse::kData;  // a command of its own (NOP, GA, AYT, ...): consumed
          }
          break;
        case Parse::kVerb:
          Negotiate(verb_, b, out);
          parse_ = Parse::kData;
          break;
        case Parse::kSubOption:
          sub_option_ = b;
          sub_.clear();
          sub_overflow_ = false;
          parse_ = Parse::kSubData;
          break;
        case Parse::kSubData:
          if (b == IAC) {
            parse_ = Parse::kSubIac;
          } else if (sub_.size() < kMaxSubnegotiation) {
            sub_.push_back(b);
          } else {
            sub_overflow_ = true;
          }
          break;
        case Parse::kSubIac:
          if (b == SE) {
            // The payload is a view of sub_, which the next subnegotiation clears, so the receiver
            // must use or copy it during the call. 64 bytes still pass; a 65th drops the whole.
            if (!sub_overflow_) to.Subnegotiation(sub_option_, sub_);
            parse_ = Parse::kData;
          } else if (b == IAC) {
            if (sub_.size() < kMaxSubnegotiation) {
              sub_.push_back(b);
            } else {
              sub_overflow_ = true;
            }
            parse_ = Parse::kSubData;
          } else {
            // A command inside a subnegotiation ends it unfinished: dropped,
            // and the command taken as if it stood alone.
            parse_ = Parse::kIac;
            again = true;
          }
          break;
      }
    }
  }
}

// kNo covers both a declined request and one not yet made, so before Start a wanted option the
// peer has not raised reads as kRefused, not kPending.
Answer Session::AnswerOf(const Side& side) {
  switch (side.state) {
    case State::kYes:
      return Answer::kAccepted;
    case State::kWantYes:
      return Answer::kPending;
    default:
      return Answer::kRefused;
  }
}

Answer Session::Ours(std::uint8_t option) const { return AnswerOf(ours_[option]); }

Answer Session::Theirs(std::uint8_t option) const { return AnswerOf(theirs_[option]); }

// Settled means answered, not agreed: refusals count, and with no request made yet it is true.
bool Session::Settled() const {
  for (std::size_t option = 0; option < 256; ++option) {
    for (const Side* side : {&ours_[option], &theirs_[option]}) {
      if (side->state == State::kWantYes || side->state == State::kWantNo) return false;
    }
  }
  return true;
}

void Session::PutData(std::uint8_t byte, std::vector<std::uint8_t>& out) {
  out.push_back(byte);
  if (byte == IAC) out.push_back(IAC);
}

void Session::PutSubnegotiation(std::uint8_t option, std::span<const std::uint8_t> payload,
                                std::vector<std::uint8_t>& out) {
  out.insert(out.end(), {IAC, SB, option});
  // Doubling keeps a 0xFF in the payload from reading as a command: payload 1 255 for option 44
  // goes out as 255 250 44 1 255 255 255 240.
  for (const std::uint8_t b : payload) PutData(b, out);
  out.insert(out.end(), {IAC, SE});
}

}  // namespace kaldo::link::telnet
