// A register in memory for the documents' tests: document number, one
// receipt, its subtotal, paper, a print waiting for 0xB0, and faults: an
// answer lost after the command ran, a command lost before it ran, a
// register that does not answer at all.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "documents/register.h"

namespace kaldo_test {

class FakeRegister {
 public:
  struct Call {
    std::uint8_t code;
    std::string params;
  };

  kaldo::documents::Answer Execute(std::uint8_t code, std::string_view params);
  kaldo::documents::Execute Function() {
    return [this](std::uint8_t code, std::string_view params) { return Execute(code, params); };
  }
  // The codes sent, in order.
  std::vector<int> Codes() const;
  int CountOf(std::uint8_t code) const;

  std::vector<Call> calls;
  std::set<int> lose_answer_of;   // 1-based call numbers: the command runs, no answer comes
  std::set<int> lose_command_of;  // the command never arrives: no answer
  // The command never arrives and the last answer comes again, as the link
  // takes it: its own when of the same code, else a failed exchange.
  std::set<int> stale_answer_of;
  // The command never arrives and an earlier answer of its code comes back,
  // which nothing on the line tells from its own.
  std::set<int> earlier_answer_of;
  bool silent = false;            // nothing answers
  int refuse_readings = 0;        // >0: the status and the subtotal are refused with this error
  bool foreign_answer = false;    // every other command is answered with the status's text
  bool paper = true;
  bool print_waiting = false;
  int paper_out_after_closing = 0;  // >0: the closing's print is cut, as paper runs out
  int paper_out_at = 0;             // the paper runs out once this call has run
  std::int64_t document_number = 10;
  bool receipt_open = false;
  std::int64_t subtotal = 0;
  int closed = 0;
  int annulled = 0;
  int cash = 0;

 private:
  std::string Run(std::uint8_t code, const std::vector<std::string>& fields);
  std::string last_answer_;
  std::map<std::uint8_t, std::string> answers_;  // the last answer of each code
};

namespace fake_detail {

inline std::string Hex(int value) {
  char text[3];
  std::snprintf(text, sizeof text, "%02X", value & 0xFF);
  return text;
}

// A field as the register reads a number: what does not parse is 0.
inline std::int64_t Number(const std::vector<std::string>& fields, std::size_t at) {
  return at < fields.size() ? std::strtoll(fields[at].c_str(), nullptr, 10) : 0;
}

}  // namespace fake_detail

inline kaldo::documents::Answer FakeRegister::Execute(std::uint8_t code, std::string_view params) {
  calls.push_back(Call{code, std::string(params)});
  const int n = static_cast<int>(calls.size());
  if (silent || lose_command_of.count(n)) return {1, {}};
  if (stale_answer_of.count(n)) {
    if (last_answer_.rfind(fake_detail::Hex(code) + ",", 0) != 0) return {1, {}};
    return {0, last_answer_};
  }
  if (earlier_answer_of.count(n)) {
    if (!answers_.count(code)) return {1, {}};
    return {0, answers_[code]};
  }
  const std::string answer = Run(code, kaldo::documents::Fields(params));
  last_answer_ = answer;
  answers_[code] = answer;
  if (n == paper_out_at) paper = false;
  if (lose_answer_of.count(n)) return {1, {}};
  return {0, answer};
}

inline std::string FakeRegister::Run(std::uint8_t code, const std::vector<std::string>& fields) {
  const std::string head = fake_detail::Hex(code) + ",";
  auto error = [&](int e) { return head + fake_detail::Hex(e); };
  if (refuse_readings > 0 && (code == 0x11 || code == 0x89)) return error(refuse_readings);
  if (foreign_answer && code != 0x11 && code != 0x89) return Run(0x11, fields);
  const bool prints = code != 0x11 && code != 0xB0;
  if (prints && !paper) return error(0x6B);
  if (prints && print_waiting) return error(0x58);
  switch (code) {
    case 0x11: {
      const int mode = receipt_open ? 8 : 2;
      const int submode = !paper ? (print_waiting ? 2 : 1) : print_waiting ? 3 : 0;
      return head + "00,1,1.2,105,15,3,24,1," + std::to_string(document_number) + ",1011," + std::to_string(mode) +
             "," + std::to_string(submode) + ",0";
    }
    case 0x80:
    case 0x82: {
      for (std::size_t t = 4; t < 8; ++t) {
        if (fake_detail::Number(fields, t) > 4) return error(0x33);
      }
      receipt_open = true;
      subtotal += (fake_detail::Number(fields, 1) * fake_detail::Number(fields, 2) + 500) / 1000;
      return head + "00,1";
    }
    case 0x86:
      if (!receipt_open) return error(0x55);
      subtotal -= fake_detail::Number(fields, 1);
      return head + "00,1";
    case 0x89:
      if (!receipt_open) return error(0x55);
      return head + "00,1," + std::to_string(subtotal);
    case 0x85: {
      if (!receipt_open) return error(0x55);
      const std::int64_t paid = fake_detail::Number(fields, 1) + fake_detail::Number(fields, 2) + fake_detail::Number(fields, 3) + fake_detail::Number(fields, 4);
      // A discount on the whole receipt, in hundredths of a percent (below zero a surcharge).
      const std::int64_t total = subtotal - subtotal * fake_detail::Number(fields, 5) / 10000;
      if (paid < total) return error(0x45);
      receipt_open = false;
      ++document_number;
      ++closed;
      const std::int64_t change = paid - total;
      subtotal = 0;
      if (paper_out_after_closing > 0) {
        paper = false;
        print_waiting = true;
      }
      return head + "00,1," + std::to_string(change);
    }
    case 0x88:
      if (!receipt_open) return error(0x55);
      receipt_open = false;
      subtotal = 0;
      ++document_number;
      ++annulled;
      return head + "00,1";
    case 0x50:
    case 0x51:
    case 0x40:
      if (receipt_open) return error(0x4A);
      ++document_number;
      ++cash;
      return head + "00,1," + std::to_string(document_number);
    case 0xB0:
      if (!paper) return error(0x6B);
      print_waiting = false;
      return head + "00,1";
    default:
      return error(0x37);
  }
}

inline std::vector<int> FakeRegister::Codes() const {
  std::vector<int> codes;
  for (const Call& call : calls) codes.push_back(call.code);
  return codes;
}

inline int FakeRegister::CountOf(std::uint8_t code) const {
  return static_cast<int>(std::count_if(calls.begin(), calls.end(), [code](const Call& c) { return c.code == code; }));
}

}  // namespace kaldo_test
