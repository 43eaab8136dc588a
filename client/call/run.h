// One run of kaldo-call: the requests sent, the reply lines printed, and the
// exit status that tells a script what happened.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "options.h"

namespace kaldo_call_tool {

enum Status : int {
  kDone = 0,
  kLinkFailure = 1,  // the driver's results 1, 3 and 4 are their own statuses
  kDeviceError = 2,
  kPortBusy = 3,
  kBadSpeed = 4,
  kNoDriver = 5,
  kCannotTell = 6,  // --checked: whether it ran is unknown; --document: not ended
  kNotRegistered = 7,  // --document: refused or annulled
  kBadUse = 64,
  kOutputFailed = 74,
};

inline constexpr std::uint8_t kVersionQuery = 0x00;
inline constexpr int kVersionResult = 0xBB;

// kNoDriver for a reply no driver gives (an unknown result, no device error field).
Status StatusOf(std::uint8_t code, int result, std::string_view text);

// The printed line: the result code in decimal, a space, the text, a line end.
std::string ReplyLine(int result, std::string_view text, bool raw, const std::string& charset);

// The parameter bytes to send; nothing when they cannot be sent as given.
std::optional<std::string> RequestParams(std::string_view given, bool raw, const std::string& charset,
                                         std::string& error);

// Runs what `options` asks for (not --help) and returns the exit status.
int Run(const Options& options, int in_fd, int out_fd, int err_fd);

}  // namespace kaldo_call_tool
