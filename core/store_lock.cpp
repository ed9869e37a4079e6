// The store lock; see store_lock.h.
#include "core/store_lock.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <thread>
#include <unordered_set>

namespace zapaslon::core {

namespace {

constexpr std::chrono::milliseconds kRetryInterval{40};
// The most of a dead holder's record that is read: far more than the
// folders of any run (a path and a NUL byte each).
constexpr int64_t kMaxRecord = 64 << 20;

bool writeAll(int fd, const std::string& bytes, int64_t at) {
  for (size_t done = 0; done < bytes.size();) {
    const ssize_t n = ::pwrite(fd, bytes.data() + done, bytes.size() - done, static_cast<off_t>(at + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// The folders of a record: after the first line (the holder's process
// id), absolute paths each ended by a NUL byte; a piece without its NUL
// (the end of a write that did not finish) is left out.
std::vector<std::string> recordedFolders(int fd, int64_t size) {
  std::vector<std::string> out;
  std::string bytes(static_cast<size_t>(std::min(size, kMaxRecord)), '\0');
  size_t got = 0;
  while (got < bytes.size()) {
    const ssize_t n = ::pread(fd, bytes.data() + got, bytes.size() - got, static_cast<off_t>(got));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  bytes.resize(got);
  const size_t line = bytes.find('\n');
  if (line == std::string::npos) return out;
  std::unordered_set<std::string> seen;
  for (size_t start = line + 1;;) {
    const size_t end = bytes.find('\0', start);
    if (end == std::string::npos) break;
    std::string folder = bytes.substr(start, end - start);
    if (!folder.empty() && folder[0] == '/' && seen.insert(folder).second) out.push_back(std::move(folder));
    start = end + 1;
  }
  return out;
}

}  // namespace

TemporaryFolders::Noted TemporaryFolders::Note(const std::string& dir) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!noted_.insert(dir).second) return Noted::Before;
  std::string entry = dir;
  entry.push_back('\0');
  if (fd_ < 0 || !writeAll(fd_, entry, end_)) return Noted::Unrecorded;
  end_ += static_cast<int64_t>(entry.size());
  return Noted::Recorded;
}

void TemporaryFolders::NewTurn() {
  std::lock_guard<std::mutex> lock(mutex_);
  noted_.clear();
}

LockOutcome StoreLock::acquire(const std::string& storeRoot, std::chrono::milliseconds timeout,
                               const std::function<void()>& onWait, const std::function<bool()>& pump) {
  if (held()) return LockOutcome::Taken;
  const std::string path = storeRoot + "/" + kLockFileName;
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  bool writable = fd >= 0;
  if (fd < 0 && (errno == EROFS || errno == EACCES || errno == EPERM))
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);  // flock needs no write access
  if (fd < 0) return LockOutcome::ReadOnly;
  const auto start = std::chrono::steady_clock::now();
  bool told = false;
  for (;;) {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
      fd_ = fd;
      writable_ = writable;
      struct stat st {};
      previousDied_ = ::fstat(fd, &st) == 0 && st.st_size > 0;
      previousFolders_.clear();
      if (previousDied_) previousFolders_ = recordedFolders(fd, st.st_size);
      if (writable_) {
        // The mark of a holder: emptied by release, left by a killed run.
        // The dead holder's folders stay recorded until this turn ends
        // cleanly. Written over the old content before it is cut to size,
        // so that no moment leaves the file empty (what is left of the old
        // content past the new end, should this process die in between,
        // names only folders of the old record or pieces of them).
        std::string mark = std::to_string(::getpid()) + "\n";
        for (const auto& folder : previousFolders_) {
          mark += folder;
          mark.push_back('\0');
        }
        if (!writeAll(fd, mark, 0) || ::ftruncate(fd, static_cast<off_t>(mark.size())) != 0) writable_ = false;
        std::lock_guard<std::mutex> lock(folders_->mutex_);
        folders_->noted_.clear();
        if (writable_) {
          folders_->fd_ = fd;
          folders_->end_ = static_cast<int64_t>(mark.size());
          folders_->noted_.insert(previousFolders_.begin(), previousFolders_.end());
        }
      }
      return LockOutcome::Taken;
    }
    if (errno != EWOULDBLOCK && errno != EINTR) {
      // A file system without flock support: nothing to take turns on.
      ::close(fd);
      return LockOutcome::ReadOnly;
    }
    if (!told) {
      told = true;
      if (onWait) onWait();
    }
    if (pump && pump()) {
      ::close(fd);
      return LockOutcome::Stopped;
    }
    if (timeout.count() >= 0 && std::chrono::steady_clock::now() - start >= timeout) {
      ::close(fd);
      return LockOutcome::TimedOut;
    }
    std::this_thread::sleep_for(kRetryInterval);
  }
}

void StoreLock::release() {
  if (fd_ < 0) return;
  {
    std::lock_guard<std::mutex> lock(folders_->mutex_);
    folders_->fd_ = -1;
    folders_->noted_.clear();
  }
  if (writable_ && ::ftruncate(fd_, 0) != 0) {
    // Left marked: the next holder sweeps the store once more, no harm.
  }
  ::flock(fd_, LOCK_UN);
  ::close(fd_);
  fd_ = -1;
}

}  // namespace zapaslon::core
