// The link protocol: one command frame to the fiscal register and its answer
// back, over the serial port, with the ENQ/ACK/NAK handshake, STX-framed
// frames with an XOR check byte, bounded retries and byte waits counted in
// BIOS ticks. The link knows nothing of what a command means.
#pragma once

#include <cstdint>
#include <optional>

#include "link/protocol_trace.h"
#include "translate/data_array.h"

namespace kaldo::link {

inline constexpr std::uint8_t sENQ = 0x05;
inline constexpr std::uint8_t sSTX = 0x02;
inline constexpr std::uint8_t sACK = 0x06;
inline constexpr std::uint8_t sNAK = 0x15;

// Retry bounds: ENQ passes without a usable reply (i), failed command
// transmissions (j), answer failures (k); a counter ends the exchange once it
// passes its bound.
inline constexpr int Ni = 3;
inline constexpr int Nj = 10;
inline constexpr int Nk = 10;

// Result codes of SendData.
inline constexpr std::int8_t eOK = 0;
inline constexpr std::int8_t eBad = 1;
inline constexpr std::int8_t eReply = 2;  // never returned
inline constexpr std::int8_t eComBusy = 3;
inline constexpr std::int8_t eBaudRate = 4;

enum TError : std::uint8_t { erOK, erNoDevice, erSendCommand, erReceiveAnswer, erPrevAnswer };

// True: every exchange is traced to downlev.log.
extern bool isProtocol;
// One byte wait, in BIOS ticks.
extern std::uint8_t CurrentTimeOut;

// Runs one exchange of the command frame in DataArray (position 1 = N, the
// bytes that follow; 2 = command code; then the data) on COM port ComN at
// speed code BaudRate (0..6 = 2400..115200 baud). On eOK DataArray holds the
// answer frame (position 1 = its length), every position after it 0; any
// other result means its content is not to be used.
std::int8_t SendData(translate::DataArrayType& DataArray, std::uint8_t ComN, std::uint8_t BaudRate);

// The command code of the first answer that the last SendData took for
// another command's: it came after the frame was sent and carries another
// code, so it was acknowledged like an answer left from an earlier command
// and the exchange failed. Nullopt when there was none.
std::optional<std::uint8_t> ForeignAnswerCode();

// One byte wait on the open port: true with the byte, or false with B = 0
// once more than CurrentTimeOut ticks have passed since its start and at
// least the longer of two byte times and 20 ms (or once the device is lost).
// It starts at the call, or once the bytes sent before it have left the line
// when that is later. A time-out writes "Таймаут 2" to the trace.
bool GetByte(std::uint8_t& B, ProtocolTrace& ProtF);

}  // namespace kaldo::link
