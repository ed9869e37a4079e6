// Helpers of the store tests: a program folder and source trees in a
// temporary folder, a file system that fails chosen reads, and the peer
// tools (Info-ZIP unzip, 7-Zip) as judges of every store file.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "core/actions.h"
#include "core/adding.h"
#include "core/state.h"
#include "core/store_ops.h"
#include "core/textfile.h"
#include "core_test_util.h"
#include "engine/context.h"
#include "platform/fs.h"
#include "tests/support/random_data.h"
#include "tests/support/shell.h"

namespace zapaslon::core::testing {

// The POSIX file system with reads of chosen paths failing, as a file
// without read permission fails for its owner, and listings of chosen
// directories failing, as a directory without read permission does.
class FailingReads : public testsupport::PassThroughFileSystem {
 public:
  std::set<std::string> unreadable;
  std::set<std::string> unlistable;

  std::unique_ptr<platform::File> openRead(const std::string& p) override {
    return unreadable.count(p) ? nullptr : real.openRead(p);
  }
  std::optional<std::vector<platform::FindData>> list(const std::string& d) override {
    if (unlistable.count(d)) return std::nullopt;
    return real.list(d);
  }

 private:
  testsupport::FileSystemScope installed_{this};
};

// Runs a shell command; its exit status and standard output.
using testsupport::Ran;
using testsupport::runShell;
inline std::string quoted(const std::string& s) { return testsupport::shellQuoted(s); }

using testsupport::randomBytes;
inline std::string textBytes(size_t n, unsigned seed) {
  static const char* words[] = {"архив ", "store ", "file ", "копия ", "data\n", "zapaslon ", "12345 "};
  std::mt19937 gen(seed);
  std::string s;
  while (s.size() < n) s += words[gen() % 7];
  s.resize(n);
  return s;
}

using testsupport::mtimeOf;
inline uint32_t modeOf(const std::string& path) {
  struct stat st {};
  ::stat(path.c_str(), &st);
  return st.st_mode & 07777;
}
using testsupport::exists;

// Judges one store file of a file above 150 bytes: Info-ZIP and 7-Zip test
// it, it holds exactly one entry named by the source's bare name, and that
// entry is the expected content byte for byte.
inline void expectStoreArchive(const std::string& zbak, const std::string& bareName, const std::string& content) {
  EXPECT_EQ(runShell("unzip -tqq " + quoted(zbak) + " >/dev/null 2>&1").status, 0) << "unzip -t " << zbak;
  EXPECT_EQ(runShell("7zz t " + quoted(zbak) + " >/dev/null 2>&1").status, 0) << "7zz t " << zbak;
  Ran names = runShell("unzip -Z1 " + quoted(zbak) + " 2>/dev/null");
  EXPECT_EQ(names.out, bareName + "\n") << zbak;
  Ran data = runShell("unzip -p " + quoted(zbak) + " 2>/dev/null");
  EXPECT_TRUE(data.out == content) << "content of " << zbak;
}

// Judges every store file below storeRoot: a file of 150 bytes or less is a
// byte-identical copy, a larger one a one-entry archive of its content.
// expected maps each source path to its content when stored; the source of
// a store file is the path after "Root_" without ".zbak". Returns the count
// of store files judged.
inline int expectStoreHolds(const std::string& storeRoot, const std::map<std::string, std::string>& expected) {
  int judged = 0;
  for (const auto& e : fsys::recursive_directory_iterator(storeRoot)) {
    const std::string p = e.path().string();
    if (!e.is_regular_file() || p.size() < 5 || p.substr(p.size() - 5) != ".zbak") continue;
    size_t root = p.find("/Root_");
    std::string source = p.substr(root + 6, p.size() - 5 - root - 6);
    auto it = expected.find(source);
    if (it == expected.end()) continue;
    ++judged;
    if (it->second.size() <= 150)
      EXPECT_TRUE(readBytes(p) == it->second) << "plain copy " << p;
    else
      expectStoreArchive(p, fsys::path(source).filename().string(), it->second);
  }
  return judged;
}

// A program folder and a source root in one temporary folder, with the
// working state, its store engine on a fresh engine context, and a
// recording observer.
class StoreFixture : public StateFixture {
 protected:
  std::string root = t / "src/Docs";
  engine::EngineContext context;
  StoreEngine engine{state, context};
  // Source path -> the content it has now (what the store must hold).
  std::map<std::string, std::string> files;

  // Writes a source file with an even-second time (the ZIP date-time has a
  // resolution of two seconds) and remembers its content.
  std::string put(const std::string& relative, const std::string& content, int64_t when = 0) {
    const std::string path = root + "/" + relative;
    writeBytes(path, content);
    setMtime(path, when ? when : localTime(2021, 3, 4, 5, 6, 8));
    files[path] = content;
    return path;
  }
  std::string storeFileOf(const std::string& path) {
    return state.Layout().storePath(state.StoreFolderName(root), path) + ".zbak";
  }
  std::vector<std::string> checkLines() {
    state.CheckChanges();
    return state.ChangeListLines;
  }
  std::string lastStatus() const { return seen.statuses.empty() ? std::string() : seen.statuses.back(); }
};

}  // namespace zapaslon::core::testing
