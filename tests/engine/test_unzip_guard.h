// A file system for extractor tests and the archive fuzz target: it passes
// every call to the real POSIX one and records each path the code under
// test changes (creates, writes, removes, renames, re-dates, re-modes,
// makes a directory). A test then asserts that all of them lie below the
// target directory. It can also refuse to create a file that is read-only,
// the way the operating system refuses an ordinary user (tests run as root
// here, for whom every file is writable).
#pragma once

#include <string>
#include <vector>

#include "platform/fs.h"
#include "tests/support/file_systems.h"

namespace zapaslon::testing {

class GuardFileSystem : public testsupport::PassThroughFileSystem {
 public:
  std::vector<std::string> changed;  // every path changed, in call order
  bool refuseReadOnly = false;        // create() fails on an existing file without owner write

  // The first changed path that does not lie below root ("" when all do).
  std::string firstOutside(std::string root) const {
    while (root.size() > 1 && root.back() == '/') root.pop_back();
    for (const auto& p : changed) {
      const bool below = p == root || (p.size() > root.size() && p.compare(0, root.size(), root) == 0 &&
                                       p[root.size()] == '/');
      if (!below || p.find("/../") != std::string::npos) return p;
    }
    return {};
  }

  std::unique_ptr<platform::File> create(const std::string& path) override {
    changed.push_back(path);
    if (refuseReadOnly) {
      auto found = real.stat(path);
      if (found && (found->mode & 0200) == 0) return nullptr;
    }
    return real.create(path);
  }
  std::unique_ptr<platform::File> openReadWrite(const std::string& path) override {
    changed.push_back(path);
    return real.openReadWrite(path);
  }
  bool remove(const std::string& path) override {
    changed.push_back(path);
    return real.remove(path);
  }
  bool rename(const std::string& from, const std::string& to) override {
    changed.push_back(from);
    changed.push_back(to);
    return real.rename(from, to);
  }
  bool makeDirectory(const std::string& path) override {
    changed.push_back(path);
    return real.makeDirectory(path);
  }
  bool removeDirectory(const std::string& path) override {
    changed.push_back(path);
    return real.removeDirectory(path);
  }
  bool setMode(const std::string& path, uint32_t mode) override {
    changed.push_back(path);
    return real.setMode(path, mode);
  }
  bool setModificationTime(const std::string& path, int64_t unixTime) override {
    changed.push_back(path);
    return real.setModificationTime(path, unixTime);
  }
  std::string makeTempFile(const std::string& dir, const std::string& prefix) override {
    std::string path = real.makeTempFile(dir, prefix);
    changed.push_back(path);
    return path;
  }

 private:
  testsupport::FileSystemScope installed_{this};
};

}  // namespace zapaslon::testing
