// The list of registered directories (BackUp.ini) read from any bytes, in a
// store of its own below the temporary folder. Checked:
// - every directory read holds no control character and is no longer than
//   the list's limit;
// - two different directories never share a catalogue;
// - registering one more directory and removing it again rewrite the file
//   so that it reads back as the list plus that directory, then as the list.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "core/state.h"
#include "core/textfile.h"

namespace {

namespace stdfs = std::filesystem;

// Made at the first input, removed at exit (the string is never destroyed,
// so the exit handler can still read it).
const std::string& sandbox() {
  static const std::string* dir = [] {
    auto* d = new std::string((stdfs::temp_directory_path() / ("fuzz_backup_list-" + std::to_string(getpid()))).string());
    stdfs::create_directories(*d);
    std::atexit([] {
      std::error_code ec;
      stdfs::remove_all(sandbox(), ec);
    });
    return d;
  }();
  return *dir;
}

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "fuzz_backup_list: %s\n", what);
  std::abort();
}

std::vector<std::string> readBack(const zapaslon::core::StoreLayout& layout) {
  zapaslon::core::BackupState state(layout);
  state.LoadBackUpDirs();
  return state.BackUpDirs;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace zapaslon::core;
  const std::string folder = sandbox() + "/program/";
  std::error_code ec;
  stdfs::remove_all(folder, ec);
  stdfs::create_directories(folder);
  const StoreLayout layout(folder, PathStyle::Posix);
  {
    std::ofstream out(layout.listFile(), std::ios::binary);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }

  BackupState state(layout);
  state.LoadBackUpDirs();
  const std::vector<std::string> dirs = state.BackUpDirs;
  std::set<std::string> distinct;
  std::set<std::string> catalogues;
  for (const std::string& dir : dirs) {
    if (dir.size() > kMaxListLine) fail("a directory longer than the limit was read");
    if (hasControlCharacter(dir)) fail("a directory with a control character was read");
    if (distinct.insert(dir).second && !catalogues.insert(state.CataloguePath(dir)).second)
      fail("two directories share a catalogue");
  }

  const std::string added = "/fuzz/one more directory";
  if (distinct.count(added)) return 0;
  if (!state.RegisterBackUpDir(added)) fail("a new directory could not be registered");
  std::vector<std::string> expected = dirs;
  expected.push_back(added);
  if (readBack(layout) != expected) fail("the list does not read back with the new directory");
  if (!state.RemoveBackUpDir(dirs.size())) fail("the new directory could not be removed");
  if (readBack(layout) != dirs) fail("the list does not read back as before");
  return 0;
}
