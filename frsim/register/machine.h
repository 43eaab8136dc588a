// The register's behaviour: one table of commands (access, mode needs,
// handler) over the frame layouts, executed on a copy of the state that is
// kept only when the command succeeds.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "register/layouts.h"
#include "register/paper.h"
#include "register/register.h"
#include "register/state.h"

namespace frsim {

// Register time: seconds of a civil calendar without time zones.
struct CivilTime {
  int day, month, year, hour, minute, second;  // year in full
};
CivilTime ToCivil(std::int64_t t);
std::int64_t FromCivil(int day, int month, int year, int hour, int minute, int second);
bool ValidDate(int day, int month, int year);
const char* ReceiptName(int type);
std::array<std::int64_t, kTaxes> SplitAcrossTaxes(const std::array<std::int64_t, kTaxes>& bases,
                                                  std::span<const std::uint8_t> taxes, std::int64_t sum);
// Names of the registers as printed (also in the command reference).
std::string MoneyRegisterName(const std::vector<std::vector<std::string>>& tables, int index);
std::string OperRegisterName(int index);
// The device name the type query answers with, in code page 1251.
std::string DeviceName();

class Machine {
 public:
  explicit Machine(const RegisterOptions& options);

  // What a successful command prints waits for Commit, so that a command
  // whose state cannot be kept leaves no paper either; the next Execute drops it.
  std::vector<std::uint8_t> Execute(std::span<const std::uint8_t> command);
  void Commit() { paper_.Flush(); }

  State& state() { return state_; }
  const State& state() const { return state_; }

  // Register time now.
  std::int64_t Now() const;
  // The test bench moves the register's clock (kept with the state).
  void MoveClock(std::int64_t seconds) { state_.bench_clock += seconds; }
  PrinterState& printer() { return paper_.printer(); }
  const PrinterState& printer() const { return paper_.printer(); }
  // Printer submode: 0 ready, 1 paper out, 2 paper out in the middle of a
  // print, 3 paper back and that print waiting for 0xB0.
  std::uint8_t Submode() const;
  std::uint8_t Mode() const;
  // The parameter bytes of a command in hex, "**" for each byte of a password.
  static std::string ParamsText(std::span<const std::uint8_t> command);

  class Call;

 private:
  enum class Access : std::uint8_t { kNone, kOperator, kAdmin, kInspector };
  // What the register's state must be for the command to run.
  enum class Needs : std::uint8_t {
    kAlways,       // queries: any mode, also while output or a test is in progress
    kPrint,        // printing: also inside an open receipt
    kIdle,         // no open receipt
    kShiftOpen,    // no open receipt, shift open
    kShiftClosed,  // no open receipt, shift closed
    kDate,         // as kShiftClosed, and allowed while a date waits for confirmation
    kSale,         // a registration: opens the receipt when none is open
    kInReceipt,    // an open receipt
    kDump,         // a dump in progress
    kTest,         // a print test in progress
  };

  using Handler = std::uint8_t (Machine::*)(Call&);
  struct Command {
    std::uint8_t code;
    Access access;
    Needs needs;
    Handler handler;
  };
  static const Command kCommands[];
  static const Command* FindCommand(std::uint8_t code);

  std::uint8_t CheckAccess(Access access, std::uint32_t password, std::uint8_t& oper) const;
  std::uint8_t CheckNeeds(Needs needs) const;
  std::uint8_t OperatorFor(std::uint32_t password) const;
  std::uint8_t PrintCheck() const;
  bool ShiftOverdue() const;
  bool Fiscalized() const { return !s().fiscalizations.empty(); }
  std::uint64_t Inn() const;
  // Fiscal memory order: the number the next record takes, and the last record written.
  std::uint32_t NextRecord() const;
  bool LastRecordIsShift() const;     // false also when there is none
  std::int64_t LastRecordTime() const;  // INT64_MIN when there is none

  State& s() { return *work_; }
  const State& s() const { return *work_; }

  // Paper.
  void Print(std::uint8_t tapes, const std::string& line);
  void PrintBoth(const std::string& line) { Print(kReceiptTape | kControlTape, line); }
  std::string Money(std::int64_t value) const;
  std::string DateTime(std::int64_t t) const;
  std::string OperatorName(int oper) const;
  void PrintDocumentHead(const std::string& title, std::uint16_t number);
  void PrintCut();
  void PrintMoneyLine(int money_register);  // its name, then "=" and its sum
  // A report of the money registers first..end-1 that are not zero.
  std::uint8_t MoneyReport(Call& call, const std::string& title, int first, int end);
  void NextDocument();

  // Receipts.
  struct Item {
    std::uint8_t type;
    std::int64_t quantity;
    std::int64_t price;
    int department;
    std::span<const std::uint8_t> taxes;
    std::string text;
    bool storno;
    bool printed;
  };
  std::uint8_t Registration(Call& call, const Item& item);
  std::uint8_t Adjustment(Call& call, bool surcharge, bool storno, std::int64_t sum,
                          std::span<const std::uint8_t> taxes, const std::string& text);
  std::uint8_t OpenReceipt(std::uint8_t type, std::uint8_t oper);
  std::uint8_t CheckTaxes(std::span<const std::uint8_t> taxes) const;
  std::int64_t TaxRate(int tax) const;
  std::uint8_t OpenShiftIfClosed();
  void PutReceiptTotals(Call& call);

