#include "shell/keys.h"

#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cstdint>
#include <deque>
#include <iterator>

namespace galmin::shell {
namespace {

using finalcut::FKey;
using finalcut::FKeyboard;
using finalcut::FKeyboardCommand;

std::deque<FKey> queued;
DroppedKeysNotice dropped_notice = nullptr;

int WaitingBytes() {
  int n = 0;
  return ::ioctl(STDIN_FILENO, FIONREAD, &n) == 0 ? n : 0;
}

// FINAL CUT reads Esc and an escape sequence after it in one read as the
// Meta form of the sequence's key ("\e\e[21~" as Meta-F10), which nothing
// here handles: a burst of Esc and F10 lost both. Those table entries get
// codes of their own, read back as Esc and the key.
struct EscThen {
  FKey meta;
  FKey key;
};
constexpr EscThen kEscThen[] = {
    {FKey::Meta_insert, FKey::Insert},     {FKey::Meta_del_char, FKey::Del_char},
    {FKey::Meta_home, FKey::Home},         {FKey::Meta_end, FKey::End},
    {FKey::Meta_page_up, FKey::Page_up},   {FKey::Meta_page_down, FKey::Page_down},
    {FKey::Meta_f1, FKey::F1},             {FKey::Meta_f2, FKey::F2},
    {FKey::Meta_f3, FKey::F3},             {FKey::Meta_f4, FKey::F4},
    {FKey::Meta_f5, FKey::F5},             {FKey::Meta_f6, FKey::F6},
    {FKey::Meta_f7, FKey::F7},             {FKey::Meta_f8, FKey::F8},
    {FKey::Meta_f9, FKey::F9},             {FKey::Meta_f10, FKey::F10},
    {FKey::Meta_f11, FKey::F11},           {FKey::Meta_f12, FKey::F12},
    {FKey::Meta_up, FKey::Up},             {FKey::Meta_down, FKey::Down},
    {FKey::Meta_right, FKey::Right},       {FKey::Meta_left, FKey::Left},
};
constexpr std::uint32_t kEscThenBase = 0x7E000000;

void MarkEscapeSequencesAfterEsc() {
  for (auto& entry : finalcut::FKeyMap::getKeyMap()) {
    if (entry.length < 3 || entry.string[0] != '\x1b' || entry.string[1] != '\x1b') continue;
    for (std::size_t i = 0; i < std::size(kEscThen); ++i) {
      if (entry.num == kEscThen[i].meta) entry.num = FKey(kEscThenBase + i);
    }
  }
}

// Esc and then Tab or Enter in one read decode as Meta-Tab and Meta-Enter:
// they are Esc and the key. A letter after Esc stays Alt and the letter
// (terminals send Alt-X so).
void Queue(FKey key) {
  const auto code = static_cast<std::uint32_t>(key);
  if (code >= kEscThenBase && code < kEscThenBase + std::size(kEscThen)) {
    queued.push_back(FKey::Escape);
    queued.push_back(kEscThen[code - kEscThenBase].key);
  } else if (key == FKey::Meta_tab || key == FKey::Meta_enter) {
    queued.push_back(FKey::Escape);
    queued.push_back(key == FKey::Meta_tab ? FKey::Tab : FKey::Return);
  } else {
    queued.push_back(key);
  }
}

// One undecoded byte after Esc: FINAL CUT waits for it to become a
// sequence that no table holds.
std::optional<FKey> PlainKey(char c) {
  if (c == '\x7f' || c == '\b') return FKey::Backspace;
  if (c == '\t') return FKey::Tab;
  if (c == '\r' || c == '\n') return FKey::Return;
  if (c >= 0x20 && c < 0x7f) return FKey(static_cast<unsigned char>(c));
  return std::nullopt;
}

}  // namespace

void TakeEscapesLeftUndecoded() {
  FKeyboard& keyboard = FKeyboard::getInstance();
  const char* left = keyboard.getKeyBuffer();
  // Only what a read left whole: the rest of a sequence may still come.
  if (left[0] != '\x1b' || left[1] == '\0' || WaitingBytes() > 0) return;
  std::deque<FKey> keys;
  for (std::size_t i = 0; left[i] != '\0'; ++i) {
    if (left[i] == '\x1b') {
      // Esc with a letter after it is Alt and the letter; FINAL CUT has decoded those.
      if (left[i + 1] != '\0' && left[i + 1] != '\x1b' && left[i + 1] != '\x7f' && left[i + 1] != '\b') return;
      keys.push_back(FKey::Escape);
      continue;
    }
    const std::optional<FKey> key = PlainKey(left[i]);
    if (!key) return;
    keys.push_back(*key);
  }
  keyboard.clearKeyBuffer();
  queued.insert(queued.end(), keys.begin(), keys.end());
}

void QueueDecodedKeys() {
  MarkEscapeSequencesAfterEsc();
  FKeyboard& keyboard = FKeyboard::getInstance();
  keyboard.setPressCommand(FKeyboardCommand{[] { Queue(FKeyboard::getInstance().getKey()); }});
  keyboard.setReleaseCommand(FKeyboardCommand{[] {}});
  // A lone Esc, once no sequence followed it in time.
  keyboard.setEscPressedCommand(FKeyboardCommand{[] { queued.push_back(FKey::Escape); }});
}

std::optional<FKey> NextKey() {
  if (queued.empty()) return std::nullopt;
  const FKey key = queued.front();
  queued.pop_front();
  return key;
}

void SetDroppedKeysNotice(DroppedKeysNotice notice) { dropped_notice = notice; }

void KeyGate::DropDelivered() {
  FKeyboard& keyboard = FKeyboard::getInstance();
  // Keys decoded but not handed out yet join the queue first.
  keyboard.processQueuedInput();
  bool dropped = !queued.empty() || WaitingBytes() > 0 || keyboard.getKeyBuffer()[0] != '\0';
  queued.clear();
  ::tcflush(STDIN_FILENO, TCIFLUSH);
  // A key begun before and ended after goes too.
  keyboard.clearKeyBuffer();
  if (dropped && dropped_notice) dropped_notice();
}

}  // namespace galmin::shell
