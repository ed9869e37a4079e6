// One process at a time per store. Every operation that writes the store
// (a check, which makes store folders and records file systems; adding a
// directory; an action run; a change of the list of registered
// directories; a restore) holds an exclusive flock() on the file
// BackUp.lock in the store root while it runs. The program, the command
// line and a second program with another runtime folder meet on that one
// file, so they take turns instead of writing over each other; the lock
// goes with the process, so a killed run never leaves the store locked.
//
// A second process waits: it says so once through the status line, then
// tries again every few hundredths of a second, letting the window process
// its messages in between, until the lock is free, its time limit has
// passed, or Stop was pressed. On a store that cannot be written (a
// read-only mount, a snapshot) the lock file cannot be made; a restore
// from there goes ahead unlocked, since no process can change that store.
//
// The lock file itself is opened without following a link and is never
// removed (removing it would let two processes hold locks on two files of
// one name). While a process holds the lock the file holds a line (its
// process id); releasing the lock empties it. A lock taken over a file that
// is not empty was held by a run that was killed: its temporary files may
// still lie in the store, and the new holder removes them
// (BackupState::RemoveStaleTemporaries).
#pragma once

#include <chrono>
#include <functional>
#include <string>

namespace zapaslon::core {

inline constexpr const char* kLockFileName = "BackUp.lock";

enum class LockOutcome {
  Taken,     // this process holds the lock
  ReadOnly,  // the store cannot be written: no lock file, nothing to guard
  TimedOut,  // another process held it for longer than the limit
  Stopped,   // Stop was pressed while waiting
};

class StoreLock {
 public:
  StoreLock() = default;
  ~StoreLock() { release(); }
  StoreLock(const StoreLock&) = delete;
  StoreLock& operator=(const StoreLock&) = delete;
  StoreLock(StoreLock&& other) noexcept : fd_(other.fd_), writable_(other.writable_) { other.fd_ = -1; }
  StoreLock& operator=(StoreLock&& other) noexcept {
    if (this != &other) {
      release();
      fd_ = other.fd_;
      writable_ = other.writable_;
      other.fd_ = -1;
    }
    return *this;
  }

  // Takes the lock of the store root storeRoot. timeout < 0 waits as long
  // as needed. onWait is called once when another process holds the lock;
  // pump between the tries returns true to give up (Stop).
  LockOutcome acquire(const std::string& storeRoot, std::chrono::milliseconds timeout,
                      const std::function<void()>& onWait, const std::function<bool()>& pump);
  void release();
  bool held() const { return fd_ >= 0; }
  // True when the lock just taken was left by a run that ended without
  // releasing it.
  bool previousHolderDied() const { return previousDied_; }

 private:
  int fd_ = -1;
  bool writable_ = false;
  bool previousDied_ = false;
};

}  // namespace zapaslon::core
