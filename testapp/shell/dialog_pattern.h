// The command dialog pattern: a dialog is data (title, bounds, a controls
// table, a buttons table, a few named hooks) and DialogCore is its
// behaviour without widgets: the record of 866 strings, the parameter
// strings, the driver call and the distribution of the result. The widgets
// are made from the same tables in one place (dialog_view.h).
//
// How to declare a dialog (one file in dialogs/, the common commands dialog
// is the model):
//   1. enum Field: the record, one name per input line in insertion order,
//      ending with Command and ResultStr.
//   2. The command constants (cm...) with their values.
//   3. constexpr Control kControls[]: the Part's controls table row by row,
//      PushButton(bounds, caption, cm), Label(bounds, text),
//      InputLine(bounds, max length, field), bounds as the Part gives them.
//   4. constexpr Button kButtons[]: the Part's buttons table row by row,
//      {cm, code, {parameter fields or Lit("text")}, Tail::Comma or
//      Tail::None, {result fields}}; {} for "none" and for no result fields;
//      kNoCode and an Action for a button that does its own work; a
//      question (.confirm) for a command that cannot be undone.
//   5. Hooks for what the Part adds beyond the pattern (Hooks: open for
//      default values, after_result for extra decoding, show_result for a
//      result display of its own; Handling::None for a dialog whose buttons
//      do nothing), then the DialogDecl, checked with
//      static_assert(ValidDialog(...)).
//   6. One line in dialogs/dialog_table.cpp: {menu command, &YourDialog}.
//   7. Its test in tests/galmin/dialogs/, on DialogTest of
//      tests/galmin/galmin_fixture.h: Type fields, Press a command, compare
//      LastRequest() with the Part's parameter string, script the driver's
//      answer and compare Shown(field).
//
//     enum Field { Password, Day, Command, ResultStr };
//     constexpr int cmSetDate = 150;
//     constexpr Control kControls[] = {
//         PushButton({41, 4, 59, 6}, "Уст. даты", cmSetDate),
//         Label({2, 2, 8, 3}, "Пароль"), InputLine({13, 2, 23, 3}, 8, Password), ...};
//     constexpr Button kButtons[] = {{cmSetDate, 0x22, {Password, Day}}, ...};
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace galmin::shell {

// (left, top, right, bottom) in cells relative to the dialog, right and
// bottom exclusive.
struct Bounds {
  int left = 0;
  int top = 0;
  int right = 0;
  int bottom = 0;
};

enum class Kind : std::uint8_t { Button, Label, Input };

inline constexpr int kNoField = -1;

struct Control {
  Kind kind = Kind::Label;
  Bounds bounds;
  const char* text = "";  // caption of a button or label, UTF-8, tildes as stored
  int max_length = 0;     // input line: its maximum length, the capacity of its field
  int field = kNoField;   // input line: its record field
  int command = 0;        // button: the command constant it issues
};

constexpr Control PushButton(Bounds b, const char* caption, int command) {
  return {Kind::Button, b, caption, 0, kNoField, command};
}
constexpr Control Label(Bounds b, const char* text) { return {Kind::Label, b, text, 0, kNoField, 0}; }
constexpr Control InputLine(Bounds b, int max_length, int field) {
  return {Kind::Input, b, "", max_length, field, 0};
}

// A literal text among a button's parameters.
struct Lit {
  const char* text;
};

struct Param {
  constexpr Param() = default;
  constexpr Param(int f) : field(f) {}  // NOLINT: a field name reads as its parameter
  constexpr Param(Lit l) : literal(l.text) {}
  int field = kNoField;
  const char* literal = nullptr;  // UTF-8
};

// A short list kept inline in a constexpr table row.
template <typename T, std::size_t N>
struct List {
  constexpr List() = default;
  constexpr List(std::initializer_list<T> list) {
    if (list.size() > N) throw "list too long for its table row";
    for (const T& item : list) items[count++] = item;
  }
  constexpr const T* begin() const { return items.data(); }
  constexpr const T* end() const { return items.data() + count; }
  constexpr bool empty() const { return count == 0; }
  std::array<T, N> items{};
  std::size_t count = 0;
};
using Params = List<Param, 24>;
using Fields = List<int, 40>;

enum class Tail : std::uint8_t { None, Comma };  // "+ comma" after the last parameter

inline constexpr int kNoCode = -1;

class DialogCore;
struct Button;
// Work a button does instead of the one driver call of its row.
using Action = void (*)(DialogCore& dialog, const Button& button);

struct Button {
  int command = 0;
  int code = kNoCode;  // device command code, one byte
  Params params = {};  // empty: the NUL alone
  Tail tail = Tail::None;
  Fields results = {}; // fields that take the answer's third, fourth, ... fields
  Action action = nullptr;
  // A command that cannot be undone is sent only once this question (UTF-8)
  // has been answered "Да".
  const char* confirm = nullptr;
};

using Hook = void (*)(DialogCore& dialog);
// After the pattern's result display, with the answer's command code (-1
// when the answer has none) and the answer's fields after the first two.
using ResultHook = void (*)(DialogCore& dialog, int com, std::string rest);

struct Hooks {
  Hook open = nullptr;            // once the controls exist: default values
  Hook show_result = nullptr;     // a result display of the dialog's own
  ResultHook after_result = nullptr;
};

enum class Handling : std::uint8_t { Commands, None };  // None: buttons do nothing
// Whether the window grows and zooms: a dialog that handles commands does,
// and so does one of the command dialogs whose buttons do nothing; a box
// does not.
enum class Frame : std::uint8_t { AsHandling, GrowZoom };

struct DialogDecl {
  const char* title;  // UTF-8
  Bounds bounds;
  std::span<const Control> controls;
  std::span<const Button> buttons;
  Hooks hooks = {};
  Handling handling = Handling::Commands;
  Frame frame = Frame::AsHandling;
};

// Input lines feed fields 0, 1, 2, ... in insertion order; every button row
// has its button; parameter and result fields exist.
constexpr bool ValidDialog(std::span<const Control> controls, std::span<const Button> buttons) {
  int inputs = 0;
  for (const Control& c : controls) {
    if (c.kind == Kind::Input && (c.field != inputs++ || c.max_length < 1 || c.max_length > 255)) return false;
  }
  for (const Button& b : buttons) {
    bool placed = false;
    for (const Control& c : controls) placed = placed || (c.kind == Kind::Button && c.command == b.command);
    if (!placed || b.code < kNoCode || b.code > 255) return false;
    for (const Param& p : b.params) {
      if (p.literal == nullptr && (p.field < 0 || p.field >= inputs)) return false;
    }
    for (const int f : b.results) {
      if (f < 0 || f >= inputs) return false;
    }
  }
  return true;
}

// The dialog's data record: one string per input line, cut to its capacity.
class Record {
 public:
  Record() = default;
  explicit Record(std::span<const Control> controls);

  std::size_t size() const { return values_.size(); }
  const std::string& operator[](int field) const;
  std::size_t Capacity(int field) const;
  void Set(int field, std::string_view text);
  // The bottom line: always the last two fields.
  int CommandField() const { return static_cast<int>(size()) - 2; }
  int ResultField() const { return static_cast<int>(size()) - 1; }

 private:
  bool Has(int field) const { return field >= 0 && static_cast<std::size_t>(field) < values_.size(); }
  std::vector<std::string> values_;
  std::vector<std::size_t> capacities_;
};

// The widget side of one open dialog.
class DialogHost {
 public:
  virtual ~DialogHost() = default;
  virtual void GetData(Record& record) = 0;        // input lines -> record
  virtual void SetData(const Record& record) = 0;  // record -> input lines, redrawn
  virtual void Flush() = 0;                        // the screen as it is now, before blocking
  virtual void DiscardTypedKeys() = 0;             // keys delivered before a driver call ended
  virtual bool Confirm(const char* question) = 0;  // true: answered "Да"
  virtual void ShowFlags(std::int16_t F, std::int16_t P) = 0;  // flags dialog, modal over this one
};

class DialogCore {
 public:
  DialogCore(const DialogDecl& decl, DialogHost& host);

  const DialogDecl& decl() const { return decl_; }
  Record& record() { return record_; }
  DialogHost& host() { return host_; }
  // The command being handled (for hooks whose answer depends on the button).
  int command() const { return command_; }

  // The open hook, once the widgets exist; what it puts into the record is
  // then written to the input lines.
  void Open();
  // A command event that reached the dialog: get data, error field blank,
  // the button's work, the result shown; an unknown command only shows the
  // last result again. A button's question not answered "Да" leaves all as
  // it was.
  void HandleCommand(int command);
  void ShowResult();

  // CallDRVI with "Ждите..." in the error field on screen while it runs.
  void Call(std::uint8_t code, const std::string& params);
  // The button's fields (escaped: a typed comma or slash stays in its
  // field) and literals joined by commas, then the NUL.
  std::string ParamString(const Button& button) const;
  const Button* FindButton(int command) const;

 private:
  const DialogDecl& decl_;
  DialogHost& host_;
  Record record_;
  int command_ = 0;
};

}  // namespace galmin::shell
