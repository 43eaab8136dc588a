// The reports and tables dialog: what each button sends, where the answers
// go, the field structure answer with its type name.
#include "dialogs/table_dialog.h"

#include "galmin/dialogs/dialog_cases.h"

namespace galmin_test {
namespace {

using namespace galmin::dialogs::table;

class TableDialogTest : public DialogCaseTest {
 protected:
  void SetUp() override { Open(TableDialog()); }
  // Answers overwrite some of these: typed again before every button.
  void TypeParameters() override {
    Type(Password, "30");
    Type(NTable, "2");
    Type(Row, "1");
    Type(Field, "3");
    Type(Value, "Касса");
    Type(DecPoint, "4");
    Type(NBox, "7");
    Type(Barkod, "123456789012");
  }
  void Answer(const std::string& utf8) { driver_->Answer(0, To866(utf8)); }
};

TEST_F(TableDialogTest, EveryButtonSendsItsCodeAndParameterString) {
  const SendCase cases[] = {
      {130, 0x27, std::string("30\0", 3)},
      {131, 0x40, std::string("30\0", 3)},
      {135, 0x41, std::string("30\0", 3)},
      {132, 0x1E, std::string("30,2,1,3,Касса\0", 20)},
      {133, 0x1F, std::string("30,2,1,3\0", 9)},
      {134, 0x24, std::string("30\0", 3)},
      {136, 0x2D, std::string("30,2\0", 5)},
      {137, 0x2E, std::string("30,2,3\0", 7)},  // the table and the field, never the row
      {520, 0x20, std::string("30,4\0", 5)},
      {521, 0x28, std::string("30,7\0", 5)},
      {522, 0xC2, std::string("30,123456789012\0", 16)},
  };
  ExpectSends(cases);
}

TEST_F(TableDialogTest, AnswersFillTheirFieldsAndShortAnswersEmptyThem) {
  const FillCase cases[] = {
      {cmResetSum, "27,00,5,6", {}},  // only the bottom line
      {cmReportWOClean, "40,00,255", {{NOper, "255"}}},
      {cmReportWClean, "41,00,6", {{NOper, "6"}}},
      {cmReadTable, "1F,00,Касса /, 1", {{Value, "Касса , 1"}}},
      // The table's name first, then its rows and fields over what was typed.
      {cmGetTableStruct, "2D,00,Режим работы,65535,255", {{TableName, "Режим работы"}, {Row, "65535"}, {Field, "255"}}},
      {cmGetFieldStruct,
       "2E,00,Название,1,2,0,65535",
       {{FieldName, "Название"}, {FieldType, "1"}, {FieldType1, "CHAR"}, {MinValue, "0"}, {MaxValue, "65535"}}},
      {cmWriteTable, "1E,00,5", {}},
      {cmInitTable, "24,00,5", {}},
      {cmSetDecPoint, "20,00,5", {}},
      {cmOpenMoneyBox, "28,00,5", {}},
      {cmPrintBarkod, "C2,00,5", {}},
  };
  ExpectFills(cases);
}

TEST_F(TableDialogTest, AValueWithCommasAndSlashesIsReadAndWrittenBackWhole) {
  TypeParameters();
  struct Case {
    const char* answer;  // as the driver writes the value
    const char* value;
    const char* sent;    // the value field of the write
  };
  const Case cases[] = {
      {"1F,00,Сидоров/, кассир", "Сидоров, кассир", "Сидоров/, кассир"},
      {"1F,00,a/b//,c", "a/b/,c", "a//b///,c"},
      {"1F,00,a/", "a/", "a//"},  // a slash at the end neither joins nor vanishes
  };
  for (const Case& c : cases) {
    Answer(c.answer);
    Press(cmReadTable);
    EXPECT_EQ(Shown(Value), To866(c.value)) << c.answer;
    Press(cmWriteTable);
    EXPECT_EQ(Hex(LastRequest().params), Hex(To866(std::string("30,2,1,3,") + c.sent) + '\0')) << c.answer;
  }
}

TEST_F(TableDialogTest, TheFieldStructureNamesItsTypeAndShowsNoSize) {
  struct Case {
    std::string answer;
    std::string type, name, min, max;
  };
  const Case cases[] = {
      {"2E,00,Поле,1,77,0,255", "1", "CHAR", "0", "255"},
      {"2E,00,Поле,0,77,1,99", "0", "BIN", "1", "99"},  // replaces CHAR
      {"2E,00,Поле,2,77,1,99", "2", "", "1", "99"},     // empties it
      // The limits of an eight-byte field whole, and cut beyond that.
      {"2E,00,Поле,1,8,-9223372036854775808,123456789012345678901", "1", "CHAR", "-9223372036854775808",
       "12345678901234567890"},
      // The type is held whole, as a one-byte number: 10 names no type.
      {"2E,00,Поле,10,77,1,99", "10", "", "1", "99"},
      {"2E,00,Поле,1,77", "1", "CHAR", "", ""},
      {"2E,00", "", "", "", ""},
  };
  Type(Password, "77");
  for (const Case& c : cases) {
    Answer(c.answer);
    Press(cmGetFieldStruct);
    EXPECT_EQ(Shown(FieldType), c.type) << c.answer;
    EXPECT_EQ(Shown(FieldType1), c.name) << c.answer;
    EXPECT_EQ(Shown(MinValue), c.min) << c.answer;
    EXPECT_EQ(Shown(MaxValue), c.max) << c.answer;
    // The size "77" lands nowhere; only the password typed as 77 holds it.
    for (int f = NOper; f < Command; ++f) EXPECT_NE(Shown(f), "77") << c.answer << " " << f;
  }
}

TEST_F(TableDialogTest, TheTypeNameComesOnlyFromAFieldStructureAnswer) {
  Answer("2E,00,Поле,1,2,0,9");
  Press(cmGetFieldStruct);
  ASSERT_EQ(Shown(FieldType1), "CHAR");
  Type(FieldType, "0");
  Answer("1F,00,5");
  Press(cmReadTable);
  EXPECT_EQ(Shown(FieldType1), "CHAR");
  EXPECT_EQ(Shown(Value), "5");
}

TEST(TableDialogDeclaration, HasTheRecordOfItsTable) {
  const auto& decl = TableDialog();
  EXPECT_STREQ(decl.title, "Отчеты и таблицы");
  EXPECT_EQ(decl.bounds.right, 80);
  EXPECT_EQ(decl.bounds.bottom, 25);
  EXPECT_EQ(decl.controls.size(), 45u);
  const galmin::shell::Record record(decl.controls);
  const std::size_t capacities[] = {8, 3, 1, 5, 3, 40, 40, 40, 3, 4, 20, 20, 1, 3, 12, 2, 48};
  ASSERT_EQ(record.size(), std::size(capacities));
  for (std::size_t i = 0; i < std::size(capacities); ++i) EXPECT_EQ(record.Capacity(static_cast<int>(i)), capacities[i]) << i;
  EXPECT_EQ(decl.controls[0].kind, galmin::shell::Kind::Button);
  EXPECT_EQ(decl.controls[0].command, 130);
}

}  // namespace
}  // namespace galmin_test
