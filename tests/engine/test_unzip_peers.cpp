// The extractor on archives that other programs wrote: Info-ZIP zip,
// Python's zipfile and 7-Zip run here on a real directory tree in a
// temporary folder; the legacy PKZIP archives checked against their
// originals; and every archive of the other ZIP programs' test suites,
// which must each be extracted or refused without writing outside the
// target, with a table of the cases whose outcome matters.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <regex>

#include "engine/unzip.h"
#include "platform/fs.h"
#include "tests/engine/test_unzip_guard.h"
#include "tests/engine/test_unzip_support.h"

namespace zapaslon::testing {
namespace {

using engine::TUnZIP;

constexpr int64_t kWhen = 1715000000;  // an even second, 2024-05-06

class UnzipPeersTest : public ::testing::Test {
 protected:
  void SetUp() override { cwd_ = platform::fs().currentDirectory(); }
  void TearDown() override { platform::fs().setCurrentDirectory(cwd_); }

  // Runs one extraction of archive into out with the given passwords.
  RunLog extract(const std::string& archive, const std::string& out, std::vector<std::string> passwords = {},
                 bool storedDirs = true) {
    RunLog log;
    TUnZIP u;
    log.attach(u);
    u.SetPasswords(passwords);
    u.SetUseStoredDirs(storedDirs);
    u.SetArchiveFile(archive);
    u.SetExtractDir(out);
    u.Execute();
    platform::fs().setCurrentDirectory(cwd_);
    return log;
  }

