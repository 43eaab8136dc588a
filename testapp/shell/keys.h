// The keys the terminal delivers, kept in order until the application acts
// on them one by one (TTestApp), and the gate that drops every key
// delivered before a moment: the end of a driver call (a key typed ahead
// must never start a second command), or a box drawn over the screen (only
// a key typed once it is seen may answer it). FINAL CUT reads and decodes
// the terminal; it no longer dispatches keys.
#pragma once

#include <final/final.h>

#include <optional>

namespace galmin::shell {

// Routes every key FINAL CUT decodes (Esc included) into the queue. Esc
// followed in one read by Esc, Tab, Enter, Backspace or an escape sequence
// is Esc and then that key; Esc and a letter stay Alt and the letter.
void QueueDecodedKeys();
// What FINAL CUT left undecoded once a read is over: Esc before Esc or
// Backspace, which it would hold until the next key and then drop.
void TakeEscapesLeftUndecoded();
std::optional<finalcut::FKey> NextKey();

// Where the news of keys dropped goes (the status line); by default nowhere.
using DroppedKeysNotice = void (*)();
void SetDroppedKeysNotice(DroppedKeysNotice notice);

class KeyGate {
 public:
  // Drops every key delivered so far: queued, half decoded or still in the
  // terminal, and says so when there was one.
  static void DropDelivered();
};

}  // namespace galmin::shell
