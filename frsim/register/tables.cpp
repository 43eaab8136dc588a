/*
 * Defines the settings tables as constant data and converts their cells between bytes and usable
 * values. A table's contents are one flat list of cells, row after row, each cell exactly as long
 * as its field. DefaultTables builds such contents from the definitions, TablesWellFormed checks
 * contents that came from elsewhere, and the Cell functions index into them without checks.
 * Callers must therefore validate the numbers first, for which FindTable and FindField return null
 * when out of range.
 */
#include "register/tables.h"

#include "register/text.h"

namespace frsim {
namespace {

// A list with one entry covers row 1 only; later rows take the field's fallback, so the two should
// agree where all rows are to start alike.
constexpr const char* kOne[] = {"1"};
constexpr const char* kZero[] = {"0"};
// One name for each of the operator table's 30 rows; the fallback there is empty, so a row without
// an entry would start unnamed.
constexpr const char* kOperatorNames[] = {
    "КАССИР 1",  "КАССИР 2",  "КАССИР 3",  "КАССИР 4",  "КАССИР 5",  "КАССИР 6",  "КАССИР 7",  "КАССИР 8",
    "КАССИР 9",  "КАССИР 10", "КАССИР 11", "КАССИР 12", "КАССИР 13", "КАССИР 14", "КАССИР 15", "КАССИР 16",
    "КАССИР 17", "КАССИР 18", "КАССИР 19", "КАССИР 20", "КАССИР 21", "КАССИР 22", "КАССИР 23", "КАССИР 24",
    "КАССИР 25", "КАССИР 26", "КАССИР 27", "КАССИР 28", "СТАРШИЙ КАССИР", "АДМИНИСТРАТОР"};
constexpr const char* kPaymentNames[] = {"НАЛИЧНЫМИ", "КРЕДИТОМ", "ТАРОЙ", "ПЛАТ. КАРТОЙ"};
// In hundredths of a percent, so "1800" is 18%.
constexpr const char* kTaxRates[] = {"1800", "1000", "0", "0"};
constexpr const char* kTaxNames[] = {"НДС 18%", "НДС 10%", "НДС 0%", "БЕЗ НДС"};
constexpr const char* kReceiptLines[] = {"ДОБРО ПОЖАЛОВАТЬ!", "", "", "СПАСИБО ЗА ПОКУПКУ"};
constexpr std::span<const char* const> kEveryRow{};  // every row takes the fallback

constexpr FieldDef kCashRegister[] = {
    {"Номер кассы в зале", FieldType::kBin, 1, 1, 99, false, kOne, "1"},
    {"Автоматическое обнуление наличности", FieldType::kBin, 1, 0, 1, false, kZero, "0"},
    {"Отрезка чека (0 нет, 1 полная, 2 неполная)", FieldType::kBin, 1, 0, 2, false, kOne, "1"},
    {"Открывать ящик при закрытии чека", FieldType::kBin, 1, 0, 1, false, kOne, "1"},
    {"Печатать заголовок чека", FieldType::kBin, 1, 0, 1, false, kOne, "1"},
};
// The fallback "%" makes each default password the row number: operator 7 starts with 7.
constexpr FieldDef kOperatorFields[] = {
    {"Пароль", FieldType::kBin, 4, 0, 99999999, false, kEveryRow, "%"},
    {"Имя", FieldType::kChar, 21, 0, 0, false, kOperatorNames, ""},
};
constexpr FieldDef kPaymentFields[] = {
    {"Наименование", FieldType::kChar, 18, 0, 0, false, kPaymentNames, ""},
};
constexpr FieldDef kTaxFields[] = {
    {"Ставка, сотые доли процента", FieldType::kBin, 2, 0, 9999, true, kTaxRates, "0"},
    {"Наименование", FieldType::kChar, 18, 0, 0, true, kTaxNames, ""},
};
// The price needs five bytes: its maximum of 9999999999 is above the 4294967295 that four can
// hold.
constexpr FieldDef kDepartmentFields[] = {
    {"Наименование", FieldType::kChar, 20, 0, 0, false, kEveryRow, "ОТДЕЛ %"},
    {"Цена", FieldType::kBin, 5, 0, 9999999999, false, kZero, "0"},
};
constexpr FieldDef kReceiptTextFields[] = {
    {"Строка (1-3 заголовок, 4 окончание чека)", FieldType::kChar, 40, 0, 0, false, kReceiptLines, ""},
};

// The position here is the table's number, which the kTable constants in the header repeat. Adding
// a table, row or field changes the shape TablesWellFormed demands, so states saved before that
// are refused.
constexpr TableDef kTables[] = {
    {"Тип и режим кассы", 1, kCashRegister},
    {"Пароли кассиров и администраторов", 30, kOperatorFields},
    {"Наименования типов оплаты", 4, kPaymentFields},
    {"Налоговые ставки", 4, kTaxFields},
    {"Наименования отделов", 16, kDepartmentFields},
    {"Текст в чеке", 4, kReceiptTextFields},
};

// The row number replaces '%' only in the fallback. Listed defaults are taken literally, which is
// why "НДС 18%" keeps its sign while "ОТДЕЛ %" becomes "ОТДЕЛ 3" in row 3.
std::string DefaultCell(const FieldDef& field, int row) {
  const auto index = static_cast<std::size_t>(row - 1);
  std::string text = field.fallback;
  if (index < field.row_defaults.size())
    text = field.row_defaults[index];
  else if (const auto at = text.find('%'); at != std::string::npos)
    text.replace(at, 1, std::to_string(row));
  if (field.type == FieldType::kBin) return NumberBytes(std::stoull(text.empty() ? "0" : text), field.size);
  std::string bytes = ToDevice(text);
  // Sizing comes after the conversion because the field size counts device bytes, not UTF-8 ones.
  // "НАЛИЧНЫМИ" is 18 bytes in UTF-8 but 9 on the device, so 9 zeros fill its field of 18; a
  // longer text would be cut.
  bytes.resize(field.size, '\0');
  return bytes;
}

std::vector<std::vector<std::string>> BuildDefaults() {
  std::vector<std::vector<std::string>> tables;
  for (const TableDef& table : kTables) {
    std::vector<std::string> cells;
    // Rows outside, fields inside: Cell computes its index from this order.
    for (int row = 1; row <= table.rows; ++row)
      for (const FieldDef& field : table.fields) cells.push_back(DefaultCell(field, row));
    tables.push_back(std::move(cells));
  }
  return tables;
}

}  // namespace

std::span<const TableDef> Tables() { return kTables; }

// The result points into the constant definitions, so it stays valid for the whole run and must
// not be freed.
const TableDef* FindTable(int table) {
  if (table < 1 || table > static_cast<int>(std::size(kTables))) return nullptr;
  return &kTables[table - 1];
}

const FieldDef* FindField(int table, int field) {
  const TableDef* def = FindTable(table);
  if (!def || field < 1 || field > static_cast<int>(def->fields.size())) return nullptr;
  return &def->fields[static_cast<std::size_t>(field - 1)];
}

std::vector<std::vector<std::string>> DefaultTables() {
  // Built once, on the first call. Callers receive a copy, so editing their tables leaves the
  // defaults intact.
  static const std::vector<std::vector<std::string>> defaults = BuildDefaults();
  return defaults;
}

// Checks counts, cell sizes and the range of binary values. The contents of text cells are not
// examined.
bool TablesWellFormed(const std::vector<std::vector<std::string>>& tables) {
  if (tables.size() != std::size(kTables)) return false;
  for (std::size_t t = 0; t < tables.size(); ++t) {
    const TableDef& def = kTables[t];
    if (tables[t].size() != static_cast<std::size_t>(def.rows) * def.fields.size()) return false;
    for (std::size_t c = 0; c < tables[t].size(); ++c) {
      // The remainder gives the column: with two fields, cell 5 is the second field of row 3.
      const FieldDef& field = def.fields[c % def.fields.size()];
      if (tables[t][c].size() != field.size) return false;
      if (field.type == FieldType::kBin) {
        const std::uint64_t value = BytesNumber(tables[t][c]);
        if (value < field.min || value > field.max) return false;
      }
    }
  }
  return true;
}

// There are no bounds checks, so all three numbers must be valid and count from 1. Row 3, field 2
// of a two-field table is index 2 * 2 + 1 = 5.
const std::string& Cell(const std::vector<std::vector<std::string>>& tables, int table, int row, int field) {
  const TableDef& def = kTables[table - 1];
  return tables[static_cast<std::size_t>(table - 1)]
               [static_cast<std::size_t>(row - 1) * def.fields.size() + static_cast<std::size_t>(field - 1)];
}

// Casting const away is allowed because the caller's tables are not const. Whoever writes through
// the reference must keep the cell's length, or TablesWellFormed will refuse the state when it is
// loaded.
std::string& Cell(std::vector<std::vector<std::string>>& tables, int table, int row, int field) {
  return const_cast<std::string&>(Cell(static_cast<const std::vector<std::vector<std::string>>&>(tables), table, row, field));
}

std::uint64_t CellNumber(const std::vector<std::vector<std::string>>& tables, int table, int row, int field) {
  return BytesNumber(Cell(tables, table, row, field));
}

std::string CellText(const std::vector<std::vector<std::string>>& tables, int table, int row, int field) {
  // The padding is cut before the conversion, so the zeros do not reach the text.
  return ToUtf8(UntilZero(Cell(tables, table, row, field)));
}

// Low byte first: 1800 in two bytes is 08 07. A value too large for `size` loses its high bytes,
// so 300 in one byte becomes 44. Bytes past the eighth are zero, because shifting a 64-bit value
// by 64 or more is undefined.
std::string NumberBytes(std::uint64_t value, int size) {
  std::string bytes;
  for (int i = 0; i < size; ++i) bytes += static_cast<char>(i < 8 ? (value >> (8 * i)) & 0xFF : 0);
  return bytes;
}

// The inverse of NumberBytes: 08 07 gives 1800 and an empty string gives 0. Bytes past the eighth
// are ignored. The cast to unsigned char keeps a byte such as 0xFF from being sign-extended over
// the higher ones.
std::uint64_t BytesNumber(const std::string& bytes) {
  std::uint64_t value = 0;
  for (std::size_t i = 0; i < bytes.size() && i < 8; ++i)
    value |= static_cast<std::uint64_t>(static_cast<unsigned char>(bytes[i])) << (8 * i);
  return value;
}

}  // namespace frsim
