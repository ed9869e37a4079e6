// Helpers shared by the tests of the engine base: a temporary directory, a
// guard that restores the current directory, and a file system that passes
// everything to the POSIX one except what a test replaces.
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "platform/fs.h"
#include "tests/support/files.h"
#include "tests/support/temp_dir.h"

namespace zapaslon::testing_base {

using testsupport::CwdGuard;
using testsupport::TempDir;

using testsupport::readBytes;
using testsupport::writeBytes;

// A file whose writes stop after a budget (a full disk) or fail outright.
class LimitedFile : public platform::File {
 public:
  LimitedFile(std::unique_ptr<platform::File> inner, int64_t budget, bool fail)
      : inner_(std::move(inner)), budget_(budget), fail_(fail) {}
  int64_t read(void* b, int64_t n) override { return inner_->read(b, n); }
  int64_t write(const void* b, int64_t n) override {
    if (fail_) return -1;
    int64_t take = n < budget_ ? n : budget_;
    budget_ -= take;
    return take > 0 ? inner_->write(b, take) : 0;
  }
  bool seek(int64_t p) override { return inner_->seek(p); }
  int64_t position() const override { return inner_->position(); }
  int64_t size() const override { return inner_->size(); }
  bool sync() override { return inner_->sync(); }
  bool truncate(int64_t s) override { return inner_->truncate(s); }

 private:
  std::unique_ptr<platform::File> inner_;
  int64_t budget_;
  bool fail_;
};

// Everything goes to the POSIX file system unless a hook is set.
class HookedFs : public platform::FileSystem {
 public:
  platform::FileSystem& real = platform::posixFileSystem();
  std::function<std::unique_ptr<platform::File>(const std::string&)> onCreate;
  std::function<std::string(const std::string&, const std::string&)> onMakeTempFile;

  std::unique_ptr<platform::File> openRead(const std::string& p) override { return real.openRead(p); }
  std::unique_ptr<platform::File> create(const std::string& p) override {
    return onCreate ? onCreate(p) : real.create(p);
  }
  std::unique_ptr<platform::File> openReadWrite(const std::string& p) override { return real.openReadWrite(p); }
  std::optional<platform::FindData> stat(const std::string& p) override { return real.stat(p); }
  std::optional<std::vector<platform::FindData>> list(const std::string& d) override { return real.list(d); }
  bool remove(const std::string& p) override { return real.remove(p); }
  bool rename(const std::string& a, const std::string& b) override { return real.rename(a, b); }
  bool makeDirectory(const std::string& p) override { return real.makeDirectory(p); }
  bool removeDirectory(const std::string& p) override { return real.removeDirectory(p); }
  bool setMode(const std::string& p, uint32_t m) override { return real.setMode(p, m); }
  bool setModificationTime(const std::string& p, int64_t t) override { return real.setModificationTime(p, t); }
  std::string currentDirectory() override { return real.currentDirectory(); }
  bool setCurrentDirectory(const std::string& p) override { return real.setCurrentDirectory(p); }
  std::string tempDirectory() override { return real.tempDirectory(); }
  std::string makeTempFile(const std::string& d, const std::string& p) override {
    return onMakeTempFile ? onMakeTempFile(d, p) : real.makeTempFile(d, p);
  }
  std::vector<std::string> fstabMountPoints() override { return real.fstabMountPoints(); }
  std::vector<std::string> mountedMountPoints() override { return real.mountedMountPoints(); }
};

// Puts a file system in place for the lifetime of the guard.
class FsGuard {
 public:
  explicit FsGuard(platform::FileSystem* fs) : previous_(platform::setFileSystem(fs)) {}
  ~FsGuard() { platform::setFileSystem(previous_); }

 private:
  platform::FileSystem* previous_;
};

}  // namespace zapaslon::testing_base
