// Helpers of the core tests: a temporary folder that holds a program folder
// and source trees, files with chosen modification times, stamps computed
// independently of the code under test, and an observer that records.
#pragma once

#include <gtest/gtest.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/observer.h"
#include "core/state.h"
#include "platform/fs.h"
#include "tests/support/file_systems.h"
#include "tests/support/files.h"
#include "tests/support/temp_dir.h"

namespace zapaslon::core::testing {

namespace fsys = std::filesystem;

using testsupport::readBytes;
using testsupport::TempDir;
using testsupport::writeBytes;

// A local time as seconds since the epoch.
inline int64_t localTime(int year, int month, int day, int hour, int minute, int second) {
  struct tm t {};
  t.tm_year = year - 1900;
  t.tm_mon = month - 1;
  t.tm_mday = day;
  t.tm_hour = hour;
  t.tm_min = minute;
  t.tm_sec = second;
  t.tm_isdst = -1;
  return static_cast<int64_t>(::mktime(&t));
}

// The packed MS-DOS date-time of a local time, as the signed 32-bit stamp of
// the catalogues, worked out field by field.
inline int32_t dosStamp(int year, int month, int day, int hour, int minute, int second) {
  uint32_t v = (static_cast<uint32_t>(year - 1980) << 25) | (static_cast<uint32_t>(month) << 21) |
               (static_cast<uint32_t>(day) << 16) | (static_cast<uint32_t>(hour) << 11) |
               (static_cast<uint32_t>(minute) << 5) | static_cast<uint32_t>(second / 2);
  return static_cast<int32_t>(v);
}

inline void setMtime(const std::string& path, int64_t unixTime) {
  struct timespec times[2];
  times[0].tv_sec = unixTime;
  times[0].tv_nsec = 0;
  times[1].tv_sec = unixTime;
  times[1].tv_nsec = 0;
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

class RecordingObserver : public Observer {
 public:
  std::vector<std::string> statuses;
  std::vector<std::string> lastList;
  std::vector<std::string> lastDirList;
  int64_t lastDirCount = -1, lastFileCount = -1, maxWarningFiles = -1, maxWarningList = -1;
  int64_t progressMax = -1, lastProgress = -1;
  bool red = false;
  int64_t pumps = 0;
  // When set, pump() calls it (to press Stop at a chosen moment).
  std::function<void(int64_t pumpCount)> onPump;

  void status(std::string_view text) override { statuses.emplace_back(text); }
  void dirCount(int64_t n) override { lastDirCount = n; }
  void fileCount(int64_t n) override { lastFileCount = n; }
  void warningChangeFiles(int64_t n) override { maxWarningFiles = std::max(maxWarningFiles, n); }
  void warningFileList(int64_t n) override { maxWarningList = std::max(maxWarningList, n); }
  void progressMaximum(int64_t m) override { progressMax = m; }
  void progressPosition(int64_t p) override { lastProgress = p; }
  void changeList(const std::vector<std::string>& lines) override { lastList = lines; }
  void changeListRed(bool r) override { red = r; }
  void backUpDirList(const std::vector<std::string>& dirs) override { lastDirList = dirs; }
  void pump() override {
    ++pumps;
    if (onPump) onPump(pumps);
  }
};

// A program folder in a temporary folder, with its working state and a
// recording observer; the store root is made before each test.
class StateFixture : public ::testing::Test {
 protected:
  TempDir t;
  std::string home = t / "prog";
  BackupState state{StoreLayout(home, PathStyle::Posix)};
  RecordingObserver seen;

  void SetUp() override {
    state.setObserver(&seen);
    ASSERT_TRUE(state.CreateStoreRoot());
  }
};

// The POSIX file system with points to bend: the entries a directory
// listing returns, the mount tables, and paths that cannot be opened for
// reading or listed (as an I/O error or a permission would make them; the
// tests run as any user, root included).
class BentFileSystem : public testsupport::PassThroughFileSystem {
 public:
  std::function<void(const std::string& dir, std::vector<platform::FindData>& entries)> bendList;
  std::optional<std::vector<std::string>> fstab, mounted;
  std::function<bool(const std::string& path)> failRead, failList;
  std::function<bool(const std::string& dir)> failTempFile;  // no new file in dir (a full disk)

  std::unique_ptr<platform::File> openRead(const std::string& p) override {
    if (failRead && failRead(p)) return nullptr;
    return real.openRead(p);
  }
  std::optional<std::vector<platform::FindData>> list(const std::string& d) override {
    if (failList && failList(d)) return std::nullopt;
    auto entries = real.list(d);
    if (entries && bendList) bendList(d, *entries);
    return entries;
  }
  std::string makeTempFile(const std::string& d, const std::string& p) override {
    if (failTempFile && failTempFile(d)) return {};
    return real.makeTempFile(d, p);
  }
  std::vector<std::string> fstabMountPoints() override { return fstab ? *fstab : real.fstabMountPoints(); }
  std::vector<std::string> mountedMountPoints() override { return mounted ? *mounted : real.mountedMountPoints(); }
};

// Puts a file system in place for one scope.
using InstalledFileSystem = testsupport::FileSystemScope;

}  // namespace zapaslon::core::testing
