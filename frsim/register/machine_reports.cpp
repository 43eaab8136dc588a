// Reports: daily reports, registers, fiscal memory and the control tape.
#include <algorithm>
#include <utility>

#include "register/machine.h"
#include "register/machine_call.h"
#include "register/tables.h"
#include "register/text.h"

namespace frsim {

namespace {

constexpr std::int64_t kDaySeconds = 24 * 60 * 60;

// How the money registers are grouped; the same table names them on paper.
struct RegisterGroup {
  int first;
  // Also the divisor that turns a register's offset into its type and item.
  int per_type;  // registers per receipt type; 0: one register, not by type
  const char* name;
  int table;  // table whose rows name the items (0: numbered)
};

// Must stay in ascending order of `first`: a group has no stored end, and DescribeMoneyRegister
// finds it by walking backwards. An empty name means the table cell alone names the item.
constexpr RegisterGroup kMoneyGroups[] = {
    {kMoneyDepartment, kDepartments, "", kTableDepartments},
    {kMoneyDiscount, 1, "СКИДКИ", 0},
    {kMoneySurcharge, 1, "НАДБАВКИ", 0},
    {kMoneyStorno, 1, "СТОРНО", 0},
    {kMoneyPayment, kPayments, "", kTablePayments},
    {kMoneyTax, kTaxes, "НАЛОГ", kTableTaxes},
    {kMoneyTaxTurnover, kTaxes, "ОБОРОТ", kTableTaxes},
    {kMoneyReceiptTotal, 1, "ИТОГ", 0},
    {kMoneyCash, 0, "НАЛИЧНОСТЬ В КАССЕ", 0},
    {kMoneyCashIn, 0, "ВНЕСЕНО", 0},
    {kMoneyCashOut, 0, "ВЫПЛАЧЕНО", 0},
    {kMoneyGrandTotal, 1, "НЕОБНУЛ. ИТОГ", 0},
};

struct OperGroup {
  int first;
  // When true, the group is a run of counters, one per receipt type in type order.
  bool by_type;
  const char* name;
};

// Needs the same ascending order, because OperRegisterName searches it from the end.
constexpr OperGroup kOperGroups[] = {
    {kOperReceipts, true, "ЧЕКОВ"},        {kOperRegistrations, true, "РЕГИСТРАЦИЙ"},
    {kOperStornos, true, "СТОРНО"},        {kOperDiscounts, true, "СКИДОК"},
    {kOperSurcharges, true, "НАДБАВОК"},   {kOperAnnulled, false, "АННУЛИРОВАНО ЧЕКОВ"},
    {kOperCashIns, false, "ВНЕСЕНИЙ"},     {kOperCashOuts, false, "ВЫПЛАТ"},
    {kOperXReports, false, "Х-ОТЧЕТОВ"},   {kOperDrawerOpenings, false, "ОТКРЫТИЙ ЯЩИКА"},
    {kOperZReports, false, "Z-ОТЧЕТОВ"},   {kOperClearings, false, "ОБЩИХ ГАШЕНИЙ"},
};

// Registers a daily report with clearing leaves alone.
bool KeptAcrossShifts(int money_register) {
  // Grand totals sit at the end of the register list, so one comparison covers them. Cash is
  // listed here too, but ZReport can still clear it by a table setting.
  return money_register >= kMoneyGrandTotal || money_register == kMoneyCash;
}

std::string Date2(std::int64_t t) {
  const CivilTime c = ToCivil(t);
  return Digits(static_cast<std::uint64_t>(c.day), 2) + "." + Digits(static_cast<std::uint64_t>(c.month), 2) + "." +
         Digits(static_cast<std::uint64_t>(c.year % 100), 2);
}

// Day, month and two-digit year, one byte each. DaysOf reads the same form back by adding 2000 to
// the year.
void PutDate(Machine::Call& call, std::int64_t t) {
  const CivilTime c = ToCivil(t);
  call.Put(static_cast<std::uint64_t>(c.day), 1);
  call.Put(static_cast<std::uint64_t>(c.month), 1);
  call.Put(static_cast<std::uint64_t>(c.year % 100), 1);
}

}  // namespace

// A money register's receipt type (-1: none) and its name within the type.
std::pair<int, std::string> DescribeMoneyRegister(const std::vector<std::vector<std::string>>& tables, int index) {
  // Going backwards, the first group that starts at or below the index is the one that holds it.
  for (auto group = std::rbegin(kMoneyGroups); group != std::rend(kMoneyGroups); ++group) {
    if (index < group->first) continue;
    // A single register belongs to no type, which callers recognise by -1.
    if (group->per_type == 0) return {-1, group->name};
    const int offset = index - group->first;
    std::string name = group->name;
    if (group->table != 0) {
      // The remainder is the item within its type, and table rows count from 1. Department offset
      // 34 with 16 per type gives type 2 and row 3.
      const int item = offset % group->per_type + 1;
      // Field 1 of the tax table is the rate read by TaxRate, so the tax name is in field 2.
      const int field = group->table == kTableTaxes ? 2 : 1;
      name += (name.empty() ? "" : " ") + CellText(tables, group->table, item, field);
    }
    return {offset / group->per_type, name};
  }
  // Reached only for an index below the start of the first group.
  return {-1, ""};
}

std::string MoneyRegisterName(const std::vector<std::vector<std::string>>& tables, int index) {
  const auto [type, name] = DescribeMoneyRegister(tables, index);
  // The receipt type goes in front of the name so that equal items of different types can be told
  // apart.
  return type < 0 ? name : std::string(ReceiptName(type)) + " " + name;
}

std::string OperRegisterName(int index) {
  for (auto group = std::rbegin(kOperGroups); group != std::rend(kOperGroups); ++group) {
    if (index < group->first) continue;
    // Inside a group split by type, the distance from its start is the receipt type itself.
    return group->by_type ? std::string(group->name) + " " + ReceiptName(index - group->first) : group->name;
  }
  return "";
}

// Lists each register of the chosen kind, zeros included, unlike MoneyReport, which leaves zeros
// out. The document number is advanced first so that the head shows this document's own number.
void Machine::PrintRegisters(bool money) {
  NextDocument();
  PrintDocumentHead(money ? "ДЕНЕЖНЫЕ РЕГИСТРЫ" : "ОПЕРАЦИОННЫЕ РЕГИСТРЫ", s().document);
  const int count = money ? static_cast<int>(kMoneyCount) : static_cast<int>(kOperCount);
  for (int i = 0; i < count; ++i) {
    const std::string value = money ? "=" + Money(s().money[static_cast<std::size_t>(i)])
                                    : std::to_string(s().oper[static_cast<std::size_t>(i)]);
    PrintBoth(Columns(Digits(static_cast<std::uint64_t>(i), 3) + " " +
                          (money ? MoneyRegisterName(s().tables, i) : OperRegisterName(i)),
                      value, kPaperWidth));
  }
  PrintCut();
}

// The shift's report: per receipt type what moved, then cash and counters.
void Machine::PrintMoneyLine(int money_register) {
  PrintBoth(Columns(MoneyRegisterName(s().tables, money_register),
                    "=" + Money(s().money[static_cast<std::size_t>(money_register)]), kPaperWidth));
}

// Shared by XReport and ZReport. It reads the registers without changing them, so ZReport must
// call it before clearing. The paper cut is left to the caller, which may have more lines to
// print.
void Machine::PrintShiftReport(const std::string& title) {
  NextDocument();
  PrintDocumentHead(title, s().document);
  PrintBoth(Columns("СМЕНА", "№" + Digits(s().last_closed_shift + 1u, 4), kPaperWidth));
  const auto& money = s().money;
  for (int type = 0; type < kReceiptTypes; ++type) {
    const std::size_t receipts = static_cast<std::size_t>(kOperReceipts + type);
    PrintBoth(Columns(ReceiptName(type), std::to_string(s().oper[receipts]) + " ЧЕК.", kPaperWidth));
    // Goes through the registers below the cash register and keeps those of the current type, so
    // the groups need no separate handling here. Zero registers are left out.
    for (int i = 0; i < kMoneyCash; ++i) {
      const auto [of_type, name] = DescribeMoneyRegister(s().tables, i);
      if (of_type == type && money[static_cast<std::size_t>(i)] != 0)
        PrintBoth(Columns("  " + name, "=" + Money(money[static_cast<std::size_t>(i)]), kPaperWidth));
    }
  }
  for (const int i : {static_cast<int>(kMoneyCashIn), static_cast<int>(kMoneyCashOut), static_cast<int>(kMoneyCash)})
    PrintMoneyLine(i);
  PrintBoth(Columns(OperRegisterName(kOperAnnulled), std::to_string(s().oper[kOperAnnulled]), kPaperWidth));
  for (int type = 0; type < kReceiptTypes; ++type)
    PrintMoneyLine(kMoneyGrandTotal + type);
}

// Prints the shift without closing it: the registers and the shift number stay, and one counter
// goes up.
std::uint8_t Machine::XReport(Call& call) {
  PrintShiftReport("ОТЧЕТ БЕЗ ГАШЕНИЯ");
  PrintCut();
  ++s().oper[kOperXReports];
  call.Put(call.oper, 1);
  call.Put(s().last_closed_shift + 1u, 2);
  return 0;
}

// Builds a shift record from the live registers, with the present moment as its closing time.
// ZReport stores it as a closed shift; the tape commands use it to show a shift still in progress.
// The record number is not set here, so ZReport must fill it in.
ShiftRecord Machine::CurrentShift() const {
  ShiftRecord record;
  record.number = static_cast<std::uint16_t>(s().last_closed_shift + 1);
  record.closed_at = Now();
  for (int type = 0; type < kReceiptTypes; ++type) {
    record.totals[static_cast<std::size_t>(type)] = s().money[static_cast<std::size_t>(kMoneyReceiptTotal + type)];
    // One count for receipts of all types, held in 16 bits.
    record.receipts = static_cast<std::uint16_t>(record.receipts + s().oper[static_cast<std::size_t>(kOperReceipts + type)]);
    for (int d = 0; d < kDepartments; ++d) {
      // Keeps the order of the money registers, by type and then department. RangeReport depends
      // on this when it picks out one department.
      const auto index = static_cast<std::size_t>(type * kDepartments + d);
      record.departments[index] = s().money[static_cast<std::size_t>(kMoneyDepartment) + index];
    }
  }
  return record;
}

std::uint8_t Machine::ZReport(Call& call) {
  // Tested before printing, so with a full fiscal memory no report comes out.
  if (s().shifts.size() + s().fiscalizations.size() >= kFiscalMemoryRecords) return 0x14;
  PrintShiftReport("ОТЧЕТ С ГАШЕНИЕМ");
  if (Now() < LastRecordTime()) return 0x13;
  // The snapshot has to be taken before the registers are cleared further down.
  ShiftRecord record = CurrentShift();
  // This number places the shift among the fiscalizations; FiscalSums and FiscalRecord compare it
  // to tell which came first.
  record.record = NextRecord();
  s().shifts.push_back(record);
  // A shift always closes: its place on the tape is kept free (only a tape an older frsim filled has none).
  if (!RecordOnTape(kTapeShiftClose, record.totals[0]) && Fiscalized()) PrintBoth("ЭКЛЗ ПЕРЕПОЛНЕНА");
  PrintBoth(Wide("СМЕНА ЗАКРЫТА"));
  PrintCut();
  const bool clear_cash = CellNumber(s().tables, kTableCashRegister, 1, 2) != 0;
  // Grand totals survive. Cash also survives unless the table cell read above asks for it to be
  // cleared.
  for (int i = 0; i < kMoneyCount; ++i)
    if (!KeptAcrossShifts(i) || (clear_cash && i == kMoneyCash)) s().money[static_cast<std::size_t>(i)] = 0;
  // Counters from kOperZReports on are outside the loop and go on counting across shifts.
  for (int i = 0; i < kOperZReports; ++i) s().oper[static_cast<std::size_t>(i)] = 0;
  ++s().oper[kOperZReports];
  s().department_registrations.fill(0);
  s().payment_receipts.fill(0);
  // Moved only now, because the printed report, the snapshot and the tape record all number the
  // shift as this value plus one.
  s().last_closed_shift = record.number;
  s().shift_open = false;
  call.Put(call.oper, 1);
  call.Put(record.number, 2);
  return 0;
}

std::uint8_t Machine::DepartmentReport(Call& call) {
  // The end is exclusive, so the range covers each department of each receipt type.
  return MoneyReport(call, "ОТЧЕТ ПО ОТДЕЛАМ", kMoneyDepartment, kMoneyDepartment + kReceiptTypes * kDepartments);
}

// In the register order the tax turnovers follow the tax sums, and both come before the receipt
// totals, so this range takes in the two groups.
std::uint8_t Machine::TaxReport(Call& call) { return MoneyReport(call, "ОТЧЕТ ПО НАЛОГАМ", kMoneyTax, kMoneyReceiptTotal); }

// Prints the registers from `first` up to but not including `end`, leaving out those at 0. It
// clears nothing.
std::uint8_t Machine::MoneyReport(Call& call, const std::string& title, int first, int end) {
  NextDocument();
  PrintDocumentHead(title, s().document);
  for (int i = first; i < end; ++i)
    if (s().money[static_cast<std::size_t>(i)] != 0) PrintMoneyLine(i);
  PrintCut();
  call.Put(call.oper, 1);
  call.Put(s().last_closed_shift + 1u, 2);
  return 0;
}

std::uint8_t Machine::PrintRangeReport(Call& call) {
  const std::uint8_t code = call.answer[0];
  const int first = call.Byte(2);
  const int last = call.Byte(3);
  // 0x96 departments 1..16, 0x97 taxes 1..4, 0x98 receipt types 0..3.
  const int lowest = code == 0x98 ? 0 : 1;
  // Departments and taxes count from 1 and receipt types from 0, so the last type is one less than
  // their number.
  const int highest = code == 0x96 ? kDepartments : code == 0x97 ? kTaxes : kReceiptTypes - 1;
  if (first < lowest || last > highest || first > last) return 0x33;
  NextDocument();
  PrintDocumentHead(code == 0x96 ? "ОТЧЕТ ПО ОТДЕЛАМ" : code == 0x97 ? "ОТЧЕТ ПО НАЛОГАМ" : "ОТЧЕТ ПО ТИПАМ ЧЕКОВ",
                    s().document);
  for (int type = 0; type < kReceiptTypes; ++type)
    for (int item = first; item <= last; ++item) {
      // Right as it stands for 0x98, where the item is a receipt type; the next two lines replace
      // it for departments and taxes, whose items count from 1.
      int i = kMoneyReceiptTotal + item;
      if (code == 0x96) i = kMoneyDepartment + type * kDepartments + item - 1;
      if (code == 0x97) i = kMoneyTax + type * kTaxes + item - 1;
      // For 0x98 the inner loop already runs over the types, so one outer pass is enough; without
      // this each line would print once per type.
      if (code == 0x98 && type > 0) continue;
      PrintMoneyLine(i);
    }
  PrintCut();
  call.Put(call.oper, 1);
  return 0;
}

std::uint8_t Machine::PrintMoneyRegisters(Call& call) {
  PrintRegisters(true);
  call.Put(call.oper, 1);
  return 0;
}

std::uint8_t Machine::PrintOperRegisters(Call& call) {
  PrintRegisters(false);
  call.Put(call.oper, 1);
  return 0;
}

std::uint8_t Machine::MoneyRegister(Call& call) {
  const int index = call.Byte(2);
  if (index >= kMoneyCount) return 0x33;
  call.Put(call.oper, 1);
  // A value outside six bytes goes out as all 0xFF instead of being cut.
  call.PutTotal6(s().money[static_cast<std::size_t>(index)]);
  return 0;
}

std::uint8_t Machine::OperRegister(Call& call) {
  const int index = call.Byte(2);
  if (index >= kOperCount) return 0x33;
  call.Put(call.oper, 1);
  call.Put(s().oper[static_cast<std::size_t>(index)], 2);
  return 0;
}

std::uint8_t Machine::CountQuery(Call& call) {
  const int type = call.Byte(2);
  const int item = call.Byte(3);
  // 0x9B asks for registrations by department; another code is answered with receipts by payment
  // kind.
  const bool by_department = call.answer[0] == 0x9B;
  if (type >= kReceiptTypes || item < 1 || item > (by_department ? kDepartments : kPayments)) return 0x33;
  call.Put(call.oper, 1);
  // Both arrays run by type, then item from 1: type 1 and department 3 read element 1 * 16 + 2 =
  // 18.
  call.Put(by_department ? s().department_registrations[static_cast<std::size_t>(type * kDepartments + item - 1)]
                         : s().payment_receipts[static_cast<std::size_t>(type * kPayments + item - 1)],
           4);
  return 0;
}

// Refused with 0x5E once the machine is fiscalized. It zeroes the money registers without
// exception, including the cash and grand totals that ZReport can keep.
std::uint8_t Machine::GeneralClearing(Call&) {
  if (Fiscalized()) return 0x5E;
  s().money.fill(0);
  s().oper.fill(0);
  ++s().oper[kOperClearings];
  s().department_registrations.fill(0);
  s().payment_receipts.fill(0);
  NextDocument();
  PrintDocumentHead("ОБЩЕЕ ГАШЕНИЕ", s().document);
  PrintCut();
  return 0;
}

// Fiscal memory.

std::vector<const ShiftRecord*> Machine::ShiftsByNumber(int first, int last) const {
  // Both ends are included. The result points into the stored shifts, in the order they were
  // closed, so it must not be kept past a change of that list.
  std::vector<const ShiftRecord*> found;
  for (const ShiftRecord& record : s().shifts)
    if (record.number >= first && record.number <= last) found.push_back(&record);
  return found;
}

// Both arguments are midnights. Adding a day takes in the whole last day: a shift closed at 23:59
// on it is found, one closed at the next midnight is not. The pointers have the same limited life
// as in ShiftsByNumber.
std::vector<const ShiftRecord*> Machine::ShiftsByDate(std::int64_t first_day, std::int64_t last_day) const {
  std::vector<const ShiftRecord*> found;
  for (const ShiftRecord& record : s().shifts)
    if (record.closed_at >= first_day && record.closed_at < last_day + kDaySeconds) found.push_back(&record);
  return found;
}

namespace {
// A range of two dates given as day, month and two-digit year: 0x22 when a
// date does not exist, 0x18 when the first is after the last.
std::uint8_t DaysOf(const int (&values)[6], std::int64_t& first, std::int64_t& last) {
  // Years are two digits, taken as 2000 to 2099 for ordinary values. The dates are checked before
  // conversion, so `first` and `last` stay unset when 0x22 is returned.
  if (!ValidDate(values[0], values[1], 2000 + values[2]) || !ValidDate(values[3], values[4], 2000 + values[5]))
    return 0x22;
  first = FromCivil(values[0], values[1], 2000 + values[2], 0, 0, 0);
  last = FromCivil(values[3], values[4], 2000 + values[5], 0, 0, 0);
  // Equal dates are accepted and mean a single day.
  return first > last ? 0x18 : 0;
}
}  // namespace

// Two dates of three one-byte fields each from `field` on.
std::uint8_t Machine::DateRange(Call& call, int field, std::int64_t& first, std::int64_t& last) const {
  const int values[6] = {call.Byte(field),     call.Byte(field + 1), call.Byte(field + 2),
                         call.Byte(field + 3), call.Byte(field + 4), call.Byte(field + 5)};
  return DaysOf(values, first, last);
}

namespace {
// Labelled may return more than one line for a pair, so each is appended. Callers should not count
// on one line per call, above all at the narrow data width.
void Add(std::vector<std::string>& lines, std::string_view label, std::string_view value, int width) {
  for (std::string& line : Labelled(label, value, width)) lines.push_back(std::move(line));
}
}  // namespace

// One heading with the shift number and closing date, then a total for each receipt type, zeros
// included. It serves closed shifts as well as the record made by CurrentShift.
std::vector<std::string> Machine::TotalsLines(const ShiftRecord& record, int width) const {
  std::vector<std::string> lines;
  Add(lines, "СМЕНА " + Digits(record.number, 4), Date2(record.closed_at), width);
  for (int type = 0; type < kReceiptTypes; ++type)
    Add(lines, ReceiptName(type), "=" + Money(record.totals[static_cast<std::size_t>(type)]), width);
  return lines;
}

// Builds the lines for both paper and tape data, which differ in width. `full` adds lines for each
// shift before the closing summary, and department 0 means the whole shift. The list must not be
// empty, because the summary reads its first and last entries; callers test that beforehand.
std::vector<std::string> Machine::RangeReport(const std::vector<const ShiftRecord*>& shifts, bool full, int department,
                                              int width) const {
  std::vector<std::string> lines;
  // Serves only as an accumulator for the totals and departments; its number and date are not
  // used.
  ShiftRecord sum;
  for (const ShiftRecord* record : shifts) {
    for (std::size_t i = 0; i < sum.totals.size(); ++i) sum.totals[i] += record->totals[i];
    for (std::size_t i = 0; i < sum.departments.size(); ++i) sum.departments[i] += record->departments[i];
    // Comes after the additions, so the short report has the same sums as the full one.
    if (!full) continue;
    if (department == 0) {
      for (const std::string& line : TotalsLines(*record, width)) lines.push_back(line);
    } else {
      Add(lines, "СМЕНА " + Digits(record->number, 4), Date2(record->closed_at), width);
      // The first entries of the array belong to type 0, so this picks the department's sales. The
      // summary below covers the other types as well.
      Add(lines, ReceiptName(0), "=" + Money(record->departments[static_cast<std::size_t>(department - 1)]), width);
    }
  }
  Add(lines, "СМЕН", std::to_string(shifts.size()), width);
  Add(lines, "С", Date2(shifts.front()->closed_at) + " №" + Digits(shifts.front()->number, 4), width);
  Add(lines, "ПО", Date2(shifts.back()->closed_at) + " №" + Digits(shifts.back()->number, 4), width);
  for (int type = 0; type < kReceiptTypes; ++type) {
    // A single department is found at type * kDepartments + department - 1, the order in which
    // CurrentShift filled the array.
    const std::int64_t value = department == 0
                                   ? sum.totals[static_cast<std::size_t>(type)]
                                   : sum.departments[static_cast<std::size_t>(type * kDepartments + department - 1)];
    Add(lines, ReceiptName(type), "=" + Money(value), width);
  }
  return lines;
}

// Ten bytes: two dates of three bytes, then two shift numbers of two. The list must not be empty.
void Machine::PutRange(Call& call, const std::vector<const ShiftRecord*>& shifts) {
  PutDate(call, shifts.front()->closed_at);
  PutDate(call, shifts.back()->closed_at);
  call.Put(shifts.front()->number, 2);
  call.Put(shifts.back()->number, 2);
}

std::uint8_t Machine::SetFactoryNumber(Call& call) {
  // The number can be set once; after that the command returns 0x12.
  if (s().factory_number != kNoFactoryNumber) return 0x12;
  const auto number = static_cast<std::uint32_t>(call.U(2));
  // This value marks an unset number, so storing it would leave the machine looking as if none had
  // been given.
  if (number == kNoFactoryNumber) return 0x33;
  s().factory_number = number;
  return 0;
}

// Possible only before the first fiscalization. It empties the list of shifts and restarts their
// numbering, so the next shift is number 1.
std::uint8_t Machine::InitFiscalMemory(Call&) {
  if (Fiscalized()) return 0x5E;
  s().shifts.clear();
  s().last_closed_shift = 0;
  NextDocument();
  PrintDocumentHead("ИНИЦИАЛИЗАЦИЯ ФП", s().document);
  PrintCut();
  return 0;
}

std::uint8_t Machine::FiscalSums(Call& call) {
  const int type = call.Byte(2);
  if (type > 1) return 0x33;
  if (type == 1 && !Fiscalized()) return 0x8F;
  // Type 1 counts from the latest fiscalization: only shifts whose record number is higher are
  // added. Type 0 uses 0 as the bound.
  const std::uint32_t since = type == 1 ? s().fiscalizations.back().record : 0;
  std::array<std::int64_t, kReceiptTypes> sums{};
  for (const ShiftRecord& record : s().shifts)
    if (record.record > since)
      for (std::size_t i = 0; i < sums.size(); ++i) sums[i] += record.totals[i];
  call.Put(call.oper, 1);
  // Sales go out in eight bytes. The other three types have six each and turn into all 0xFF when
  // they do not fit.
  call.Put(static_cast<std::uint64_t>(sums[0]), 8);
  for (std::size_t i = 1; i < sums.size(); ++i) call.PutTotal6(sums[i]);
  return 0;
}

std::uint8_t Machine::LastRecordDate(Call& call) {
  // With neither a shift nor a fiscalization stored there is no last record to date.
  if (s().shifts.empty() && !Fiscalized()) return 0x19;
  call.Put(call.oper, 1);
  call.Put(LastRecordIsShift() ? 1 : 0, 1);
  PutDate(call, LastRecordTime());
  return 0;
}

// Shifts are stored in closing order, so the first and last entries give the range. An empty
// memory is refused before PutRange reads them.
std::uint8_t Machine::FiscalRange(Call& call) {
  if (s().shifts.empty()) return 0x19;
  std::vector<const ShiftRecord*> all;
  for (const ShiftRecord& record : s().shifts) all.push_back(&record);
  PutRange(call, all);
  return 0;
}

std::uint8_t Machine::Fiscalize(Call& call) {
  if (s().factory_number == kNoFactoryNumber) return 0x1B;
  if (s().fiscalizations.size() >= kMaxFiscalizations) return 0x1A;
  // A fiscalization takes a record from the same store as the shifts, so it has this limit besides
  // its own.
  if (s().shifts.size() + s().fiscalizations.size() >= kFiscalMemoryRecords) return 0x70;
  const std::uint64_t rnm = call.U(3);
  const std::uint64_t inn = call.U(4);
  // Ten and twelve digits, the widths in which the two numbers are printed below.
  if (rnm > 9'999'999'999ULL || inn > 999'999'999'999ULL) return 0x33;
  // A password names one user: an operator's would open the inspector's commands to that operator.
  if (OperatorFor(static_cast<std::uint32_t>(call.U(2))) != 0) return 0x33;
  const std::int64_t now = Now();
  if (now < LastRecordTime()) return 0x13;
  // Keeps the last shift closed before this moment, and the record number against which later
  // shifts are compared.
  s().fiscalizations.push_back(
      {NextRecord(), static_cast<std::uint32_t>(call.U(2)), rnm, inn, s().last_closed_shift, now});
  // The password sent with the command replaces the inspector's previous one.
  s().inspector_password = static_cast<std::uint32_t>(call.U(2));
  NextDocument();
  // Tested after the new entry is stored, so a count of 1 means the first fiscalization.
  PrintDocumentHead(s().fiscalizations.size() == 1 ? "ФИСКАЛИЗАЦИЯ" : "ПЕРЕРЕГИСТРАЦИЯ", s().document);
  PrintBoth(Columns("РНМ", Digits(rnm, 10), kPaperWidth));
  PrintBoth(Columns("ИНН", Digits(inn, 12), kPaperWidth));
  PrintBoth(Columns("ОСТАЛОСЬ ПЕРЕРЕГИСТРАЦИЙ", std::to_string(kMaxFiscalizations - s().fiscalizations.size()), kPaperWidth));
  PrintCut();
  call.Put(s().fiscalizations.size(), 1);
  call.Put(kMaxFiscalizations - s().fiscalizations.size(), 1);
  call.Put(s().last_closed_shift, 2);
  PutDate(call, now);
  return 0;
}

std::uint8_t Machine::FiscalizationParams(Call& call) {
  if (!Fiscalized()) return 0x8F;
  const int number = call.Byte(2);
  // Fiscalizations count from 1 in the command and from 0 in the list.
  if (number < 1 || number > static_cast<int>(s().fiscalizations.size())) return 0x33;
  const Fiscalization& f = s().fiscalizations[static_cast<std::size_t>(number - 1)];
  call.Put(f.password, 4);
  call.Put(f.rnm, 5);
  call.Put(f.inn, 6);
  call.Put(f.last_shift, 2);
  PutDate(call, f.at);
  return 0;
}

namespace {
// The printing method is a parameter, so the choice of tape stays with the caller.
void PrintLines(Machine& machine, void (Machine::*print)(const std::string&), const std::vector<std::string>& lines) {
  for (const std::string& line : lines) (machine.*print)(line);
}
}  // namespace

std::uint8_t Machine::PrintFiscalReport(Call& call, const std::vector<const ShiftRecord*>& shifts) {
  // Refused before NextDocument, so a request that finds no shifts uses up no document number.
  if (shifts.empty()) return 0x19;
  const bool full = call.Byte(2) == 1;
  NextDocument();
  PrintDocumentHead(full ? "ПОЛНЫЙ ФИСК. ОТЧЕТ" : "СОКРАЩ. ФИСК. ОТЧЕТ", s().document);
  for (const std::string& line : RangeReport(shifts, full, 0, kPaperWidth)) PrintBoth(line);
  PrintCut();
  PutRange(call, shifts);
  return 0;
}

std::uint8_t Machine::FiscalReportByDate(Call& call) {
  if (call.Byte(2) > 1) return 0x33;
  std::int64_t first = 0, last = 0;
  if (const std::uint8_t error = DateRange(call, 3, first, last)) return error;
  // Dates in the wrong order have already been refused by DateRange with 0x18, and an empty result
  // becomes 0x19 in PrintFiscalReport.
  return PrintFiscalReport(call, ShiftsByDate(first, last));
}

std::uint8_t Machine::FiscalReportByShift(Call& call) {
  if (call.Byte(2) > 1) return 0x33;
  const int first = static_cast<int>(call.U(3));
  const int last = static_cast<int>(call.U(4));
  // Reversed shift numbers have their own code, 0x17, apart from the 0x18 for dates.
  if (first > last) return 0x17;
  return PrintFiscalReport(call, ShiftsByNumber(first, last));
}

// Reports are printed whole as soon as they are asked for, so there is never
// one in progress to interrupt.
std::uint8_t Machine::InterruptFiscalReport(Call&) { return 0x73; }

std::uint8_t Machine::PrintSalesByDate(Call& call) {
  const int kind = call.Byte(2);
  const int department = call.Byte(3);
  // Kind 1 asks for one department and needs its number; with kind 0 the department is checked for
  // range and then ignored.
  if (kind > 1 || department > kDepartments || (kind == 1 && department == 0)) return 0x33;
  const std::uint64_t d1 = call.U(4), d2 = call.U(5);
  // Here a date is a single field with the day in the low byte, not three fields as in DateRange.
  // 0x180305 is day 5, month 3, year 24.
  const int values[6] = {static_cast<int>(d1 & 0xFF), static_cast<int>(d1 >> 8 & 0xFF), static_cast<int>(d1 >> 16),
                         static_cast<int>(d2 & 0xFF), static_cast<int>(d2 >> 8 & 0xFF), static_cast<int>(d2 >> 16)};
  std::int64_t first = 0, last = 0;
  if (const std::uint8_t error = DaysOf(values, first, last)) return error;
  const auto shifts = ShiftsByDate(first, last);
  if (shifts.empty()) return 0x19;
  NextDocument();
  PrintDocumentHead(kind == 1 ? "ПРОДАЖИ ОТДЕЛА ЗА ПЕРИОД" : "ПРОДАЖИ ЗА ПЕРИОД", s().document);
  // Always the full form, so each shift in the period is listed before the summary.
  for (const std::string& line : RangeReport(shifts, true, kind == 1 ? department : 0, kPaperWidth)) PrintBoth(line);
  PrintCut();
  call.Put(call.oper, 1);
  return 0;
}

// Reads one stored record, counted back from the newest: kind 0 looks among the shifts, kind 1
// among the fiscalizations.
std::uint8_t Machine::FiscalRecord(Call& call) {
  const int back = call.Byte(2);
  const int kind = call.Byte(3);
  if (kind > 1) return 0x33;
  const std::size_t count = kind == 0 ? s().shifts.size() : s().fiscalizations.size();
  if (static_cast<std::size_t>(back) >= count) return 0x19;
  // With five records, 0 gives index 4, the newest, and 1 gives index 3. The check above keeps
  // this from going below zero.
  const std::size_t index = count - 1 - static_cast<std::size_t>(back);
  // Stays at its defaults for a fiscalization, because the answer has the same fields for both
  // kinds.
  ShiftRecord shift;
  std::int64_t at = 0;
  std::uint32_t number = 0;
  std::size_t fiscalizations_before = 0;
  if (kind == 0) {
    shift = s().shifts[index];
    at = shift.closed_at;
    number = shift.number;
    // Each comparison adds 1 when that fiscalization was recorded before the shift.
    for (const Fiscalization& f : s().fiscalizations) fiscalizations_before += f.record < shift.record;
  } else {
    at = s().fiscalizations[index].at;
    number = static_cast<std::uint32_t>(index + 1);
    fiscalizations_before = index;
  }
  // A sum too large for five bytes is sent as all 0xFF, as PutTotal6 does for six.
  const auto put5 = [&call](std::int64_t value) {
    call.Put(value > 0xFFFFFFFFFFLL ? 0xFFFFFFFFFFULL : static_cast<std::uint64_t>(value), 5);
  };
  call.Put(call.oper, 1);
  call.Put(number, 4);
  call.Put(shift.receipts, 4);
  put5(shift.totals[0]);
  put5(shift.totals[2]);
  const CivilTime c = ToCivil(at);
  // Put sends the low byte first, so the day, month and year leave in that order, the same bytes
  // PutDate would produce.
  call.Put(static_cast<std::uint64_t>(c.day | c.month << 8 | (c.year % 100) << 16), 3);
  call.Put(static_cast<std::uint64_t>(c.hour | c.minute << 8 | c.second << 16), 3);
  call.Put(static_cast<std::uint64_t>(kind), 1);
  call.Put(fiscalizations_before, 1);
  call.Put(CellNumber(s().tables, kTableCashRegister, 1, 1), 1);
  return 0;
}

// Control tape.

std::vector<std::string> Machine::DocumentLines(const TapeDocument& doc, int width) const {
  // A closed shift is also a document on the tape, with a type of its own that has no receipt
  // name.
  const std::string name = doc.type == kTapeShiftClose ? "ЗАКРЫТИЕ СМЕНЫ" : ReceiptName(doc.type);
  std::vector<std::string> lines;
  Add(lines, name, "№" + Digits(doc.number, 4), width);
  Add(lines, DateTime(doc.at), "", width);
  Add(lines, "КПК " + Digits(doc.kpk, 8), "", width);
  Add(lines, "ИТОГ", "=" + Money(doc.total), width);
  return lines;
}

// The control tape reports, one generator for paper (0xA0..0xA6) and for data
// (0xB4..0xBA): `kind` is the paper code.
std::uint8_t Machine::TapeReport(Call& call, std::uint8_t kind, bool as_data, std::vector<std::string>& lines) {
  // Data lines are sent in 16-byte pieces, so the text is laid out for that width from the start.
  const int width = as_data ? 16 : kPaperWidth;
  // Reports problems with the tape's own codes: 0xA2 for a reversed range and 0xA9 when no shift
  // is found. Success therefore means `out` has at least one entry, as RangeReport requires.
  const auto shift_range = [&](int first, int last, std::vector<const ShiftRecord*>& out) -> std::uint8_t {
    if (first > last) return 0xA2;
    out = ShiftsByNumber(first, last);
    return out.empty() ? 0xA9 : 0;
  };
  const auto date_range = [&](int field, std::vector<const ShiftRecord*>& out) -> std::uint8_t {
    std::int64_t first = 0, last = 0;
    const std::uint8_t error = DateRange(call, field, first, last);
    // Translates the general date codes for the tape: a date that does not exist becomes 0xA8, and
    // a reversed range becomes 0xA2.
    if (error == 0x22) return 0xA8;
    if (error != 0) return 0xA2;
    out = ShiftsByDate(first, last);
    return out.empty() ? 0xA9 : 0;
  };
  std::vector<const ShiftRecord*> shifts;
  std::uint8_t error = 0;
  // Meaningful for 0xA0 to 0xA3 only; in the other reports field 2 is a shift or document number
  // and is read again there.
  const int type = call.Byte(2);
  switch (kind) {
    case 0xA0:
    case 0xA1: {
      const int department = call.Byte(3);
      if (type > 1 || department < 1 || department > kDepartments) return 0xA2;
      // The range starts at field 4 because the department takes field 3. The reports without a
      // department, below, start one field earlier.
      error = kind == 0xA0 ? date_range(4, shifts) : shift_range(static_cast<int>(call.U(4)), static_cast<int>(call.U(5)), shifts);
      if (error == 0) lines = RangeReport(shifts, type == 1, department, width);
      break;
    }
    case 0xA2:
    case 0xA3:
      if (type > 1) return 0xA2;
      error = kind == 0xA2 ? date_range(3, shifts) : shift_range(static_cast<int>(call.U(3)), static_cast<int>(call.U(4)), shifts);
      if (error == 0) lines = RangeReport(shifts, type == 1, 0, width);
      break;
    case 0xA4: {
      const int number = static_cast<int>(call.U(2));
      // The open shift has no stored record yet. Its number is one above the last closed shift,
      // and its totals come from the live registers.
      if (s().shift_open && number == s().last_closed_shift + 1) {
        lines = TotalsLines(CurrentShift(), width);
      } else {
        // A range with equal ends finds the single shift, with the same answer when it is missing.
        error = shift_range(number, number, shifts);
        if (error == 0) lines = TotalsLines(*shifts.front(), width);
      }
      break;
    }
    case 0xA5: {
      const auto kpk = static_cast<std::uint32_t>(call.U(2));
      const auto doc = std::find_if(s().documents.begin(), s().documents.end(),
                                    [kpk](const TapeDocument& d) { return d.kpk == kpk; });
      if (doc == s().documents.end()) return 0xA9;
      lines = DocumentLines(*doc, width);
      break;
    }
    case 0xA6: {
      const auto number = static_cast<std::uint16_t>(call.U(2));
      // Documents carry the shift number they were recorded under, so those of a shift still open
      // are found too.
      for (const TapeDocument& doc : s().documents)
        if (doc.shift == number)
          for (const std::string& line : DocumentLines(doc, width)) lines.push_back(line);
      if (lines.empty()) return 0xA9;
      break;
    }
    default:
      return 0x37;
  }
  return error;
}

namespace {
// The control tape reports: paper code, the data code that gives the same
// report line by line, and the title on paper.
struct TapeReportKind {
  std::uint8_t paper;
  std::uint8_t data;
  const char* title;
};
constexpr TapeReportKind kTapeReports[] = {
    {0xA0, 0xB6, "ЭКЛЗ: ОТДЕЛ ПО ДАТАМ"},   {0xA1, 0xB7, "ЭКЛЗ: ОТДЕЛ ПО СМЕНАМ"},
    {0xA2, 0xB8, "ЭКЛЗ: СМЕНЫ ПО ДАТАМ"},   {0xA3, 0xB9, "ЭКЛЗ: СМЕНЫ ПО НОМЕРАМ"},
    {0xA4, 0xB4, "ЭКЛЗ: ИТОГИ СМЕНЫ"},      {0xA5, 0xB5, "ЭКЛЗ: ДОКУМЕНТ"},
    {0xA6, 0xBA, "ЭКЛЗ: КОНТРОЛЬНАЯ ЛЕНТА"},
};
// Accepts either code of a pair, so the paper and data commands share one table. The two callers
// use the result without testing it, so each code that leads to them needs a row here.
const TapeReportKind* FindTapeReport(std::uint8_t code) {
  for (const TapeReportKind& kind : kTapeReports)
    if (kind.paper == code || kind.data == code) return &kind;
  return nullptr;
}
}  // namespace

std::uint8_t Machine::TapePrintReport(Call& call) {
  const TapeReportKind& kind = *FindTapeReport(call.answer[0]);
  std::vector<std::string> lines;
  // The lines are built before a document is started, so a refused report neither prints nor uses
  // a number.
  if (const std::uint8_t error = TapeReport(call, kind.paper, false, lines)) return error;
  NextDocument();
  PrintDocumentHead(kind.title, s().document);
  for (const std::string& line : lines) Print(kReceiptTape, line);
  PrintCut();
  return 0;
}

// Starts sending a report line by line. The first line goes out in this answer, TapeNextData sends
// the rest one at a time, and TapeStop drops what remains. A refused request returns before the
// buffer is touched, so an earlier report can still be continued.
std::uint8_t Machine::TapeDataReport(Call& call) {
  std::vector<std::string> lines;
  if (const std::uint8_t error = TapeReport(call, FindTapeReport(call.answer[0])->paper, true, lines)) return error;
  s().tape_data.clear();
  for (const std::string& line : lines) s().tape_data.push_back(ToDevice(line));
  s().tape_data_next = 1;
  // Shorter lines are filled with zero bytes up to 16.
  call.PutBytes(s().tape_data.front(), 16);
  // A report of one line is already complete. Emptying the buffer makes the next TapeNextData or
  // TapeStop answer 0xA9.
  if (s().tape_data.size() == 1) {
    s().tape_data.clear();
    s().tape_data_next = 0;
  }
  return 0;
}

std::uint8_t Machine::TapeNextData(Call& call) {
  // Also covers the idle state, where the position and the size are both 0.
  if (s().tape_data_next >= s().tape_data.size()) return 0xA9;
  call.PutBytes(s().tape_data[s().tape_data_next], 16);
  ++s().tape_data_next;
  // The buffer is emptied as soon as the last line has gone out, not on the request after it.
  if (s().tape_data_next >= s().tape_data.size()) {
    s().tape_data.clear();
    s().tape_data_next = 0;
  }
  return 0;
}

std::uint8_t Machine::TapeStop(Call&) {
  // With no report being sent there is nothing to stop, and the command is refused.
  if (s().tape_data.empty()) return 0xA9;
  s().tape_data.clear();
  s().tape_data_next = 0;
  return 0;
}

std::uint8_t Machine::TapeActivationTotals(Call&) {
  if (!Fiscalized()) return 0x23;
  std::vector<const ShiftRecord*> shifts;
  // Counts from the first fiscalization, while type 1 of FiscalSums counts from the latest one.
  for (const ShiftRecord& record : s().shifts)
    if (record.record > s().fiscalizations.front().record) shifts.push_back(&record);
  NextDocument();
  PrintDocumentHead("ЭКЛЗ: ИТОГИ АКТИВИЗАЦИИ", s().document);
  // RangeReport needs at least one shift, so the empty case prints a line of its own.
  if (shifts.empty())
    PrintBoth("СМЕН НЕТ");
  else
    PrintLines(*this, &Machine::PrintBoth, RangeReport(shifts, false, 0, kPaperWidth));
  PrintCut();
  return 0;
}

std::uint8_t Machine::TapeStateReport(Call&) {
  NextDocument();
  PrintDocumentHead("ЭКЛЗ: СОСТОЯНИЕ", s().document);
  PrintBoth(Columns("ПОСЛЕДНИЙ КПК", Digits(s().last_kpk, 8), kPaperWidth));
  PrintBoth(Columns("ЗАПИСЕЙ", std::to_string(s().documents.size()) + " ИЗ " + std::to_string(kControlTapeCapacity),
                    kPaperWidth));
  // The tape counts as activated from the first fiscalization; later ones do not change this date.
  PrintBoth(Columns("АКТИВИЗАЦИЯ", Fiscalized() ? Date2(s().fiscalizations.front().at) : "НЕТ", kPaperWidth));
  PrintCut();
  return 0;
}

std::uint8_t Machine::TapeCurrentShift(Call&) {
  NextDocument();
  PrintDocumentHead("ЭКЛЗ: ТЕКУЩАЯ СМЕНА", s().document);
  // Nothing is closed or cleared; the date in the heading is the present one, as CurrentShift sets
  // it.
  PrintLines(*this, &Machine::PrintBoth, TotalsLines(CurrentShift(), kPaperWidth));
  PrintCut();
  return 0;
}

std::uint8_t Machine::TapeLastKpk(Call& call) {
  call.Put(s().last_kpk, 5);
  return 0;
}

std::uint8_t Machine::TapeLastDocumentPrint(Call&) {
  // Checked first, because taking the last entry of an empty list is not allowed.
  if (s().documents.empty()) return 0xA9;
  NextDocument();
  PrintDocumentHead("ЭКЛЗ: ПОСЛЕДНИЙ ДОКУМЕНТ", s().document);
  PrintLines(*this, &Machine::PrintBoth, DocumentLines(s().documents.back(), kPaperWidth));
  PrintCut();
  return 0;
}

std::uint8_t Machine::TapeLastDocument(Call& call) {
  if (s().documents.empty()) return 0xA9;
  const TapeDocument& doc = s().documents.back();
  const CivilTime c = ToCivil(doc.at);
  call.Put(static_cast<std::uint64_t>(doc.total), 5);
  for (const int value : {c.day, c.month, c.year % 100, c.hour, c.minute}) call.Put(static_cast<std::uint64_t>(value), 1);
  call.Put(doc.type, 1);
  // Bit 0 is set once fiscalized and bit 1 while a shift is open, so a fiscalized machine in an
  // open shift sends 3.
  call.Put((Fiscalized() ? 1u : 0u) | (s().shift_open ? 2u : 0u), 1);
  call.Put(TapeHasRoom(2) ? 0 : 1, 1);  // 1: the tape takes no new receipt
  return 0;
}

std::uint8_t Machine::TapeShiftTotals(Call& call) {
  if (!s().shift_open && s().shifts.empty()) return 0xA9;
  // An open shift takes precedence; otherwise the last closed one is sent, which the check above
  // ensures exists.
  const ShiftRecord record = s().shift_open ? CurrentShift() : s().shifts.back();
  call.Put(record.number, 2);
  for (const std::int64_t total : record.totals) call.PutTotal6(total);
  return 0;
}

std::uint8_t Machine::TapeSelfTest(Call&) {
  NextDocument();
  PrintDocumentHead("ЭКЛЗ: САМОТЕСТ", s().document);
  PrintBoth(Columns("ЗАПИСЕЙ", std::to_string(s().documents.size()), kPaperWidth));
  // The result depends on the tape's room alone, by the same test that OpenReceipt uses before
  // taking a new receipt.
  PrintBoth(TapeHasRoom(2) ? "ОШИБОК НЕТ" : "ЭКЛЗ ПЕРЕПОЛНЕНА");
  PrintCut();
  return 0;
}

std::uint8_t Machine::TapeVersion(Call& call) {
  // The answer field has a fixed size, so a shorter text is filled with zero bytes.
  call.PutBytes(ToDevice("ЭКЛЗ ВЕРСИЯ 1.00"), 18);
  return 0;
}

std::uint8_t Machine::TapeActivationReport(Call&) {
  if (!Fiscalized()) return 0x23;
  // The first fiscalization is what activated the tape, so later ones do not alter this report.
  const Fiscalization& f = s().fiscalizations.front();
  NextDocument();
  PrintDocumentHead("ЭКЛЗ: АКТИВИЗАЦИЯ", s().document);
  PrintBoth(Columns("ДАТА", DateTime(f.at), kPaperWidth));
  PrintBoth(Columns("РНМ", Digits(f.rnm, 10), kPaperWidth));
  PrintBoth(Columns("ИНН", Digits(f.inn, 12), kPaperWidth));
  PrintCut();
  return 0;
}

std::uint8_t Machine::TapeActivationData(Call& call) {
  if (!Fiscalized()) return 0x23;
  const Fiscalization& f = s().fiscalizations.front();
  const std::string text = ToDevice("РНМ " + Digits(f.rnm, 10) + " ИНН " + Digits(f.inn, 12) + " " + Date2(f.at));
  // Sent at its own length with no filling, unlike the version text.
  call.PutBytes(text, static_cast<int>(text.size()));
  return 0;
}

std::uint8_t Machine::RepeatDocument(Call& call) {
  // The saved lines come from the last closed receipt; an annulled one does not replace them.
  if (s().last_receipt.empty()) return 0x56;
  const std::string mark = Centered(Wide("КОПИЯ"), kPaperWidth);
  // The copy goes to the receipt tape alone and takes no document number. The saved lines are
  // kept, so it can be repeated again.
  Print(kReceiptTape, mark);
  for (const std::string& line : s().last_receipt) Print(kReceiptTape, line);
  Print(kReceiptTape, mark);
  PrintCut();
  call.Put(call.oper, 1);
  return 0;
}

}  // namespace frsim
