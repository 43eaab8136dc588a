// The reports and tables dialog (TTableDialog): the daily reports, the
// device's settings tables and the structure of a table and of a field, the
// decimal point, the cash drawer and the barcode; the field type of a field
// structure answer is named.
#pragma once

#include "shell/dialog_pattern.h"

namespace galmin::dialogs::table {

// The record (DR4), in the order of its input lines.
enum Field {
  Password, NOper, NTable, Row, Field, Value, TableName, FieldName, FieldType, FieldType1, MinValue, MaxValue,
  DecPoint, NBox, Barkod, Command, ResultStr,
};

inline constexpr int cmResetSum = 130;
inline constexpr int cmReportWOClean = 131;
inline constexpr int cmWriteTable = 132;
inline constexpr int cmReadTable = 133;
inline constexpr int cmInitTable = 134;
inline constexpr int cmReportWClean = 135;
inline constexpr int cmGetTableStruct = 136;
inline constexpr int cmGetFieldStruct = 137;
inline constexpr int cmSetDecPoint = 520;
inline constexpr int cmOpenMoneyBox = 521;
inline constexpr int cmPrintBarkod = 522;

const shell::DialogDecl& TableDialog();

}  // namespace galmin::dialogs::table
