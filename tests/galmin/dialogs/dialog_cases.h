// Table-driven checks for a dialog's button table: what each button sends,
// and that an answer fills its result fields, a short one empties them, and
// neither touches any other field but the bottom line.
#pragma once

#include <algorithm>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "galmin/galmin_fixture.h"

namespace galmin_test {

struct SendCase {
  int command;
  std::uint8_t code;
  std::string params;  // UTF-8, the NUL included
};

struct FillCase {
  int command;
  std::string answer;                                // UTF-8
  std::vector<std::pair<int, std::string>> filled;   // field, UTF-8 text
};

class DialogCaseTest : public DialogTest {
 protected:
  // The parameters of every button, typed again before each case.
  virtual void TypeParameters() = 0;

  void ExpectSends(std::span<const SendCase> cases) {
    for (const SendCase& c : cases) {
      const auto before = driver_->Requests().size();
      TypeParameters();
      Press(c.command);
      ASSERT_EQ(driver_->Requests().size(), before + 1) << c.command;
      EXPECT_EQ(LastRequest().code, c.code) << c.command;
      EXPECT_EQ(Hex(LastRequest().params), Hex(To866(c.params))) << c.command;
    }
  }

  void ExpectFills(std::span<const FillCase> cases) {
    for (const FillCase& c : cases) {
      TypeParameters();
      ExpectAnswerFills(c.command, c.answer, c.filled, "00 Ошибок нет");
      std::vector<std::pair<int, std::string>> emptied = c.filled;
      for (auto& [field, text] : emptied) text.clear();
      ExpectAnswerFills(c.command, c.answer.substr(0, 2) + ",4F", emptied, "4F Неверный пароль");
    }
  }

 private:
  void ExpectAnswerFills(int command, const std::string& answer, const std::vector<std::pair<int, std::string>>& filled,
                         const std::string& error) {
    const galmin::shell::Record before = host_.screen;
    driver_->Answer(0, To866(answer));
    Press(command);
    EXPECT_EQ(Shown(before.CommandField()), answer.substr(0, 2)) << answer;
    EXPECT_EQ(Shown(before.ResultField()), To866(error)) << answer;
    for (int f = 0; f < before.CommandField(); ++f) {
      const auto it = std::find_if(filled.begin(), filled.end(), [f](const auto& p) { return p.first == f; });
      const std::string expected = it == filled.end() ? before[f] : To866(it->second);
      EXPECT_EQ(Hex(Shown(f)), Hex(expected)) << answer << ", field " << f;
    }
  }
};

}  // namespace galmin_test
