// The miscellaneous commands dialog: what each button sends (the tape flag
// and the parameter orders), where the answers go, the device type names.
#include "dialogs/misc_dialog.h"

#include "galmin/galmin_fixture.h"

namespace galmin_test {
namespace {

using namespace galmin::dialogs::misc;

// Drives the miscellaneous commands dialog with queued driver answers and checks requests and
// fields with case tables of its own. TypeFields gives every parameter a known text, Sent presses
// a button and returns its request, and Answer followed by Press puts an answer into the fields.
// Cyrillic texts are written in UTF-8 and pass through To866 before they are compared, as the
// dialog works in code page 866. The device type names need more care than the rest: they depend
// on what earlier answers left in the fields, so their steps run in order on one open dialog.
class MiscDialogTest : public DialogTest {
 protected:
  void SetUp() override { Open(PrintDialog()); }
  // Answers overwrite some of these: typed again before every button.
  void TypeFields() {
    Type(Password, "30");
    // This field alone set to 1 gives the tape flag 2, the second parameter of the print and feed
    // requests below.
    Type(CheckLenta, "1");
    Type(ControlLenta, "");
    Type(NCurrentDoc, "17");
    // The comma is there on purpose: it separates parameters in a request, so the typed one has to
    // go out as "/,".
    Type(Str, "Строка, с запятой");
    Type(Title, "Акт, №5");
    Type(Text, "Текст");
    Type(Period, "5");
    Type(NStrings, "3");
    Type(CutType, "1");
    Type(NPort, "2");
    Type(BaudRate, "6");
    Type(TimeOut, "150");
  }
};

TEST_F(MiscDialogTest, EveryButtonSendsItsCodeAndParameterString) {
  struct Case {
    int command;
    std::uint8_t code;
    std::string params;  // UTF-8, NUL included
  };
  // The strings with Cyrillic text get their NUL by an added character, because their byte length
  // in UTF-8 is not their number of letters. The ASCII ones give the length outright: "30,2,6,150"
  // and the NUL are 11 bytes.
  const Case cases[] = {
      {510, 0xB0, std::string("30\0", 3)},
      // A typed comma stays inside its field.
      {190, 0x12, std::string("30,2,Строка/, с запятой") + '\0'},
      {191, 0x17, std::string("30,2,Строка/, с запятой") + '\0'},
      {192, 0x18, std::string("30,Акт/, №5,17") + '\0'},
      {193, 0x19, std::string("30,5\0", 5)},
      {511, 0x2B, std::string("30\0", 3)},
      {512, 0x29, std::string("30,2,3\0", 7)},
      {513, 0x25, std::string("30,1\0", 5)},
      {514, 0xFC, std::string("\0", 1)},  // whatever the password holds
      {515, 0x15, std::string("30,2\0", 5)},
      {516, 0x14, std::string("30,2,6,150\0", 11)},
  };
  for (const Case& c : cases) {
    // The tape fields and the numbers are set again for each button, so no case depends on what
    // the press before it left behind.
    TypeFields();
    const auto request = Sent(c.command);
    EXPECT_EQ(request.code, c.code) << c.command;
    EXPECT_EQ(Hex(request.params), Hex(To866(c.params))) << c.command;
  }
  EXPECT_EQ(Shown(Text), To866("Текст"));  // no command reads or fills it
}

TEST_F(MiscDialogTest, TheTapeFlagComesFromExactOnesInTheTwoTapeFields) {
  struct Case {
    const char* check;
    const char* control;
    const char* flag;
  };
  // The flag is 1 for the control field plus 2 for the check field, each counted when its text is
  // exactly "1": both give 3, while "2" with "1" gives 1 because "2" counts as not set.
  const Case cases[] = {{"", "", "0"},  {"", "1", "1"},  {"1", "", "2"}, {"1", "1", "3"},
                        {"2", "1", "1"}, {"1", "x", "2"}, {"0", "0", "0"}, {" ", " ", "0"}};
  for (const Case& c : cases) {
    for (const int command : {cmPrintThickString, cmPrintString, cmFeed}) {
      Type(Password, "30");
      Type(CheckLenta, c.check);
      Type(ControlLenta, c.control);
      Type(Str, "abc");
      Type(NStrings, "4");
      // The three requests share the password and the flag. The feed ends with the number of
      // lines, the two print commands with the string.
      const std::string last = command == cmFeed ? "4" : "abc";
      EXPECT_EQ(Sent(command).params, "30," + std::string(c.flag) + "," + last + std::string(1, '\0'))
          << command << " [" << c.check << "][" << c.control << "]";
    }
  }
}

TEST_F(MiscDialogTest, AnswersFillTheirFieldsAndAShortAnswerEmptiesThem) {
  struct Case {
    int command;
    std::string answer;  // UTF-8
    std::vector<std::pair<int, std::string>> filled;
  };
  // The Cyrillic name holds no comma, so it is one answer field. In most rows the single value is
  // the operator number, and the title adds the document number after it.
  const Case cases[] = {
      {cmContinuePrint, "B0,00,7", {{NOper, "7"}}},
      {cmPrintThickString, "12,00,7", {{NOper, "7"}}},
      {cmPrintString, "17,00,7", {{NOper, "7"}}},
      {cmTitle, "18,00,255,65535", {{NOper, "255"}, {NCurrentDoc, "65535"}}},  // every digit of one and two bytes
      {cmTest, "19,00,7", {{NOper, "7"}}},
      {cmInterruptTest, "2B,00,7", {{NOper, "7"}}},
      {cmFeed, "29,00,7", {{NOper, "7"}}},
      {cmCutCheck2, "25,00,7", {{NOper, "7"}}},
      {cmGetdeviceType, "FC,00,1,2,3,4,5,6,ФР-Тест",
       {{DeviceType, "1"}, {DeviceSubType, "2"}, {ProtocolVer, "3"}, {ProtocolSubVer, "4"}, {Model, "5"},
        {Language, "6"}, {Name, "ФР-Тест"}}},
      {cmGetExchangeParams, "15,00,255,150", {{BaudRate, "255"}, {TimeOut, "150"}}},
  };
  for (const Case& c : cases) {
    const std::string code = c.answer.substr(0, 2);
    driver_->Answer(0, To866(c.answer));
    Press(c.command);
    EXPECT_EQ(Shown(Command), code);
    EXPECT_EQ(Shown(ResultStr), To866("00 Ошибок нет"));
    for (const auto& [field, text] : c.filled) EXPECT_EQ(Shown(field), To866(text)) << c.answer << " " << field;

    // The short answer comes second on purpose: the fields have just been filled, so finding them
    // empty shows that this answer cleared them.
    driver_->Answer(0, code + ",4F");
    Press(c.command);
    EXPECT_EQ(Shown(ResultStr), To866("4F Неверный пароль"));
    for (const auto& [field, text] : c.filled) EXPECT_EQ(Shown(field), "") << c.answer << " " << field;
  }
}

TEST_F(MiscDialogTest, SettingTheExchangeParametersChangesOnlyTheBottomLine) {
  TypeFields();
  // Other answers in this dialog put their first value here, so a kept 9 shows that the values
  // after 14,00 are not stored.
  Type(NOper, "9");
  driver_->Answer(0, "14,00,1,2,3");
  Press(cmSetExchangeParams);
  EXPECT_EQ(Shown(Command), "14");
  EXPECT_EQ(Shown(ResultStr), To866("00 Ошибок нет"));
  EXPECT_EQ(Shown(NOper), "9");
  EXPECT_EQ(Shown(NPort), "2");
  EXPECT_EQ(Shown(BaudRate), "6");
  EXPECT_EQ(Shown(TimeOut), "150");
}

TEST_F(MiscDialogTest, DeviceTypeNamesFollowTheCodesAndAreNeverEmptiedFirst) {
  struct Step {
    std::string answer;
    const char* type_name;  // UTF-8, as the field shows it
    const char* subtype_name;
  };
  // Each row starts from the names the row before it left. A subtype is read together with its
  // type: 1 is one name under type 0 and another under type 1. Longer names are cut to the ten
  // characters of the field, hence "псевдо on-". The text "00" does not match the code "0", so it
  // changes neither name.
  const Step steps[] = {
      {"FC,00,0,0,1,1,1,0,X", "ККМ", "off-line"},
      {"FC,00,0,1,1,1,1,0,X", "ККМ", "псевдо on-"},
      {"FC,00,0,2,1,1,1,0,X", "ККМ", "on-line"},
      {"FC,00,1,0,1,1,1,0,X", "весы", "торг. весы"},
      {"FC,00,1,1,1,1,1,0,X", "весы", "этикеточни"},
      {"FC,00,2,0,1,1,1,0,X", "ФП для POS", "этикеточни"},  // any subtype of type 2 leaves it
      {"FC,00,0,1,1,1,1,0,X", "ККМ", "псевдо on-"},
      {"FC,00,2,1,1,1,1,0,X", "ФП для POS", "псевдо on-"},
      {"FC,00,3,0,1,1,1,0,X", "ФП для POS", "псевдо on-"},  // unknown type: both stay
      {"FC,00,1,5,1,1,1,0,X", "весы", "псевдо on-"},        // unknown subtype stays
      {"FC,00,00,0,1,1,1,0,X", "весы", "псевдо on-"},       // exact comparison
      {"FC,4F", "весы", "псевдо on-"},                      // codes emptied, names kept
      {"11,00,0,0", "весы", "псевдо on-"},                  // another command's answer
  };
  for (const Step& s : steps) {
    driver_->Answer(0, To866(s.answer));
    // The same button is pressed for every row, also for the answer that starts with 11: the code
    // in the answer decides whether the names are updated.
    Press(cmGetdeviceType);
    EXPECT_EQ(Shown(DeviceType1), To866(s.type_name)) << s.answer;
    EXPECT_EQ(Shown(DeviceSubType1), To866(s.subtype_name)) << s.answer;
  }
}

TEST_F(MiscDialogTest, AFailedCallShowsTheDriverTextAndKeepsTheFields) {
  // A good answer first, so that there are codes and names that the failed call could lose.
  driver_->Answer(0, "FC,00,0,1,1,1,1,0,X");
  Press(cmGetdeviceType);
  driver_->Answer(1, "");
  Press(cmGetdeviceType);
  EXPECT_EQ(Shown(Command), "");
  EXPECT_EQ(Shown(ResultStr), To866("eBad: Нет связи"));
  // A failed call differs from an error answer: FC,4F empties the codes, but here no answer
  // arrived and they stay.
  EXPECT_EQ(Shown(DeviceType), "0");
  EXPECT_EQ(Shown(DeviceSubType1), To866("псевдо on-"));
}

TEST(MiscDialogDeclaration, HasTheControlsAndRecordOfItsTable) {
  const auto& decl = PrintDialog();
  EXPECT_STREQ(decl.title, "Разное");
  EXPECT_EQ(decl.bounds.right, 80);
  EXPECT_EQ(decl.bounds.bottom, 25);
  EXPECT_EQ(decl.controls.size(), 62u);
  const galmin::shell::Record record(decl.controls);
  const std::size_t capacities[] = {8, 3, 1, 5, 1, 40, 30, 20, 2, 2, 1, 3, 10,
                                    3, 3, 10, 3, 3, 3, 3, 17, 3, 3, 2, 48};
  // The loop reads both lists by the same index, so a different number of fields has to end the
  // test here.
  ASSERT_EQ(record.size(), std::size(capacities));
  for (std::size_t i = 0; i < std::size(capacities); ++i) EXPECT_EQ(record.Capacity(static_cast<int>(i)), capacities[i]) << i;
  EXPECT_EQ(decl.controls[0].command, cmContinuePrint);  // focused when it opens
  EXPECT_EQ(decl.controls.back().bounds.left, 27);       // the error field of this dialog
}

}  // namespace
}  // namespace galmin_test
