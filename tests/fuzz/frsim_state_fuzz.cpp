// Any state file the loader takes leaves a register that answers every
// command, and reads back as itself. The first input byte chooses how the rest
// becomes a file: 0 the fields, with the magic and a fitting checksum put
// around them; 1 the whole file as it is; otherwise patches (two bytes of
// offset, one of value) to the fields of a register after a day's work
// (fiscalized, a shift closed, a receipt open), checksum fitted again, so
// that inputs get past the layout to the consistency checks.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "register/machine.h"
#include "register/state_file.h"

namespace {

std::string Sealed(std::string file) { return frsim::WithChecksum(std::move(file)); }

frsim::RegisterOptions Options() {
  frsim::RegisterOptions options;
  options.clock = [] { return std::time_t{1798000000}; };
  return options;
}

// The fields of a register after a day's work (the file without its checksum).
const std::string& DayFields() {
  static const std::string fields = [] {
    frsim::Machine machine(Options());
    const std::vector<std::vector<std::uint8_t>> day = {
        {0x60, 0, 0, 0, 0, 1, 2, 3, 4},                                        // factory number
        {0x65, 0, 0, 0, 0, 0x1A, 0xC4, 3, 0, 1, 0, 0, 0, 0, 2, 0, 0, 0, 0, 0},  // fiscalization, password 246810
        {0x80, 1, 0, 0, 0, 0xE8, 3, 0, 0, 0, 0x10, 0x27, 0, 0, 0, 1, 1, 0, 0, 0},  // a sale, tax 1
        {0x85, 1, 0, 0, 0, 0x10, 0x27, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
        {0x41, 99, 0, 0, 0},                                                   // the daily report
        {0x80, 1, 0, 0, 0, 0xE8, 3, 0, 0, 0, 0x64, 0, 0, 0, 0, 2, 0, 0, 0, 0},  // a receipt left open
    };
    for (const auto& frame : day) {
      if (machine.Execute(frame).at(1) != 0) __builtin_trap();  // the day must happen as written
      machine.Commit();
    }
    const std::string file = frsim::EncodeState(machine.state());
    return file.substr(0, file.size() - 4);
  }();
  return fields;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string input(reinterpret_cast<const char*>(data) + 1, size - 1);
  std::string file;
  if (data[0] == 0) {
    file = Sealed(frsim::EncodeState(frsim::State{}).substr(0, 8) + input);
  } else if (data[0] == 1) {
    file = input;
  } else {
    std::string fields = DayFields();
    for (std::size_t i = 0; i + 3 <= input.size(); i += 3) {
      const std::size_t at = (static_cast<unsigned char>(input[i]) | static_cast<unsigned char>(input[i + 1]) << 8);
      if (at < fields.size()) fields[at] = input[i + 2];
    }
    file = Sealed(fields);
  }
  frsim::State state;
  std::string reason;
  if (!frsim::DecodeState(file, state, reason)) {
    if (reason.empty()) __builtin_trap();
    return 0;
  }
  frsim::State again;
  if (!frsim::DecodeState(frsim::EncodeState(state), again, reason) || !(again == state)) __builtin_trap();

  // The register on that state: every code, with a short and a full frame of zeros and the usual passwords.
  frsim::Machine machine(Options());
  machine.state() = state;
  for (int code = 0; code < 256; ++code) {
    for (const std::size_t length : {std::size_t{0}, std::size_t{4}, std::size_t{60}}) {
      std::vector<std::uint8_t> frame(1 + length, 0);
      frame[0] = static_cast<std::uint8_t>(code);
      if (length >= 4) frame[1] = static_cast<std::uint8_t>(code & 1 ? 30 : 99);
      const std::vector<std::uint8_t> answer = machine.Execute(frame);
      if (answer.size() < 2 || answer[0] != code) __builtin_trap();
      machine.Commit();
    }
  }
  return 0;
}
