/*
 * Declares a dialog for memory dumps and registers as constant tables, and adds one step for the
 * data block answer. The button table fills the fields of a plain answer; for kGetData the
 * ShowDataBlock hook then parses the remaining fields with ByteValue into up to 32 bytes and has
 * InsDot take them off eight at a time for the four data lines. Answers to other commands leave
 * the hook at once. The block lives only during the hook, and the record keeps just the text.
 */
#include "dialogs/dump_dialog.h"

#include <algorithm>

#include "shell/str_utils.h"

namespace galmin::dialogs::dump {
namespace {

using namespace shell;

// Data1 to Data4 hold 23 characters each, which is eight pairs of digits and seven commas.
constexpr Control kControls[] = {
    PushButton({51, 2, 78, 4}, "Запрос дампа", cmGetDump),
    PushButton({51, 4, 78, 6}, "Запрос данных", cmGetData),
    PushButton({51, 6, 78, 8}, "Прерывание выдачи данных", cmDataInterrupt),
    PushButton({51, 8, 78, 10}, "Запрос ден. регистров", cmGetMoneyReg),
    PushButton({51, 10, 78, 12}, "Запрос опер. регистров", cmGetOperReg),
    PushButton({51, 12, 78, 14}, "Снятие опер. регистров", cmPrintOperReg),
    PushButton({51, 16, 78, 18}, "Инициализация ФП", cmInitFP),
    PushButton({51, 18, 78, 20}, "Запрос суммы записей ФП", cmGetSumFP),
    PushButton({51, 20, 78, 22}, "Запрос даты посл. записи", cmGetLastRecDate),
    Label({2, 2, 8, 3}, "Пароль"),
    InputLine({10, 2, 20, 3}, 8, Password),
    Label({26, 2, 35, 3}, "Оператор"),
    InputLine({37, 2, 42, 3}, 3, NOper),
    Label({2, 4, 11, 5}, "Тип устр."),
    InputLine({14, 4, 19, 5}, 3, DeviceType),
    Label({2, 6, 8, 7}, "Блоков"),
    InputLine({10, 6, 17, 7}, 5, NBlocks),
    Label({2, 8, 6, 9}, "Блок"),
    InputLine({10, 8, 17, 9}, 5, NBlock),
    Label({33, 4, 44, 5}, "Блок данных"),
    InputLine({26, 5, 51, 6}, 23, Data1),
    InputLine({26, 6, 51, 7}, 23, Data2),
    InputLine({26, 7, 51, 8}, 23, Data3),
    InputLine({26, 8, 51, 9}, 23, Data4),
    Label({2, 10, 16, 11}, "Номер регистра"),
    InputLine({17, 10, 22, 11}, 3, NReg),
    Label({23, 10, 33, 11}, "Содержимое"),
    InputLine({34, 10, 51, 11}, 15, DataReg),
    Label({2, 12, 21, 13}, "Сменный итог продаж"),
    InputLine({23, 12, 45, 13}, 20, SumSale),
    Label({2, 14, 22, 15}, "Сменный итог покупок"),
    InputLine({28, 14, 45, 15}, 15, SumBuy),
    Label({52, 14, 63, 15}, "Тип запроса"),
    InputLine({65, 14, 68, 15}, 1, RequestType),
    Label({2, 16, 25, 17}, "Сменный возврат продаж"),
    InputLine({28, 16, 45, 17}, 15, SumReturnSale),
    Label({2, 18, 25, 19}, "Сменный возврат покупок"),
    InputLine({28, 18, 45, 19}, 15, SumReturnBuy),
    Label({2, 20, 17, 21}, "Тип посл.записи"),
    InputLine({18, 20, 21, 21}, 3, LastRecordType),
    Label({22, 20, 26, 21}, "День"),
    InputLine({27, 20, 32, 21}, 3, Day),
    Label({32, 20, 37, 21}, "Месяц"),
    InputLine({38, 20, 43, 21}, 3, Month),
    Label({43, 20, 46, 21}, "Год"),
    InputLine({47, 20, 51, 21}, 3, Year),
    Label({2, 22, 9, 23}, "Команда"),
    InputLine({10, 22, 14, 23}, 2, Command),
    Label({16, 22, 26, 23}, "Код ошибки"),
    InputLine({28, 22, 78, 23}, 48, ResultStr),
};

// Shared by the button row and ShowDataBlock, so the hook tests for exactly the code the row
// sends.
constexpr std::uint8_t kGetData = 0x02;

// The data block answer goes on past its unit and block number (which the
// row below fills) with the block's bytes.
constexpr Button kButtons[] = {
    {cmGetDump, 0x01, {Password, DeviceType}, Tail::None, {NBlocks}},
    {cmGetData, kGetData, {Password}, Tail::None, {DeviceType, NBlock}},
    {cmDataInterrupt, 0x03, {Password}},
    {cmGetMoneyReg, 0x1A, {Password, NReg}, Tail::None, {NOper, DataReg}},
    {cmGetOperReg, 0x1B, {Password, NReg}, Tail::None, {NOper, DataReg}},
    {cmPrintOperReg, 0x2C, {Password}, Tail::None, {NOper}},
    {cmInitFP, 0x61, {}},
    {cmGetSumFP, 0x62, {Password, RequestType}, Tail::None, {NOper, SumSale, SumBuy, SumReturnSale, SumReturnBuy}},
    {cmGetLastRecDate, 0x63, {Password}, Tail::None, {NOper, LastRecordType, Day, Month, Year}},
};
static_assert(ValidDialog(kControls, kButtons));

// Equals the four lines of kDataLines times kLineBytes; a larger block would leave bytes that no
// line shows.
constexpr std::size_t kBlockSize = 32;
constexpr std::size_t kLineBytes = 8;
constexpr int kDataLines[] = {Data1, Data2, Data3, Data4};

// A byte field as the driver writes it: decimal digits, 0..255.
std::optional<std::uint8_t> ByteValue(const std::string& field) {
  // An empty field counts as unreadable, not as 0.
  if (field.empty()) return std::nullopt;
  unsigned value = 0;
  for (const char c : field) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<unsigned>(c - '0');
    // Checked after every digit, so value never passes 255 * 10 + 9 = 2559 and a long field can't
    // overflow. 256 fails on its last digit, 007 gives 7.
    if (value > 255) return std::nullopt;
  }
  return static_cast<std::uint8_t>(value);
}

// Only the fields that came are bytes of the block: a short answer leaves
// the lines past them short or empty.
void ShowDataBlock(DialogCore& dialog, int com, std::string rest) {
  // Without this test the answer to another command would be read as bytes and replace the block
  // on the screen.
  if (com != kGetData) return;
  // Both leading fields are dropped, since the bytes begin with the third.
  CutField(rest);  // unit
  CutField(rest);  // block number
  DataBlock block;
  while (!rest.empty() && block.size() < kBlockSize) block.push_back(ByteValue(CutField(rest)));
  Record& r = dialog.record();
  // Each InsDot call removes what it returns, so the order of kDataLines is the order of the
  // bytes. Ten bytes give lines of 8, 2, 0 and 0, and the empty ones wipe the text of an earlier
  // block.
  for (const int line : kDataLines) r.Set(line, InsDot(block));
  dialog.host().SetData(r);
}

constexpr DialogDecl kDumpDialog{
    "Дампы и все такое", {0, 0, 80, 25}, kControls, kButtons, {.after_result = ShowDataBlock}};

}  // namespace

std::string InsDot(DataBlock& block) {
  const std::size_t n = std::min(block.size(), kLineBytes);
  std::string line;
  for (std::size_t i = 0; i < n; ++i) {
    if (i > 0) line += ',';
    line += block[i] ? hex(*block[i]) : "??";
  }
  // With an empty block n is 0, nothing is erased and the line stays empty.
  block.erase(block.begin(), block.begin() + static_cast<std::ptrdiff_t>(n));
  return line;
}

const DialogDecl& DumpDialog() { return kDumpDialog; }

}  // namespace galmin::dialogs::dump
