// File systems and files for tests that bend what the code under test sees:
// a file system that passes every call to the POSIX one (a test overrides
// only the calls it changes), one that refuses every call, a file that
// passes every call to another, files that fail or lie on purpose, a file
// system with hooks, and a scope that puts a file system in place.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/fs.h"

namespace zapaslon::testsupport {

class PassThroughFileSystem : public platform::FileSystem {
 public:
  platform::FileSystem& real = platform::posixFileSystem();

  std::unique_ptr<platform::File> openRead(const std::string& p) override { return real.openRead(p); }
  std::unique_ptr<platform::File> create(const std::string& p) override { return real.create(p); }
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
  std::string makeTempFile(const std::string& d, const std::string& p) override { return real.makeTempFile(d, p); }
  std::unique_ptr<platform::File> createTemporary(const std::string& d, const std::string& p, uint32_t m,
                                                  std::string& path) override {
    return real.createTemporary(d, p, m, path);
  }
  std::vector<std::string> fstabMountPoints() override { return real.fstabMountPoints(); }
  std::vector<std::string> mountedMountPoints() override { return real.mountedMountPoints(); }
  int64_t unwrittenBytes() override { return real.unwrittenBytes(); }
  std::vector<std::string> removableMediaFolders() override { return real.removableMediaFolders(); }
  bool syncDirectory(const std::string& p) override { return real.syncDirectory(p); }
};

// A file system with nothing in it: every call fails (a test gives openRead
// something to return).
class RefusingFileSystem : public platform::FileSystem {
 public:
  std::unique_ptr<platform::File> openRead(const std::string&) override { return nullptr; }
  std::unique_ptr<platform::File> create(const std::string&) override { return nullptr; }
  std::unique_ptr<platform::File> openReadWrite(const std::string&) override { return nullptr; }
  std::optional<platform::FindData> stat(const std::string&) override { return std::nullopt; }
  std::optional<std::vector<platform::FindData>> list(const std::string&) override { return std::nullopt; }
  bool remove(const std::string&) override { return false; }
  bool rename(const std::string&, const std::string&) override { return false; }
  bool makeDirectory(const std::string&) override { return false; }
  bool removeDirectory(const std::string&) override { return false; }
  bool setMode(const std::string&, uint32_t) override { return false; }
  bool setModificationTime(const std::string&, int64_t) override { return false; }
  std::string currentDirectory() override { return "/"; }
  bool setCurrentDirectory(const std::string&) override { return false; }
  std::string tempDirectory() override { return "/tmp/"; }
  std::string makeTempFile(const std::string&, const std::string&) override { return {}; }
  std::unique_ptr<platform::File> createTemporary(const std::string&, const std::string&, uint32_t,
                                                  std::string&) override {
    return nullptr;
  }
  std::vector<std::string> fstabMountPoints() override { return {}; }
  std::vector<std::string> mountedMountPoints() override { return {}; }
};

class PassThroughFile : public platform::File {
 public:
  explicit PassThroughFile(std::unique_ptr<platform::File> inner) : inner_(std::move(inner)) {}
  int64_t read(void* b, int64_t n) override { return inner_->read(b, n); }
  int64_t write(const void* b, int64_t n) override { return inner_->write(b, n); }
  bool seek(int64_t p) override { return inner_->seek(p); }
  int64_t position() const override { return inner_->position(); }
  int64_t size() const override { return inner_->size(); }
  bool sync() override { return inner_->sync(); }
  bool truncate(int64_t s) override { return inner_->truncate(s); }
  void startSync() override { inner_->startSync(); }
  uint64_t fileSystem() const override { return inner_->fileSystem(); }
  bool syncFileSystem() override { return inner_->syncFileSystem(); }

 protected:
  std::unique_ptr<platform::File> inner_;
};

// A file whose writes stop after a budget (a full disk) or fail outright.
class LimitedFile : public PassThroughFile {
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

// A file whose reads fail (an I/O error).
class UnreadableFile : public PassThroughFile {
 public:
  using PassThroughFile::PassThroughFile;
  int64_t read(void*, int64_t) override { return -1; }
};

// A source whose size() tells a lie (to try sizes beyond the fields
// without writing gigabytes).
class SizedFile : public PassThroughFile {
 public:
  SizedFile(std::unique_ptr<platform::File> inner, int64_t size) : PassThroughFile(std::move(inner)), size_(size) {}
  int64_t size() const override { return size_; }

 private:
  int64_t size_;
};

// Everything goes to the POSIX file system unless a hook is set; every
// path given to openRead is kept.
class HookedFs : public PassThroughFileSystem {
 public:
  std::function<std::unique_ptr<platform::File>(const std::string&)> onOpenRead;
  std::function<std::unique_ptr<platform::File>(const std::string&)> onCreate;
  std::function<std::string(const std::string&, const std::string&)> onMakeTempFile;
  // A new temporary file (the writer's image, a store file in the making);
  // unset: the real one.
  std::function<std::unique_ptr<platform::File>(const std::string& dir, const std::string& prefix, uint32_t mode,
                                                std::string& path)>
      onCreateTemporary;
  std::function<bool(const std::string&, const std::string&)> onRename;
  std::function<bool(const std::string&)> onRemove;
  std::vector<std::string> opened;  // under openedLock: the store's workers open from several threads
  std::mutex openedLock;

  std::unique_ptr<platform::File> openRead(const std::string& p) override {
    {
      std::lock_guard<std::mutex> hold(openedLock);
      opened.push_back(p);
    }
    return onOpenRead ? onOpenRead(p) : real.openRead(p);
  }
  std::unique_ptr<platform::File> create(const std::string& p) override {
    return onCreate ? onCreate(p) : real.create(p);
  }
  bool remove(const std::string& p) override { return onRemove ? onRemove(p) : real.remove(p); }
  bool rename(const std::string& a, const std::string& b) override {
    return onRename ? onRename(a, b) : real.rename(a, b);
  }
  std::string makeTempFile(const std::string& d, const std::string& p) override {
    return onMakeTempFile ? onMakeTempFile(d, p) : real.makeTempFile(d, p);
  }
  std::unique_ptr<platform::File> createTemporary(const std::string& d, const std::string& p, uint32_t m,
                                                  std::string& path) override {
    return onCreateTemporary ? onCreateTemporary(d, p, m, path) : real.createTemporary(d, p, m, path);
  }
};

// Puts a file system in place for one scope and then the one before it.
class FileSystemScope {
 public:
  explicit FileSystemScope(platform::FileSystem* fs) : previous_(platform::setFileSystem(fs)) {}
  ~FileSystemScope() { platform::setFileSystem(previous_); }
  FileSystemScope(const FileSystemScope&) = delete;
  FileSystemScope& operator=(const FileSystemScope&) = delete;

 private:
  platform::FileSystem* previous_;
};

}  // namespace zapaslon::testsupport
