// Archives written by our own TZip, read back by TUnZIP: contents, dates
// and permission bits, stored with bare names and with full paths.
#include <gtest/gtest.h>

#include "engine/unzip.h"
#include "engine/zip.h"
#include "platform/fs.h"
#include "tests/engine/test_unzip_support.h"

namespace zapaslon::testing {
namespace {

using engine::TUnZIP;
using engine::TZip;

// Packs the same four files twice, first under bare names and then under full paths, unpacks each
// archive into its own folder, and compares the results with the sources still on disk.
TEST(UnzipOfTZip, RoundTripWithDatesAndModes) {
  const std::string cwd = platform::fs().currentDirectory();
  TempDir tmp;
  std::string text;
  for (int i = 0; text.size() < 200000; ++i) text += "entry " + std::to_string(i % 977) + " of a round trip\n";
  std::string noise;
  uint32_t x = 7;
  // Keeps the top byte of a linear congruential generator, whose unsigned overflow wraps by
  // definition, so the bytes are repeatable but hardly compress.
  for (int i = 0; i < 50000; ++i) noise += char((x = x * 69069u + 1u) >> 24);
  // Base names must differ: the bare-name pass puts all files in one folder, where
  // src/deep/small.txt becomes small.txt.
  const std::vector<std::pair<std::string, std::string>> files{
      {"src/text.txt", text}, {"src/noise.bin", noise}, {"src/empty.txt", ""}, {"src/deep/small.txt", "small"}};
  int64_t when = 1600000000;
  for (const auto& [name, data] : files) {
    writeBytes(tmp / name, data);
    // DOS times in ZIP count in two-second steps, so the dates stay even; they run from 1600000002
    // to 1600000008, and a mix-up between entries would show.
    platform::fs().setModificationTime(tmp / name, when += 2);
  }
  platform::fs().setMode(tmp / "src/noise.bin", 0600);

  for (bool storeDirs : {false, true}) {
    const std::string archive = tmp / (storeDirs ? "paths.zip" : "names.zip");
    TZip zip;
    zip.SetStoreDirs(storeDirs);
    for (const auto& f : files) zip.FileSpec().push_back(tmp / f.first);
    zip.SetArchiveFile("");
    zip.SetArchiveFile(archive);
    ASSERT_TRUE(zip.Execute());

    const std::string out = tmp / (storeDirs ? "out-paths/" : "out-names/");
    RunLog log;
    TUnZIP unzip;
    log.attach(unzip);
    unzip.SetUseStoredDirs(storeDirs);
    unzip.SetArchiveFile(archive);
    unzip.SetExtractDir(out);
    unzip.Execute();
    // The working directory belongs to the whole process, so it is put back before the next pass.
    platform::fs().setCurrentDirectory(cwd);
    EXPECT_TRUE(log.codes.empty()) << ::testing::PrintToString(log.events);
    // Catches an entry skipped without an error code.
    EXPECT_EQ(log.passed, int(files.size()));
    for (const auto& [name, data] : files) {
      // With stored paths the entry is the full path without its root.
      const std::string target =
          storeDirs ? out + (tmp / name).substr(1) : out + stdfs::path(name).filename().string();
      EXPECT_EQ(readBytes(target), data) << target;
      EXPECT_EQ(mtimeOf(target), mtimeOf(tmp / name)) << target;
      EXPECT_EQ(platform::fs().stat(target)->mode & 0777, platform::fs().stat(tmp / name)->mode & 0777) << target;
    }
  }
}

}  // namespace
}  // namespace zapaslon::testing
