// The keys of an input line: which ones it keeps and what they do to a
// whole-text selection; every other key goes on to the dialog.
// GoogleTest first: FINAL CUT's headers define names that clash with its includes.
#include <gtest/gtest.h>

#include "shell/widgets.h"

namespace galmin::shell {
namespace {

using finalcut::FKey;

TEST(InputLineKeys, EditingKeysActOnTheLineAndEveryOtherKeyGoesOn) {
  struct Case {
    FKey key;
    OnSelection effect;
    bool taken;
  };
  const Case cases[] = {
      {FKey('5'), OnSelection::Replace, true},
      {FKey(L'Ж'), OnSelection::Replace, true},
      {FKey::Del_char, OnSelection::Clear, true},
      {FKey::Left, OnSelection::Drop, true},
      {FKey::Right, OnSelection::Drop, true},
      {FKey::Home, OnSelection::Drop, true},
      {FKey::End, OnSelection::Drop, true},
      {FKey::Backspace, OnSelection::Drop, true},
      {FKey::Erase, OnSelection::Drop, true},
      {FKey::Return, OnSelection::Keep, true},
      {FKey::Enter, OnSelection::Keep, true},
      {FKey::Meta_x, OnSelection::Keep, false},  // Alt-X, however full the line
      {FKey::Escape, OnSelection::Keep, false},
      {FKey::Escape_mintty, OnSelection::Keep, false},
      {FKey::Tab, OnSelection::Keep, false},
      {FKey::Back_tab, OnSelection::Keep, false},
      {FKey::Up, OnSelection::Keep, false},
      {FKey::F10, OnSelection::Keep, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SelectionEffect(c.key), c.effect) << static_cast<std::uint32_t>(c.key);
    EXPECT_EQ(LineTakes(c.key), c.taken) << static_cast<std::uint32_t>(c.key);
  }
}

}  // namespace
}  // namespace galmin::shell
