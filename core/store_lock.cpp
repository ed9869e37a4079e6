// The store lock; see store_lock.h.
#include "core/store_lock.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include <thread>

namespace zapaslon::core {

namespace {

constexpr std::chrono::milliseconds kRetryInterval{40};

}  // namespace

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
      if (writable_) {
        // The mark of a holder: emptied by release, left by a killed run.
        const std::string mark = std::to_string(::getpid()) + "\n";
        if (::ftruncate(fd, 0) != 0 || ::pwrite(fd, mark.data(), mark.size(), 0) < 0) writable_ = false;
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
  if (writable_ && ::ftruncate(fd_, 0) != 0) {
    // Left marked: the next holder sweeps the store once more, no harm.
  }
  ::flock(fd_, LOCK_UN);
  ::close(fd_);
  fd_ = -1;
}

}  // namespace zapaslon::core
