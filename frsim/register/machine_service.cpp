// Status and device type, settings tables, dumps, clock, exchange parameters,
// printing and the service commands.
#include <algorithm>

#include "register/machine.h"
#include "register/machine_call.h"
#include "register/tables.h"
#include "register/text.h"

namespace frsim {

namespace {

constexpr std::int64_t kDaySeconds = 24 * 60 * 60;

// Firmware of the register and of its fiscal memory, as the status reports it.
constexpr char kFirmwareVersion[2] = {'1', '2'};
constexpr int kFirmwareBuild = 105;
constexpr int kFirmwareDate[3] = {15, 3, 24};
constexpr char kFiscalFirmwareVersion[2] = {'1', '0'};
constexpr int kFiscalFirmwareBuild = 23;
constexpr int kFiscalFirmwareDate[3] = {1, 2, 24};

// Device type answer: type 0 (cash register), subtype 2 (on-line), protocol
// 1.0, model, language 0 (Russian).
constexpr std::uint8_t kDeviceType[6] = {0, 2, 1, 0, 99, 0};

// Device flags: rolls and sensors present, electronic control tape present,
// both print head levers down, cover closed.
constexpr std::uint16_t kFlagControlRoll = 1 << 0;
constexpr std::uint16_t kFlagReceiptRoll = 1 << 1;
constexpr std::uint16_t kFlagTwoDecimals = 1 << 4;
constexpr std::uint16_t kFlagElectronicTape = 1 << 5;
constexpr std::uint16_t kFlagControlSensor = 1 << 6;
constexpr std::uint16_t kFlagReceiptSensor = 1 << 7;
// Both lever bits together are 0x300. They are raised and reported as one value, since no separate
// lever state is kept here.
constexpr std::uint16_t kFlagLevers = 1 << 8 | 1 << 9;
constexpr std::uint16_t kFlagCoverOpen = 1 << 10;
constexpr std::uint8_t kFiscalFlagsPresent = 1 << 0 | 1 << 1;
constexpr std::uint8_t kFiscalFlagOverflow = 1 << 3;

// Dump units.
enum DumpUnit : std::uint8_t { kUnitFirmware = 1, kUnitFiscalMemory = 2, kUnitTables = 3, kUnitRegisters = 4 };
// Padding, block count and block reading all use this size, so a dump is always a whole number of
// blocks.
constexpr int kDumpBlock = 32;

// Writes the low size bytes of value, lowest byte first: 0x1234 with size 2 gives 34 12. Higher
// bytes are dropped silently, and a negative number cast to unsigned keeps its two's complement
// form.
void Append(std::vector<std::uint8_t>& out, std::uint64_t value, int size) {
  for (int i = 0; i < size; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

// Three bytes in the order day, month, two-digit year, so 15 March 2024 becomes 15, 3, 24. The
// time of day is lost.
void AppendDate(std::vector<std::uint8_t>& out, std::int64_t t) {
  const CivilTime c = ToCivil(t);
  for (const int v : {c.day, c.month, c.year % 100}) out.push_back(static_cast<std::uint8_t>(v));
}

// Adds the EAN-13 check digit to twelve digits. Digits at even indexes weigh 1, at odd indexes 3:
// 460123456789 sums to 117, so the check digit is 10 - 7 = 3.
std::string Barcode13(std::uint64_t value) {
  const std::string digits = Digits(value, 12);
  int sum = 0;
  for (std::size_t i = 0; i < digits.size(); ++i) sum += (digits[i] - '0') * (i % 2 == 0 ? 1 : 3);
  // The outer remainder matters when the sum ends in 0: 10 - 0 would give 10, which is not a
  // digit, and becomes 0.
  return digits + static_cast<char>('0' + (10 - sum % 10) % 10);
}

// 1 centres and 2 moves the text to the right edge by leaving the left column empty. Any other
// value returns the text unpadded, so callers check the range first.
std::string Aligned(const std::string& text, int alignment) {
  if (alignment == 1) return Centered(text, kPaperWidth);
  if (alignment == 2) return Columns("", text, kPaperWidth);
  return text;
}

}  // namespace

// The name is in the device encoding, ready for an answer. Printing it needs ToUtf8 first, as
// PrintIdentification does.
std::string DeviceName() { return ToDevice("СИМУЛЯТОР ФР"); }

// Builds the long status answer. The answer has no field markers, so the order and byte size of
// the Put calls are the format: moving or resizing one shifts everything after it.
std::uint8_t Machine::Status(Call& call) {
  const State& st = s();
  // These bits are constant, 0x320 together. With paper on both tapes 0xC3 joins them, giving
  // 0x3E3, and two decimals make it 0x3F3.
  std::uint16_t flags = kFlagElectronicTape | kFlagLevers;
  if (paper_.HasPaper(kControlTape)) flags |= kFlagControlRoll | kFlagControlSensor;
  if (paper_.HasPaper(kReceiptTape)) flags |= kFlagReceiptRoll | kFlagReceiptSensor;
  if (paper_.printer().cover_open) flags |= kFlagCoverOpen;
  if (st.decimal_point == 2) flags |= kFlagTwoDecimals;
  // Closed shifts and fiscalizations draw on the same stock of fiscal memory records.
  const std::size_t used = st.shifts.size() + st.fiscalizations.size();
  // The comparison comes first because the sizes are unsigned: subtracting a larger used count
  // would wrap to a huge number instead of stopping at 0.
  const std::size_t free_records = used >= kFiscalMemoryRecords ? 0 : kFiscalMemoryRecords - used;
  const CivilTime now = ToCivil(Now());

  call.Put(call.oper, 1);
  call.Put(static_cast<std::uint8_t>(kFirmwareVersion[0]), 1);
  call.Put(static_cast<std::uint8_t>(kFirmwareVersion[1]), 1);
  call.Put(kFirmwareBuild, 2);
  for (const int v : kFirmwareDate) call.Put(static_cast<std::uint64_t>(v), 1);
  call.Put(CellNumber(st.tables, kTableCashRegister, 1, 1), 1);
  call.Put(st.document, 2);
  call.Put(flags, 2);
  call.Put(Mode(), 1);
  call.Put(Submode(), 1);
  call.Put(options_.port, 1);
  call.Put(static_cast<std::uint8_t>(kFiscalFirmwareVersion[0]), 1);
  call.Put(static_cast<std::uint8_t>(kFiscalFirmwareVersion[1]), 1);
  call.Put(kFiscalFirmwareBuild, 2);
  for (const int v : kFiscalFirmwareDate) call.Put(static_cast<std::uint64_t>(v), 1);
  for (const int v : {now.day, now.month, now.year % 100, now.hour, now.minute, now.second})
    call.Put(static_cast<std::uint64_t>(v), 1);
  // Normally 3. When no record is left the overflow bit is added, giving 11.
  call.Put(kFiscalFlagsPresent | (free_records == 0 ? kFiscalFlagOverflow : 0), 1);
  call.Put(st.factory_number, 4);
  call.Put(st.last_closed_shift, 2);
  call.Put(free_records, 2);
  call.Put(st.fiscalizations.size(), 1);
  // An unsigned subtraction, so the list of fiscalizations must not grow beyond
  // kMaxFiscalizations.
  call.Put(kMaxFiscalizations - st.fiscalizations.size(), 1);
  // Before fiscalization there is no number to report, and the six bytes are all 0xFF.
  call.Put(Fiscalized() ? Inn() : 0xFFFFFFFFFFFFULL, 6);
  return 0;
}

std::uint8_t Machine::DeviceType(Call& call) {
  for (const std::uint8_t v : kDeviceType) call.Put(v, 1);
  const std::string name = DeviceName();
  // The name goes out at its own length, without padding, so the answer's length depends on it.
  call.PutBytes(name, static_cast<int>(name.size()));
  return 0;
}

// Compares nothing itself. It returns the operator number that is already in the call when the
// method starts.
std::uint8_t Machine::CheckPassword(Call& call) {
  call.Put(call.oper, 1);
  return 0;
}

std::uint8_t Machine::DocumentNumber(Call& call) {
  call.Put(call.oper, 1);
  call.Put(s().document, 2);
  return 0;
}

// Tables.

namespace {
// Resolves the table, row and field shared by the read and write commands. An unknown table gives
// 0x5D, a bad row or field 0x33. Rows count from 1. The outputs may be used only when the result
// is 0, since table or field can be null otherwise.
std::uint8_t Address(const Machine::Call& call, const TableDef*& table, const FieldDef*& field, int& row) {
  table = FindTable(call.Byte(2));
  if (!table) return 0x5D;
  row = static_cast<int>(call.U(3));
  field = FindField(call.Byte(2), call.Byte(4));
  if (row < 1 || row > table->rows || !field) return 0x33;
  return 0;
}
}  // namespace

// Every check runs before the single assignment at the end, so a refused write leaves the table as
// it was. The order of the checks decides which error is reported when several apply.
std::uint8_t Machine::WriteTable(Call& call) {
  const TableDef* table = nullptr;
  const FieldDef* field = nullptr;
  int row = 0;
  if (const std::uint8_t error = Address(call, table, field, row)) return error;
  const auto value = call.Tail();
  // The length must match exactly; short values are not padded and long ones are not cut.
  if (value.size() != field->size) return 0x7E;
  const int table_number = call.Byte(2);
  const int field_number = call.Byte(4);
  const bool password = table_number == kTableOperators && field_number == 1;
  if (password && row == kOperators) return 0x7A;  // the administrator's password is a setting of the register
  // Some fields are frozen while a shift is open and can be written again once it is closed.
  if (field->shift_closed_only && s().shift_open) return 0xC7;
  std::string bytes(value.begin(), value.end());
  // Only numeric fields have a range. Values of other types are stored as received once their
  // length fits.
  if (field->type == FieldType::kBin) {
    const std::uint64_t number = BytesNumber(bytes);
    if (number < field->min || number > field->max) return 0x33;
    // A password must name one operator.
    if (password) {
      // The administrator's and inspector's passwords live outside the operators' table, so the
      // loop below cannot find them and they are compared here.
      if (number == admin_password_ || number == s().inspector_password) return 0x33;
      // Stops before row kOperators, the administrator's. The row being written is skipped, so an
      // operator can be given the same password again.
      for (int other = 1; other < kOperators; ++other)
        if (other != row && CellNumber(s().tables, kTableOperators, other, 1) == number) return 0x33;
    }
  }
  Cell(s().tables, table_number, row, field_number) = bytes;
  return 0;
}

std::uint8_t Machine::ReadTable(Call& call) {
  const TableDef* table = nullptr;
  const FieldDef* field = nullptr;
  int row = 0;
  if (const std::uint8_t error = Address(call, table, field, row)) return error;
  // The administrator's password is answered from admin_password_, because WriteTable never lets
  // that row's password cell change.
  if (call.Byte(2) == kTableOperators && call.Byte(4) == 1 && row == kOperators)
    call.Put(admin_password_, field->size);
  else
    call.PutBytes(Cell(s().tables, call.Byte(2), row, call.Byte(4)), field->size);
  return 0;
}

std::uint8_t Machine::TableStructure(Call& call) {
  const TableDef* table = FindTable(call.Byte(2));
  if (!table) return 0x5D;
  call.PutBytes(ToDevice(table->name), 40);
  call.Put(table->rows, 2);
  call.Put(table->fields.size(), 1);
  return 0;
}

std::uint8_t Machine::FieldStructure(Call& call) {
  if (!FindTable(call.Byte(2))) return 0x5D;
  const FieldDef* field = FindField(call.Byte(2), call.Byte(3));
  if (!field) return 0x33;
  call.PutBytes(ToDevice(field->name), 40);
  call.Put(static_cast<std::uint8_t>(field->type), 1);
  call.Put(field->size, 1);
  // Fields that are not numeric have no bounds, so both limits are answered as 0.
  call.Put(field->type == FieldType::kBin ? field->min : 0, field->size);
  call.Put(field->type == FieldType::kBin ? field->max : 0, field->size);
  return 0;
}

// Replaces all tables, including operator passwords and names. The administrator's password is
// unaffected, being held in admin_password_.
std::uint8_t Machine::InitTables(Call&) {
  s().tables = DefaultTables();
  return 0;
}

// Only 0 and 2 places are accepted; 2 also raises the two-decimals flag in Status.
std::uint8_t Machine::SetDecimalPoint(Call& call) {
  const int places = call.Byte(2);
  if (places != 0 && places != 2) return 0x33;
  s().decimal_point = static_cast<std::uint8_t>(places);
  return 0;
}

// Dumps.

std::uint8_t Machine::DumpRequest(Call& call) {
  // The whole dump is built here as a snapshot. Changes made while DumpData hands out blocks do
  // not show in it.
  std::vector<std::uint8_t> data;
  switch (call.Byte(2)) {
    case kUnitFirmware:
      // A computed pattern of 64 blocks, 2048 bytes, stands for the firmware. It depends on the
      // index alone, so repeated dumps are identical.
      for (int i = 0; i < 64 * kDumpBlock; ++i) data.push_back(static_cast<std::uint8_t>((i * 37 + 11) ^ (i >> 5)));
      break;
    case kUnitFiscalMemory:
      // The factory number takes 4 bytes, then each fiscalization 5 + 6 + 2 + 3 = 16. Shift
      // records follow. No counts are written between the groups.
      Append(data, s().factory_number, 4);
      for (const Fiscalization& f : s().fiscalizations) {
        Append(data, f.rnm, 5);
        Append(data, f.inn, 6);
        Append(data, f.last_shift, 2);
        AppendDate(data, f.at);
      }
      for (const ShiftRecord& record : s().shifts) {
        Append(data, record.number, 2);
        AppendDate(data, record.closed_at);
        for (const std::int64_t total : record.totals) Append(data, static_cast<std::uint64_t>(total), 6);
      }
      break;
    case kUnitTables:
      // Cells are joined in storage order without separators, so a reader needs the field sizes to
      // split them.
      for (const auto& table : s().tables)
        for (const std::string& cell : table) data.insert(data.end(), cell.begin(), cell.end());
      break;
    case kUnitRegisters:
      for (const std::int64_t value : s().money) Append(data, static_cast<std::uint64_t>(value), 6);
      for (const std::uint16_t value : s().oper) Append(data, value, 2);
      break;
    default:
      return 0x33;
  }
  // Rounds up to a full block and fills the gap with 0xFF: 20 bytes become 32, 33 become 64, and
  // 64 stay 64.
  data.resize((data.size() + kDumpBlock - 1) / kDumpBlock * kDumpBlock, 0xFF);
  s().dump_active = true;
  s().dump_unit = static_cast<std::uint8_t>(call.Byte(2));
  s().dump_next = 0;
  s().dump_data = std::move(data);
  // Answers the number of blocks, which is how many DumpData calls will use up the dump.
  call.Put(s().dump_data.size() / kDumpBlock, 2);
  return 0;
}

// Hands out one block per call, with its unit and number. It needs an active dump with a block
// left, because dump_data is indexed directly.
std::uint8_t Machine::DumpData(Call& call) {
  const std::size_t at = static_cast<std::size_t>(s().dump_next) * kDumpBlock;
  call.Put(s().dump_unit, 1);
  call.Put(s().dump_next, 2);
  for (int i = 0; i < kDumpBlock; ++i) call.Put(s().dump_data[at + static_cast<std::size_t>(i)], 1);
  ++s().dump_next;
  // The counter has already moved on, so this is true after the last block: with 64 bytes, the
  // second call makes it 2 and 2 * 32 reaches the end. The dump then closes by itself, without
  // DumpStop.
  if (static_cast<std::size_t>(s().dump_next) * kDumpBlock >= s().dump_data.size()) {
    s().dump_active = false;
    s().dump_data.clear();
  }
  return 0;
}

// Also succeeds when no dump is active. The unit and block number stay behind, and the next
// DumpRequest overwrites them.
std::uint8_t Machine::DumpStop(Call&) {
  s().dump_active = false;
  s().dump_data.clear();
  return 0;
}

// Clock.

std::uint8_t Machine::SetTime(Call& call) {
  const int hour = call.Byte(2), minute = call.Byte(3), second = call.Byte(4);
  if (hour > 23 || minute > 59 || second > 59) return 0x33;
  const std::int64_t now = Now();
  // The doubled remainder keeps the time of day from 0 to 86399 even for times before the epoch,
  // where a plain % would be negative: -1 becomes 86399.
  const std::int64_t midnight = now - (now % kDaySeconds + kDaySeconds) % kDaySeconds;
  // The clock is moved by changing its offset. At 10:00:00, setting 10:05:00 adds 300 seconds; the
  // date stays.
  s().clock_offset += midnight + hour * 3600 + minute * 60 + second - now;
  return 0;
}

// First half of a two-step change. The date is only remembered, as midnight of that day, and the
// clock moves in ConfirmDate. A second call replaces the pending date.
std::uint8_t Machine::SetDate(Call& call) {
  const int day = call.Byte(2), month = call.Byte(3), year = 2000 + call.Byte(4);
  if (!ValidDate(day, month, year)) return 0x22;
  s().date_pending = true;
  s().pending_day = FromCivil(day, month, year, 0, 0, 0);
  return 0;
}

// The same date has to be sent again. A mismatch (0x7C) or a date too early (0x13) leaves the
// pending date in place, so the confirmation can be repeated.
std::uint8_t Machine::ConfirmDate(Call& call) {
  if (!s().date_pending) return 0x73;
  const int day = call.Byte(2), month = call.Byte(3), year = 2000 + call.Byte(4);
  if (!ValidDate(day, month, year) || FromCivil(day, month, year, 0, 0, 0) != s().pending_day) return 0x7C;
  const std::int64_t now = Now();
  const std::int64_t time_of_day = (now % kDaySeconds + kDaySeconds) % kDaySeconds;
  // The pending day is a midnight, so adding the current time of day changes the date without
  // disturbing the hours.
  const std::int64_t target = s().pending_day + time_of_day;
  // The clock may not go back before the last record, which keeps records in time order.
  if (target < LastRecordTime()) return 0x13;
  s().clock_offset += target - now;
  s().date_pending = false;
  // Clears the mark that TechnologicalReset sets when it puts the clock back.
  s().date_unconfirmed = false;
  return 0;
}

// Exchange parameters.

std::uint8_t Machine::SetExchange(Call& call) {
  const int port = call.Byte(2);
  // Port and speed code are both checked before the write; the port is an index into the array.
  // The timeout byte is stored as given.
  if (port >= kPorts || call.Byte(3) > 6) return 0x33;
  s().ports[static_cast<std::size_t>(port)] = {static_cast<std::uint8_t>(call.Byte(3)),
                                               static_cast<std::uint8_t>(call.Byte(4))};
  return 0;
}

std::uint8_t Machine::GetExchange(Call& call) {
  const int port = call.Byte(2);
  if (port >= kPorts) return 0x33;
  call.Put(s().ports[static_cast<std::size_t>(port)].speed, 1);
  call.Put(s().ports[static_cast<std::size_t>(port)].timeout, 1);
  return 0;
}

// Printing.

namespace {
// Accepts 1 to 3. Zero and anything higher are refused, and the number then goes to Print
// unchanged.
bool ValidTapes(int flag) { return flag >= 1 && flag <= 3; }
}  // namespace

std::uint8_t Machine::PrintBold(Call& call) {
  if (!ValidTapes(call.Byte(2))) return 0x33;
  // Text arrives in the device encoding and is converted to UTF-8 before it is widened or printed.
  Print(static_cast<std::uint8_t>(call.Byte(2)), Wide(ToUtf8(call.Text(3))));
  call.Put(call.oper, 1);
  return 0;
}

std::uint8_t Machine::PrintLine(Call& call) {
  if (!ValidTapes(call.Byte(2))) return 0x33;
  Print(static_cast<std::uint8_t>(call.Byte(2)), ToUtf8(call.Text(3)));
  call.Put(call.oper, 1);
  return 0;
}

std::uint8_t Machine::PrintFormatted(Call& call) {
  const int tapes = call.Byte(2), font = call.Byte(3), alignment = call.Byte(4), underline = call.Byte(5);
  if (!ValidTapes(tapes) || font > 1 || alignment > 2 || underline > 1) return 0x33;
  const std::string text = font == 1 ? Wide(ToUtf8(call.Text(9))) : ToUtf8(call.Text(9));
  const std::string line = Aligned(text, alignment);
  Print(static_cast<std::uint8_t>(tapes), line);
  // The underline is a second printed line of underscores, so an underlined text takes two lines
  // of paper.
  if (underline == 1) {
    // A centred line wider than the paper is cut: it has no margin then, and the rule ends with it.
    const int margin = std::max(0, Width(line) - Width(text));
    Print(static_cast<std::uint8_t>(tapes), std::string(static_cast<std::size_t>(margin), ' ') +
                                                std::string(static_cast<std::size_t>(Width(line) - margin), '_'));
  }
  call.Put(call.oper, 1);
  return 0;
}

std::uint8_t Machine::PrintAligned(Call& call) {
  if (call.Byte(2) > 2) return 0x33;
  PrintBoth(Aligned(ToUtf8(call.Text(3)), call.Byte(2)));
  call.Put(call.oper, 1);
  return 0;
}

std::uint8_t Machine::PrintSeparator(Call& call) {
  static constexpr char kKinds[] = {'-', '=', '*', '.'};
  // The limit protects the index into the four kinds above.
  if (call.Byte(2) > 3) return 0x33;
  PrintBoth(std::string(kPaperWidth, kKinds[call.Byte(2)]));
  return 0;
}

std::uint8_t Machine::PrintTitle(Call& call) {
  const auto given = static_cast<std::uint16_t>(call.U(3));
  // Zero asks for the next document number; any other value becomes the current number. This has
  // to be settled before printing, because the second title line and the answer both show it.
  if (given == 0)
    NextDocument();
  else
    s().document = given;
  PrintBoth(Centered(Wide(ToUtf8(call.Text(2))), kPaperWidth));
  PrintBoth(Columns(DateTime(Now()), "№" + Digits(s().document, 4), kPaperWidth));
  call.Put(call.oper, 1);
  call.Put(s().document, 2);
  return 0;
}

std::uint8_t Machine::PrintTest(Call& call) {
  const int period = call.Byte(2);
  if (period > 99) return 0x33;
  PrintBoth(Centered(Wide("ТЕСТ ПЕЧАТИ"), kPaperWidth));
  PrintBoth("АБВГДЕЁЖЗИЙКЛМНОПРСТУФХЦЧШЩЪЫЬЭЮЯ");
  PrintBoth("абвгдеёжзийклмнопрстуфхцчшщъыьэюя");
  PrintBoth("0123456789 !\"#%&'()*+,-./:;<=>?@№");
  PrintBoth(Columns(DateTime(Now()), period ? std::to_string(period) + " МИН." : "", kPaperWidth));
  // The period is in minutes: 5 sets the end 300 seconds ahead. Zero prints the test once and
  // leaves no test running.
  s().test_until = period ? Now() + period * 60 : 0;
  call.Put(call.oper, 1);
  return 0;
}

std::uint8_t Machine::StopTest(Call& call) {
  s().test_until = 0;
  PrintBoth("ТЕСТ ПРЕРВАН");
  call.Put(call.oper, 1);
  return 0;
}

std::uint8_t Machine::Cut(Call& call) {
  const int type = call.Byte(2);
  if (type > 1) return 0x33;
  // The cut is shown as a line on the receipt tape: unbroken dashes for type 0, spaced dashes for
  // type 1.
  Print(kReceiptTape, type == 0 ? std::string(kPaperWidth, '-') : "- - - - - - - - - - - - - - - - - - - -");
  call.Put(call.oper, 1);
  return 0;
}

std::uint8_t Machine::OpenDrawer(Call& call) {
  if (call.Byte(2) > 1) return 0x33;
  // Counted after the range check, so a refused command does not change the register.
  ++s().oper[kOperDrawerOpenings];
  call.Put(call.oper, 1);
  return 0;
}

std::uint8_t Machine::Feed(Call& call) {
  const int lines = call.Byte(3);
  if (!ValidTapes(call.Byte(2)) || lines < 1 || lines > 50) return 0x33;
  for (int i = 0; i < lines; ++i) Print(static_cast<std::uint8_t>(call.Byte(2)), "");
  call.Put(call.oper, 1);
  return 0;
}

std::uint8_t Machine::FeedAndCut(Call& call) {
  const int lines = call.Byte(2), type = call.Byte(3);
  // Unlike Feed, zero lines are allowed here and lead straight to the cut mark.
  if (lines > 50 || type > 1) return 0x33;
  for (int i = 0; i < lines; ++i) Print(kReceiptTape, "");
  Print(kReceiptTape, type == 0 ? std::string(kPaperWidth, '-') : "- - - - - - - - - - - - - - - - - - - -");
  call.Put(call.oper, 1);
  return 0;
}

std::uint8_t Machine::PrintBarcode(Call& call) {
  const std::uint64_t value = call.U(2);
  // At most twelve digits, since Barcode13 adds the thirteenth.
  if (value > 999'999'999'999ULL) return 0x33;
  const std::string digits = Barcode13(value);
  std::string bars = "|";
  // Each digit becomes one to three strokes and a space: 0 gives one, 4 two, 5 three. Digits with
  // the same remainder look alike, so the number is also printed below the bars.
  for (const char d : digits) bars += std::string(static_cast<std::size_t>(1 + (d - '0') % 3), '|') + " ";
  bars += "|";
  Print(kReceiptTape, Centered(bars, kPaperWidth));
  Print(kReceiptTape, Centered(digits, kPaperWidth));
  call.Put(call.oper, 1);
  return 0;
}

// Makes no sound and changes no state; it just answers with the operator number.
std::uint8_t Machine::Beep(Call& call) {
  call.Put(call.oper, 1);
  return 0;
}

// Prints the rest of a print the paper ran out in; with nothing waiting, nothing to do.
std::uint8_t Machine::ContinuePrint(Call& call) {
  // Straight to the paper: the lines already count as printed on their receipt.
  for (const std::string& line : s().print_waiting) paper_.Print(kReceiptTape, line);
  // Emptied after printing, so repeating the command does not print the lines twice.
  s().print_waiting.clear();
  call.Put(call.oper, 1);
  return 0;
}

std::uint8_t Machine::PrintIdentification(Call& call) {
  PrintBoth(Centered(ToUtf8(DeviceName()), kPaperWidth));
  PrintBoth(Columns("ЗАВОДСКОЙ НОМЕР",
                    s().factory_number == kNoFactoryNumber ? "НЕ ВВЕДЕН" : Digits(s().factory_number, 8), kPaperWidth));
  // Prints the version as 1.2 and the build as 105, from the same constants that Status reports.
  PrintBoth(Columns("ВЕРСИЯ ПО", std::string{kFirmwareVersion[0], '.', kFirmwareVersion[1]} + " СБОРКА " +
                                     std::to_string(kFirmwareBuild),
                    kPaperWidth));
  call.Put(call.oper, 1);
  return 0;
}

// Builds a new state and carries over only what is listed here. Everything else, such as
// registers, an open shift or a pending date, returns to its default. A new State field that must
// survive the reset has to be added to this list.
std::uint8_t Machine::TechnologicalReset(Call&) {
  State fresh;
  State& st = s();
  fresh.tables = DefaultTables();
  fresh.ports = st.ports;
  fresh.bench_clock = st.bench_clock;
  // Kept together with the shift records below, so the last shift number still agrees with them.
  fresh.last_closed_shift = st.last_closed_shift;
  fresh.factory_number = st.factory_number;
  fresh.inspector_password = st.inspector_password;
  // The long lists are moved, not copied. The old state is hollow from here on and must not be
  // used before it is replaced below.
  fresh.fiscalizations = std::move(st.fiscalizations);
  fresh.shifts = std::move(st.shifts);
  fresh.last_kpk = st.last_kpk;
  fresh.documents = std::move(st.documents);
  // The clock is back at the host's time, which may lie before the last record.
  fresh.date_unconfirmed = true;
  st = std::move(fresh);
  // Printed after the new state is in place; printed earlier, whatever the printing recorded in
  // the old state would be lost with it.
  PrintBoth(Centered("ТЕХНОЛОГИЧЕСКОЕ ОБНУЛЕНИЕ", kPaperWidth));
  PrintCut();
  return 0;
}

}  // namespace frsim
