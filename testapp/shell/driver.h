// The one way to the driver: CallDRVI sends a command code and a parameter
// string to the driver on the program's vector (0x60 unless the command
// line names another) and leaves its answer in ResultCode and ResultStr.
// The vector VV is the socket <rundir>/kaldo-VV.sock, <rundir> found as the
// driver finds it. Every call has a connection of its own, so
// a late reply can never be read as the answer to a later call.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace galmin::shell {

inline constexpr std::uint8_t kDefaultVector = 0x60;
void SetVector(std::uint8_t vector);
std::uint8_t Vector();

// Result codes of the driver.
inline constexpr std::uint8_t eOK = 0;
inline constexpr std::uint8_t eBad = 1;
inline constexpr std::uint8_t eReply = 2;
inline constexpr std::uint8_t eComBusy = 3;
inline constexpr std::uint8_t eBaudRate = 4;

extern std::uint8_t ResultCode;
extern std::string ResultStr;  // at most 255 characters

// How long a call waits for the whole reply. The longest exchange with a
// register that answers within the link's waits (6 for the ENQ reply, 3
// for the acknowledgement, 101 for the answer to start, 6 for the closing
// ENQ, each at most 4 ticks at the default wait of 3 ticks, and the frames
// both ways at 2400 baud) takes under 28 s; twice that lets one exchange of
// another client be served first. A driver that has not answered by then
// is taken for stopped or hung: the call fails, and the request is not
// executed any more unless the driver had begun it.
inline constexpr std::chrono::seconds kCallTimeOut{60};

// ParamString is sent up to and including its first NUL (the request's
// zero byte); without one, a zero byte ends it. No driver to be reached:
// the notice shows "Ошибка при попытке использования драйвера KALDO.EXE",
// ResultCode is eBad and ResultStr empty. A connection that ends before the
// reply is whole fails the call the same way, without the notice. A reply
// not whole within `time_out` fails it too, with a notice that the command
// may have executed on the register.
void CallDRVI(std::uint8_t Command, std::string ParamString,
              std::chrono::milliseconds time_out = kCallTimeOut);

// Where the no-driver and the time-out messages go (a message box of the
// program); by default nowhere. The text is 866 bytes; ResultCode and
// ResultStr hold the failed call's result already.
using DriverNotice = void (*)(const std::string& text);
void SetDriverNotice(DriverNotice notice);

// <rundir>/kaldo-VV.sock; empty when <rundir> cannot be ours.
std::string DriverSocketPath();

}  // namespace galmin::shell
