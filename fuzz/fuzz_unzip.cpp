// Whole archives through the extractor. Each input is written as an
// archive file in a private sandbox and extracted into the sandbox's out/
// folder, with stored directories or without and sometimes as a test run
// (the choice taken from the input's length), with a password list and a
// password handler. Every change the extractor makes to the file system
// goes through a recording file system; the target aborts when one of them
// lies outside out/, or when a symbolic link appears there. Crashes, leaks
// and undefined behaviour are the sanitizers' to catch.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "engine/unzip.h"
#include "platform/fs.h"
#include "tests/engine/test_unzip_guard.h"

namespace {

namespace stdfs = std::filesystem;

// Made at the first input, removed at exit (the string is never destroyed,
// so the exit handler can still read it).
const std::string& sandbox() {
  static const std::string* dir = [] {
    auto* d = new std::string((stdfs::temp_directory_path() / ("fuzz_unzip-" + std::to_string(getpid()))).string());
    stdfs::create_directories(*d);
    std::atexit([] {
      std::error_code ec;
      stdfs::remove_all(sandbox(), ec);
    });
    return d;
  }();
  return *dir;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace zapaslon;
  const std::string archive = sandbox() + "/in.zip";
  const std::string out = sandbox() + "/out/";
  std::error_code ec;
  stdfs::remove_all(out, ec);
  {
    std::ofstream f(archive, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(data), std::streamsize(size));
  }
  const std::string cwd = platform::fs().currentDirectory();
  {
    testing::GuardFileSystem guard;
    engine::EngineContext context;
    engine::TUnZIP unzip(context);
    unzip.SetUseStoredDirs(size % 2 == 0);
    unzip.SetTestOnly(size % 5 == 0);
    unzip.SetPasswords({"secret"});
    int asked = 0;
    unzip.OnGetPassword = [&](engine::TZipCommon&, const std::string&, std::string& password, bool& tryAgain) {
      password = "x";
      tryAgain = ++asked < 3;
    };
    unzip.SetArchiveFile(archive);
    unzip.SetExtractDir(out);
    try {
      unzip.Execute();
    } catch (const std::exception&) {
      // A failure of the file layer may leave Execute; that is no fault.
    }
    platform::fs().setCurrentDirectory(cwd);
    const std::string outside = guard.firstOutside(out);
    if (!outside.empty()) {
      std::fprintf(stderr, "fuzz_unzip: wrote outside the target: %s\n", outside.c_str());
      std::abort();
    }
  }
  if (stdfs::exists(out))
    for (const auto& e : stdfs::recursive_directory_iterator(out, ec))
      if (e.is_symlink()) {
        std::fprintf(stderr, "fuzz_unzip: made a link: %s\n", e.path().c_str());
        std::abort();
      }
  return 0;
}
