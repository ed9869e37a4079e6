// A private temporary folder for one test, removed with everything in it
// when the test ends, and a guard that puts the current directory back.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <stdexcept>
#include <string>

namespace zapaslon::testsupport {

class TempDir {
 public:
  explicit TempDir(const std::string& prefix = "zapaslon-test") {
    std::string tmpl = (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX")).string();
    if (::mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("cannot make a temporary folder");
    path_ = tmpl;
  }
  ~TempDir() {
    namespace fsys = std::filesystem;
    std::error_code ec;
    // Read-only files and folders left by a test must not stop the cleanup;
    // links are not followed, so nothing outside the folder is touched.
    fsys::permissions(path_, fsys::perms::owner_all, fsys::perm_options::add, ec);
    for (auto it = fsys::recursive_directory_iterator(path_, ec); it != fsys::recursive_directory_iterator();
         it.increment(ec)) {
      if (!it->is_symlink(ec))
        fsys::permissions(it->path(), fsys::perms::owner_all, fsys::perm_options::add, ec);
    }
    fsys::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  std::string operator/(const std::string& name) const { return path_ + "/" + name; }
  const std::string& str() const { return path_; }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// Restores the current directory when the scope ends.
class CwdGuard {
 public:
  CwdGuard() : saved_(std::filesystem::current_path()) {}
  ~CwdGuard() {
    std::error_code ec;
    std::filesystem::current_path(saved_, ec);
  }
  CwdGuard(const CwdGuard&) = delete;
  CwdGuard& operator=(const CwdGuard&) = delete;

 private:
  std::filesystem::path saved_;
};

}  // namespace zapaslon::testsupport
