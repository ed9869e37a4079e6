// The POSIX file system behind platform::FileSystem, and the helpers built on
// whatever file system is in place. Every call reports failure by its result;
// nothing here throws.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <mutex>
#include <sstream>

#include "platform/fs.h"

namespace zapaslon::platform {

namespace {

FindData fromStat(const std::string& name, const struct stat& st, bool isLink) {
  FindData d;
  d.name = name;
  d.mode = st.st_mode & 07777;
  d.mtime = st.st_mtim.tv_sec;
  d.mtimeNsec = st.st_mtim.tv_nsec;
  d.isSymlink = isLink;
  d.device = static_cast<uint64_t>(st.st_dev);
  d.inode = static_cast<uint64_t>(st.st_ino);
  if (S_ISDIR(st.st_mode)) {
    d.attr = kDirectory;
  } else if (S_ISREG(st.st_mode)) {
    d.attr = kArchive;
    d.size = st.st_size;
  } else {
    d.attr = kSpecial;
  }
  if ((st.st_mode & S_IWUSR) == 0) d.attr |= kReadOnly;
  return d;
}

class PosixFile final : public File {
 public:
  explicit PosixFile(int fd) : fd_(fd) {}
  ~PosixFile() override { ::close(fd_); }

  int64_t read(void* buffer, int64_t count) override {
    auto* p = static_cast<char*>(buffer);
    int64_t done = 0;
    while (done < count) {
      ssize_t n = ::read(fd_, p + done, static_cast<size_t>(count - done));
      if (n < 0) {
        if (errno == EINTR) continue;
        return done > 0 ? done : -1;
      }
      if (n == 0) break;
      done += n;
    }
    return done;
  }

  int64_t write(const void* buffer, int64_t count) override {
    const auto* p = static_cast<const char*>(buffer);
    int64_t done = 0;
    while (done < count) {
      ssize_t n = ::write(fd_, p + done, static_cast<size_t>(count - done));
      if (n < 0) {
        if (errno == EINTR) continue;
        // A full disk, a quota or the file size limit is a short write
        // (the caller reports it as such); other failures are errors.
        if (errno == ENOSPC || errno == EDQUOT || errno == EFBIG) return done;
        return done > 0 ? done : -1;
      }
      if (n == 0) break;
      done += n;
    }
    return done;
  }

  bool seek(int64_t position) override { return ::lseek(fd_, position, SEEK_SET) == position; }
  int64_t position() const override { return ::lseek(fd_, 0, SEEK_CUR); }
  int64_t size() const override {
    struct stat st;
    return ::fstat(fd_, &st) == 0 ? st.st_size : -1;
  }
  bool sync() override { return ::fsync(fd_) == 0; }
  bool truncate(int64_t size) override { return ::ftruncate(fd_, size) == 0; }
  uint64_t fileSystem() const override {
    struct stat st;
    return ::fstat(fd_, &st) == 0 ? static_cast<uint64_t>(st.st_dev) : 0;
  }
  bool syncFileSystem() override {
#ifdef __linux__
    return ::syncfs(fd_) == 0;
#else
    return false;
#endif
  }
  void startSync() override {
#ifdef SYNC_FILE_RANGE_WRITE
    ::sync_file_range(fd_, 0, 0, SYNC_FILE_RANGE_WRITE);
#endif
  }

