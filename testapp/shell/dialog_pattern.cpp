/*
 * Carries a dialog command from the input lines to the driver and its answer back to the screen.
 * HandleCommand fills the record from the host, runs the button's action or Call, then shows the
 * result. ShowResult reads the globals ResultCode and ResultStr, so a command that makes no call
 * shows the previous answer.
 */
#include "shell/dialog_pattern.h"

#include "shell/driver.h"
#include "shell/error_texts.h"
#include "shell/str_utils.h"
#include "shell/text866.h"

namespace galmin::shell {
namespace {

constexpr std::size_t kCommandWidth = 2;
constexpr std::size_t kErrorWidth = 48;

std::string Cut(std::string text, std::size_t width) {
  if (text.size() > width) text.resize(width);
  return text;
}

// The code in a two-digit field; -1 for a field of another length.
int TwoDigitCode(const std::string& field) {
  if (field.size() != 2) return -1;
  return 16 * HexToInt(field[0]) + HexToInt(field[1]);
}

// The error code of the second field, its missing digits counted as 0.
std::int16_t ErrorCode(const std::string& field) {
  // A lone digit counts as the high one: "4" gives 16 * 4 + 0 = 64.
  const char high = field.size() > 0 ? field[0] : '0';
  const char low = field.size() > 1 ? field[1] : '0';
  return static_cast<std::int16_t>(16 * HexToInt(high) + HexToInt(low));
}

}  // namespace

Record::Record(std::span<const Control> controls) {
  for (const Control& c : controls) {
    // A field's number is its position among the input controls; the declared field is not read
    // here, so the table must number its inputs 0, 1, 2.
    if (c.kind != Kind::Input) continue;
    capacities_.push_back(static_cast<std::size_t>(c.max_length));
    values_.emplace_back();
  }
}

const std::string& Record::operator[](int field) const {
  static const std::string kNone;
  return Has(field) ? values_[static_cast<std::size_t>(field)] : kNone;
}

std::size_t Record::Capacity(int field) const { return Has(field) ? capacities_[static_cast<std::size_t>(field)] : 0; }

void Record::Set(int field, std::string_view text) {
  if (!Has(field)) return;
  values_[static_cast<std::size_t>(field)] = std::string(text.substr(0, Capacity(field)));
}

DialogCore::DialogCore(const DialogDecl& decl, DialogHost& host) : decl_(decl), host_(host), record_(decl.controls) {}

void DialogCore::Open() {
  // Without the hook the input lines stay untouched: RunDialog may have filled them already, and
  // the still empty record would blank them.
  if (!decl_.hooks.open) return;
  decl_.hooks.open(*this);
  host_.SetData(record_);
}

const Button* DialogCore::FindButton(int command) const {
  for (const Button& b : decl_.buttons) {
    if (b.command == command) return &b;
  }
  return nullptr;
}

std::string DialogCore::ParamString(const Button& button) const {
  std::string params;
  bool first = true;
  for (const Param& p : button.params) {
    if (!first) params += ',';
    first = false;
    params += p.literal ? Cp866(p.literal) : EscapeField(record_[p.field]);
  }
  if (button.tail == Tail::Comma) params += ',';
  params += '\0';
  return params;
}

void DialogCore::Call(std::uint8_t code, const std::string& params) {
  // A copy, so that the waiting text does not enter the record itself.
  Record waiting = record_;
  waiting.Set(record_.ResultField(), Cp866("Ждите..."));
  host_.SetData(waiting);
  host_.Flush();
  CallDRVI(code, params);
  host_.DiscardTypedKeys();
}

void DialogCore::HandleCommand(int command) {
  if (decl_.handling == Handling::None) return;
  const Button* button = FindButton(command);
  if (button && button->confirm && !host_.Confirm(button->confirm)) return;
  command_ = command;
  host_.GetData(record_);
  // Must follow GetData, which reads the old result back from its input line.
  record_.Set(record_.ResultField(), "");
  host_.SetData(record_);
  if (button) {
    if (button->action) {
      button->action(*this, *button);
    } else if (button->code != kNoCode) {
      Call(static_cast<std::uint8_t>(button->code), ParamString(*button));
    }
  }
  // A show_result hook replaces ShowResult, so after_result then runs only if the hook calls
  // ShowResult itself.
  if (decl_.hooks.show_result) {
    decl_.hooks.show_result(*this);
  } else {
    ShowResult();
  }
}

void DialogCore::ShowResult() {
  std::string rest = shell::ResultStr;
  const std::string first = CutField(rest);
  record_.Set(record_.CommandField(), Cut(first, kCommandWidth));
  const int com = TwoDigitCode(first);
  host_.SetData(record_);

  const std::string second = CutField(rest);
  record_.Set(record_.ResultField(), Cut(second + " " + GetErrorText(ErrorCode(second)), kErrorWidth));
  // Replaces the register's text: after a failed call ResultStr is empty and its error code would
  // read as 0.
  if (shell::ResultCode != 0) record_.Set(record_.ResultField(), Cut(GetDriverErrorText(shell::ResultCode), kErrorWidth));
  host_.SetData(record_);

  // Keeps out -1, which would match the buttons with kNoCode.
  if (com >= 0) {
    for (const Button& b : decl_.buttons) {
      if (b.code != com || b.results.empty()) continue;
      // Cut from a copy, since after_result needs rest whole. With results {3, 4} the answer's
      // third field goes to record field 3 and its fourth to field 4.
      std::string fields = rest;
      for (const int field : b.results) record_.Set(field, CutField(fields));
      host_.SetData(record_);
      break;
    }
  }
  if (decl_.hooks.after_result) decl_.hooks.after_result(*this, com, rest);
}

}  // namespace galmin::shell
