// The dumps and registers dialog (TDumpDialog): a unit's memory dump block by
// block, the money and operational registers, the fiscal memory's
// initialisation, sums and last record date; a data block is shown as four
// lines of hexadecimal bytes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "shell/dialog_pattern.h"

namespace galmin::dialogs::dump {

// The record (DR7), in the order of its input lines.
enum Field {
  Password, NOper, DeviceType, NBlocks, NBlock, Data1, Data2, Data3, Data4, NReg, DataReg, SumSale, SumBuy,
  RequestType, SumReturnSale, SumReturnBuy, LastRecordType, Day, Month, Year, Command, ResultStr,
};

inline constexpr int cmGetDump = 550;
inline constexpr int cmGetData = 551;
inline constexpr int cmDataInterrupt = 552;
inline constexpr int cmGetMoneyReg = 553;
inline constexpr int cmGetOperReg = 554;
inline constexpr int cmPrintOperReg = 555;
inline constexpr int cmInitFP = 556;
inline constexpr int cmGetSumFP = 557;
inline constexpr int cmGetLastRecDate = 558;

// The bytes of a data block as the answer gave them; an empty entry for a
// field that is not a number 0..255.
using DataBlock = std::vector<std::optional<std::uint8_t>>;

// The first eight bytes of the block as upper-case hexadecimal pairs joined
// by commas ("??" for an unreadable one), removed from the block; a block of
// fewer bytes gives the pairs it has.
std::string InsDot(DataBlock& block);

const shell::DialogDecl& DumpDialog();

}  // namespace galmin::dialogs::dump
