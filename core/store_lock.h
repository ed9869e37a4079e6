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
//
// After the process id the file records the folders outside the store that
// the holder's run may leave temporaries in (the folders restores write
// into), each once, before the first temporary is made there: a folder's
// path and a NUL byte (a path holds no NUL, any other byte may be part of
// a name). The next holder that finds a killed run's mark reads them, keeps
// them in its own record until it releases the lock cleanly (so a kill
// during its sweep loses none), and sweeps them. The record is written, not
// flushed: it outlives the process that is killed, which is what it is for;
// the temporaries themselves are flushed only when they are complete.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_set>
#include <vector>

namespace zapaslon::core {

inline constexpr const char* kLockFileName = "BackUp.lock";

enum class LockOutcome {
  Taken,     // this process holds the lock
  ReadOnly,  // the store cannot be written: no lock file, nothing to guard
  TimedOut,  // another process held it for longer than the limit
  Stopped,   // Stop was pressed while waiting
};

// The folders of the lock file's record (see above). Note may be called
// from any thread; it writes only while the lock is held and writable.
class TemporaryFolders {
 public:
  enum class Noted {
    Recorded,    // written to the record now
    Before,      // met before in this turn
    Unrecorded,  // met for the first time, and no record could take it
  };
  // Records dir (an absolute path) unless it was met in this turn of the
  // lock. Unrecorded when the record cannot be written (a store that cannot
  // be written holds no lock file to write to): the caller then removes
  // what killed runs left in dir before it makes temporaries of its own
  // there, since no later run would know to look.
  Noted Note(const std::string& dir);
  // Forgets the folders met: a new turn of the lock begins (taken or not).
  void NewTurn();

 private:
  friend class StoreLock;
  std::mutex mutex_;
  int fd_ = -1;     // the lock file while it is held and writable
  int64_t end_ = 0;  // where the next folder goes
  std::unordered_set<std::string> noted_;
};

class StoreLock {
 public:
  StoreLock() = default;
  ~StoreLock() { release(); }
  StoreLock(const StoreLock&) = delete;
  StoreLock& operator=(const StoreLock&) = delete;
  StoreLock(StoreLock&& other) noexcept
      : fd_(other.fd_), writable_(other.writable_), previousDied_(other.previousDied_),
        previousFolders_(std::move(other.previousFolders_)), folders_(std::move(other.folders_)) {
    other.fd_ = -1;
    other.folders_ = std::make_unique<TemporaryFolders>();
  }
  StoreLock& operator=(StoreLock&& other) noexcept {
    if (this != &other) {
      release();
      fd_ = other.fd_;
      writable_ = other.writable_;
      previousDied_ = other.previousDied_;
      previousFolders_ = std::move(other.previousFolders_);
      folders_ = std::move(other.folders_);
      other.fd_ = -1;
      other.folders_ = std::make_unique<TemporaryFolders>();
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
  // The folders the record of that run named (empty unless it died).
  const std::vector<std::string>& previousFolders() const { return previousFolders_; }
  // The record of this process's turns; its address stays for the lock's
  // lifetime.
  TemporaryFolders& folders() { return *folders_; }

 private:
  int fd_ = -1;
  bool writable_ = false;
  bool previousDied_ = false;
  std::vector<std::string> previousFolders_;
  std::unique_ptr<TemporaryFolders> folders_ = std::make_unique<TemporaryFolders>();
};

}  // namespace zapaslon::core
