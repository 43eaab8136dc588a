// The one way to the driver: CallDRVI sends a command code and a parameter
// string to the driver on vector 0x60 and leaves its answer in ResultCode
// and ResultStr. The vector is the socket <rundir>/kaldo-60.sock, <rundir>
// found as the driver finds it. Every call has a connection of its own, so
// a late reply can never be read as the answer to a later call.
#pragma once

#include <cstdint>
#include <string>

namespace galmin::shell {

inline constexpr std::uint8_t kVector = 0x60;

// Result codes of the driver.
inline constexpr std::uint8_t eOK = 0;
inline constexpr std::uint8_t eBad = 1;
inline constexpr std::uint8_t eReply = 2;
inline constexpr std::uint8_t eComBusy = 3;
inline constexpr std::uint8_t eBaudRate = 4;

extern std::uint8_t ResultCode;
extern std::string ResultStr;  // at most 255 characters

// ParamString is sent up to and including its first NUL (the request's
// zero byte); without one, a zero byte ends it. No driver to be reached:
// the notice shows "Ошибка при попытке использования драйвера KALDO.EXE",
// ResultCode is eBad and ResultStr empty. A connection that ends before the
// reply is whole fails the call the same way, without the notice. There is
// no time-out: the driver's own limits bound every exchange.
void CallDRVI(std::uint8_t Command, std::string ParamString);

// Where the no-driver message goes (a message box of the program); by
// default nowhere. The text is 866 bytes.
using DriverNotice = void (*)(const std::string& text);
void SetDriverNotice(DriverNotice notice);

// <rundir>/kaldo-60.sock; empty when <rundir> cannot be ours.
std::string DriverSocketPath();

}  // namespace galmin::shell
