// The keys the terminal delivers, kept in order until the application acts
// on them one by one (TTestApp), and the gate around a driver call: keys
// typed while it runs are dropped, the ones delivered before it are kept.
// FINAL CUT reads and decodes the terminal; it no longer dispatches keys.
#pragma once

#include <final/final.h>

#include <optional>

namespace galmin::shell {

// Routes every key FINAL CUT decodes (Esc included) into the queue.
void QueueDecodedKeys();
std::optional<finalcut::FKey> NextKey();

class KeyGate {
 public:
  // Takes in what the terminal holds now: typed before the call.
  static void CallStarts();
  // Drops what arrived since.
  static void CallEnded();
};

}  // namespace galmin::shell
