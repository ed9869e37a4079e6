// Times a check of an unchanged tree of 100 000 files against a plain walk
// of the same tree by find(1) printing each file's time and path, in the
// same run and with the same warm cache. The check walks the tree
// breadth-first, builds a path=stamp line per file, reads the 100 000-line
// catalogue and matches every line through a hash index; find only reads
// the directories and stats each entry, which is the floor for any walk.
//
// usage: bench_check [FILES]   (default 100000)
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/state.h"
#include "core/textfile.h"
#include "tests/support/temp_dir.h"

using namespace zapaslon;
namespace fsys = std::filesystem;

namespace {

double seconds(std::chrono::steady_clock::duration d) { return std::chrono::duration<double>(d).count(); }

template <typename F>
double bestOf(int runs, F f) {
  double best = 1e30;
  for (int i = 0; i < runs; ++i) {
    auto t0 = std::chrono::steady_clock::now();
    f();
    best = std::min(best, seconds(std::chrono::steady_clock::now() - t0));
  }
  return best;
}

bool parseFiles(const char* text, long& files) {
  char* end = nullptr;
  const long v = std::strtol(text, &end, 10);
  if (end == text || *end != '\0' || v < 1 || v > 10000000) return false;
  files = v;
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  long files = 100000;
  if (argc > 2 || (argc == 2 && !parseFiles(argv[1], files))) {
    std::fprintf(stderr, "usage: bench_check [FILES]   (1 to 10000000, default 100000)\n");
    return 2;
  }
  const testsupport::TempDir tmpDir("zapaslon-bench-check");
  const std::string& tmp = tmpDir.str();
  const std::string root = tmp + "/src/Tree";
  const std::string home = tmp + "/prog";

  // Top directories x 25 subdirectories x up to 200 files each (20 top
  // directories for the default, as many as the count needs); names of
  // ordinary length, empty files.
  const long tops = std::max(20L, (files + 4999) / 5000);
  long made = 0;
  for (long a = 0; a < tops && made < files; ++a)
    for (int b = 0; b < 25 && made < files; ++b) {
      std::string dir = root + "/project-" + std::to_string(a) + "/folder-" + std::to_string(b);
      fsys::create_directories(dir);
      for (int c = 0; c < 200 && made < files; ++c, ++made)
        std::ofstream(dir + "/document-" + std::to_string(c) + ".txt");
    }

  core::BackupState state(core::StoreLayout(home, core::PathStyle::Posix));
  state.CreateStoreRoot();
  state.RegisterBackUpDir(root);
  state.CheckChanges();  // everything created: this scan becomes the catalogue
  if (static_cast<long>(state.Changes.size()) != made) {
    std::fprintf(stderr, "first check: %zu records for %ld files\n", state.Changes.size(), made);
    return 1;
  }
  fsys::create_directories(fsys::path(state.CataloguePath(root)).parent_path());
  if (!core::writeTextFile(state.CataloguePath(root), state.ScanLines)) return 1;

  const std::string find = "find '" + root + "' -printf '%T@ %p\\n' > /dev/null";
  if (std::system(find.c_str()) != 0) return 1;  // warms the cache too

  const int runs = 5;
  double tFind = bestOf(runs, [&] {
    if (std::system(find.c_str()) != 0) std::exit(1);
  });
  double tCheck = bestOf(runs, [&] {
    state.CheckChanges();
    if (!state.NoChanges || state.FileCount != made) {
      std::fprintf(stderr, "unchanged tree reported changes (%zu) or %lld files\n", state.Changes.size(),
                   static_cast<long long>(state.FileCount));
      std::exit(1);
    }
  });
  // The comparison alone, on the scan of the last check.
  double tCompare = bestOf(runs, [&] {
    state.Changes.clear();
    state.CompareWithCatalogue(root);
    if (!state.Changes.empty()) std::exit(1);
  });

  std::printf("check of an unchanged tree, %ld files, %d directories, best of %d\n", made,
              static_cast<int>(state.DirCount), runs);
  std::printf("%-34s %10s %12s\n", "walk", "ms", "vs find");
  std::printf("%-34s %10.1f %12s\n", "find -printf '%T@ %p\\n'", tFind * 1e3, "1.00x");
  std::printf("%-34s %10.1f %11.2fx\n", "CheckChanges (walk + compare)", tCheck * 1e3, tCheck / tFind);
  std::printf("%-34s %10.1f %11.2fx\n", "  of it CompareWithCatalogue", tCompare * 1e3, tCompare / tFind);

  return 0;
}