 private:
  int fd_;
};

std::unique_ptr<File> openFd(const std::string& path, int flags) {
  // A FIFO, socket or device is never opened: O_NONBLOCK keeps a FIFO from
  // blocking the open, and anything but a regular file is refused.
  int fd = ::open(path.c_str(), flags | O_CLOEXEC | O_NONBLOCK, 0666);
  if (fd < 0) return nullptr;
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return nullptr;
  }
  int fl = ::fcntl(fd, F_GETFL);
  if (fl >= 0) ::fcntl(fd, F_SETFL, fl & ~O_NONBLOCK);
  return std::make_unique<PosixFile>(fd);
}

std::vector<std::string> mountPointsOf(const char* table, bool skipComments) {
  std::vector<std::string> result;
  std::ifstream in(table);
  std::string line;
  while (std::getline(in, line)) {
    if (skipComments) {
      auto hash = line.find('#');
      if (hash != std::string::npos) line.erase(hash);
    }
    std::istringstream fields(line);
    std::string device, mountPoint;
    if (!(fields >> device >> mountPoint)) continue;
    if (mountPoint == "none" || mountPoint == "swap") continue;
    // /etc/fstab and /proc/mounts escape blanks as octal (\040).
    std::string decoded;
    for (size_t i = 0; i < mountPoint.size(); ++i) {
      if (mountPoint[i] == '\\' && i + 3 < mountPoint.size()) {
        const std::string oct = mountPoint.substr(i + 1, 3);
        if (oct.size() == 3 && oct.find_first_not_of("01234567") == std::string::npos) {
          decoded.push_back(static_cast<char>(std::stoi(oct, nullptr, 8)));
          i += 3;
          continue;
        }
      }
      decoded.push_back(mountPoint[i]);
    }
    if (!decoded.empty() && decoded[0] == '/') result.push_back(decoded);
  }
  return result;
}

// The folder a path lies in ("." for a bare name, "/" at the root) and its
// last name.
std::string parentOf(const std::string& path) {
  auto slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string nameOf(const std::string& path) {
  auto slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

class PosixFileSystem final : public FileSystem {
 public:
  std::unique_ptr<File> openRead(const std::string& path) override { return openFd(path, O_RDONLY); }
  std::unique_ptr<File> create(const std::string& path) override {
    return openFd(path, O_RDWR | O_CREAT | O_TRUNC);
  }
  std::unique_ptr<File> openReadWrite(const std::string& path) override { return openFd(path, O_RDWR); }
  std::unique_ptr<File> openOrCreateNoLink(const std::string& path) override {
    return openFd(path, O_RDWR | O_CREAT | O_NOFOLLOW);
  }

  std::optional<FindData> stat(const std::string& path) override {
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) return std::nullopt;
    bool isLink = S_ISLNK(st.st_mode);
    if (isLink && ::stat(path.c_str(), &st) != 0) return std::nullopt;  // dangling link
    return fromStat(nameOf(path), st, isLink);
  }

  std::optional<std::vector<FindData>> list(const std::string& dir) override {
    DIR* d = ::opendir(dir.empty() ? "." : dir.c_str());
    if (!d) return std::nullopt;
    std::vector<FindData> out;
    int dfd = ::dirfd(d);
    while (dirent* e = ::readdir(d)) {
      if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
      struct stat st;
      // An entry that cannot be examined (a directory readable but not
      // searchable) makes the whole listing fail: a partial list would read
      // as files that were deleted.
      if (::fstatat(dfd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
        ::closedir(d);
        return std::nullopt;
      }
      bool isLink = S_ISLNK(st.st_mode);
      if (isLink && ::fstatat(dfd, e->d_name, &st, 0) != 0) continue;  // dangling link: no object
      out.push_back(fromStat(e->d_name, st, isLink));
    }
    ::closedir(d);
    return out;
  }

  bool remove(const std::string& path) override { return ::unlink(path.c_str()) == 0; }
  bool rename(const std::string& from, const std::string& to) override {
    return ::rename(from.c_str(), to.c_str()) == 0;
  }
  bool makeDirectory(const std::string& path) override { return ::mkdir(path.c_str(), 0777) == 0; }
  bool removeDirectory(const std::string& path) override { return ::rmdir(path.c_str()) == 0; }
  bool syncDirectory(const std::string& path) override {
    int fd = ::open(path.empty() ? "." : path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    // A file system that cannot flush a directory (EINVAL, ENOTSUP) has
    // nothing to make durable that way.
    bool ok = ::fsync(fd) == 0 || errno == EINVAL || errno == ENOTSUP;
    ::close(fd);
    return ok;
  }
  bool setMode(const std::string& path, uint32_t mode) override {
    return ::chmod(path.c_str(), mode & 07777) == 0;
  }
  bool setModificationTime(const std::string& path, int64_t unixTime) override {
    struct timespec times[2];
    times[0].tv_sec = 0;
    times[0].tv_nsec = UTIME_OMIT;
    times[1].tv_sec = unixTime;
    times[1].tv_nsec = 0;
    return ::utimensat(AT_FDCWD, path.c_str(), times, 0) == 0;
  }

  std::string currentDirectory() override {
    std::string buf(PATH_MAX, '\0');
    if (!::getcwd(buf.data(), buf.size())) return {};
    buf.resize(std::strlen(buf.c_str()));
    return buf;
  }
  bool setCurrentDirectory(const std::string& path) override { return ::chdir(path.c_str()) == 0; }

  std::string tempDirectory() override {
    const char* t = std::getenv("TMPDIR");
    std::string dir = (t && *t) ? t : "/tmp";
    if (dir.back() != '/') dir.push_back('/');
    return dir;
  }
  std::string makeTempFile(const std::string& dir, const std::string& prefix) override {
    std::string path;
    int fd = openTemporary(dir, prefix, 0600, path);
    if (fd < 0) return {};
    ::close(fd);
    return path;
  }

  std::unique_ptr<File> createTemporary(const std::string& dir, const std::string& prefix, uint32_t mode,
                                        std::string& path) override {
    int fd = openTemporary(dir, prefix, mode, path);
    return fd < 0 ? nullptr : std::make_unique<PosixFile>(fd);
  }

  // O_EXCL makes the name ours; a name that exists (left by another run)
  // is passed over, never reused.
  static int openTemporary(const std::string& dir, const std::string& prefix, uint32_t mode, std::string& path) {
    std::string base = dir.empty() ? std::string("./") : dir;
    if (base.back() != '/') base.push_back('/');
    for (int attempt = 0; attempt < 64; ++attempt) {
      std::string name = base + temporaryName(prefix);
      int fd = ::open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW,
                      static_cast<mode_t>(mode & 07777));
      if (fd >= 0) {
        path = std::move(name);
        return fd;
      }
      if (errno != EEXIST) return -1;
    }
    return -1;
  }

  std::vector<std::string> fstabMountPoints() override { return mountPointsOf("/etc/fstab", true); }
  std::vector<std::string> mountedMountPoints() override { return mountPointsOf("/proc/mounts", false); }
  int64_t unwrittenBytes() override {
    std::ifstream in("/proc/meminfo");
    std::string key;
    int64_t value = 0, total = 0;
    int found = 0;
    std::string unit;
    while (in >> key >> value >> unit) {
      if (key == "Dirty:" || key == "Writeback:") {
        total += value * 1024;
        ++found;
      }
    }
    return found == 2 ? total : -1;
  }
};

std::atomic<FileSystem*> g_current{nullptr};


}  // namespace

FileSystem& posixFileSystem() {
  static PosixFileSystem instance;
  return instance;
}

FileSystem& fs() {
  FileSystem* current = g_current.load();
  return current ? *current : posixFileSystem();
}

FileSystem* setFileSystem(FileSystem* replacement) { return g_current.exchange(replacement); }

uint32_t toDosStamp(int64_t unixTime) {
  time_t t = static_cast<time_t>(unixTime);
  struct tm lt;
  if (!::localtime_r(&t, &lt)) return 0xFFFFFFFFu;
  int year = lt.tm_year + 1900;
  if (year < 1980 || year > 2107) return 0xFFFFFFFFu;
  uint32_t date = static_cast<uint32_t>(((year - 1980) << 9) | ((lt.tm_mon + 1) << 5) | lt.tm_mday);
  uint32_t time = static_cast<uint32_t>((lt.tm_hour << 11) | (lt.tm_min << 5) | (lt.tm_sec / 2));
  return (date << 16) | time;
}

std::optional<int64_t> fromDosStamp(uint32_t stamp) {
  uint32_t date = stamp >> 16, time = stamp & 0xFFFF;
  int day = date & 31, month = (date >> 5) & 15, year = static_cast<int>(date >> 9) + 1980;
  int second = (time & 31) * 2, minute = (time >> 5) & 63, hour = time >> 11;
  if (day < 1 || month < 1 || month > 12 || hour > 23 || minute > 59 || second > 59) return std::nullopt;
  struct tm lt {};
  lt.tm_year = year - 1900;
  lt.tm_mon = month - 1;
  lt.tm_mday = day;
  lt.tm_hour = hour;
  lt.tm_min = minute;
  lt.tm_sec = second;
  lt.tm_isdst = -1;
  time_t t = ::mktime(&lt);
  if (t == static_cast<time_t>(-1)) return std::nullopt;
  // mktime normalises 31 February into March: such a stamp names no date.
  if (lt.tm_mday != day || lt.tm_mon != month - 1) return std::nullopt;
  return static_cast<int64_t>(t);
}

std::optional<uint32_t> getAttributes(const std::string& path) {
  auto d = fs().stat(path);
  if (!d) return std::nullopt;
  return d->attr;
}

bool setAttributes(const std::string& path, uint32_t attr) {
  auto d = fs().stat(path);
  if (!d) return false;
  uint32_t mode = d->mode;
  if (attr & kReadOnly)
    mode &= ~0222u;
  else
    mode |= 0200u;
  return mode == d->mode || fs().setMode(path, mode);
}

bool searchMaskMatches(const std::string& mask, const std::string& name) {
  if (mask == "*" || mask == "*.*") return true;
  // Iterative wildcard match with one back-track point: "*" any run, "?" one.
  size_t m = 0, n = 0, starM = std::string::npos, starN = 0;
  while (n < name.size()) {
    if (m < mask.size() && (mask[m] == '?' || mask[m] == name[n])) {
      ++m;
      ++n;
    } else if (m < mask.size() && mask[m] == '*') {
      starM = m++;
      starN = n;
    } else if (starM != std::string::npos) {
      m = starM + 1;
      n = ++starN;
    } else {
      return false;
    }
  }
  while (m < mask.size() && mask[m] == '*') ++m;
  // As on MS-DOS, "name.*" also finds "name" without an extension.
  if (m + 2 == mask.size() && mask[m] == '.' && mask[m + 1] == '*') return true;
  return m == mask.size();
}

std::optional<std::vector<FindData>> findFiles(const std::string& dir, const std::string& mask) {
  auto all = fs().list(dir);
  if (!all) return std::nullopt;
  std::vector<FindData> out;
  for (auto& d : *all)
    if (searchMaskMatches(mask, d.name)) out.push_back(std::move(d));
  return out;
}

bool pathExists(const std::string& pattern) {
  if (pattern.empty()) return false;
  const std::string last = nameOf(pattern);
  if (last.find_first_of("*?") == std::string::npos) return fs().stat(pattern).has_value();
  auto found = findFiles(parentOf(pattern), last);
  return found && !found->empty();
}

std::optional<std::string> readFile(const std::string& path) {
  auto f = fs().openRead(path);
  if (!f) return std::nullopt;
  std::string out;
  char buf[65536];
  for (;;) {
    int64_t n = f->read(buf, sizeof buf);
    if (n < 0) return std::nullopt;
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  return out;
}

namespace {

// Creates a temporary sibling of target, lets fill write it, flushes it and
// renames it over target. The temporary file is removed on any failure.
template <typename Fill>
bool replaceAtomically(const std::string& target, Fill fill, uint32_t mode, std::optional<int64_t> mtime) {
  std::string dir = parentOf(target);
  // A short fixed prefix: a name of the target's length plus a suffix might
  // not fit the file system's name limit.
  std::string tmp = fs().makeTempFile(dir, kPartTemporaryPrefix);
  if (tmp.empty()) return false;
  bool ok = false;
  {
    auto out = fs().create(tmp);
    ok = out && fill(*out) && out->sync();
  }
  ok = ok && fs().setMode(tmp, mode);
  if (ok && mtime) ok = fs().setModificationTime(tmp, *mtime);
  ok = ok && fs().rename(tmp, target);
  if (!ok) {
    fs().remove(tmp);
    return false;
  }
  // The rename itself is made durable by flushing the directory; a failure
  // here leaves a complete file under one of the two names, so it is not
  // reported as a failed replacement.
  fs().syncDirectory(dir);
  return true;
}

}  // namespace

bool copyFile(const std::string& from, const std::string& to) {
  auto src = fs().stat(from);
  if (!src || !(src->attr & kArchive) || (src->attr & kDirectory)) return false;
  auto in = fs().openRead(from);
  if (!in) return false;
  return replaceAtomically(
      to,
      [&](File& out) {
        // On the stack: a buffer of the heap made for every copied file
        // (most are small) fragments it over a long run.
        char buf[64 << 10];
        for (;;) {
          int64_t n = in->read(buf, static_cast<int64_t>(sizeof buf));
          if (n < 0) return false;
          if (n == 0) return true;
          if (out.write(buf, n) != n) return false;
        }
      },
      src->mode, src->mtime);
}

bool writeFileAtomic(const std::string& path, const std::string& bytes) {
  auto old = fs().stat(path);
  return writeFileAtomic(path, bytes, old ? old->mode : 0644);
}

bool writeFileAtomic(const std::string& path, const std::string& bytes, uint32_t mode) {
  return replaceAtomically(
      path,
      [&](File& out) { return out.write(bytes.data(), static_cast<int64_t>(bytes.size())) == static_cast<int64_t>(bytes.size()); },
      mode, std::nullopt);
}

std::string temporaryName(std::string_view prefix) {
  // The suffix mixes a per-process counter with the clock (splitmix64), so
  // that names differ within a process and from those of earlier runs that
  // had the same process id.
  static std::atomic<uint64_t> counter{0};
  struct timespec now;
  ::clock_gettime(CLOCK_REALTIME, &now);
  uint64_t x = (uint64_t(now.tv_sec) << 30) ^ uint64_t(now.tv_nsec) ^ (counter.fetch_add(1) * 0x9E3779B97F4A7C15ull);
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
  x ^= x >> 31;
  std::string name(prefix);
  name += std::to_string(::getpid());
  name.push_back('-');
  static constexpr char kDigits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
  for (int i = 0; i < 10; ++i) {
    name.push_back(kDigits[x % 36]);
    x /= 36;
  }
  return name;
}

std::optional<int64_t> temporaryNameOwner(std::string_view name, std::string_view prefix) {
  constexpr size_t kSuffix = 10;
  if (name.size() <= prefix.size() + 1 + kSuffix || name.substr(0, prefix.size()) != prefix) return std::nullopt;
  const std::string_view pid = name.substr(prefix.size(), name.size() - prefix.size() - 1 - kSuffix);
  const std::string_view suffix = name.substr(name.size() - kSuffix);
  if (name[name.size() - kSuffix - 1] != '-') return std::nullopt;
  // A decimal process id without a leading zero that fits an int.
  if (pid.empty() || pid.size() > 10 || pid[0] == '0') return std::nullopt;
  int64_t value = 0;
  for (char c : pid) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  if (value > INT_MAX) return std::nullopt;
  for (char c : suffix)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z'))) return std::nullopt;
  return value;
}

std::optional<int64_t> ourTemporaryOwner(std::string_view name) {
  if (name.size() < 10 || name.compare(0, 10, ".zapaslon-") != 0) return std::nullopt;
  for (const char* prefix : {kImageTemporaryPrefix, kPartTemporaryPrefix, kRestoreTemporaryPrefix})
    if (auto pid = temporaryNameOwner(name, prefix)) return pid;
  return std::nullopt;
}

bool processExists(int64_t pid) {
  if (pid <= 0 || pid > INT_MAX) return false;
  return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

bool deleteFile(const std::string& path) { return fs().remove(path); }
bool createDirectory(const std::string& path) { return fs().makeDirectory(path); }

bool createDirectories(const std::string& path) {
  if (path.empty()) return false;
  if (directoryExists(path)) return true;
  std::string trimmed = path;
  while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
  std::string parent = parentOf(trimmed);
  if (parent != trimmed && !directoryExists(parent) && !createDirectories(parent)) return false;
  return fs().makeDirectory(trimmed) || directoryExists(trimmed);
}

bool removeDirectory(const std::string& path) { return fs().removeDirectory(path); }

bool directoryExists(const std::string& path) {
  auto d = fs().stat(path);
  return d && (d->attr & kDirectory);
}

bool fileExists(const std::string& path) {
  auto d = fs().stat(path);
  return d && (d->attr & kArchive) && !(d->attr & kDirectory);
}

bool directoryAvailable(const std::string& path) {
  std::string trimmed = path;
  while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
  if (!directoryExists(parentOf(trimmed))) return false;
  auto below = [&](const std::string& mountPoint) {
    if (mountPoint == "/") return false;  // the root is always there
    return trimmed == mountPoint || trimmed.rfind(mountPoint + "/", 0) == 0;
  };
  auto mounted = fs().mountedMountPoints();
  for (const auto& m : fs().fstabMountPoints()) {
    if (!below(m)) continue;
    bool isMounted = false;
    for (const auto& x : mounted) isMounted = isMounted || x == m;
    if (!isMounted) return false;
  }
  // A removable medium mounted by the desktop (udisks: /media/USER/LABEL,
  // /run/media/USER/LABEL) is in no fstab, and its mount directory goes
  // away with it. A registered directory that is missing there while no
  // file system is mounted below the removable folder is on a medium that
  // was unplugged, not deleted: reading it as deleted would offer to drop
  // its whole backup.
  if (!directoryExists(trimmed)) {
    for (const std::string& b : fs().removableMediaFolders()) {
      if (trimmed.rfind(b + "/", 0) != 0) continue;
      bool mediumMounted = false;
      for (const auto& x : mounted)
        mediumMounted = mediumMounted || (x.size() > b.size() && x.rfind(b + "/", 0) == 0 && below(x));
      if (!mediumMounted) return false;
    }
  }
  return true;
}

void DirectorySyncBatch::Add(const std::string& folder) {
  std::lock_guard<std::mutex> lock(mutex_);
  pending_.insert(folder.empty() ? std::string(".") : folder);
}

bool DirectorySyncBatch::Flush() {
  std::set<std::string> folders;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    folders.swap(pending_);
  }
  bool all = true;
  for (const std::string& folder : folders) all = fs().syncDirectory(folder) && all;
  return all;
}

size_t FlushGroup::Add(std::unique_ptr<File> file) {
  if (file) file->startSync();
  files_.push_back(std::move(file));
  return files_.size() - 1;
}

bool FlushGroup::syncedTogether() {
  if (way_ != Way::FileSystemWhenCheap || files_.size() < kFileSystemSyncMinimum) return false;
  uint64_t device = 0;
  for (const auto& f : files_) {
    const uint64_t d = f ? f->fileSystem() : 0;
    if (d == 0 || (device != 0 && d != device)) return false;
    device = d;
  }
  const int64_t unwritten = fs().unwrittenBytes();
  return unwritten >= 0 && unwritten <= kFileSystemSyncLimit && files_.front()->syncFileSystem();
}

std::vector<bool> FlushGroup::Flush() {
  std::vector<bool> flushed(files_.size(), false);
  const bool together = syncedTogether();
  for (size_t i = 0; i < files_.size(); ++i) {
    flushed[i] = files_[i] && (together || files_[i]->sync());
    files_[i].reset();
  }
  files_.clear();
  return flushed;
}

bool DirectorySyncBatch::Empty() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return pending_.empty();
}

std::string executableDirectory() {
  std::string buf(PATH_MAX, '\0');
  ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size() - 1);
  if (n <= 0) return fs().currentDirectory();
  buf.resize(static_cast<size_t>(n));
  return parentOf(buf);
}

}  // namespace zapaslon::platform
