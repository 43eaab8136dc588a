// Everything the register remembers: shift, receipt, registers, settings
// tables, fiscal memory, control tape and the pieces of unfinished output.
// One struct, so that a command can run on a copy and be dropped whole.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace frsim {

inline constexpr int kReceiptTypes = 4;  // sale, purchase, return of sale, return of purchase
inline constexpr int kDepartments = 16;
inline constexpr int kTaxes = 4;
inline constexpr int kPayments = 4;
inline constexpr int kPorts = 3;
inline constexpr int kOperators = 30;  // 30 is the administrator
inline constexpr int kMaxFiscalizations = 16;
inline constexpr int kFiscalMemoryRecords = 2100;
inline constexpr std::size_t kControlTapeCapacity = 20000;
inline constexpr std::uint32_t kNoFactoryNumber = 0xFFFFFFFF;

// Money registers (6-byte values, smallest currency unit): groups by type.
enum MoneyRegister : int {
  kMoneyDepartment = 0,                                          // type * 16 + department - 1
  kMoneyDiscount = kMoneyDepartment + kReceiptTypes * kDepartments,  // by type
  kMoneySurcharge = kMoneyDiscount + kReceiptTypes,
  kMoneyStorno = kMoneySurcharge + kReceiptTypes,
  kMoneyPayment = kMoneyStorno + kReceiptTypes,  // type * 4 + payment
  kMoneyTax = kMoneyPayment + kReceiptTypes * kPayments,  // type * 4 + tax
  kMoneyTaxTurnover = kMoneyTax + kReceiptTypes * kTaxes,
  kMoneyReceiptTotal = kMoneyTaxTurnover + kReceiptTypes * kTaxes,
  kMoneyCash = kMoneyReceiptTotal + kReceiptTypes,
  kMoneyCashIn,
  kMoneyCashOut,
  kMoneyGrandTotal,  // by type, kept across shifts
  kMoneyCount = kMoneyGrandTotal + kReceiptTypes,
};

// Operational registers (2-byte counters).
enum OperRegister : int {
  kOperReceipts = 0,  // by type
  kOperRegistrations = kOperReceipts + kReceiptTypes,
  kOperStornos = kOperRegistrations + kReceiptTypes,
  kOperDiscounts = kOperStornos + kReceiptTypes,
  kOperSurcharges = kOperDiscounts + kReceiptTypes,
  kOperAnnulled = kOperSurcharges + kReceiptTypes,
  kOperCashIns,
  kOperCashOuts,
  kOperXReports,
  kOperDrawerOpenings,
  kOperZReports,  // kept across shifts
  kOperClearings,
  kOperCount,
};

struct Receipt {
  bool open = false;
  std::uint8_t type = 0;
  std::uint8_t oper = 0;
  std::int64_t total = 0;  // registrations less storno, plus surcharges, less discounts
  std::array<std::int64_t, kDepartments> departments{};
  std::array<std::int64_t, kTaxes> tax_base{};
  std::int64_t discounts = 0;
  std::int64_t surcharges = 0;
  std::int64_t stornos = 0;
  std::uint16_t registrations = 0;
  std::uint16_t storno_count = 0;
  std::uint16_t discount_count = 0;
  std::uint16_t surcharge_count = 0;
  std::array<std::uint16_t, kDepartments> department_registrations{};
  std::vector<std::string> lines;  // as printed on the receipt tape so far

  bool operator==(const Receipt&) const = default;
};

// Fiscal memory records are ordered by `record` (1 = the first written), never
// by their time stamps: two records of one second keep their order.
struct ShiftRecord {
  std::uint32_t record = 0;
  std::uint16_t number = 0;
  std::int64_t closed_at = 0;  // register time, seconds
  std::array<std::int64_t, kReceiptTypes> totals{};
  std::array<std::int64_t, kReceiptTypes * kDepartments> departments{};
  std::uint16_t receipts = 0;

  bool operator==(const ShiftRecord&) const = default;
};

struct Fiscalization {
  std::uint32_t record = 0;
  std::uint32_t password = 0;  // the tax inspector's password set by it
  std::uint64_t rnm = 0;
  std::uint64_t inn = 0;
  std::uint16_t last_shift = 0;
  std::int64_t at = 0;

  bool operator==(const Fiscalization&) const = default;
};

// One document as the control tape keeps it.
struct TapeDocument {
  std::uint32_t kpk = 0;
  std::uint16_t shift = 0;
  std::uint16_t number = 0;
  std::uint8_t type = 0;  // receipt type, or kTapeShiftClose
  std::int64_t total = 0;
  std::int64_t at = 0;

  bool operator==(const TapeDocument&) const = default;
};
inline constexpr std::uint8_t kTapeShiftClose = 0x10;

struct PortParams {
  std::uint8_t speed = 0;
  std::uint8_t timeout = 100;

  bool operator==(const PortParams&) const = default;
};

struct State {
  // Clock: register time = host local time + clock_offset (set by 0x21..0x23)
  // + bench_clock (what the test bench moved it by: the host's time as the
  // register sees it, so a technological reset keeps it), in seconds.
  std::int64_t clock_offset = 0;
  std::int64_t bench_clock = 0;
  bool date_pending = false;
  std::int64_t pending_day = 0;  // register time of the date waiting for confirmation (midnight)
  bool date_unconfirmed = false;  // after a technological reset: no shift until a date is confirmed

  bool shift_open = false;
  std::int64_t shift_opened_at = 0;
  std::uint16_t last_closed_shift = 0;
  std::uint16_t document = 0;  // number of the last document printed
  std::uint8_t decimal_point = 2;
  Receipt receipt;
  std::vector<std::string> last_receipt;  // the lines of the last closed receipt, for its copy
  std::array<std::int64_t, kMoneyCount> money{};
  std::array<std::uint16_t, kOperCount> oper{};
  // Counts of the shift: registrations by type and department, receipts by
  // type and payment used.
  std::array<std::uint32_t, kReceiptTypes * kDepartments> department_registrations{};
  std::array<std::uint32_t, kReceiptTypes * kPayments> payment_receipts{};
  std::array<PortParams, kPorts> ports{};

  // Settings tables: per table, the cells row by row, each of its field's size.
  std::vector<std::vector<std::string>> tables;

  // Fiscal memory.
  std::uint32_t factory_number = kNoFactoryNumber;
  std::uint32_t inspector_password = 0;
  std::vector<Fiscalization> fiscalizations;
  std::vector<ShiftRecord> shifts;

  // Control tape.
  std::uint32_t last_kpk = 0;
  std::vector<TapeDocument> documents;

  // Output in progress.
  bool dump_active = false;
  std::uint8_t dump_unit = 0;
  std::uint16_t dump_next = 0;
  std::vector<std::uint8_t> dump_data;
  std::int64_t test_until = 0;  // register time the print test ends; 0: none
  std::vector<std::string> print_waiting;  // receipt tape lines of a print the paper ran out in, for 0xB0
  std::vector<std::string> tape_data;  // control tape report lines not yet fetched
  std::uint16_t tape_data_next = 0;

  bool operator==(const State&) const = default;
};

}  // namespace frsim