  std::string cwd_;
};

// The source tree the peers archive: text, incompressible bytes, an empty
// file and a nested folder, all dated kWhen.
std::vector<std::string> makeTree(const std::string& root) {
  std::string text;
  for (int i = 0; text.size() < 120000; ++i)
    text += "line " + std::to_string(i * 7919 % 1000) + " of the quick brown fox and the lazy dog\n";
  std::string noise;
  uint32_t x = 12345;
  for (int i = 0; i < 70000; ++i) {
    x = x * 1103515245u + 12345u;
    noise += char(x >> 24);
  }
  const std::vector<std::pair<std::string, std::string>> files{
      {"text.txt", text}, {"noise.bin", noise}, {"empty.txt", ""}, {"sub/deeper/small.txt", "small\n"}};
  std::vector<std::string> names;
  for (const auto& [name, data] : files) {
    writeBytes(root + "/" + name, data);
    platform::fs().setModificationTime(root + "/" + name, kWhen);
    names.push_back(name);
  }
  return names;
}

// Every file of the tree is back, byte for byte, with its date.
void expectTree(const std::string& src, const std::string& out, const std::vector<std::string>& names,
                const std::string& what) {
  for (const auto& name : names) {
    ASSERT_TRUE(stdfs::exists(out + name)) << what << ": " << name;
    EXPECT_EQ(readBytes(out + name), readBytes(src + "/" + name)) << what << ": " << name;
    EXPECT_EQ(mtimeOf(out + name), kWhen) << what << ": " << name;
  }
}

TEST_F(UnzipPeersTest, ArchivesWrittenByOtherPrograms) {
  TempDir tmp;
  const std::string src = tmp / "src";
  const auto names = makeTree(src);
  const std::string files = "text.txt noise.bin empty.txt sub";
  const std::string pyFiles = "['text.txt', 'noise.bin', 'empty.txt', 'sub/deeper/small.txt']";
  struct Case {
    std::string tool, what, command;
    std::vector<std::string> passwords = {};
  };
  std::vector<Case> cases;
  for (int level = 0; level <= 9; ++level)
    cases.push_back({"zip", "zip -" + std::to_string(level), "zip -q -X -r -" + std::to_string(level) + " ../a.zip " + files});
  cases.push_back({"zip", "zip -P", "zip -q -X -r -P secret ../a.zip " + files, {"secret"}});
  cases.push_back({"zip", "zip -z", "zip -q -X -r ../a.zip " + files + " && printf 'two\\nlines\\n' | zip -q -z ../a.zip"});
  cases.push_back({"zip", "zip to a pipe", "zip -q -X -r - " + files + " | cat > ../a.zip"});
  cases.push_back({"zip", "zip -P to a pipe", "zip -q -X -r -P secret - " + files + " | cat > ../a.zip", {"secret"}});
  for (std::string level : {"0", "1", "6", "9"}) {
    std::string method = level == "0" ? "zipfile.ZIP_STORED" : "zipfile.ZIP_DEFLATED";
    cases.push_back({"python3", "zipfile level " + level,
                     "python3 -c \"import zipfile; z = zipfile.ZipFile('../a.zip', 'w', " + method +
                         ", compresslevel=" + (level == "0" ? "None" : level) + "); [z.write(n) for n in " + pyFiles +
                         "]; z.close()\""});
  }
  cases.push_back({"7zz", "7zz -mx=9", "7zz a -bd -bso0 -tzip -mx=9 ../a.zip " + files});
  cases.push_back({"7zz", "7zz ZipCrypto", "7zz a -bd -bso0 -tzip -mem=ZipCrypto -psecret ../a.zip " + files, {"secret"}});

  for (const auto& c : cases) {
    if (!haveTool(c.tool)) {
      ADD_FAILURE() << c.tool << " is not installed";
      continue;
    }
    stdfs::remove(tmp / "a.zip");
    ASSERT_EQ(std::system(("cd '" + src + "' && " + c.command).c_str()), 0) << c.command;
    const std::string out = tmp / "out/";
    RunLog log = extract(tmp / "a.zip", out, c.passwords);
    EXPECT_TRUE(log.codes.empty()) << c.what << ": " << ::testing::PrintToString(log.events);
    EXPECT_TRUE(log.shown.empty()) << c.what;
    EXPECT_EQ(log.failed, 0) << c.what;
    EXPECT_EQ(log.passed, int(names.size())) << c.what;
    expectTree(src, out, names, c.what);
    stdfs::remove_all(out);
  }
}

// The older PKZIP methods, from the archives of the legacy fixtures.
// hwzip-made archives name their members as the originals; for the real
// PKZIP ones the recorded CRC-32 is the check.
TEST_F(UnzipPeersTest, LegacyMethodsMatchTheirOriginals) {
  const std::string dir = std::string(ZAPASLON_FIXTURES) + "/legacy";
  ASSERT_TRUE(stdfs::exists(dir + "/expected.json")) << dir;
  const std::string expected = readBytes(dir + "/expected.json");
  TempDir tmp;
  int archives = 0;
  for (const auto& f : stdfs::directory_iterator(dir)) {
    if (f.path().extension() != ".zip" && f.path().extension() != ".ZIP") continue;
    const std::string name = f.path().filename().string();
    const std::string out = tmp / (name + ".out/");
    RunLog log = extract(f.path().string(), out, {}, false);
    ++archives;
    // An empty Shrink stream shows 25109 (its first code is missing) and
    // still passes its CRC check, so shown messages are not counted here.
    EXPECT_TRUE(log.codes.empty()) << name << ": " << ::testing::PrintToString(log.events);
    EXPECT_EQ(log.failed, 0) << name;
    EXPECT_GT(log.passed, 0) << name;
    if (expected.find("\"" + name + "\"") == std::string::npos) continue;
    int compared = 0;
    for (const auto& e : stdfs::directory_iterator(out)) {
      const std::string original = dir + "/originals/" + e.path().filename().string();
      ASSERT_TRUE(stdfs::exists(original)) << name << ": " << e.path();
      EXPECT_EQ(readBytes(e.path().string()), readBytes(original)) << name << ": " << e.path().filename();
      ++compared;
    }
    EXPECT_GT(compared, 0) << name;
  }
  EXPECT_GT(archives, 30);
}

// Self-extracting archives: found through a resource string (the offsets
// then count from the ZIP data, SfxOffset is added), through the end
// record with offsets adjusted to the file, and not at all when detection
// does not look past an archive comment.
TEST_F(UnzipPeersTest, SelfExtractingArchives) {
  struct Case {
    std::string file;
    int32_t commentBuffer;
    std::vector<int32_t> codes;
    int passed;
  };
  const std::vector<Case> cases{
      {"res-sfx.exe", 0, {}, 1},
      {"sfx-adjusted.exe", 0, {}, 1},
      {"sfx-unadjusted.exe", 0, {25139}, 0},
      {"sfx-comment.exe", 0, {25139}, 0},
      {"sfx-comment.exe", 100, {}, 1},
  };
  TempDir tmp;
  for (const auto& c : cases) {
    RunLog log;
    TUnZIP u;
    log.attach(u);
    u.SetZipCmntBufSize(c.commentBuffer);
    u.SetArchiveFile(std::string(ZAPASLON_FIXTURES) + "/detect/" + c.file);
    u.SetExtractDir(tmp / "out");
    u.Execute();
    platform::fs().setCurrentDirectory(cwd_);
    EXPECT_EQ(log.codes, c.codes) << c.file;
    EXPECT_EQ(log.passed, c.passed) << c.file;
    if (c.passed) {
      EXPECT_EQ(stdfs::file_size(tmp / "out/text.txt"), 24643u) << c.file;
    }
    stdfs::remove_all(tmp / "out");
  }
}

// The other programs' test suites: the folder lives beside the clone.
std::string sharedFixtures() {
  std::vector<std::string> candidates;
  if (const char* env = std::getenv("ZAPASLON_SHARED_FIXTURES")) candidates.push_back(env);
  candidates.push_back(std::string(ZAPASLON_SOURCE_DIR) + "/../shared/fixtures");
  candidates.push_back(std::string(ZAPASLON_SOURCE_DIR) + "/../../shared/fixtures");
  for (const auto& c : candidates)
    if (stdfs::is_directory(c + "/peers")) return c;
  return {};
}

TEST_F(UnzipPeersTest, EveryPeerArchiveIsExtractedOrRefusedInsideItsTarget) {
  const std::string shared = sharedFixtures();
  if (shared.empty()) {
    // A CI run must not pass on an empty test: there the folder is part of
    // the setup.
    const char* ci = std::getenv("CI");
    if (ci && std::string(ci) == "true") FAIL() << "CI=true but the shared fixtures are not beside the source tree";
    GTEST_SKIP() << "the shared fixtures are not beside the source tree";
  }
  std::vector<std::string> archives;
  for (const auto& f : stdfs::recursive_directory_iterator(shared + "/peers")) {
    const std::string name = f.path().filename().string();
    if (f.is_regular_file() && name[0] != '.' && f.path().extension() != ".md") archives.push_back(f.path().string());
  }
  std::sort(archives.begin(), archives.end());
  ASSERT_GT(archives.size(), 300u);
  TempDir tmp;
  int index = 0;
  std::map<int32_t, int> tally;
  for (const auto& archive : archives) {
    const std::string out = tmp / ("t" + std::to_string(index++) + "/");
    GuardFileSystem guard;
    RunLog log;
    TUnZIP u;
    log.attach(u);
    u.SetPasswords({"secret", "password", "python", "12345", "pass1"});
    u.SetUseStoredDirs(true);
    u.SetArchiveFile(archive);
    u.SetExtractDir(out);
    EXPECT_NO_THROW(u.Execute()) << archive;
    platform::fs().setCurrentDirectory(cwd_);
    EXPECT_EQ(guard.firstOutside(out), "") << archive;
    for (auto code : log.codes) tally[code]++;
    if (stdfs::exists(out)) {
      for (const auto& e : stdfs::recursive_directory_iterator(out))
        EXPECT_FALSE(e.is_symlink()) << archive << ": " << e.path();
    }
    stdfs::remove_all(out);
  }
  for (const auto& [code, count] : tally) std::printf("  %d reported %d times\n", code, count);
}

// Cases whose outcome matters, copied into the project's fixtures: the
// codes reported (in order) and the entries that pass.
TEST_F(UnzipPeersTest, PeerCasesHaveTheirOutcome) {
  struct Case {
    std::string file;
    std::vector<int32_t> codes;          // reported, in order
    int passed;                          // entries whose CRC passed
    std::vector<std::string> present;    // regular files below the target afterwards
    std::vector<int32_t> shown = {};     // codes the decompressor showed
  };
  const std::vector<Case> cases{
      // Overlapping entries (zip bombs): the first is written, the next refused.
      {"overlap_full.zip", {25145}, 1, {"a"}},
      {"overlap_quoted.zip", {25145}, 1, {"a"}},
      {"zipbomb_full_overlap.zip", {25145}, 1, {"0"}},
      // Data past the end of the archive.
      {"out_of_bounds_member.zip", {25145}, 0, {}},
      // Names: "../fred", "/absolute/path", "..", "".
      {"name_slip.zip", {}, 1, {"fred"}},
      {"name_absolute.zip", {}, 1, {"absolute/path"}},
      {"name_parent.zip", {25140, 26999}, 0, {}},
      {"name_empty.zip", {26999}, 0, {}},
      // Symbolic links come back as plain files holding the link text.
      {"unix_symlinks.zip", {}, 11, {"COMPRESS-214_unix_symlinks/link1", "COMPRESS-214_unix_symlinks/a/b/c/d/e/f/g"}},
      // No end record; an end record whose offsets ignore 16 bytes of junk in front.
      {"no_end_record.zip", {25202}, 0, {}},
      {"prefix_junk.zip", {25137}, 0, {}},
      // Deflate64 is not decoded: the message, and no file.
      {"deflate64.zip", {25200, 26999}, 0, {}, {25200}},
      // Traditional encryption, check byte from the CRC and from the DOS time.
      {"zipcrypto_stored.zip", {}, 1, {"test.txt"}},
      {"zipcrypto_time_check.zip", {}, 1, {"zero"}},
      // Stored entries followed by data descriptors.
      {"stored_data_descriptors.zip", {}, 3, {"small.txt", "one.bin", "empty.bin"}},
  };
  const std::string dir = std::string(ZAPASLON_FIXTURES) + "/peers/";
  TempDir tmp;
  for (const auto& c : cases) {
    const std::string out = tmp / (c.file + ".out/");
    GuardFileSystem guard;
    RunLog log = extract(dir + c.file, out, {"secret", "python", "12345"});
    EXPECT_EQ(log.codes, c.codes) << c.file << ": " << ::testing::PrintToString(log.events);
    EXPECT_EQ(log.passed, c.passed) << c.file;
    EXPECT_EQ(guard.firstOutside(out), "") << c.file;
    EXPECT_EQ(log.shown, c.shown) << c.file;
    for (const auto& p : c.present) EXPECT_TRUE(stdfs::is_regular_file(stdfs::symlink_status(out + p))) << c.file << ": " << p;
    if (stdfs::exists(out)) {
      for (const auto& e : stdfs::recursive_directory_iterator(out)) EXPECT_FALSE(e.is_symlink()) << e.path();
    }
  }
  EXPECT_EQ(readBytes(tmp / "zipcrypto_stored.zip.out/test.txt"), "zipfile.py encryption test");
  EXPECT_FALSE(stdfs::exists(tmp / "deflate64.zip.out/input2"));
}

// One entry "same.txt" by Info-ZIP, 7-Zip and Python: ZIP64 records are
// read; a method the engine does not decode, and AES, are refused by name
// with an existing same.txt left byte for byte as it was; a wrong password
// for traditional encryption says so, differently from AES.
TEST_F(UnzipPeersTest, MethodsAndZip64FromPeers) {
  struct Case {
    std::string file;
    std::vector<std::string> passwords;
    std::vector<int32_t> codes;
    std::string method;  // MethodName at the first report
  };
  const std::vector<Case> cases{
      {"zip-fz.zip", {}, {}, ""},
      {"py-zip64.zip", {}, {}, ""},
      {"zip-zipcrypto.zip", {"secret"}, {}, ""},
      {"zip-zipcrypto.zip", {"wrong"}, {25170}, "Deflate (method 8)"},
      {"zip-bzip2.zip", {}, {25200, 26999}, "BZip2 (method 12)"},
      {"7z-deflate64.zip", {}, {25200, 26999}, "Deflate64 (method 9)"},
      {"7z-bzip2.zip", {}, {25200, 26999}, "BZip2 (method 12)"},
      {"7z-lzma.zip", {}, {25200, 26999}, "LZMA (method 14)"},
      {"7z-ppmd.zip", {}, {25200, 26999}, "PPMd (method 98)"},
      {"7z-aes256.zip", {"secret"}, {25205, 26999}, "AES-256 (method 99), Deflate (method 8)"},
      {"py-bzip2.zip", {}, {25200, 26999}, "BZip2 (method 12)"},
      {"py-lzma.zip", {}, {25200, 26999}, "LZMA (method 14)"},
  };
  const std::string dir = std::string(ZAPASLON_FIXTURES) + "/methods/";
  const std::string original = readBytes(dir + "same.txt");
  TempDir tmp;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file + " " + ::testing::PrintToString(c.passwords));
    const std::string out = tmp / "out/";
    stdfs::create_directories(out);
    writeBytes(out + "same.txt", "an older same.txt");
    RunLog log;
    TUnZIP u;
    log.attach(u);
    std::string method;
    u.OnError = [&](engine::TZipCommon& sender, const std::string&, const std::string&, int32_t code) {
      log.codes.push_back(code);
      if (method.empty()) method = sender.MethodName();
    };
    u.SetPasswords(c.passwords);
    u.SetArchiveFile(dir + c.file);
    u.SetExtractDir(out);
    u.Execute();
    platform::fs().setCurrentDirectory(cwd_);
    EXPECT_EQ(log.codes, c.codes);
    EXPECT_EQ(method, c.method);
    EXPECT_EQ(readBytes(out + "same.txt"), c.codes.empty() ? original : "an older same.txt");
    size_t files = 0;
    for (const auto& e : stdfs::directory_iterator(out)) files += e.path().filename() != "second.txt";
    EXPECT_EQ(files, 1u) << "a temporary file was left";
    stdfs::remove_all(out);
  }
}

}  // namespace
}  // namespace zapaslon::testing
