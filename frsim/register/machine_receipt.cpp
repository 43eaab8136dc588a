// Receipts: registrations, discounts and surcharges, storno, closing with
// payments and change, subtotal, annulment; cash in and out.
#include <array>

#include "register/machine.h"
#include "register/machine_call.h"
#include "register/tables.h"
#include "register/text.h"

namespace frsim {

namespace {

// Totals held to this limit also fit the 5-byte sums in the answers, since five bytes reach about
// 1.1 trillion.
constexpr std::int64_t kMaxSum = 9'999'999'999;       // 10 digits: price, sum, payment
constexpr std::int64_t kMaxQuantity = 9'999'999'999;  // thousandths
// The same bound as in PutTotal6, so a register raised through Add stays within what a 6-byte
// answer field can carry.
constexpr std::int64_t kMaxRegister = 0xFFFFFFFFFFFFLL;  // a 6-byte money register

// Indexed by receipt type. The order matters beyond the printed name: the type is also the offset
// into the registers, and types 1 and 2 are the ones that pay cash out at closing.
constexpr const char* kReceiptNames[kReceiptTypes] = {"ПРОДАЖА", "ПОКУПКА", "ВОЗВРАТ ПРОДАЖИ", "ВОЗВРАТ ПОКУПКИ"};

// Adds only if the result stays within `max`, and leaves the target untouched otherwise. Comparing
// with `max - target` avoids forming a sum that could overflow. With kMaxSum and a target of
// 9,999,999,990, adding 9 succeeds and adding 10 returns false.
bool Add(std::int64_t& target, std::int64_t value, std::int64_t max = kMaxRegister) {
  if (value > max - target) return false;
  target += value;
  return true;
}

// Reads four consecutive fields from `first` on. The values are taken as sent; CheckTaxes judges
// them later, inside Registration, Adjustment or CloseReceipt.
std::array<std::uint8_t, kTaxes> Taxes(const Machine::Call& call, int first) {
  return {static_cast<std::uint8_t>(call.Byte(first)), static_cast<std::uint8_t>(call.Byte(first + 1)),
          static_cast<std::uint8_t>(call.Byte(first + 2)), static_cast<std::uint8_t>(call.Byte(first + 3))};
}

// Two 10-digit factors can give about 10^20, while a 64-bit signed integer ends near 9.2 * 10^18.
// `__extension__` keeps pedantic builds from warning about the non-standard type.
__extension__ typedef __int128 Wide128;  // sum × base of two 10-digit sums

}  // namespace

// A sum spread over the named tax groups in proportion to their bases (equal
// shares when those bases are all 0), rounded so that the parts add up to the
// sum: the leftover kopecks go to the largest remainders, a tie to the lower tax.
std::array<std::int64_t, kTaxes> SplitAcrossTaxes(const std::array<std::int64_t, kTaxes>& bases,
                                                  std::span<const std::uint8_t> taxes, std::int64_t sum) {
  // Marking groups in a set drops zeros and makes a tax named twice count once.
  std::array<bool, kTaxes> named{};
  for (const std::uint8_t tax : taxes)
    if (tax >= 1 && tax <= kTaxes) named[tax - 1u] = true;
  std::array<std::int64_t, kTaxes> weight{};
  Wide128 total = 0;
  int count = 0;
  for (std::size_t t = 0; t < kTaxes; ++t)
    if (named[t]) {
      // A base below zero weighs nothing, so no share can turn negative because of it.
      weight[t] = bases[t] > 0 ? bases[t] : 0;
      total += weight[t];
      ++count;
    }
  // With nothing to weigh by, each named group weighs 1 and the divisor becomes their count: 100
  // over taxes 1 and 3 gives 50 and 50. Both tests must see the original total, so the weights are
  // replaced before the total is.
  if (total == 0)
    for (std::size_t t = 0; t < kTaxes; ++t) weight[t] = named[t] ? 1 : 0;
  if (total == 0) total = count;
  std::array<std::int64_t, kTaxes> parts{};
  // With no tax named the total is still 0 here, so this return also prevents a division by zero
  // below. The caller gets four zero parts.
  if (count == 0) return parts;
  std::array<Wide128, kTaxes> remainder{};
  std::int64_t left = sum;
  for (std::size_t t = 0; t < kTaxes; ++t) {
    const Wide128 share = static_cast<Wide128>(sum) * weight[t];
    parts[t] = static_cast<std::int64_t>(share / total);
    // Unnamed groups get -1, below any real remainder, so that a leftover kopeck does not land on
    // a tax that was not named.
    remainder[t] = named[t] ? share % total : -1;
    left -= parts[t];
  }
  // Rounding down loses less than one kopeck per named group, so there are fewer leftovers than
  // groups and each gets at most one. Splitting 100 over three equal bases gives 33 each with
  // remainder 1; the spare kopeck goes to the lowest tax, making 34, 33, 33. The strict comparison
  // settles the tie, and -1 marks a group as served.
  for (; left > 0; --left) {
    std::size_t best = 0;
    for (std::size_t t = 1; t < kTaxes; ++t)
      if (remainder[t] > remainder[best]) best = t;
    ++parts[best];
    remainder[best] = -1;
  }
  return parts;
}

// The mask keeps the index inside the four names, so a type of 4 would read as 0.
const char* ReceiptName(int type) { return kReceiptNames[type & 3]; }

// Tells whether that many more documents fit. Before fiscalization nothing is recorded on the
// tape, so there is room for any number.
bool Machine::TapeHasRoom(std::size_t documents) const {
  return !Fiscalized() || s().documents.size() + documents <= kControlTapeCapacity;
}

// Returns false and changes nothing when the machine is not fiscalized or the tape is full. The
// record takes the current document number and the number after the last closed shift, so callers
// must call NextDocument before this and move last_closed_shift after it.
bool Machine::RecordOnTape(std::uint8_t type, std::int64_t total) {
  if (!Fiscalized() || !TapeHasRoom(1)) return false;
  ++s().last_kpk;
  s().documents.push_back({s().last_kpk, static_cast<std::uint16_t>(s().last_closed_shift + 1), s().document, type,
                           total, Now()});
  return true;
}

// Zero means no tax and may repeat; a real tax may appear once. So 1, 0, 0, 2 passes, while 2, 0,
// 2, 0 returns 0x33.
std::uint8_t Machine::CheckTaxes(std::span<const std::uint8_t> taxes) const {
  for (std::size_t i = 0; i < taxes.size(); ++i) {
    if (taxes[i] > kTaxes) return 0x33;
    for (std::size_t j = 0; j < i; ++j)
      if (taxes[i] != 0 && taxes[i] == taxes[j]) return 0x33;
  }
  return 0;
}

// The rate is in hundredths of a percent, as the tax formula in CloseReceipt expects: 2000 is 20%.
// Taxes count from 1, like the table rows.
std::int64_t Machine::TaxRate(int tax) const {
  return static_cast<std::int64_t>(CellNumber(s().tables, kTableTaxes, tax, 1));
}

// A shift that is already open passes at once, so the checks below apply only to starting one.
// They come before any change, and a refusal leaves the shift closed.
std::uint8_t Machine::OpenShiftIfClosed() {
  if (s().shift_open) return 0;
  // A shift must not begin on a clock that may lie behind the fiscal memory.
  if (s().date_unconfirmed) return 0xC0;
  if (Now() < LastRecordTime()) return 0x13;
  // Shifts and fiscalizations share one limit of records. Closing the shift will take one, so the
  // place is checked before the shift starts.
  if (s().shifts.size() + s().fiscalizations.size() >= kFiscalMemoryRecords) return 0x14;
  if (!TapeHasRoom(1)) return 0xA7;  // no place for the shift's daily report
  s().shift_open = true;
  s().shift_opened_at = Now();
  return 0;
}

std::uint8_t Machine::OpenReceipt(std::uint8_t type, std::uint8_t oper) {
  // A receipt takes its place on the tape and leaves its shift's daily report one.
  if (!TapeHasRoom(2)) return 0xA7;
  if (const std::uint8_t error = OpenShiftIfClosed()) return error;
  // The old receipt is wiped before the new one gets its type and operator, which later commands
  // must match.
  s().receipt = Receipt{};
  s().receipt.open = true;
  s().receipt.type = type;
  s().receipt.oper = oper;
  // The three heading lines print only when this table cell is set. Row 4 of the same text table
  // is the footer, printed by CloseReceipt.
  if (CellNumber(s().tables, kTableCashRegister, 1, 5) != 0)
    for (int row = 1; row <= 3; ++row) {
      const std::string line = CellText(s().tables, kTableReceiptText, row, 1);
      if (!line.empty()) PrintBoth(Centered(line, kPaperWidth));
    }
  // The document counter moves at closing or annulment, so the head shows the coming number: after
  // 41 it prints 42, and after 0xFFFF it prints 1.
  PrintDocumentHead(ReceiptName(type), static_cast<std::uint16_t>(s().document == 0xFFFF ? 1 : s().document + 1));
  return 0;
}

// The common path of the sale, storno, total, preset price and plain sum commands. It checks the
// item, opens a receipt if there is none, then books the sum in the receipt alone; the money
// registers wait for CloseReceipt. In either branch the receipt's sums change after that branch's
// checks have passed.
std::uint8_t Machine::Registration(Call& call, const Item& item) {
  if (item.type >= kReceiptTypes) return 0x33;
  if (item.quantity <= 0) return 0x33;
  if (item.quantity > kMaxQuantity) return 0x62;
  if (item.price > kMaxSum) return 0x61;
  if (item.department < 1 || item.department > kDepartments) return 0x63;
  if (const std::uint8_t error = CheckTaxes(item.taxes)) return error;
  // Keeps the product and its rounding term within 64 bits. A zero price skips the division and is
  // refused below, where the sum comes out as 0.
  if (item.price != 0 && item.quantity > (INT64_MAX - 500) / item.price) return 0x60;
  // Quantity is in thousandths, so the product is divided by 1000 and rounded half up: 1.5 units
  // at 333 give (499500 + 500) / 1000 = 500.
  const std::int64_t sum = (item.quantity * item.price + 500) / 1000;
  if (sum > kMaxSum) return 0x60;
  // Small quantities can round to nothing: 0.001 at a price of 499 gives 0 and is refused, while
  // at 500 it gives 1.
  if (sum == 0) return 0x33;

  Receipt& r = s().receipt;
  // The first registration fixes the receipt's type and operator; later ones must match both.
  if (!r.open) {
    if (const std::uint8_t error = OpenReceipt(item.type, call.oper)) return error;
  } else if (r.type != item.type) {
    return 0x49;
  } else if (r.oper != call.oper) {
    return 0x59;
  }
  auto& department = r.departments[static_cast<std::size_t>(item.department - 1)];
  if (item.storno) {
    // A storno is checked against the department, the total and each named tax before anything is
    // subtracted, so a refusal leaves these sums as they were.
    if (department < sum) return 0x65;
    if (r.total < sum) return 0x5F;
    for (const std::uint8_t tax : item.taxes)
      if (tax != 0 && r.tax_base[tax - 1] < sum) return 0x6D;
    department -= sum;
    r.total -= sum;
    r.stornos += sum;
    for (const std::uint8_t tax : item.taxes)
      if (tax != 0) r.tax_base[tax - 1] -= sum;
    // A storno has its own count; the registration counts are not taken back.
    ++r.storno_count;
  } else {
    // The limit check comes first, so a receipt that would grow too large is refused with its
    // departments and taxes untouched.
    if (!Add(r.total, sum, kMaxSum)) return 0x48;
    department += sum;
    // The full sum goes to each named tax, not a share of it: an item of 100 under taxes 1 and 2
    // adds 100 to both bases.
    for (const std::uint8_t tax : item.taxes)
      if (tax != 0) r.tax_base[tax - 1] += sum;
    ++r.registrations;
    ++r.department_registrations[static_cast<std::size_t>(item.department - 1)];
  }
  // Printing is separate from booking. With `printed` false the sum still counts in the receipt.
  if (item.printed) {
    if (item.storno) PrintBoth("СТОРНО");
    if (!item.text.empty()) PrintBoth(ToUtf8(item.text));
    PrintBoth(Columns("", FormatQuantity(item.quantity) + " X " + Money(item.price), kPaperWidth));
    PrintBoth(Columns(CellText(s().tables, kTableDepartments, item.department, 1), "=" + Money(sum), kPaperWidth));
  }
  return 0;
}

std::uint8_t Machine::Sale(Call& call) {
  const auto taxes = Taxes(call, 5);
  // The command code carries the receipt type: 0x80 gives type 0 and 0x82 gives type 2, a sale
  // return.
  const std::uint8_t error =
      Registration(call, {static_cast<std::uint8_t>(call.answer[0] - 0x80), static_cast<std::int64_t>(call.U(2)),
                          static_cast<std::int64_t>(call.U(3)), call.Byte(4), taxes, call.Text(9), false, true});
  if (error == 0) call.Put(call.oper, 1);
  return error;
}

// The type comes from the receipt itself, so Registration's type check cannot fail on an open
// receipt; its operator check still applies.
std::uint8_t Machine::Storno(Call& call) {
  const auto taxes = Taxes(call, 5);
  const std::uint8_t error =
      Registration(call, {s().receipt.type, static_cast<std::int64_t>(call.U(2)), static_cast<std::int64_t>(call.U(3)),
                          call.Byte(4), taxes, call.Text(9), true, true});
  if (error == 0) call.Put(call.oper, 1);
  return error;
}

// Sends the number the open receipt will get, with the same step from 0xFFFF to 1 as in its
// printed head, and then its running total.
void Machine::PutReceiptTotals(Call& call) {
  call.Put(call.oper, 1);
  call.Put(s().document == 0xFFFF ? 1 : s().document + 1u, 4);
  call.Put(static_cast<std::uint64_t>(s().receipt.total), 5);
}

std::uint8_t Machine::RegisterWithTotal(Call& call) {
  const bool storno = call.answer[0] == 0x91;
  const int print = call.Byte(5);
  if (print > 1) return 0x33;
  // Tested ahead of Registration, so a storno for another receipt type answers 0x49 before its
  // quantity or price is looked at.
  if (storno && call.Byte(2) != s().receipt.type) return 0x49;
  const auto taxes = Taxes(call, 7);
  const std::uint8_t error = Registration(
      call, {static_cast<std::uint8_t>(call.Byte(2)), static_cast<std::int64_t>(call.U(4)),
             static_cast<std::int64_t>(call.U(6)), call.Byte(3), taxes, call.Text(11), storno, print == 1});
  if (error == 0) PutReceiptTotals(call);
  return error;
}

std::uint8_t Machine::RegisterAtPresetPrice(Call& call) {
  const int department = call.Byte(3);
  // Checked here as well as in Registration because the department is used as a table row on the
  // next line.
  if (department < 1 || department > kDepartments) return 0x63;
  const auto price = static_cast<std::int64_t>(CellNumber(s().tables, kTableDepartments, department, 2));
  if (price == 0) return 0x33;
  const std::array<std::uint8_t, kTaxes> no_taxes{};
  const std::uint8_t error = Registration(call, {static_cast<std::uint8_t>(call.Byte(2)),
                                                 static_cast<std::int64_t>(call.U(4)), price, department, no_taxes,
                                                 "", false, true});
  if (error == 0) PutReceiptTotals(call);
  return error;
}

std::uint8_t Machine::RegisterSum(Call& call) {
  const std::array<std::uint8_t, kTaxes> no_taxes{};
  // A quantity of 1000 thousandths is one unit, so the price passes through Registration unchanged
  // as the sum.
  const std::uint8_t error = Registration(call, {static_cast<std::uint8_t>(call.Byte(2)), 1000,
                                                 static_cast<std::int64_t>(call.U(4)), call.Byte(3), no_taxes, "",
                                                 false, true});
  if (error == 0) PutReceiptTotals(call);
  return error;
}

// Applies a discount, a surcharge or the storno of either to the total and the tax bases.
// Department sums are left alone, so the department registers later receive registrations before
// discounts. All refusals come before the first change.
std::uint8_t Machine::Adjustment(Call& call, bool surcharge, bool storno, std::int64_t sum,
                                 std::span<const std::uint8_t> taxes, const std::string& text) {
  Receipt& r = s().receipt;
  if (r.oper != call.oper) return 0x59;
  if (sum <= 0) return 0x33;
  if (sum > kMaxSum) return surcharge ? 0x5B : 0x40;
  if (const std::uint8_t error = CheckTaxes(taxes)) return error;
  // A discount and the storno of a surcharge lower the receipt.
  const bool lowers = surcharge == storno;
  if (!storno && !surcharge && sum > r.total) return 0x5A;
  // A storno can take back no more than is still booked: with discounts of 300, a storno of 301
  // returns 0x8D.
  if (storno && !surcharge && sum > r.discounts) return 0x8D;
  if (storno && surcharge && sum > r.surcharges) return 0x8C;
  if (lowers && sum > r.total) return 0x5F;
  // The parts are worked out once from the unchanged bases, then used for both the check and the
  // booking.
  const std::array<std::int64_t, kTaxes> parts = SplitAcrossTaxes(r.tax_base, taxes, sum);
  // When the named bases are all 0 the split is still equal, so lowering by 100 under tax 1 with
  // an empty base gives a part of 100 and is refused here.
  for (int t = 0; t < kTaxes; ++t)
    if (lowers && parts[static_cast<std::size_t>(t)] > r.tax_base[static_cast<std::size_t>(t)]) return 0x6D;
  if (lowers) {
    r.total -= sum;
  } else if (!Add(r.total, sum, kMaxSum)) {
    return 0x48;
  }
  for (int t = 0; t < kTaxes; ++t)
    r.tax_base[static_cast<std::size_t>(t)] += lowers ? -parts[static_cast<std::size_t>(t)] : parts[static_cast<std::size_t>(t)];
  std::int64_t& bucket = surcharge ? r.surcharges : r.discounts;
  bucket += storno ? -sum : sum;
  // Counts what was given; a storno lowers the sum but not this count.
  if (!storno) ++(surcharge ? r.surcharge_count : r.discount_count);
  static constexpr const char* kNames[2][2] = {{"СКИДКА", "СТОРНО СКИДКИ"}, {"НАДБАВКА", "СТОРНО НАДБАВКИ"}};
  if (!text.empty()) PrintBoth(ToUtf8(text));
  PrintBoth(Columns(kNames[surcharge][storno], "=" + Money(sum), kPaperWidth));
  return 0;
}

std::uint8_t Machine::Discount(Call& call) {
  const std::uint8_t code = call.answer[0];
  const auto taxes = Taxes(call, 3);
  // 0x87 and 0x8B act on surcharges, 0x8A and 0x8B are stornos, and another code is taken as a
  // plain discount.
  const std::uint8_t error = Adjustment(call, code == 0x87 || code == 0x8B, code == 0x8A || code == 0x8B,
                                        static_cast<std::int64_t>(call.U(2)), taxes, call.Text(7));
  if (error == 0) call.Put(call.oper, 1);
  return error;
}

std::uint8_t Machine::PercentAdjustment(Call& call) {
  const int kind = call.Byte(2);
  const int percent = call.Byte(3);
  if (kind > 1 || percent < 1 || percent > 100 || call.Byte(4) > 1) return 0x33;
  // The percentage is taken of the running total, earlier adjustments included, and rounded half
  // up: 10% of 995 gives (9950 + 50) / 100 = 100. A result of 0 is refused by Adjustment with
  // 0x33.
  const std::int64_t sum = (s().receipt.total * percent + 50) / 100;
  const auto taxes = Taxes(call, 5);
  const std::uint8_t error = Adjustment(call, kind == 1, false, sum, taxes, call.Text(9));
  if (error == 0) PutReceiptTotals(call);
  return error;
}

std::uint8_t Machine::Subtotal(Call& call) {
  PrintBoth(Columns("ПОДИТОГ", "=" + Money(s().receipt.total), kPaperWidth));
  call.Put(call.oper, 1);
  call.Put(static_cast<std::uint64_t>(s().receipt.total), 5);
  return 0;
}

// No money register has to be undone, because registrations and adjustments live in the receipt
// until it is closed. The annulled receipt still uses up a document number and is counted.
std::uint8_t Machine::Annul(Call& call) {
  if (s().receipt.oper != call.oper) return 0x59;
  PrintBoth(Wide("ЧЕК АННУЛИРОВАН"));
  PrintCut();
  ++s().oper[kOperAnnulled];
  NextDocument();
  s().receipt = Receipt{};
  call.Put(call.oper, 1);
  return 0;
}

// Checks the payments, applies the closing discount or surcharge, works out the change, moves the
// receipt into the registers, numbers and records the document, prints it, then resets the
// receipt.
std::uint8_t Machine::CloseReceipt(Call& call) {
  Receipt& r = s().receipt;
  if (r.oper != call.oper) return 0x59;
  std::array<std::int64_t, kPayments> paid{};
  for (int p = 0; p < kPayments; ++p) {
    paid[static_cast<std::size_t>(p)] = static_cast<std::int64_t>(call.U(2 + p));
    // The error code names the payment: the third one too large gives 0x43.
    if (paid[static_cast<std::size_t>(p)] > kMaxSum) return static_cast<std::uint8_t>(0x41 + p);
  }
  // The cast gives the field its sign: 0xFE0C becomes -500, a surcharge of 5.00%.
  const auto percent = static_cast<std::int16_t>(call.U(6));  // hundredths of a percent; below 0 a surcharge
  if (percent > 9999) return 0x40;
  if (percent < -9999) return 0x5B;
  const auto taxes = Taxes(call, 7);
  if (const std::uint8_t error = CheckTaxes(taxes)) return error;
  if (percent != 0) {
    // Rounded half up: 2.50% of 12345 is (12345 * 250 + 5000) / 10000 = 309.
    const std::int64_t sum = (r.total * (percent < 0 ? -percent : percent) + 5000) / 10000;
    // On a small receipt the percentage may round to 0. Adjustment refuses a zero sum, so it is
    // skipped and the receipt can still close.
    if (sum > 0) {
      PrintBoth(Columns(percent > 0 ? "СКИДКА" : "НАДБАВКА",
                        FormatMoney(percent < 0 ? -percent : percent, 2) + "%", kPaperWidth));
      if (const std::uint8_t error = Adjustment(call, percent < 0, false, sum, taxes, "")) return error;
    }
  }
  // Read after the adjustment, so the payments are measured against the final sum.
  const std::int64_t total = r.total;
  if (total <= 0) return 0x8E;
  const std::int64_t non_cash = paid[1] + paid[2] + paid[3];
  // Change is given from cash alone, so the other payments together may not exceed the total.
  if (non_cash > total) return 0x4D;
  if (paid[0] + non_cash < total) return 0x45;
  const std::int64_t change = paid[0] + non_cash - total;
  // The cash that stays after change. For a total of 1000 paid with 700 in cash and 500 otherwise,
  // the change is 200 and this is 500. The check above keeps it from falling below 0.
  const std::int64_t cash = paid[0] - change;
  const int type = r.type;
  // Purchases and sale returns hand money to the customer, so the drawer must hold the cash part.
  const bool pays_out = type == 1 || type == 2;
  auto& money = s().money;
  if (pays_out && cash > money[kMoneyCash]) return 0x46;
  if (!TapeHasRoom(1)) return 0xA7;  // only a receipt an older frsim opened on a tape left without room

  if (!Add(money[static_cast<std::size_t>(kMoneyReceiptTotal + type)], total)) return static_cast<std::uint8_t>(0x85 + type);
  // The same total goes to two registers: ZReport clears the one above and keeps this one.
  if (!Add(money[static_cast<std::size_t>(kMoneyGrandTotal + type)], total)) return static_cast<std::uint8_t>(0x85 + type);
  for (int d = 0; d < kDepartments; ++d) {
    // Registers run by type, then department: with 16 departments, type 2 and department 3 land at
    // offset 2 * 16 + 2 = 34.
    if (!Add(money[static_cast<std::size_t>(kMoneyDepartment + type * kDepartments + d)],
             r.departments[static_cast<std::size_t>(d)]))
      return 0x3E;
    s().department_registrations[static_cast<std::size_t>(type * kDepartments + d)] +=
        r.department_registrations[static_cast<std::size_t>(d)];
  }
  if (!Add(money[static_cast<std::size_t>(kMoneyDiscount + type)], r.discounts)) return 0x3F;
  if (!Add(money[static_cast<std::size_t>(kMoneySurcharge + type)], r.surcharges)) return 0x3A;
  if (!Add(money[static_cast<std::size_t>(kMoneyStorno + type)], r.stornos)) return 0x3B;
  for (int p = 0; p < kPayments; ++p) {
    // The register gets cash less change, while the receipt count below looks at what was handed
    // over.
    const std::int64_t amount = p == 0 ? cash : paid[static_cast<std::size_t>(p)];
    if (!Add(money[static_cast<std::size_t>(kMoneyPayment + type * kPayments + p)], amount))
      return static_cast<std::uint8_t>(0x51 + p);
    if (paid[static_cast<std::size_t>(p)] > 0) ++s().payment_receipts[static_cast<std::size_t>(type * kPayments + p)];
  }
  std::array<std::int64_t, kTaxes> tax_sums{};
  for (int t = 0; t < kTaxes; ++t) {
    const std::int64_t base = r.tax_base[static_cast<std::size_t>(t)];
    const std::int64_t rate = TaxRate(t + 1);
    // The tax is contained in the base, so it is base * rate / (100% + rate), rounded. At 20% a
    // base of 12000 gives 24,006,000 / 12000 = 2000, and a rate of 0 gives 0.
    tax_sums[static_cast<std::size_t>(t)] = (base * rate + (10000 + rate) / 2) / (10000 + rate);
    if (!Add(money[static_cast<std::size_t>(kMoneyTax + type * kTaxes + t)], tax_sums[static_cast<std::size_t>(t)]))
      return 0x47;
    if (!Add(money[static_cast<std::size_t>(kMoneyTaxTurnover + type * kTaxes + t)], base)) return 0x4C;
  }
  if (pays_out) {
    money[kMoneyCash] -= cash;
  } else if (!Add(money[kMoneyCash], cash)) {
    return 0x84;
  }
  auto& oper = s().oper;
  ++oper[static_cast<std::size_t>(kOperReceipts + type)];
  // The sum is cut back to 16 bits, so the counter wraps after 65535. The next three counters work
  // the same way.
  oper[static_cast<std::size_t>(kOperRegistrations + type)] =
      static_cast<std::uint16_t>(oper[static_cast<std::size_t>(kOperRegistrations + type)] + r.registrations);
  oper[static_cast<std::size_t>(kOperStornos + type)] =
      static_cast<std::uint16_t>(oper[static_cast<std::size_t>(kOperStornos + type)] + r.storno_count);
  oper[static_cast<std::size_t>(kOperDiscounts + type)] =
      static_cast<std::uint16_t>(oper[static_cast<std::size_t>(kOperDiscounts + type)] + r.discount_count);
  oper[static_cast<std::size_t>(kOperSurcharges + type)] =
      static_cast<std::uint16_t>(oper[static_cast<std::size_t>(kOperSurcharges + type)] + r.surcharge_count);

  // The tape record stores the current document number, so the counter must move first.
  NextDocument();
  const bool on_tape = RecordOnTape(static_cast<std::uint8_t>(type), total);

  PrintBoth(Columns(Wide("ИТОГ"), Wide("=" + Money(total)), kPaperWidth));
  for (int p = 0; p < kPayments; ++p)
    if (paid[static_cast<std::size_t>(p)] > 0)
      PrintBoth(Columns(CellText(s().tables, kTablePayments, p + 1, 1), "=" + Money(paid[static_cast<std::size_t>(p)]),
                        kPaperWidth));
  PrintBoth(Columns("СДАЧА", "=" + Money(change), kPaperWidth));
  for (int t = 0; t < kTaxes; ++t)
    if (r.tax_base[static_cast<std::size_t>(t)] > 0)
      PrintBoth(Columns(CellText(s().tables, kTableTaxes, t + 1, 2), "=" + Money(tax_sums[static_cast<std::size_t>(t)]),
                        kPaperWidth));
  if (!call.Text(11).empty()) PrintBoth(ToUtf8(call.Text(11)));
  // Without a tape record last_kpk would still belong to an earlier document, hence the flag.
  if (on_tape) PrintBoth(Columns("КПК", "№" + Digits(s().last_kpk, 8), kPaperWidth));
  const std::string footer = CellText(s().tables, kTableReceiptText, 4, 1);
  if (!footer.empty()) Print(kReceiptTape, Centered(footer, kPaperWidth));
  // Saved for RepeatDocument before the reset below discards the receipt.
  s().last_receipt = std::move(r.lines);
  if (CellNumber(s().tables, kTableCashRegister, 1, 3) != 0) PrintCut();
  if (CellNumber(s().tables, kTableCashRegister, 1, 4) != 0) ++oper[kOperDrawerOpenings];

  // `r` refers to this same object and is empty from here on; the answer uses the separate copy of
  // the change.
  s().receipt = Receipt{};
  call.Put(call.oper, 1);
  call.Put(static_cast<std::uint64_t>(change), 5);
  return 0;
}

namespace {
constexpr const char* kCashNames[2] = {"ВНЕСЕНИЕ", "ВЫПЛАТА"};
}

// Cash in (0x50) and cash out (0x51).
std::uint8_t Machine::CashMovement(Call& call) {
  const auto sum = static_cast<std::int64_t>(call.U(2));
  const bool out = call.answer[0] == 0x51;
  if (sum <= 0 || sum > kMaxSum) return 0x33;
  if (ShiftOverdue()) return 0x4E;
  auto& money = s().money;
  if (out) {
    // Cash out is limited by what the drawer register holds.
    if (sum > money[kMoneyCash]) return 0x46;
    money[kMoneyCash] -= sum;
    if (!Add(money[kMoneyCashOut], sum)) return 0x6F;
    ++s().oper[kOperCashOuts];
  } else {
    if (!Add(money[kMoneyCash], sum)) return 0x84;
    if (!Add(money[kMoneyCashIn], sum)) return 0x89;
    ++s().oper[kOperCashIns];
  }
  if (const std::uint8_t error = OpenShiftIfClosed()) return error;
  NextDocument();
  PrintDocumentHead(kCashNames[out], s().document);
  PrintBoth(Columns("", Wide("=" + Money(sum)), kPaperWidth));
  PrintCut();
  call.Put(call.oper, 1);
  // The movement already has its number, unlike an open receipt, for which PutReceiptTotals sends
  // the coming one.
  call.Put(s().document, 2);
  return 0;
}

}  // namespace frsim
