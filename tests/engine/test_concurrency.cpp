// Two writers and two extractors, each pair with an engine context of its
// own, running at the same time in two threads. Each thread stores files
// of its own into archives of its own and extracts them again; the paths
// are relative to the current directory, so that a component that moved
// the process's current directory (or shared any run state through the
// process) would send the other thread's files astray or tear its data.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "engine/unzip.h"
#include "engine/zip.h"
#include "tests/engine/test_zip_util.h"

namespace zapaslon::testing_zip {
namespace {

struct ThreadOutcome {
  int stored = 0;            // writer runs that returned true
  int extracted = 0;         // files that came back byte for byte
  int foreignProgress = 0;   // progress events that named another thread's file
  std::vector<int32_t> errors;
};

// One thread's work: rounds of store and extract in folder tag/ (relative).
void storeAndExtract(const std::string& tag, int rounds, ThreadOutcome& out) {
  engine::EngineContext context;
  engine::TZip zip(context);
  engine::TUnZIP unzip(context);
  // The writer names a file by its bare name, the extractor by its target
  // path: both hold the thread's tag.
  auto mine = [&tag](const std::string& fn) { return fn.find(tag + "-f") != std::string::npos; };
  zip.OnProgress = [&](engine::TZipCommon&, const std::string& fn, uint8_t) {
    if (!mine(fn)) ++out.foreignProgress;
  };
  unzip.OnProgress = zip.OnProgress;
  zip.OnError = [&](engine::TZipCommon&, const std::string&, const std::string&, int32_t code) {
    out.errors.push_back(code);
  };
  unzip.OnError = zip.OnError;
  zip.SetStoreDirs(false);
  for (int round = 0; round < rounds; ++round) {
    const std::string name = tag + "-f" + std::to_string(round) + ".txt";
    const std::string source = tag + "/src/" + name;
    const std::string content = englishText(150000 + size_t(round) * 977, uint32_t(round * 31 + tag.size())) + tag;
    writeBytes(source, content);
    const std::string archive = tag + "/arc" + std::to_string(round) + ".zip";
    zip.FileSpec() = {source};
    zip.SetArchiveFile("");
    zip.SetArchiveFile(archive);
    if (zip.Execute()) ++out.stored;
    unzip.SetArchiveFile(archive);
    unzip.SetExtractDir(tag + "/out");
    unzip.Execute();
    if (readBytes(tag + "/out/" + name) == content) ++out.extracted;
  }
}

TEST(Concurrency, TwoContextsRunSideBySideInTwoThreads) {
  TempDir dir;
  const std::filesystem::path saved = std::filesystem::current_path();
  std::filesystem::current_path(dir.str());
  for (const char* tag : {"left", "right"}) {
    std::filesystem::create_directories(std::string(tag) + "/src");
    std::filesystem::create_directories(std::string(tag) + "/out");
  }
  constexpr int kRounds = 12;
  ThreadOutcome left, right;
  std::thread a(storeAndExtract, "left", kRounds, std::ref(left));
  std::thread b(storeAndExtract, "right", kRounds, std::ref(right));
  a.join();
  b.join();
  const std::filesystem::path after = std::filesystem::current_path();
  std::filesystem::current_path(saved);

  EXPECT_EQ(after, std::filesystem::path(dir.str())) << "no run moved the current directory";
  for (const ThreadOutcome* o : {&left, &right}) {
    EXPECT_EQ(o->stored, kRounds);
    EXPECT_EQ(o->extracted, kRounds);
    EXPECT_EQ(o->foreignProgress, 0);
    EXPECT_TRUE(o->errors.empty());
  }
  // Every archive is sound for a peer, and each folder holds what its
  // thread made: the archives, the sources, the extracted files, nothing
  // else (no temporary file left behind).
  for (const char* tag : {"left", "right"}) {
    for (int round = 0; round < kRounds; ++round) {
      const std::string archive = dir / (std::string(tag) + "/arc" + std::to_string(round) + ".zip");
      EXPECT_EQ(run("unzip -tqq " + q(archive)), 0) << archive;
    }
    int files = 0;
    for (const auto& e : std::filesystem::recursive_directory_iterator(dir / tag))
      if (e.is_regular_file()) ++files;
    EXPECT_EQ(files, 3 * kRounds) << tag;
  }
}

}  // namespace
}  // namespace zapaslon::testing_zip
