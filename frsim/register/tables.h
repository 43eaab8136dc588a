// The register's settings tables: their structure, defaults and checked access.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace frsim {

enum class FieldType : std::uint8_t { kBin = 0, kChar = 1 };

struct FieldDef {
  const char* name;  // UTF-8
  FieldType type;
  std::uint8_t size;
  std::uint64_t min;  // BIN fields only
  std::uint64_t max;
  bool shift_closed_only;  // may be written only while the shift is closed
  std::span<const char* const> row_defaults;  // per row; rows beyond take `fallback`
  const char* fallback;  // '%' stands for the row number
};

struct TableDef {
  const char* name;  // UTF-8
  std::uint16_t rows;
  std::span<const FieldDef> fields;
};

// Tables are numbered from 1.
std::span<const TableDef> Tables();
const TableDef* FindTable(int table);
const FieldDef* FindField(int table, int field);

inline constexpr int kTableCashRegister = 1;
inline constexpr int kTableOperators = 2;
inline constexpr int kTablePayments = 3;
inline constexpr int kTableTaxes = 4;
inline constexpr int kTableDepartments = 5;
inline constexpr int kTableReceiptText = 6;

// Every table filled with its defaults.
std::vector<std::vector<std::string>> DefaultTables();
// Whether `tables` has the shape of the table definitions (a loaded state).
bool TablesWellFormed(const std::vector<std::vector<std::string>>& tables);

// A cell's bytes (code page 1251 text or little-endian number), of its field's size.
const std::string& Cell(const std::vector<std::vector<std::string>>& tables, int table, int row, int field);
std::string& Cell(std::vector<std::vector<std::string>>& tables, int table, int row, int field);
std::uint64_t CellNumber(const std::vector<std::vector<std::string>>& tables, int table, int row, int field);
// A text cell as UTF-8, up to its first zero byte.
std::string CellText(const std::vector<std::vector<std::string>>& tables, int table, int row, int field);

std::string NumberBytes(std::uint64_t value, int size);
std::uint64_t BytesNumber(const std::string& bytes);

}  // namespace frsim