  // Reports.
  void PrintRegisters(bool money);
  void PrintShiftReport(const std::string& title);
  void PrintRegisterLines(int first, int count, const char* name, bool by_type);
  ShiftRecord CurrentShift() const;
  std::vector<std::string> TotalsLines(const ShiftRecord& record, int width) const;
  std::vector<const ShiftRecord*> ShiftsByNumber(int first, int last) const;
  std::vector<const ShiftRecord*> ShiftsByDate(std::int64_t first_day, std::int64_t last_day) const;
  std::vector<std::string> RangeReport(const std::vector<const ShiftRecord*>& shifts, bool full, int department,
                                       int width) const;
  std::vector<std::string> DocumentLines(const TapeDocument& doc, int width) const;
  std::uint8_t TapeReport(Call& call, std::uint8_t kind, bool as_data, std::vector<std::string>& lines);
  std::uint8_t DateRange(Call& call, int field, std::int64_t& first, std::int64_t& last) const;
  void PutRange(Call& call, const std::vector<const ShiftRecord*>& shifts);
  std::uint8_t PrintFiscalReport(Call& call, const std::vector<const ShiftRecord*>& shifts);
  // The control tape records from its activation (the first fiscalization) on.
  // Room for `documents` more (always, before the activation); a document
  // recorded, false when the tape is not activated or has no room.
  bool TapeHasRoom(std::size_t documents) const;
  bool RecordOnTape(std::uint8_t type, std::int64_t total);

  // Handlers, by code.
  std::uint8_t DumpRequest(Call&);
  std::uint8_t DumpData(Call&);
  std::uint8_t DumpStop(Call&);
  std::uint8_t Status(Call&);
  std::uint8_t PrintBold(Call&);
  std::uint8_t Beep(Call&);
  std::uint8_t SetExchange(Call&);
  std::uint8_t GetExchange(Call&);
  std::uint8_t TechnologicalReset(Call&);
  std::uint8_t PrintLine(Call&);
  std::uint8_t PrintTitle(Call&);
  std::uint8_t PrintTest(Call&);
  std::uint8_t MoneyRegister(Call&);
  std::uint8_t OperRegister(Call&);
  std::uint8_t WriteTable(Call&);
  std::uint8_t ReadTable(Call&);
  std::uint8_t SetDecimalPoint(Call&);
  std::uint8_t SetTime(Call&);
  std::uint8_t SetDate(Call&);
  std::uint8_t ConfirmDate(Call&);
  std::uint8_t InitTables(Call&);
  std::uint8_t Cut(Call&);
  std::uint8_t GeneralClearing(Call&);
  std::uint8_t OpenDrawer(Call&);
  std::uint8_t Feed(Call&);
  std::uint8_t PrintMoneyRegisters(Call&);
  std::uint8_t StopTest(Call&);
  std::uint8_t PrintOperRegisters(Call&);
  std::uint8_t TableStructure(Call&);
  std::uint8_t FieldStructure(Call&);
  std::uint8_t XReport(Call&);
  std::uint8_t ZReport(Call&);
  std::uint8_t DepartmentReport(Call&);
  std::uint8_t TaxReport(Call&);
  std::uint8_t CashMovement(Call&);
  std::uint8_t SetFactoryNumber(Call&);
  std::uint8_t InitFiscalMemory(Call&);
  std::uint8_t FiscalSums(Call&);
  std::uint8_t LastRecordDate(Call&);
  std::uint8_t FiscalRange(Call&);
  std::uint8_t Fiscalize(Call&);
  std::uint8_t FiscalReportByDate(Call&);
  std::uint8_t FiscalReportByShift(Call&);
  std::uint8_t InterruptFiscalReport(Call&);
  std::uint8_t FiscalizationParams(Call&);
  std::uint8_t DocumentNumber(Call&);
  std::uint8_t PrintIdentification(Call&);
  std::uint8_t Sale(Call&);
  std::uint8_t Storno(Call&);
  std::uint8_t CloseReceipt(Call&);
  std::uint8_t Discount(Call&);
  std::uint8_t Annul(Call&);
  std::uint8_t Subtotal(Call&);
  std::uint8_t RegisterWithTotal(Call&);
  std::uint8_t PercentAdjustment(Call&);
  std::uint8_t RegisterAtPresetPrice(Call&);
  std::uint8_t RegisterSum(Call&);
  std::uint8_t PrintFormatted(Call&);
  std::uint8_t PrintRangeReport(Call&);
  std::uint8_t RepeatDocument(Call&);
  std::uint8_t PrintSalesByDate(Call&);
  std::uint8_t CountQuery(Call&);
  std::uint8_t FiscalRecord(Call&);
  std::uint8_t TapePrintReport(Call&);
  std::uint8_t TapeStop(Call&);
  std::uint8_t TapeActivationTotals(Call&);
  std::uint8_t TapeStateReport(Call&);
  std::uint8_t TapeCurrentShift(Call&);
  std::uint8_t TapeLastKpk(Call&);
  std::uint8_t TapeLastDocumentPrint(Call&);
  std::uint8_t TapeLastDocument(Call&);
  std::uint8_t TapeShiftTotals(Call&);
  std::uint8_t TapeSelfTest(Call&);
  std::uint8_t ContinuePrint(Call&);
  std::uint8_t TapeVersion(Call&);
  std::uint8_t TapeActivationReport(Call&);
  std::uint8_t TapeActivationData(Call&);
  std::uint8_t TapeDataReport(Call&);
  std::uint8_t TapeNextData(Call&);
  std::uint8_t PrintSeparator(Call&);
  std::uint8_t PrintAligned(Call&);
  std::uint8_t FeedAndCut(Call&);
  std::uint8_t PrintBarcode(Call&);
  std::uint8_t DeviceType(Call&);
  std::uint8_t CheckPassword(Call&);

  RegisterOptions options_;
  std::uint32_t admin_password_ = 0;
  State state_;
  State* work_ = &state_;
  Paper paper_;
  std::string user_;  // who the command being executed prints as its user
};

}  // namespace frsim
