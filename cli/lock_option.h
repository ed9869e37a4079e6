// The option of every command that writes the store: --lock-timeout
// SECONDS. Another process that holds the store's lock is waited for as
// long as needed by default; with the option, for at most that long, and
// the command then refuses with status 2 ("the store is busy") without
// doing anything.
#pragma once

#include <charconv>
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "core/state.h"

namespace zapaslon::cli {

inline constexpr const char* kLockTimeoutOption = "--lock-timeout";
// The exit status of a command that could not get the store's lock.
inline constexpr int kStoreBusyStatus = 2;

// Takes "--lock-timeout SECONDS" (a whole or decimal number, 0 for no wait)
// out of args. Returns false with a reason for a bad value.
inline bool takeLockTimeout(std::vector<std::string>& args, std::chrono::milliseconds& timeout,
                            std::string& reason) {
  timeout = std::chrono::milliseconds(-1);
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] != kLockTimeoutOption) continue;
    if (i + 1 >= args.size()) {
      reason = "--lock-timeout needs a number of seconds";
      return false;
    }
    const std::string& text = args[i + 1];
    double seconds = -1;
    auto r = std::from_chars(text.data(), text.data() + text.size(), seconds);
    if (r.ec != std::errc() || r.ptr != text.data() + text.size() || !(seconds >= 0) || seconds > 1e6) {
      reason = "not a number of seconds: " + text;
      return false;
    }
    timeout = std::chrono::milliseconds(static_cast<int64_t>(seconds * 1000));
    args.erase(args.begin() + static_cast<std::ptrdiff_t>(i), args.begin() + static_cast<std::ptrdiff_t>(i) + 2);
    return true;
  }
  return true;
}

// True when the last operation of state did not get the store's lock.
inline bool storeWasBusy(const core::BackupState& state) {
  return state.LastLock == core::LockOutcome::TimedOut || state.LastLock == core::LockOutcome::Stopped;
}

}  // namespace zapaslon::cli
