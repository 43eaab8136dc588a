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
DroppedKeysNotice dropped_notice = nullptr;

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
