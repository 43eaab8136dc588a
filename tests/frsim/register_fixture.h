// A register with a stopped clock, and command frames built by hand.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <sstream>
#include <string>
#include <vector>

#include "register/register.h"

namespace frsim::test {

using Bytes = std::vector<std::uint8_t>;

// One parameter field: a number of `size` bytes, or a text (code page 1251) zero-padded to `size`.
struct Field {
  // Not explicit, so that a braced pair such as {kCashier, 4} turns into a Field inside a Frame
  // call.
  Field(std::uint64_t number, int field_size) : value(number), size(field_size) {}
  // The bytes are sent unconverted, so Cyrillic text must already be in code page 1251.
  Field(std::string bytes, int field_size) : text(std::move(bytes)), is_text(true), size(field_size) {}
  std::uint64_t value = 0;
  std::string text;
  bool is_text = false;
  int size;
};

// The frame holds the command code and the fields, with no length byte or checksum around them.
inline Bytes Frame(std::uint8_t code, std::initializer_list<Field> fields) {
  Bytes frame{code};
  for (const Field& f : fields)
    for (int i = 0; i < f.size; ++i) {
      // Numbers go out low byte first: 12345 (0x3039) in 4 bytes is 39 30 00 00. Whatever exceeds
      // the field is cut without notice, text as well. Beyond 8 bytes zeros follow, since shifting
      // a 64-bit value by 64 or more is undefined.
      if (f.is_text)
        frame.push_back(static_cast<std::size_t>(i) < f.text.size() ? static_cast<std::uint8_t>(f.text[static_cast<std::size_t>(i)]) : 0);
      else
        frame.push_back(static_cast<std::uint8_t>(i < 8 ? f.value >> (8 * i) : 0));
    }
  return frame;
}

inline std::string Hex(const Bytes& bytes) {
  static const char* digits = "0123456789ABCDEF";
  std::string text;
  for (const std::uint8_t b : bytes) {
    if (!text.empty()) text += ' ';
    text += digits[b >> 4];
    text += digits[b & 15];
  }
  return text;
}

inline constexpr std::uint32_t kAdmin = 99;
inline constexpr std::uint32_t kCashier = 1;

// Common frames.
inline Bytes Sale(std::uint32_t password, std::uint64_t quantity, std::uint64_t price, int department = 1,
                  std::string text = "", std::uint8_t code = 0x80, int tax = 0) {
  // Quantity 1000 is one piece and the price is in hundredths, so 1000 at 1234 sells for 12.34.
  // The casts are needed because braces reject a narrowing conversion from a run-time int.
  return Frame(code, {{password, 4}, {quantity, 5}, {price, 5}, {static_cast<std::uint64_t>(department), 1},
                      {static_cast<std::uint64_t>(tax), 1}, {0, 1}, {0, 1}, {0, 1}, {std::move(text), 40}});
}
// Of the four payment sums only the first (cash) and the last (card) can be set.
inline Bytes Close(std::uint32_t password, std::uint64_t cash, std::uint64_t card = 0, std::uint64_t percent = 0) {
  return Frame(0x85, {{password, 4}, {cash, 5}, {0, 5}, {0, 5}, {card, 5}, {percent, 2}, {0, 1}, {0, 1}, {0, 1},
                      {0, 1}, {"", 40}});
}
inline Bytes Password(std::uint8_t code, std::uint32_t password) { return Frame(code, {{password, 4}}); }

class RegisterTest : public ::testing::Test {
 protected:
  // 22 December 2026, 13:00 local time.
  static std::time_t Start() {
    std::tm tm{};
    tm.tm_year = 126;
    tm.tm_mon = 11;
    tm.tm_mday = 22;
    tm.tm_hour = 13;
    // Lets mktime work out whether daylight saving time applies.
    tm.tm_isdst = -1;
    return std::mktime(&tm);
  }

  RegisterOptions Options() {
    RegisterOptions options;
    // Reads now_ at each call, so a test that changes now_ moves the clock of a register already
    // running.
    options.clock = [this] { return now_; };
    options.tape_dir = tape_dir_;
    options.state_file = state_file_;
    return options;
  }

  // Built on first use, so tape_dir_ and state_file_ must be set before the first command. After
  // register_.reset() the next call starts a new register with the current values.
  Register& Reg() {
    if (!register_) register_ = std::make_unique<Register>(Options());
    return *register_;
  }

  Bytes Run(const Bytes& frame) { return Reg().Execute(frame); }

  // Runs a frame that must succeed.
  Bytes Ok(const Bytes& frame) {
    Bytes answer = Run(frame);
    EXPECT_GE(answer.size(), 2u) << Hex(frame);
    if (answer.size() >= 2) {
      EXPECT_EQ(answer[1], 0) << "command " << Hex(frame) << " answered " << Hex(answer);
    }
    return answer;
  }

  std::uint8_t Error(const Bytes& frame) {
    const Bytes answer = Run(frame);
    // A too short answer gives 0xFF, so it cannot pass for success, which is 0.
    return answer.size() >= 2 ? answer[1] : 0xFF;
  }

  std::time_t now_ = Start();
  std::string tape_dir_;
  std::string state_file_;
  // Declared last and so destroyed first among these members, while the now_ its clock reads still
  // exists.
  std::unique_ptr<Register> register_;
};

// A register with a directory of the test's own for its files.
class RegisterDirTest : public RegisterTest {
 protected:
  void SetUp() override {
    // Process id and test name keep test processes running at the same time out of each other's
    // files.
    dir_ = std::filesystem::temp_directory_path() /
           ("frsim-register-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  std::filesystem::path dir_;
};

// A register whose paper goes to that directory.
class RegisterPaperTest : public RegisterDirTest {
 protected:
  void SetUp() override {
    // Must come first: it sets dir_, which the next line copies.
    RegisterDirTest::SetUp();
    tape_dir_ = dir_.string();
  }

  std::string Tape(const char* name) const {
    // A tape file that does not exist yet reads as an empty string.
    std::ifstream in(dir_ / name);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  std::string ReceiptTape() const { return Tape("receipt-tape.txt"); }
  std::string ControlTape() const { return Tape("control-tape.txt"); }
  // What the receipt tape took since the last call.
  std::string NewReceiptPaper() {
    const std::string tape = ReceiptTape();
    // substr throws when its start lies past the end, so the start is limited to the size of a
    // tape that has become shorter.
    const std::string fresh = tape.substr(std::min(seen_, tape.size()));
    seen_ = tape.size();
    return fresh;
  }

  std::size_t seen_ = 0;
};

}  // namespace frsim::test
