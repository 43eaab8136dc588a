/*
 * Runs the binary commands of a fiscal cash register, from the raw frame to the answer bytes.
 * Execute finds the code in both the layout list and the command table, checks length, password
 * and mode in that order, then calls the handler. While it runs, work_ points at a scratch State,
 * so the helpers that read through s() see the handler's changes at once. Any error drops both
 * that State and the pending paper lines. After a success the printed lines still wait for Commit.
 * The calendar functions at the top give the register its time as plain seconds.
 */
#include "register/machine.h"

#include <algorithm>
#include <ctime>

#include "register/machine_call.h"
#include "register/tables.h"
#include "register/text.h"

namespace frsim {

namespace {

// In seconds. It splits a time into days and time of day, and is also the longest a shift may stay
// open.
constexpr std::int64_t kDay = 24 * 60 * 60;

// Days from 1970-01-01 to a Gregorian date. Years are counted from March, so the leap day falls at
// the end of a year and the month lengths follow one formula. For 1970-01-01, y becomes 1969, era
// 4, yoe 369, doy 306 and doe 135080; 4 * 146097 + 135080 - 719468 = 0.
std::int64_t DaysFromCivil(std::int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  // An era is 400 years, or 146097 days. The shift by 399 makes the division round down for
  // negative years, which keeps yoe in 0..399.
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

}  // namespace

// The inverse of the day count above, with the time of day split off first.
CivilTime ToCivil(std::int64_t t) {
  std::int64_t days = t / kDay;
  std::int64_t rest = t % kDay;
  // Division rounds toward zero, so a time before 1970 needs its remainder brought back into
  // 0..86399. For t = -1 the day becomes -1 and the rest 86399, which is 1969-12-31 23:59:59.
  if (rest < 0) {
    rest += kDay;
    --days;
  }
  const std::int64_t z = days + 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const auto doe = static_cast<unsigned>(z - era * 146097);
  // Takes the leap days out before dividing by 365. On the last day of an era, doe = 146096, this
  // is (146096 - 100 + 4 - 1) / 365 = 399; without the last term it would be 400, one year too
  // many.
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  const unsigned d = doy - (153 * mp + 2) / 5 + 1;
  const unsigned m = mp < 10 ? mp + 3 : mp - 9;
  // January and February belong to the March-based year before, so they get their calendar year
  // back here.
  const std::int64_t y = static_cast<std::int64_t>(yoe) + era * 400 + (m <= 2);
  return {static_cast<int>(d), static_cast<int>(m), static_cast<int>(y), static_cast<int>(rest / 3600),
          static_cast<int>(rest / 60 % 60), static_cast<int>(rest % 60)};
}

// Checks nothing: a day past the end of its month runs on into the next one, which ValidDate
// relies on.
std::int64_t FromCivil(int day, int month, int year, int hour, int minute, int second) {
  return DaysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) * kDay + hour * 3600 +
         minute * 60 + second;
}

// A date is valid when it survives the trip to seconds and back: 30 February 2023 returns as 2
// March and is refused. Months and days below 1 are refused first, because FromCivil casts them to
// unsigned.
bool ValidDate(int day, int month, int year) {
  if (month < 1 || month > 12 || day < 1) return false;
  const CivilTime back = ToCivil(FromCivil(day, month, year, 0, 0, 0));
  return back.day == day && back.month == month && back.year == year;
}

Machine::Machine(const RegisterOptions& options)
    : options_(options), paper_(options.tape_dir, options.printer) {
  std::uint64_t password = 0;
  // Characters other than digits are skipped, so "12-34" reads as 1234 and a text without digits
  // as 0.
  for (const char c : options.admin_password)
    if (c >= '0' && c <= '9') password = password * 10 + static_cast<std::uint64_t>(c - '0');
  admin_password_ = static_cast<std::uint32_t>(password);  // the field is 4 bytes wide
  state_.tables = DefaultTables();
  // Without a configured offset the register starts on the host's clock.
  state_.bench_clock = options.clock_offset.value_or(0);
}

// Host time plus two offsets kept in the state. They are read through s(), so a handler that
// changes clock_offset sees the new time within the same command.
std::int64_t Machine::Now() const {
  const std::time_t host = options_.clock ? options_.clock() : std::time(nullptr);
  std::tm local{};
  localtime_r(&host, &local);
  // The host's local wall-clock fields are taken as they are and counted as if there were no time
  // zones. tm_mon starts at 0 and tm_year at 1900, hence the corrections.
  return FromCivil(local.tm_mday, local.tm_mon + 1, local.tm_year + 1900, local.tm_hour, local.tm_min,
                   local.tm_sec) +
         s().bench_clock + s().clock_offset;
}

// Error code that stops printing, or 0. A paper error takes precedence over 0x58, which means that
// an interrupted print still waits to be continued.
std::uint8_t Machine::PrintCheck() const {
  if (const std::uint8_t error = paper_.Check()) return error;
  return s().print_waiting.empty() ? 0 : 0x58;
}

std::uint8_t Machine::Submode() const {
  const PrinterState& printer = paper_.printer();
  const bool paper_out = !paper_.HasPaper(kReceiptTape) || !paper_.HasPaper(kControlTape);
  // A waiting print comes before the plain paper-out answer: with receipt paper back the result is
  // 3, even if the control tape is out.
  if (!s().print_waiting.empty()) return printer.receipt_paper ? 3 : 2;
  return paper_out ? 1 : 0;
}

// The command table: who may run each command, in which state, and what it does.
const Machine::Command Machine::kCommands[] = {
    {0x01, Access::kAdmin, Needs::kIdle, &Machine::DumpRequest},
    {0x02, Access::kAdmin, Needs::kDump, &Machine::DumpData},
    {0x03, Access::kAdmin, Needs::kDump, &Machine::DumpStop},
    {0x11, Access::kOperator, Needs::kAlways, &Machine::Status},
    {0x12, Access::kOperator, Needs::kPrint, &Machine::PrintBold},
    {0x13, Access::kOperator, Needs::kAlways, &Machine::Beep},
    {0x14, Access::kAdmin, Needs::kIdle, &Machine::SetExchange},
    {0x15, Access::kOperator, Needs::kAlways, &Machine::GetExchange},
    {0x16, Access::kNone, Needs::kShiftClosed, &Machine::TechnologicalReset},
    {0x17, Access::kOperator, Needs::kPrint, &Machine::PrintLine},
    {0x18, Access::kOperator, Needs::kIdle, &Machine::PrintTitle},
    {0x19, Access::kOperator, Needs::kIdle, &Machine::PrintTest},
    {0x1A, Access::kOperator, Needs::kAlways, &Machine::MoneyRegister},
    {0x1B, Access::kOperator, Needs::kAlways, &Machine::OperRegister},
    {0x1E, Access::kAdmin, Needs::kIdle, &Machine::WriteTable},
    {0x1F, Access::kAdmin, Needs::kAlways, &Machine::ReadTable},
    {0x20, Access::kAdmin, Needs::kShiftClosed, &Machine::SetDecimalPoint},
    {0x21, Access::kAdmin, Needs::kDate, &Machine::SetTime},
    {0x22, Access::kAdmin, Needs::kDate, &Machine::SetDate},
    {0x23, Access::kAdmin, Needs::kDate, &Machine::ConfirmDate},
    {0x24, Access::kAdmin, Needs::kShiftClosed, &Machine::InitTables},
    {0x25, Access::kOperator, Needs::kIdle, &Machine::Cut},
    {0x27, Access::kAdmin, Needs::kShiftClosed, &Machine::GeneralClearing},
    {0x28, Access::kOperator, Needs::kPrint, &Machine::OpenDrawer},
    {0x29, Access::kOperator, Needs::kPrint, &Machine::Feed},
    {0x2A, Access::kOperator, Needs::kIdle, &Machine::PrintMoneyRegisters},
    {0x2B, Access::kOperator, Needs::kTest, &Machine::StopTest},
    {0x2C, Access::kOperator, Needs::kIdle, &Machine::PrintOperRegisters},
    {0x2D, Access::kOperator, Needs::kAlways, &Machine::TableStructure},
    {0x2E, Access::kOperator, Needs::kAlways, &Machine::FieldStructure},
    {0x40, Access::kOperator, Needs::kIdle, &Machine::XReport},
    {0x41, Access::kAdmin, Needs::kShiftOpen, &Machine::ZReport},
    {0x42, Access::kOperator, Needs::kIdle, &Machine::DepartmentReport},
    {0x43, Access::kOperator, Needs::kIdle, &Machine::TaxReport},
    {0x50, Access::kOperator, Needs::kIdle, &Machine::CashMovement},
    {0x51, Access::kOperator, Needs::kIdle, &Machine::CashMovement},
    {0x60, Access::kInspector, Needs::kShiftClosed, &Machine::SetFactoryNumber},
    {0x61, Access::kNone, Needs::kShiftClosed, &Machine::InitFiscalMemory},
    {0x62, Access::kAdmin, Needs::kAlways, &Machine::FiscalSums},
    {0x63, Access::kAdmin, Needs::kAlways, &Machine::LastRecordDate},
    {0x64, Access::kInspector, Needs::kAlways, &Machine::FiscalRange},
    {0x65, Access::kInspector, Needs::kShiftClosed, &Machine::Fiscalize},
    {0x66, Access::kInspector, Needs::kIdle, &Machine::FiscalReportByDate},
    {0x67, Access::kInspector, Needs::kIdle, &Machine::FiscalReportByShift},
    {0x68, Access::kInspector, Needs::kAlways, &Machine::InterruptFiscalReport},
    {0x69, Access::kInspector, Needs::kAlways, &Machine::FiscalizationParams},
    {0x70, Access::kOperator, Needs::kAlways, &Machine::DocumentNumber},
    {0x71, Access::kOperator, Needs::kIdle, &Machine::PrintIdentification},
    {0x80, Access::kOperator, Needs::kSale, &Machine::Sale},
    {0x81, Access::kOperator, Needs::kSale, &Machine::Sale},
    {0x82, Access::kOperator, Needs::kSale, &Machine::Sale},
    {0x83, Access::kOperator, Needs::kSale, &Machine::Sale},
    {0x84, Access::kOperator, Needs::kInReceipt, &Machine::Storno},
    {0x85, Access::kOperator, Needs::kInReceipt, &Machine::CloseReceipt},
    {0x86, Access::kOperator, Needs::kInReceipt, &Machine::Discount},
    {0x87, Access::kOperator, Needs::kInReceipt, &Machine::Discount},
    {0x88, Access::kOperator, Needs::kInReceipt, &Machine::Annul},
    {0x89, Access::kOperator, Needs::kInReceipt, &Machine::Subtotal},
    {0x8A, Access::kOperator, Needs::kInReceipt, &Machine::Discount},
    {0x8B, Access::kOperator, Needs::kInReceipt, &Machine::Discount},
    {0x90, Access::kOperator, Needs::kSale, &Machine::RegisterWithTotal},
    {0x91, Access::kOperator, Needs::kInReceipt, &Machine::RegisterWithTotal},
    {0x92, Access::kOperator, Needs::kInReceipt, &Machine::PercentAdjustment},
    {0x93, Access::kOperator, Needs::kSale, &Machine::RegisterAtPresetPrice},
    {0x94, Access::kOperator, Needs::kSale, &Machine::RegisterSum},
    {0x95, Access::kOperator, Needs::kPrint, &Machine::PrintFormatted},
    {0x96, Access::kOperator, Needs::kIdle, &Machine::PrintRangeReport},
    {0x97, Access::kOperator, Needs::kIdle, &Machine::PrintRangeReport},
    {0x98, Access::kOperator, Needs::kIdle, &Machine::PrintRangeReport},
    {0x99, Access::kOperator, Needs::kIdle, &Machine::RepeatDocument},
    {0x9A, Access::kAdmin, Needs::kIdle, &Machine::PrintSalesByDate},
    {0x9B, Access::kOperator, Needs::kAlways, &Machine::CountQuery},
    {0x9E, Access::kOperator, Needs::kAlways, &Machine::CountQuery},
    {0x9F, Access::kAdmin, Needs::kAlways, &Machine::FiscalRecord},
    {0xA0, Access::kAdmin, Needs::kIdle, &Machine::TapePrintReport},
    {0xA1, Access::kAdmin, Needs::kIdle, &Machine::TapePrintReport},
    {0xA2, Access::kAdmin, Needs::kIdle, &Machine::TapePrintReport},
    {0xA3, Access::kAdmin, Needs::kIdle, &Machine::TapePrintReport},
    {0xA4, Access::kAdmin, Needs::kIdle, &Machine::TapePrintReport},
    {0xA5, Access::kAdmin, Needs::kIdle, &Machine::TapePrintReport},
    {0xA6, Access::kAdmin, Needs::kIdle, &Machine::TapePrintReport},
    {0xA7, Access::kAdmin, Needs::kAlways, &Machine::TapeStop},
    {0xA8, Access::kAdmin, Needs::kIdle, &Machine::TapeActivationTotals},
    {0xA9, Access::kAdmin, Needs::kIdle, &Machine::TapeStateReport},
    {0xAA, Access::kAdmin, Needs::kShiftOpen, &Machine::TapeCurrentShift},
    {0xAB, Access::kAdmin, Needs::kAlways, &Machine::TapeLastKpk},
    {0xAC, Access::kAdmin, Needs::kIdle, &Machine::TapeLastDocumentPrint},
    {0xAD, Access::kAdmin, Needs::kAlways, &Machine::TapeLastDocument},
    {0xAE, Access::kAdmin, Needs::kAlways, &Machine::TapeShiftTotals},
    {0xAF, Access::kAdmin, Needs::kIdle, &Machine::TapeSelfTest},
    {0xB0, Access::kOperator, Needs::kAlways, &Machine::ContinuePrint},
    {0xB1, Access::kAdmin, Needs::kAlways, &Machine::TapeVersion},
    {0xB2, Access::kAdmin, Needs::kIdle, &Machine::TapeActivationReport},
    {0xB3, Access::kAdmin, Needs::kAlways, &Machine::TapeActivationData},
    {0xB4, Access::kAdmin, Needs::kIdle, &Machine::TapeDataReport},
    {0xB5, Access::kAdmin, Needs::kIdle, &Machine::TapeDataReport},
    {0xB6, Access::kAdmin, Needs::kIdle, &Machine::TapeDataReport},
    {0xB7, Access::kAdmin, Needs::kIdle, &Machine::TapeDataReport},
    {0xB8, Access::kAdmin, Needs::kIdle, &Machine::TapeDataReport},
    {0xB9, Access::kAdmin, Needs::kIdle, &Machine::TapeDataReport},
    {0xBA, Access::kAdmin, Needs::kIdle, &Machine::TapeDataReport},
    {0xBB, Access::kAdmin, Needs::kAlways, &Machine::TapeNextData},
    {0xBC, Access::kOperator, Needs::kPrint, &Machine::PrintSeparator},
    {0xC0, Access::kOperator, Needs::kPrint, &Machine::PrintAligned},
    {0xC1, Access::kOperator, Needs::kIdle, &Machine::FeedAndCut},
    {0xC2, Access::kOperator, Needs::kPrint, &Machine::PrintBarcode},
    {0xFC, Access::kNone, Needs::kAlways, &Machine::DeviceType},
    {0xFD, Access::kOperator, Needs::kAlways, &Machine::CheckPassword},
};

// Null for a code without a row. The result points into the static table, so it stays valid.
const Machine::Command* Machine::FindCommand(std::uint8_t code) {
  for (const Command& command : kCommands)
    if (command.code == code) return &command;
  return nullptr;
}

namespace {

// The parameters of a frame, checked against the layout: the fixed fields
// whole; a closing text field may be sent shorter (it reads as zero-padded).
// 0x09 when the length does not fit.
std::uint8_t TakeParams(const FrameLayout& layout, std::span<const std::uint8_t> frame,
                        std::vector<std::uint8_t>& params) {
  // For fields of 4, 1 and 40 bytes, full is 45 and shortest is 5. A frame of 10 bytes passes and
  // is padded to 45, while one of 4 or 46 bytes gets 0x09.
  const auto full = static_cast<std::size_t>(FieldsSize(layout.params));
  std::size_t shortest = full;
  if (!layout.params.empty() && IsTextField(layout.params.back())) shortest = full - layout.params.back();
  if (frame.size() < shortest) return 0x09;
  // With value_tail the bytes past the fixed fields stay in params. Their number is not checked
  // here, since it depends on the table field addressed.
  if (frame.size() > full && !layout.value_tail) return 0x09;
  params.assign(frame.begin(), frame.end());
  // Padding gives each fixed field its full width, whatever was sent of the closing text.
  if (params.size() < full) params.resize(full, 0);
  return 0;
}

// Answer length of a successful command, for the rules that fix it.
int ExpectedAnswer(const FrameLayout& layout) {
  // The 2 stands for the command code and the error code ahead of the fields. -1 means that the
  // length is not checked.
  return layout.rule == AnswerRule::kFixed || layout.rule == AnswerRule::kStatus ? 2 + FieldsSize(layout.answer) : -1;
}

}  // namespace

// Returns the command code, an error code and, on success, the answer fields. On an error the
// answer is just the first two bytes and state_ is left as it was.
std::vector<std::uint8_t> Machine::Execute(std::span<const std::uint8_t> command) {
  // There is no code to echo, so the answer is empty too.
  if (command.empty()) return {};
  const std::uint8_t code = command[0];
  const FrameLayout* layout = FindLayout(code);
  const Command* entry = FindCommand(code);
  // A code has to be in both tables; one that is missing from either is answered as unknown.
  if (!layout || !entry) return {code, 0x37};

  std::vector<std::uint8_t> params;
  if (const std::uint8_t error = TakeParams(*layout, command.subspan(1), params)) return {code, error};

  // The command runs on a copy; the copy becomes the state only on success.
  State work = state_;
  // From here on s() means the copy, for the checks as well as for the handler.
  work_ = &work;
  // Drops lines of an earlier command that were never committed, so they cannot come out with this
  // one.
  paper_.Discard();
  Call call(*layout, std::move(params));
  // A print test ends by the clock, not by an event. It has to be cleared before CheckNeeds, which
  // would otherwise keep answering 0x50 after its time is up.
  if (s().test_until != 0 && Now() >= s().test_until) s().test_until = 0;

  std::uint8_t error = 0;
  // A command without parameters carries no password. Access is checked before the mode, so a
  // wrong password gets 0x4F whatever state the register is in.
  if (!layout->params.empty()) error = CheckAccess(entry->access, static_cast<std::uint32_t>(call.U(1)), call.oper);
  if (error == 0) error = CheckNeeds(entry->needs);
  // A document names whoever's password its own command carried.
  user_ = entry->access == Access::kInspector ? "НАЛОГОВЫЙ ИНСПЕКТОР" : OperatorName(call.oper);
  if (error == 0) error = (this->*entry->handler)(call);
  if (error == 0) {
    // A handler whose answer does not match its layout fails with 0x39, and its changes are
    // dropped like those of any other error.
    const int expected = ExpectedAnswer(*layout);
    if (expected >= 0 && static_cast<int>(call.answer.size()) != expected) error = 0x39;
  }
  // Checked after the handler and only if it printed, so a command that prints nothing succeeds
  // without paper. print_waiting is read from the copy: a handler that resumes a waiting print has
  // to clear it there, or its own lines are refused with 0x58.
  if (error == 0 && paper_.HasPending()) error = PrintCheck();
  // Paper running out in mid-print does not fail the command. The interrupted lines go into the
  // state and are kept with it. The hook is asked only when the receipt tape has something to
  // print. No later step can fail, which matters because the paper flag lies outside the copy and
  // would not be rolled back.
  if (error == 0 && !paper_.Pending(kReceiptTape).empty() && options_.paper_runs_out && options_.paper_runs_out()) {
    s().print_waiting = paper_.InterruptReceipt();
    paper_.printer().receipt_paper = false;
  }
  // work is a local, so the pointer has to return to state_ before any exit below.
  work_ = &state_;
  if (error != 0) {
    paper_.Discard();
    return {code, error};
  }
  // Assigned in place, so work_ goes on pointing at the current state. The printed lines remain
  // pending until Commit.
  state_ = std::move(work);
  return call.answer;
}

// Works on the raw frame without checking its length, so the passwords of a malformed command are
// masked as well. A 4-byte password followed by 05 and 0A gives "********050A".
std::string Machine::ParamsText(std::span<const std::uint8_t> command) {
  if (command.empty()) return "";
  const std::uint8_t code = command[0];
  const FrameLayout* layout = FindLayout(code);
  const Command* entry = FindCommand(code);
  const std::span<const std::uint8_t> params = command.subspan(1);
  std::vector<bool> secret(params.size(), false);
  // Stops at the end of the frame, so a range may reach past it: a short frame needs no special
  // case, and a count of params.size() means "to the end".
  const auto hide = [&secret](std::size_t from, std::size_t count) {
    for (std::size_t i = from; i < from + count && i < secret.size(); ++i) secret[i] = true;
  };
  if (!layout || !entry) {
    hide(0, params.size());  // nothing is known of its fields
  } else if (entry->access != Access::kNone && !layout->params.empty()) {
    // Where there is a password, it is the first field, and the layout gives its width.
    hide(0, layout->params[0]);
  }
  constexpr std::size_t kPassword = 4;
  if (code == 0x65) hide(kPassword, kPassword);  // the inspector's new password
  // A cashier's password written into table 2, field 1: password, table, row (2 bytes), field, value.
  if (code == 0x1E && params.size() > 7 && params[4] == kTableOperators && params[7] == 1) hide(8, params.size());
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string text;
  for (std::size_t i = 0; i < params.size(); ++i) {
    if (secret[i]) {
      text += "**";
    } else {
      text += kDigits[params[i] >> 4];
      text += kDigits[params[i] & 15];
    }
  }
  return text;
}

// Number of the operator with this password, 0 when nobody has it. The administrator is tried
// first and takes the number kOperators, so a cashier with the same password is treated as the
// administrator. Among cashiers with equal passwords the lowest row wins. The password cell of row
// kOperators is never compared.
std::uint8_t Machine::OperatorFor(std::uint32_t password) const {
  if (password == admin_password_) return kOperators;
  for (int row = 1; row < kOperators; ++row)
    if (CellNumber(s().tables, kTableOperators, row, 1) == password) return static_cast<std::uint8_t>(row);
  return 0;
}

// Returns 0 or 0x4F. oper is filled in even on a refusal: a cashier trying an administrator's
// command is still identified. For the inspector, who has no row in the operators table, it is
// left untouched.
std::uint8_t Machine::CheckAccess(Access access, std::uint32_t password, std::uint8_t& oper) const {
  switch (access) {
    case Access::kNone:
      return 0;
    case Access::kOperator:
      oper = OperatorFor(password);
      return oper != 0 ? 0 : 0x4F;
    case Access::kAdmin:
      oper = OperatorFor(password);
      return oper == kOperators ? 0 : 0x4F;
    case Access::kInspector:
      return password == s().inspector_password ? 0 : 0x4F;
  }
  return 0x4F;
}

// Strictly more than 24 hours: at 86400 seconds the shift is still good, at 86401 it is overdue.
bool Machine::ShiftOverdue() const { return s().shift_open && Now() - s().shift_opened_at > kDay; }

// Returns 0 or the code of the first obstacle. The order is the rule here: a dump blocks all but
// its own commands and the queries, then a print test does the same, then an unconfirmed date.
// Only after these do the receipt and the shift count.
std::uint8_t Machine::CheckNeeds(Needs needs) const {
  if (needs == Needs::kAlways) return 0;
  if (s().dump_active) return needs == Needs::kDump ? 0 : 0x73;
  // No dump is running at this point, so its follow-up commands have nothing to act on.
  if (needs == Needs::kDump) return 0x73;
  if (s().test_until != 0) return needs == Needs::kTest ? 0 : 0x50;
  if (needs == Needs::kTest) return 0x73;
  // Until the date is confirmed, only the clock commands and the queries get through.
  if (s().date_pending && needs != Needs::kDate) return 0xC0;
  const bool receipt = s().receipt.open;
  switch (needs) {
    case Needs::kPrint:
      return 0;
    case Needs::kIdle:
      return receipt ? 0x4A : 0;
    case Needs::kShiftOpen:
      // An open receipt is reported before the state of the shift, here and in the closed-shift
      // case below.
      return receipt ? 0x4A : s().shift_open ? 0 : 0x16;
    case Needs::kShiftClosed:
    case Needs::kDate:
      return receipt ? 0x4A : s().shift_open ? 0x73 : 0;
    case Needs::kSale:
      // An overdue shift stops a new receipt but not one already open, which can still be added to
      // and closed.
      return !receipt && ShiftOverdue() ? 0x4E : 0;
    case Needs::kInReceipt:
      return receipt ? 0 : 0x55;
    default:
      return 0;
  }
}

// Tests the conditions in the same order as CheckNeeds, so the mode reported is the one that
// decides which commands are refused.
std::uint8_t Machine::Mode() const {
  if (s().dump_active) return 1;
  if (s().test_until != 0) return 10;
  if (s().date_pending) return 6;
  // The low half is 8 and the high half the receipt type: type 2 gives 0x28.
  if (s().receipt.open) return static_cast<std::uint8_t>(8 | (s().receipt.type << 4));
  // 2 is an open shift, 3 one past its 24 hours; the 4 below is a closed shift.
  if (s().shift_open) return ShiftOverdue() ? 3 : 2;
  return 4;
}

// The latest fiscalization decides; before the first one the number is 0.
std::uint64_t Machine::Inn() const { return Fiscalized() ? s().fiscalizations.back().inn : 0; }

// Shifts and fiscalizations share one numbering from 1: after three shifts and one fiscalization
// the next record is 5. It is derived from the sizes of the lists, so removing a single record
// would make a number repeat.
std::uint32_t Machine::NextRecord() const {
  return static_cast<std::uint32_t>(s().shifts.size() + s().fiscalizations.size() + 1);
}

// The two kinds lie in separate lists, so their record numbers tell which was written last.
bool Machine::LastRecordIsShift() const {
  return !s().shifts.empty() && (!Fiscalized() || s().shifts.back().record > s().fiscalizations.back().record);
}

// INT64_MIN for an empty memory lets a comparison with any real date come out as later.
std::int64_t Machine::LastRecordTime() const {
  if (LastRecordIsShift()) return s().shifts.back().closed_at;
  return Fiscalized() ? s().fiscalizations.back().at : INT64_MIN;
}

// Paper helpers.

void Machine::Print(std::uint8_t tapes, const std::string& line) {
  // An open receipt also keeps its own lines. They are part of the state copy, so a failed command
  // takes them back along with the paper.
  if (s().receipt.open && (tapes & kReceiptTape) != 0) s().receipt.lines.push_back(line);
  paper_.Print(tapes, line);
}

std::string Machine::Money(std::int64_t value) const { return FormatMoney(value, s().decimal_point); }

std::string Machine::DateTime(std::int64_t t) const {
  const CivilTime c = ToCivil(t);
  // The year is cut to its last two digits and the seconds are left out.
  return Digits(static_cast<std::uint64_t>(c.day), 2) + "." + Digits(static_cast<std::uint64_t>(c.month), 2) + "." +
         Digits(static_cast<std::uint64_t>(c.year % 100), 2) + " " + Digits(static_cast<std::uint64_t>(c.hour), 2) +
         ":" + Digits(static_cast<std::uint64_t>(c.minute), 2);
}

// Empty outside 1..kOperators. Execute asks for the name even after a refused password, when the
// number may be 0.
std::string Machine::OperatorName(int oper) const {
  if (oper < 1 || oper > kOperators) return "";
  return CellText(s().tables, kTableOperators, oper, 2);
}

// Goes from 65535 to 1, skipping 0, which PrintDocumentHead takes as "no number".
void Machine::NextDocument() { s().document = static_cast<std::uint16_t>(s().document == 0xFFFF ? 1 : s().document + 1); }

// The head every printed document opens with; `number` 0 leaves the number out.
void Machine::PrintDocumentHead(const std::string& title, std::uint16_t number) {
  const std::string factory =
      s().factory_number == kNoFactoryNumber ? "ККМ --------" : "ККМ " + Digits(s().factory_number, 8);
  // These lines go through Print, so they also join the receipt's stored lines if it is already
  // open. user_ is set by Execute before the handler runs.
  PrintBoth(Columns(factory, "ИНН " + Digits(Inn(), 12), kPaperWidth));
  PrintBoth(Columns(DateTime(Now()), user_, kPaperWidth));
  PrintBoth(Columns(title, number != 0 ? "№" + Digits(number, 4) : "", kPaperWidth));
}

// The cut is shown as a row of dashes, on the receipt tape alone.
void Machine::PrintCut() { Print(kReceiptTape, std::string(kPaperWidth, '-')); }

}  // namespace frsim
