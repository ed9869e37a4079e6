// Helpers shared by the tests of the engine base: a temporary directory, a
// guard that restores the current directory, and a file system that passes
// everything to the POSIX one except what a test replaces.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/fs.h"
#include "tests/support/file_systems.h"
#include "tests/support/files.h"
#include "tests/support/temp_dir.h"

namespace zapaslon::testing_base {

using testsupport::CwdGuard;
using testsupport::TempDir;

using testsupport::readBytes;
using testsupport::writeBytes;

// A file whose writes stop after a budget (a full disk) or fail outright.
class LimitedFile : public testsupport::PassThroughFile {
 public:
  LimitedFile(std::unique_ptr<platform::File> inner, int64_t budget, bool fail)
      : PassThroughFile(std::move(inner)), budget_(budget), fail_(fail) {}
  int64_t write(const void* b, int64_t n) override {
    if (fail_) return -1;
    int64_t take = n < budget_ ? n : budget_;
    budget_ -= take;
    return take > 0 ? inner_->write(b, take) : 0;
  }

 private:
  int64_t budget_;
  bool fail_;
};

// Everything goes to the POSIX file system unless a hook is set.
class HookedFs : public testsupport::PassThroughFileSystem {
 public:
  std::function<std::unique_ptr<platform::File>(const std::string&)> onCreate;
  std::function<std::string(const std::string&, const std::string&)> onMakeTempFile;

  std::unique_ptr<platform::File> create(const std::string& p) override {
    return onCreate ? onCreate(p) : real.create(p);
  }
  std::string makeTempFile(const std::string& d, const std::string& p) override {
    return onMakeTempFile ? onMakeTempFile(d, p) : real.makeTempFile(d, p);
  }
};

// Puts a file system in place for the lifetime of the guard.
using FsGuard = testsupport::FileSystemScope;

}  // namespace zapaslon::testing_base
