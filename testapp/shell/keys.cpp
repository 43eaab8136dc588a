#include "shell/keys.h"

#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <deque>

namespace galmin::shell {
namespace {

using finalcut::FKey;
using finalcut::FKeyboard;
using finalcut::FKeyboardCommand;

std::deque<FKey> queued;

int WaitingBytes() {
  int n = 0;
  return ::ioctl(STDIN_FILENO, FIONREAD, &n) == 0 ? n : 0;
}

}  // namespace

void QueueDecodedKeys() {
  FKeyboard& keyboard = FKeyboard::getInstance();
  keyboard.setPressCommand(FKeyboardCommand{[] { queued.push_back(FKeyboard::getInstance().getKey()); }});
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

void KeyGate::CallStarts() {
  FKeyboard& keyboard = FKeyboard::getInstance();
  // FINAL CUT decodes at most 32 keys a read; the queue takes them all.
  for (int waiting = WaitingBytes(); waiting > 0;) {
    keyboard.fetchKeyCode();
    keyboard.processQueuedInput();
    const int left = WaitingBytes();
    if (left >= waiting) break;  // nothing read: a dead terminal
    waiting = left;
  }
  keyboard.processQueuedInput();
  // An Esc last in a burst waits for what might follow it; nothing will.
  const auto& pending = keyboard.getKeyBuffer();
  if (pending[0] == '\x1b' && pending[1] == '\0') {
    keyboard.clearKeyBuffer();
    queued.push_back(FKey::Escape);
  }
}

void KeyGate::CallEnded() {
  ::tcflush(STDIN_FILENO, TCIFLUSH);
  // A key begun before the call and ended during it goes too.
  FKeyboard::getInstance().clearKeyBuffer();
}

}  // namespace galmin::shell
