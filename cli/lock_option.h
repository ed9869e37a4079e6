// The option of every command that writes the store: --lock-timeout
// SECONDS. Another process that holds the store's lock is waited for as
// long as needed by default; with the option, for at most that long, and
// the command then refuses with status 2 ("the store is busy") without
// doing anything.
#pragma once

#include <charconv>
#include <chrono>
#include <string>

#include "cli/command.h"
#include "core/state.h"

namespace zapaslon::cli {

inline const Option kLockTimeoutOption{"--lock-timeout", "SECONDS",
                                       "waits at most that long for another process working on the store "
                                       "(default: as long as needed), then ends with status 2"};

// Sets state's lock timeout from --lock-timeout (a whole or decimal number
// of seconds, 0 for no wait). False with reason for a bad value.
inline bool takeLockTimeout(const Arguments& args, core::BackupState& state, std::string& reason) {
  auto text = args.value(kLockTimeoutOption.name);
  if (!text) return true;
  double seconds = -1;
  auto r = std::from_chars(text->data(), text->data() + text->size(), seconds);
  if (r.ec != std::errc() || r.ptr != text->data() + text->size() || !(seconds >= 0) || seconds > 1e6) {
    reason = "not a number of seconds: " + *text;
    return false;
  }
  state.LockTimeout = std::chrono::milliseconds(static_cast<int64_t>(seconds * 1000));
  return true;
}

// True when the last operation of state did not get the store's lock.
inline bool storeWasBusy(const core::BackupState& state) {
  return state.LastLock == core::LockOutcome::TimedOut || state.LastLock == core::LockOutcome::Stopped;
}

}  // namespace zapaslon::cli
