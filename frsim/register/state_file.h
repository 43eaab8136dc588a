// The state file: the whole register state in one binary image with a
// checksum, written to a temporary file and renamed over the old one, and the
// lock that keeps it one frsim's.
#pragma once

#include <string>

#include "register/state.h"

namespace frsim {

// The file's bytes for a state, and a state from them (magic, fields, checksum):
// false with the reason in `reason` and `state` untouched unless all is sound.
std::string EncodeState(const State& state);
// `file` (magic and fields) with its checksum appended.
std::string WithChecksum(std::string file);
bool DecodeState(const std::string& data, State& state, std::string& reason);

bool SaveState(const State& state, const std::string& path, std::string& error);

// Fills `state` only when the whole file is sound; otherwise false, the
// reason in `error` and `state` untouched.
bool LoadState(const std::string& path, State& state, std::string& error);

// One frsim per state file: the lock `path`.lock beside it (the file itself is
// replaced at every save), created when missing, never deleted, held while this
// object lives.
class StateFileLock {
 public:
  StateFileLock() = default;
  ~StateFileLock();
  StateFileLock(const StateFileLock&) = delete;
  StateFileLock& operator=(const StateFileLock&) = delete;
  // False, with the reason in `error`, when another holds it or it cannot be taken.
  bool Take(const std::string& path, std::string& error);

 private:
  int fd_ = -1;
};

}  // namespace frsim
