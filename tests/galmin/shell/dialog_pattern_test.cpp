// The command dialog pattern on a small dialog of its own: parameter
// strings, the call, the result display and its distribution.
#include "shell/dialog_pattern.h"

#include <algorithm>

#include "galmin/galmin_fixture.h"
#include "shell/error_texts.h"

namespace galmin_test {
namespace {

using namespace galmin::shell;

// Drives the dialog core through a small declaration whose fields, buttons and codes are chosen to
// cover each rule of the pattern. A press reads the screen into the record, joins the button's
// fields into a request, calls the driver and distributes the answer over the fields listed for
// the code in that answer. Tests type into the host's screen, script the driver's answer before
// the press, and read the request and screen after it. The enumerators are record indexes and must
// follow the order of the input lines; ResultStr here hides the driver's global string of that
// name.
enum Field { Pass, Num, Name, Out1, Out2, Command, ResultStr };
// The last one, cmOther, belongs to no button, so it serves as the unknown command.
constexpr int cmPlain = 200, cmComma = 201, cmNone = 202, cmLiteral = 203, cmOwn = 204, cmOther = 205;

// OwnWork is named in a constexpr table and cannot reach a test's members, so it reports through
// these globals.
int own_calls = 0;
int own_command = 0;
// Builds its own parameter string, the Num field and the NUL, instead of the declared list, which
// is empty for this button. The code still comes from the declaration.
void OwnWork(DialogCore& dialog, const Button& button) {
  ++own_calls;
  own_command = dialog.command();
  dialog.Call(static_cast<std::uint8_t>(button.code), dialog.record()[Num] + '\0');
}

// The number after the rectangle of an input line is its capacity, and the last argument its
// record index. Out1 is kept at 3 and Num at 2 so that cutting is easy to provoke.
constexpr Control kControls[] = {
    PushButton({41, 2, 78, 4}, "Один", cmPlain),
    PushButton({41, 4, 78, 6}, "Два", cmComma),
    PushButton({41, 6, 78, 8}, "Три", cmNone),
    PushButton({41, 8, 78, 10}, "Четыре", cmLiteral),
    PushButton({41, 10, 78, 12}, "Пять", cmOwn),
    Label({2, 2, 8, 3}, "Пароль"),
    InputLine({13, 2, 23, 3}, 8, Pass),
    InputLine({13, 3, 23, 4}, 2, Num),
    InputLine({13, 4, 33, 5}, 10, Name),
    InputLine({13, 5, 23, 6}, 3, Out1),
    InputLine({13, 6, 23, 7}, 5, Out2),
    InputLine({10, 22, 14, 23}, 2, Command),
    InputLine({28, 22, 78, 23}, 48, ResultStr),
};
// Each entry gives the command, the code, the parameters, the tail, the fields its answer fills
// and an optional action. cmLiteral fills Out2 alone, which tells its answer from that of cmPlain.
constexpr Button kButtons[] = {
    {cmPlain, 0x11, {Pass, Num, Name}, Tail::None, {Out1, Out2}},
    {cmComma, 0x21, {Pass, Num}, Tail::Comma},
    {cmNone, 0x16, {}},
    {cmLiteral, 0x2D, {Pass, Lit("0"), Lit("Ж"), Num}, Tail::None, {Out2}},
    {cmOwn, 0x50, {}, Tail::None, {}, OwnWork},
};
// A mistake in the tables stops the build, before any test runs.
static_assert(ValidDialog(kControls, kButtons));
constexpr DialogDecl kDecl{"Проба", {0, 0, 80, 25}, kControls, kButtons};

class PatternTest : public DialogTest {
 protected:
  void SetUp() override { Open(kDecl); }
};

TEST_F(PatternTest, JoinsTheNamedFieldsWithCommasAndTheNul) {
  Type(Pass, "30");
  Type(Num, "1");
  Type(Name, "Ёлка,/x");
  struct Case {
    int command;
    std::uint8_t code;
    std::string params;
  };
  // Inside a field a comma is sent as "/," and a slash as "//", so "Ёлка,/x" becomes "Ёлка/,//x"
  // and the bare commas still separate fields. Literals are converted to 866 like typed text.
  const Case cases[] = {
      {cmPlain, 0x11, To866("30,1,Ёлка/,//x") + '\0'},  // the typed comma stays in its field
      {cmComma, 0x21, std::string("30,1,\0", 6)},
      {cmNone, 0x16, std::string("\0", 1)},
      {cmLiteral, 0x2D, To866("30,0,Ж,1") + '\0'},
  };
  for (const Case& c : cases) {
    Press(c.command);
    EXPECT_EQ(LastRequest().code, c.code);
    EXPECT_EQ(Hex(LastRequest().params), Hex(c.params)) << c.command;
  }
}

TEST_F(PatternTest, EmptyFieldsStillSendTheCommand) {
  Press(cmPlain);
  // Three empty fields, two separators.
  EXPECT_EQ(Hex(LastRequest().params), Hex(std::string(",,\0", 3)));
  Press(cmComma);
  // The same bytes from two empty fields: one separator and the trailing comma.
  EXPECT_EQ(Hex(LastRequest().params), Hex(std::string(",,\0", 3)));
}

TEST_F(PatternTest, ShowsTheCodeAndErrorTextAndFillsTheResultFields) {
  driver_->Answer(0, "11,00,abcdef,xy");
  Type(Out1, "old");
  Press(cmPlain);
  EXPECT_EQ(Shown(Command), "11");
  EXPECT_EQ(Shown(ResultStr), To866("00 Ошибок нет"));
  EXPECT_EQ(Shown(Out1), "abc");  // cut to its capacity
  EXPECT_EQ(Shown(Out2), "xy");

  driver_->Answer(0, "11,4F");  // an answer with fewer fields empties the rest
  Press(cmPlain);
  // An error reported by the device is still an answer, so the result fields are distributed, here
  // as empty ones. Only a failed call leaves them alone.
  EXPECT_EQ(Shown(ResultStr), To866("4F Неверный пароль"));
  EXPECT_EQ(Shown(Out1), "");
  EXPECT_EQ(Shown(Out2), "");

  driver_->Answer(0, "11,00,a/,b,x/,y");  // a comma the driver wrote inside a text
  Press(cmPlain);
  // "a/,b" has four characters and the field holds three: the escape is undone before the cut,
  // otherwise the b would be lost.
  EXPECT_EQ(Shown(Out1), "a,b");
  EXPECT_EQ(Shown(Out2), "x,y");
}

TEST_F(PatternTest, FillsTheFieldsOfTheCodeInTheAnswerNotOfThePressedButton) {
  // The pressed button has code 0x11, but the answer says 0x2D, and that code selects the fields
  // to fill.
  driver_->Answer(0, "2D,00,77");
  Type(Out1, "keep");
  Press(cmPlain);
  EXPECT_EQ(Shown(Command), "2D");
  EXPECT_EQ(Shown(Out2), "77");
  EXPECT_EQ(Shown(Out1), "kee");  // 0x2D fills only Out2; the typed text is cut as a record field
}

TEST_F(PatternTest, ADriverFailureShowsTheDriverTextAndChangesNoResultField) {
  // A good answer first, so there are values that the failure could wrongly clear.
  driver_->Answer(0, "11,00,abc,xy");
  Press(cmPlain);
  driver_->Answer(1, "");
  Press(cmPlain);
  EXPECT_EQ(Shown(Command), "");
  EXPECT_EQ(Shown(ResultStr), To866("eBad: Нет связи"));
  EXPECT_EQ(Shown(Out1), "abc");
  EXPECT_EQ(Shown(Out2), "xy");
}

int notices = 0;
void CountNotice(const std::string&) { ++notices; }

TEST_F(PatternTest, WithoutADriverTheEarlierResultIsNotShownAsNew) {
  driver_->Answer(0, "11,00,abc,xy");
  Press(cmPlain);
  driver_.reset();  // the driver goes away
  notices = 0;
  // The callback is global to the driver module; it is reset right after the press so that it does
  // not stay for other tests.
  SetDriverNotice(CountNotice);
  Press(cmPlain);
  SetDriverNotice(nullptr);
  EXPECT_EQ(notices, 1);
  EXPECT_EQ(Shown(Command), "");
  // A missing driver and a driver that returns 1 lead to the same text.
  EXPECT_EQ(Shown(ResultStr), To866("eBad: Нет связи"));
  EXPECT_EQ(Shown(Out1), "abc");
}

TEST_F(PatternTest, CutsTheErrorFieldAt48Characters) {
  driver_->Answer(0, "11,91");
  Press(cmNone);
  // Converted before the cut: in 866 one character is one byte, so substr counts characters.
  const std::string full = To866("91 Выход за границу поля печати при данных настройках шрифта");
  EXPECT_EQ(Shown(ResultStr), full.substr(0, 48));
  driver_->Answer(0, "1,00,abc");  // a first field of one character: nothing is distributed
  Type(Out1, "abc");
  Press(cmPlain);
  EXPECT_EQ(Shown(Command), "1");
  EXPECT_EQ(Shown(Out1), "abc");
}

TEST_F(PatternTest, AnUnknownCommandOnlyShowsTheLastResultAgain) {
  driver_->Answer(0, "11,00,abc,xy");
  Press(cmPlain);
  // The count is taken after the first press; an unknown command must not raise it.
  const auto calls = driver_->Requests().size();
  Type(Out1, "new");
  for (const int command : {1, cmOther}) {
    Press(command);
    EXPECT_EQ(driver_->Requests().size(), calls);
    EXPECT_EQ(Shown(Command), "11");
    EXPECT_EQ(Shown(ResultStr), To866("00 Ошибок нет"));
    EXPECT_EQ(Shown(Out1), "abc");  // the last answer distributed again
  }
}

TEST_F(PatternTest, ShowsWaitWhileTheCallRunsAndDropsTheKeysTypedMeanwhile) {
  Type(Name, "typed");
  // Opening the dialog already recorded a "set", which would shift the order checked below.
  host_.events.clear();
  host_.shown.clear();
  Press(cmPlain);
  // Only the first five events are compared, because showing the result adds more. The wait text
  // is set before the flush, so it is on the screen while the call blocks. The call itself leaves
  // no event here.
  const std::vector<std::string> start(host_.events.begin(), host_.events.begin() + 5);
  EXPECT_EQ(start, (std::vector<std::string>{"get", "set", "set", "flush", "discard"}));
  ASSERT_GE(host_.shown.size(), 2u);
  EXPECT_EQ(host_.shown[0][ResultStr], "");  // blanked first, as the pattern does
  EXPECT_EQ(host_.shown[1][ResultStr], To866("Ждите..."));
  EXPECT_EQ(host_.shown[1][Name], "typed");

  host_.events.clear();
  Press(cmOther);  // no driver call: no wait text
  EXPECT_EQ(std::count(host_.events.begin(), host_.events.end(), "flush"), 0);
}

TEST_F(PatternTest, AButtonWithAnActionDoesItsOwnWork) {
  // The counter is shared by the whole program, so it starts from zero here.
  own_calls = 0;
  Type(Num, "42");
  Press(cmOwn);
  EXPECT_EQ(own_calls, 1);
  EXPECT_EQ(own_command, cmOwn);
  EXPECT_EQ(LastRequest().code, 0x50);
  EXPECT_EQ(Hex(LastRequest().params), Hex(std::string("42\0", 3)));
  EXPECT_EQ(Shown(Command), "50");
}

void Defaults(DialogCore& dialog) { dialog.record().Set(Pass, "30"); }
// The same tables with an open hook added as the last member.
constexpr DialogDecl kWithDefaults{"Проба", {0, 0, 80, 25}, kControls, kButtons, {Defaults}};

// Built on DriverTest, without the ready dialog of PatternTest, because this test needs its own
// declaration and must see the events from the opening on.
TEST_F(DriverTest, AnOpenHookFillsTheInputLinesOnce) {
  StartDriver();
  FakeHost host;
  DialogCore dialog(kWithDefaults, host);
  host.screen = dialog.record();
  dialog.Open();
  EXPECT_EQ(host.screen[Pass], "30");
  // Opening writes the screen once and does not read it, so the default cannot be overwritten by
  // an empty input line.
  EXPECT_EQ(host.events, std::vector<std::string>{"set"});
  dialog.HandleCommand(cmPlain);
  // The default reaches the request by way of the screen, as typed text would.
  EXPECT_EQ(Hex(driver_->Requests().back().params), Hex(std::string("30,,\0", 5)));
}

TEST(RecordTest, CutsEveryFieldToItsCapacity) {
  Record record(kControls);
  ASSERT_EQ(record.size(), 7u);
  EXPECT_EQ(record.CommandField(), Command);
  EXPECT_EQ(record.ResultField(), ResultStr);
  record.Set(Pass, "123456789");
  EXPECT_EQ(record[Pass], "12345678");
  EXPECT_EQ(record.Capacity(ResultStr), 48u);
  // Writing outside the record is ignored, and reading there gives an empty string.
  record.Set(99, "x");  // no such field: nothing happens
  EXPECT_EQ(record[99], "");
}

TEST(DeclarationTest, RefusesARecordOutOfInputOrder) {
  // The first input line carries index 1 and the second 0.
  constexpr Control swapped[] = {InputLine({1, 1, 5, 2}, 2, 1), InputLine({1, 2, 5, 3}, 2, 0)};
  static_assert(!ValidDialog(swapped, {}));
  // One button with command 7 and one input line with index 0, the base for the cases below:
  // command 8 has no control, and field 1 does not exist.
  constexpr Control fine[] = {PushButton({1, 1, 5, 3}, "x", 7), InputLine({1, 2, 5, 3}, 2, 0)};
  constexpr Button unplaced[] = {{8, 0x11, {0}}};
  constexpr Button outside[] = {{7, 0x11, {1}}};
  static_assert(!ValidDialog(fine, unplaced));
  static_assert(!ValidDialog(fine, outside));
  // A count of zero gives an empty button table: a control whose command has no entry is allowed.
  static_assert(ValidDialog(fine, std::span<const Button>(outside, 0)));
}

}  // namespace
}  // namespace galmin_test
