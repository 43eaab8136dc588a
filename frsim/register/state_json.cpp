/*
 * Renders a Machine's state and printer flags as a single line of JSON. Small helpers return
 * finished JSON text, and larger pieces are assembled by nesting those texts inside Object and
 * Array, so there is no document tree and no later escaping pass. StateJson builds the sub-objects
 * first and then joins them in a fixed order. Each value must already be valid JSON when it is
 * added; strings become so through Quoted.
 */
#include "register/state_json.h"

#include <cstdio>
#include <string_view>

#include "register/tables.h"
#include "register/text.h"

namespace frsim {
namespace {

std::string Quoted(std::string_view utf8) {
  std::string out = "\"";
  for (const char c : utf8) {
    // Where char is signed, UTF-8 bytes are negative and would pass the test for control
    // characters without this cast.
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (byte < 0x20) {
      // An escape takes six characters and the terminating zero, so eight bytes are enough.
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", byte);
      out += escaped;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

std::string Time(std::int64_t t) { return Quoted(TimeText(t)); }

std::string Bool(bool value) { return value ? "true" : "false"; }

// Builds one object: fields in the order they are added.
class Object {
 public:
  // Only the name is quoted here; `json` is inserted as it stands, so a plain text must go through
  // Quoted first. The opening brace is written with the first field and the closing one by Json().
  // A name added twice would appear twice.
  Object& Add(std::string_view name, const std::string& json) {
    text_ += (text_.empty() ? "{" : ",") + Quoted(name) + ":" + json;
    return *this;
  }
  template <class N>
  Object& Number(std::string_view name, N value) {
    // to_string promotes small integer types, so a one-byte field prints as a number and not as a
    // character.
    return Add(name, std::to_string(value));
  }
  // An object without fields has no opening brace yet, hence the separate "{}".
  std::string Json() const { return text_.empty() ? "{}" : text_ + "}"; }

 private:
  std::string text_;
};

// `each` must return finished JSON for one item. A text longer than the opening bracket means an
// item is already there and a comma is due.
template <class Range, class Each>
std::string Array(const Range& items, Each each) {
  std::string text = "[";
  for (const auto& item : items) text += (text.size() > 1 ? "," : "") + each(item);
  return text + "]";
}

std::string Numbers(const auto& values) {
  return Array(values, [](const auto& v) { return std::to_string(v); });
}

// Gives each table as its number, its name and an array of rows, each row an array of cells in
// field order. Numbers, rows and fields count from 1, as Cell expects.
std::string Tables(const State& s) {
  std::string text = "[";
  int number = 1;
  // The qualifier is required: a plain Tables() would find this function, which hides the one that
  // returns the definitions.
  for (const TableDef& table : frsim::Tables()) {
    std::string rows = "[";
    for (int row = 1; row <= table.rows; ++row) {
      std::string cells = "[";
      for (std::size_t f = 0; f < table.fields.size(); ++f) {
        const int field = static_cast<int>(f) + 1;
        // Row 30's password is the setting, never part of the state.
        const bool setting = number == kTableOperators && row == kOperators && field == 1;
        // A null keeps the column in place, so the other cells of the row stay at their usual
        // index. Binary cells print as bare numbers, a tax rate of 18% as 1800, and text cells as
        // quoted UTF-8.
        const std::string value = setting ? "null"
                                  : table.fields[f].type == FieldType::kBin
                                      ? std::to_string(CellNumber(s.tables, number, row, field))
                                      : Quoted(CellText(s.tables, number, row, field));
        cells += (cells.size() > 1 ? "," : "") + value;
      }
      rows += (rows.size() > 1 ? "," : "") + cells + "]";
    }
    text += (text.size() > 1 ? "," : "") +
            Object().Number("number", number).Add("name", Quoted(table.name)).Add("rows", rows + "]").Json();
    ++number;
  }
  return text + "]";
}

// The password kept in each fiscalization is left out of the output.
std::string FiscalMemory(const State& s) {
  const std::string fiscalizations = Array(s.fiscalizations, [](const Fiscalization& f) {
    return Object()
        .Number("record", f.record)
        .Number("rnm", f.rnm)
        .Number("inn", f.inn)
        .Number("last_shift", f.last_shift)
        .Add("at", Time(f.at))
        .Json();
  });
  const std::string shifts = Array(s.shifts, [](const ShiftRecord& r) {
    return Object()
        .Number("record", r.record)
        .Number("number", r.number)
        .Add("closed_at", Time(r.closed_at))
        .Add("totals", Numbers(r.totals))
        .Add("departments", Numbers(r.departments))
        .Number("receipts", r.receipts)
        .Json();
  });
  // Both lists draw on the same pool of records. The operands are unsigned, so the subtraction
  // below is made only when `used` is under the capacity; otherwise it would wrap to a huge number
  // instead of giving 0.
  const std::size_t used = s.shifts.size() + s.fiscalizations.size();
  return Object()
      .Add("factory_number", s.factory_number == kNoFactoryNumber ? "null" : std::to_string(s.factory_number))
      .Number("free_records", used >= kFiscalMemoryRecords ? 0 : kFiscalMemoryRecords - used)
      .Add("fiscalizations", fiscalizations)
      .Add("shifts", shifts)
      .Json();
}

// last_kpk is kept apart from the documents in the state, so it is reported even when the list is
// empty.
std::string ControlTape(const State& s) {
  const std::string documents = Array(s.documents, [](const TapeDocument& d) {
    return Object()
        .Number("kpk", d.kpk)
        .Number("shift", d.shift)
        .Number("number", d.number)
        .Number("type", d.type)  // as 0xAD answers it: 0..3 a receipt type, 16 a daily report
        .Number("total", d.total)
        .Add("at", Time(d.at))
        .Json();
  });
  return Object().Number("last_kpk", s.last_kpk).Add("documents", documents).Json();
}

}  // namespace

// Each part is padded with zeros, as in "2009-03-07T04:05:09". With four-digit years the texts
// have equal length and sort in time order.
std::string TimeText(std::int64_t t) {
  const CivilTime c = ToCivil(t);
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d", c.year, c.month, c.day, c.hour, c.minute,
                c.second);
  return text;
}

// Reads the machine without changing it and takes no lock of its own, so the machine must not be
// altered during the call.
std::string StateJson(const Machine& machine) {
  const State& s = machine.state();
  const PrinterState& printer = machine.printer();
  const Receipt& r = s.receipt;
  const std::string receipt = Object()
                                  .Add("open", Bool(r.open))
                                  .Number("type", r.type)
                                  .Number("operator", r.oper)
                                  .Number("total", r.total)
                                  .Add("departments", Numbers(r.departments))
                                  .Add("tax_bases", Numbers(r.tax_base))
                                  .Number("discounts", r.discounts)
                                  .Number("surcharges", r.surcharges)
                                  .Number("stornos", r.stornos)
                                  .Number("registrations", r.registrations)
                                  .Json();
  // The number is one past the last closed shift whether or not a shift is open: with 41 closed it
  // is 42, the current shift if "open" is true and the next one otherwise. The opening time is
  // null while closed, so an old time is not mistaken for a current one.
  const std::string shift = Object()
                                .Add("open", Bool(s.shift_open))
                                .Number("number", s.last_closed_shift + 1)
                                .Number("last_closed", s.last_closed_shift)
                                .Add("opened_at", s.shift_open ? Time(s.shift_opened_at) : "null")
                                .Json();
  // Only the count of waiting lines is given, not their contents.
  const std::string printed = Object()
                                  .Add("receipt_paper", Bool(printer.receipt_paper))
                                  .Add("control_paper", Bool(printer.control_paper))
                                  .Add("cover_open", Bool(printer.cover_open))
                                  .Number("waiting_lines", s.print_waiting.size())
                                  .Json();
  const std::string ports = Array(s.ports, [](const PortParams& p) {
    return Object().Number("speed", p.speed).Number("timeout", p.timeout).Json();
  });
  // The parts built above are already JSON and go in through Add; passing them through Quoted
  // would turn them into strings.
  return Object()
      .Add("time", Time(machine.Now()))
      .Number("mode", machine.Mode())
      .Number("submode", machine.Submode())
      .Add("date_pending", Bool(s.date_pending))
      .Add("date_unconfirmed", Bool(s.date_unconfirmed))
      .Add("printer", printed)
      .Add("shift", shift)
      .Number("document", s.document)
      .Number("decimal_point", s.decimal_point)
      .Add("receipt", receipt)
      .Add("money", Numbers(s.money))
      .Add("operational", Numbers(s.oper))
      .Add("department_registrations", Numbers(s.department_registrations))
      .Add("payment_receipts", Numbers(s.payment_receipts))
      .Add("ports", ports)
      .Add("tables", Tables(s))
      .Add("fiscal_memory", FiscalMemory(s))
      .Add("control_tape", ControlTape(s))
      .Json();
}

}  // namespace frsim
