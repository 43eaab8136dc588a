// Command execution: one device command from parameter text to result text
// over the link, with the driver's settings that every exchange uses, and the
// switch to a new speed and time-out after a command 0x14 that the device
// accepted, written into kaldo.cfg.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kaldo::translate {

// Outcome of the most recent exchange: 0 eOK, 1 eBad, 3 eComBusy, 4 eBaudRate.
extern std::uint8_t ResultCode;
// COM port number of every exchange (1 = COM1).
extern std::uint8_t ComNumber;
// Speed code of every exchange (0..6 = 2400..115200 baud).
extern std::uint8_t BD_;
// Full name under which the configuration is rewritten (PATH_D=).
extern std::string Path;
// Full name of the kaldo.cfg read at start-up: rewritten in place of an empty Path.
extern std::string StartupCfgName;

inline constexpr std::uint8_t kExchangeParameters = 0x14;

// The header line of kaldo.cfg in code page 866, trailing blank included.
const std::string& CfgHeader();
// The four lines of kaldo.cfg, each ended by CR LF; the speed line carries
// the one character 48 + speed.
std::string CfgFileText(std::uint8_t speed, bool protocol, std::string_view path);

// The link's byte time-out in ticks for the time-out byte of a 0x14 frame.
constexpr std::uint8_t TimeOutTicks(std::uint8_t timeOut) {
  return timeOut > 0 ? static_cast<std::uint8_t>(timeOut / 50) : 5;
}

// Replaces the file at `name` with `text` so that it is never left
// truncated: a temporary file beside the target, with the old file's mode
// (0600 for a new one), renamed over it; in place only when no temporary file
// can be made there. A symbolic link is followed only when it and its
// directory are the driver's user's or root's and nobody else may write
// there; a read-only target is not rewritten. False when the file was not
// replaced, with the reason in `why` when given.
bool RewriteCfgFile(const std::string& name, std::string_view text, std::string* why = nullptr);

// Executes one command: frame, exchange, and on result 0 the decoded answer
// (at most 255 characters); empty whenever ResultCode is not 0. Codes that
// cannot be framed are refused with result 1 and an ERROR log line; a 0x14
// that would move the register off the one speed of a line that cannot
// follow (raw TCP) with result 4 and an ERROR log line, before anything is sent.
std::string ExecCommand(std::string_view ParamStr, std::uint8_t Command);

}  // namespace kaldo::translate
