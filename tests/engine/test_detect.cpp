// Archive type detection on archives made by other programs (zip, GNU tar,
// gzip, arj, gcab, lha, MinGW-built executables), on small files built here
// for the kinds no free tool writes, and on damaged input.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "engine/component.h"
#include "engine/context.h"
#include "engine/detect.h"
#include "engine/pe_resources.h"
#include "engine/types.h"
#include "platform/fs.h"
#include "tests/support/file_systems.h"
#include "tests/support/files.h"
#include "tests/support/temp_dir.h"

namespace zapaslon::engine {
namespace {

namespace fsys = std::filesystem;
using Bytes = std::vector<uint8_t>;

constexpr int64_t kUntouched = -7;  // SfxOffset sentinel: detection left it alone

std::string fixture(const std::string& name) { return std::string(ZAPASLON_FIXTURES) + "/detect/" + name; }

Bytes readBytes(const std::string& path) { return testsupport::readByteVector(path); }

class DetectTest : public ::testing::Test {
 protected:
  void SetUp() override { ctx_.SfxOffset = kUntouched; }

  std::string write(const std::string& name, const Bytes& bytes) {
    const std::string path = dir_ / name;
    testsupport::writeBytes(path, bytes);
    return path;
  }

  DetectOutcome detect(const std::string& path, int32_t commentBuffer = 0) {
    return DetectArchive(ctx_, path, commentBuffer);
  }

  testsupport::TempDir dir_{"zapaslon-detect"};
  EngineContext ctx_;
};

// ---- Files made by other programs ----

struct FixtureCase {
  const char* file;
  int32_t commentBuffer;
  TArcType type;
  int64_t start;
  int64_t sfxOffset;
};

TEST_F(DetectTest, FixturesFromOtherPrograms) {
  const FixtureCase cases[] = {
      {"sample.zip", 0, atZIP, 1, kUntouched},
      {"sample.tar", 0, atTAR, 1, kUntouched},
      {"sample.bin", 0, atUnknown, 1, kUntouched},    // tar bytes, no .tar name
      {"volume.tar", 0, atTAR, 513, kUntouched},      // first block a volume header
      {"text.txt.gz", 0, atGZip, 1, kUntouched},
      {"sample.arj", 0, atARJ, 1, kUntouched},
      {"sample.cab", 0, atCAB, 1, kUntouched},
      {"sample.lzh", 0, atLHA, 1, kUntouched},        // "-lh5-" at bytes 2..3
      // String resource 1 "15360" names the appended data.
      {"res-sfx.exe", 0, atZipExe, 15361, 15360},
      {"res-cab.exe", 0, atNA, 15361, 0},             // a cabinet cannot sit inside an executable
      // No resources. The DOS image ends at (3 - 1) * 512 + 144 = 1168 on
      // program bytes; the tail search then finds the end record and takes
      // the first local header offset as recorded (0-based, not adjusted).
      {"sfx-adjusted.exe", 0, atZipExe, 14848, 0},
      // Offsets count from the ZIP's own start: the central directory offset
      // points into the program, so nothing is found; ArchiveStart stays at
      // the DOS image end + 1.
      {"sfx-unadjusted.exe", 0, atUnknown, 1169, 0},
      // End record followed by a 23-byte comment: found only when the
      // buffer covers the whole comment.
      {"sfx-comment.exe", 0, atUnknown, 1169, 0},
      {"sfx-comment.exe", 22, atUnknown, 1169, 0},
      {"sfx-comment.exe", 23, atZipExe, 14848, 0},
      {"sfx-comment.exe", 32767, atZipExe, 14848, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.file) + " buffer " + std::to_string(c.commentBuffer));
    ctx_.SfxOffset = kUntouched;
    const DetectOutcome out = detect(fixture(c.file), c.commentBuffer);
    EXPECT_TRUE(out.opened);
    EXPECT_TRUE(out.sizeKnown);
    EXPECT_EQ(ArcTypeName(out.arcType), std::string(ArcTypeName(c.type)));
    EXPECT_EQ(out.archiveStart, c.start);
    EXPECT_EQ(out.archiveSize, static_cast<int64_t>(fsys::file_size(fixture(c.file))));
    EXPECT_EQ(ctx_.SfxOffset, c.sfxOffset);
    EXPECT_FALSE(ctx_.InFile) << "the file stays open";
  }
}

TEST_F(DetectTest, TailSearchLeavesTheRecordsInTheContextBuffers) {
  ASSERT_EQ(detect(fixture("sfx-adjusted.exe")).arcType, atZipExe);
  const Bytes file = readBytes(fixture("sfx-adjusted.exe"));
  // The end record is the last 22 bytes; the central header is where it says.
  EXPECT_TRUE(std::equal(ctx_.EndRecord.begin(), ctx_.EndRecord.end(), file.end() - 22));
  const uint32_t central = file[file.size() - 6] | file[file.size() - 5] << 8 |
                           file[file.size() - 4] << 16 | static_cast<uint32_t>(file[file.size() - 3]) << 24;
  EXPECT_TRUE(std::equal(ctx_.CentralHeader.begin(), ctx_.CentralHeader.end(), file.begin() + central));
}

TEST_F(DetectTest, TarTestRules) {
  const Bytes tar = readBytes(fixture("sample.tar"));
  const Bytes volume = readBytes(fixture("volume.tar"));
  Bytes badSum = tar;
  badSum[0] ^= 1;  // the header no longer matches its checksum
  Bytes badSecond = volume;
  badSecond[512] ^= 1;  // the real header after the volume header is damaged
  const Bytes exact(tar.begin(), tar.begin() + 512);
  const Bytes oneMore(tar.begin(), tar.begin() + 513);
  const Bytes shortSecond(volume.begin(), volume.begin() + 600);  // second block cut short
  struct Case {
    const char* name;
    const Bytes* bytes;
    TArcType type;
    int64_t start;
  } cases[] = {
      {"x.tar", &tar, atTAR, 1},
      {"X.TAR", &tar, atTAR, 1},
      {"x.Tar", &tar, atTAR, 1},
      {"x.bin", &tar, atUnknown, 1},
      {"x.tar.gz", &tar, atUnknown, 1},
      {"tar", &tar, atUnknown, 1},
      {"x.tarx", &tar, atUnknown, 1},
      {"bad.tar", &badSum, atUnknown, 1},
      {"exact.tar", &exact, atUnknown, 1},
      {"one-more.tar", &oneMore, atTAR, 1},
      {"v.tar", &volume, atTAR, 513},
      {"v-bad.tar", &badSecond, atUnknown, 1},
      {"v-short.tar", &shortSecond, atUnknown, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const DetectOutcome out = detect(write(c.name, *c.bytes));
    EXPECT_EQ(ArcTypeName(out.arcType), std::string(ArcTypeName(c.type)));
    EXPECT_EQ(out.archiveStart, c.start);
  }
  // A directory named like a tar archive does not make its file one.
  fsys::create_directories(dir_ / "d.tar");
  EXPECT_EQ(detect(write("d.tar/plain", tar)).arcType, atUnknown);
  // The block read last is the one in the buffer: the header after the
  // volume header.
  ASSERT_EQ(detect(write("v.tar", volume)).arcType, atTAR);
  EXPECT_TRUE(std::equal(ctx_.TarHeader.begin(), ctx_.TarHeader.end(), volume.begin() + 512));
}

// ---- Signatures no free tool writes ----

struct SignatureCase {
  uint8_t sig[4];
  TArcType plain;
  TArcType exe;
  int32_t start;  // what start becomes (given 100)
};

const SignatureCase kSignatures[] = {
    {{'P', 'K', 3, 4}, atZIP, atZipExe, 100},
    {{'P', 'K', 0, 0}, atZIP, atZipExe, 100},
    {{'M', 'S', 'C', 'F'}, atCAB, atNA, 100},
    {{0, 0, 0, 0x50}, atZip250, atZip250Exe, 100},
    {{'B', 'H', 5, 7}, atBH, atBHExe, 100},
    {{'B', 'H', 5, 8}, atUnknown, atUnknown, 100},
    {{'H', 'A', 2, 0}, atHA, atNA, 100},
    {{0x1F, 0x8B, 8, 0}, atGZip, atNA, 100},
    {{0x1F, 0x9D, 0, 0}, atGZip, atNA, 100},
    {{0x1F, 0x9E, 0, 0}, atGZip, atNA, 100},
    {{0x1F, 0x1E, 0, 0}, atGZip, atNA, 100},
    {{0x1F, 0xA0, 0, 0}, atGZip, atNA, 100},
    {{0x1F, 0x8C, 0, 0}, atUnknown, atUnknown, 100},
    {{0x60, 0xEA, 0, 0}, atARJ, atArjExe, 100},
    {{'Z', 'O', 'O', ' '}, atZOO, atNA, 100},
    {{0, 0, '-', 'l'}, atLHA, atLhaExe, 100},
    {{'P', 'K', '-', 'l'}, atZIP, atZipExe, 100},  // first matching row wins
    {{'R', 'a', 'r', '!'}, atRAR, atRarExe, 100},
    {{0x1A, 0x0A, 0, 0}, atPAK, atPakExe, 100},
    {{0x1A, 0x0B, 0, 0}, atPAK, atPakExe, 100},
    {{0x1A, 0x08, 0, 0}, atARC, atArcExe, 100},
    {{0x1A, 0x09, 0, 0}, atARC, atArcExe, 100},
    {{0x1A, 0x07, 0, 0}, atUnknown, atUnknown, 100},
    {{0xB7, 0x92, 0, 0}, atArcExe, atArcExe, 7717},
    {{0xB7, 0xDF, 0, 0}, atArcExe, atArcExe, 7717},
    {{'h', 'e', 'l', 'l'}, atUnknown, atUnknown, 100},
};

TEST(ClassifySignature, EveryRowPlainAndInsideAnExecutable) {
  for (const auto& c : kSignatures) {
    SCOPED_TRACE(testing::PrintToString(std::vector<int>(c.sig, c.sig + 4)));
    int32_t start = 100;
    EXPECT_EQ(ArcTypeName(ClassifySignature(false, c.sig, start)), std::string(ArcTypeName(c.plain)));
    EXPECT_EQ(start, c.start);
    start = 100;
    EXPECT_EQ(ArcTypeName(ClassifySignature(true, c.sig, start)), std::string(ArcTypeName(c.exe)));
    EXPECT_EQ(start, c.start);
  }
}

TEST_F(DetectTest, PlainFilesBySignature) {
  for (const auto& c : kSignatures) {
    SCOPED_TRACE(testing::PrintToString(std::vector<int>(c.sig, c.sig + 4)));
    Bytes bytes(c.sig, c.sig + 4);
    bytes.resize(64, 0);
    const DetectOutcome out = detect(write("f.dat", bytes));
    EXPECT_EQ(ArcTypeName(out.arcType), std::string(ArcTypeName(c.plain)));
    EXPECT_EQ(out.archiveStart, c.start == 7717 ? 7717 : 1);
    EXPECT_EQ(out.archiveSize, 64);
    EXPECT_EQ(ctx_.SfxOffset, kUntouched);
  }
}

// The signature found through string resource 1 of a real executable:
// res-sfx.exe with other bytes put at offset 15360.
TEST_F(DetectTest, SignaturesThroughAResourceOffset) {
  const Bytes base = readBytes(fixture("res-sfx.exe"));
  ASSERT_GT(base.size(), 15364u);
  for (const auto& c : kSignatures) {
    SCOPED_TRACE(testing::PrintToString(std::vector<int>(c.sig, c.sig + 4)));
    Bytes bytes = base;
    std::memcpy(&bytes[15360], c.sig, 4);
    ctx_.SfxOffset = kUntouched;
    const DetectOutcome out = detect(write("r.exe", bytes));
    if (c.exe == atUnknown) {
      // Resource 2 is empty, the DOS image end lies on program bytes and the
      // appended ZIP's offsets do not count from the file's start.
      EXPECT_EQ(out.arcType, atUnknown);
      EXPECT_EQ(out.archiveStart, 1169);
      EXPECT_EQ(ctx_.SfxOffset, 0);
      continue;
    }
    EXPECT_EQ(ArcTypeName(out.arcType), std::string(ArcTypeName(c.exe)));
    const bool zip = c.exe == atZipExe || c.exe == atZip250Exe;
    const int64_t start = c.start == 7717 ? 7717 : 15360;
    EXPECT_EQ(out.archiveStart, start + 1);
    EXPECT_EQ(ctx_.SfxOffset, zip ? 15360 : 0);
  }
}

// What the resource string may hold: res-sfx.exe with string 1 rewritten
// in place (same five UTF-16 units, or its length changed).
TEST_F(DetectTest, ResourceStringRules) {
  const Bytes base = readBytes(fixture("res-sfx.exe"));
  const std::u16string original = u"15360";
  const auto at = std::search(base.begin(), base.end(), reinterpret_cast<const uint8_t*>(original.data()),
                              reinterpret_cast<const uint8_t*>(original.data()) + 10);
  ASSERT_NE(at, base.end());
  const size_t text = static_cast<size_t>(at - base.begin());
  ASSERT_EQ(base[text - 2], 5);  // the length in front of the text
  struct Case {
    const char16_t* replace;  // five units
    int length;               // the stored length
    TArcType type;
    int64_t start;
    int64_t sfx;
  } cases[] = {
      {u"15360", 5, atZipExe, 15361, 15360},
      {u"15360", 6, atZipExe, 15361, 15360},  // a sixth unit is cut off: at most five are read
      {u"+1536", 5, atUnknown, 1169, 0},        // PE bytes at 1536, then no string 2
      {u"01536", 5, atUnknown, 1169, 0},
      {u"1536x", 5, atUnknown, 1169, 0},        // not a number: the probe ends
      {u" 1536", 5, atUnknown, 1169, 0},
      {u"99999", 5, atUnknown, 1169, 0},        // beyond the file
      {u"19726", 5, atUnknown, 1169, 0},        // exactly the file size
      {u"-0001", 5, atUnknown, 1169, 0},        // cannot be positioned: next string (empty)
      {u"15360", 0, atUnknown, 1169, 0},        // empty string
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(std::u16string(c.replace).size()) + " len " + std::to_string(c.length));
    Bytes bytes = base;
    bytes[text - 2] = static_cast<uint8_t>(c.length);
    std::memcpy(&bytes[text], c.replace, 10);
    ctx_.SfxOffset = kUntouched;
    const DetectOutcome out = detect(write("r.exe", bytes));
    EXPECT_EQ(ArcTypeName(out.arcType), std::string(ArcTypeName(c.type)));
    EXPECT_EQ(out.archiveStart, c.start);
    EXPECT_EQ(ctx_.SfxOffset, c.sfx);
  }
}

// A DOS executable: the MZ header's page counts give where the image ends.
Bytes dosImage(uint16_t pages, uint16_t lastPage, size_t size) {
  Bytes b(size, 0x90);
  b[0] = 'M';
  b[1] = 'Z';
  b[2] = lastPage & 0xFF;
  b[3] = lastPage >> 8;
  b[4] = pages & 0xFF;
  b[5] = pages >> 8;
  return b;
}

TEST_F(DetectTest, DosImageEnd) {
  struct Case {
    const char* what;
    Bytes bytes;
    TArcType type;
    int64_t start;
  };
  std::vector<Case> cases;
  auto put = [](Bytes b, size_t at, std::vector<uint8_t> sig) {
    std::copy(sig.begin(), sig.end(), b.begin() + static_cast<std::ptrdiff_t>(at));
    return b;
  };
  // (2 - 1) * 512 + 100 = 612.
  cases.push_back({"zip", put(dosImage(2, 100, 2000), 612, {'P', 'K', 3, 4}), atZipExe, 613});
  cases.push_back({"lha", put(dosImage(2, 100, 2000), 612, {0, 0, '-', 'l'}), atLhaExe, 613});
  cases.push_back({"rar", put(dosImage(2, 100, 2000), 612, {'R', 'a', 'r', '!'}), atRarExe, 613});
  cases.push_back({"bh", put(dosImage(2, 100, 2000), 612, {'B', 'H', 5, 7}), atBHExe, 613});
  cases.push_back({"pak", put(dosImage(2, 100, 2000), 612, {0x1A, 0x0A, 0, 0}), atPakExe, 613});
  cases.push_back({"zip250", put(dosImage(2, 100, 2000), 612, {0, 0, 0, 0x50}), atZip250Exe, 613});
  cases.push_back({"gzip gives atNA", put(dosImage(2, 100, 2000), 612, {0x1F, 0x8B, 8, 0}), atNA, 613});
  cases.push_back({"arc sfx", put(dosImage(2, 100, 9000), 612, {0xB7, 0x92, 0, 0}), atArcExe, 7717});
  // An ARJ header two bytes after the image end.
  cases.push_back({"arj", put(dosImage(2, 100, 2000), 612, {1, 2, 0x60, 0xEA, 0x20}), atArjExe, 615});
  // One page of 0 bytes: the image ends at 0, the MZ bytes themselves.
  cases.push_back({"zero", dosImage(1, 0, 2000), atUnknown, 1});
  // No pages: negative; beyond the file; the last four bytes cut short.
  cases.push_back({"no pages", dosImage(0, 100, 2000), atUnknown, 1});
  cases.push_back({"beyond", dosImage(0xFFFF, 0xFFFF, 2000), atUnknown, 1});
  cases.push_back({"at the end", dosImage(4, 462, 2000), atUnknown, 1});  // 1998: 2 bytes left
  // Image end at 2 in a 6-byte file: four bytes arrive there, nothing known.
  cases.push_back({"tiny", dosImage(1, 2, 6), atUnknown, 3});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ctx_.SfxOffset = kUntouched;
    const DetectOutcome out = detect(write("d.exe", c.bytes));
    EXPECT_EQ(ArcTypeName(out.arcType), std::string(ArcTypeName(c.type)));
    EXPECT_EQ(out.archiveStart, c.start);
    EXPECT_EQ(ctx_.SfxOffset, 0);
  }
}

// The tail search with end records whose offsets point anywhere.
TEST_F(DetectTest, TailSearchOnDamagedRecords) {
  const Bytes good = readBytes(fixture("sfx-adjusted.exe"));
  auto withOffset = [&](uint32_t offset) {
    Bytes b = good;
    const size_t field = b.size() - 22 + 16;
    for (int i = 0; i < 4; ++i) b[field + i] = static_cast<uint8_t>(offset >> (8 * i));
    return b;
  };
  const uint32_t size = static_cast<uint32_t>(good.size());
  const uint32_t offsets[] = {0xFFFFFFFFu, 0x80000000u, size, size - 22, size - 45, 0};
  for (uint32_t offset : offsets) {
    SCOPED_TRACE(offset);
    const DetectOutcome out = detect(write("t.exe", withOffset(offset)));
    EXPECT_EQ(out.arcType, atUnknown);
    EXPECT_EQ(out.archiveStart, 1169);
  }
  // An end record cut off by the end of the file: its signature is seen in
  // the last 23 bytes but the 22-byte record does not fit.
  Bytes cut = dosImage(0, 0, 200);
  const uint8_t sig[] = {'P', 'K', 5, 6};
  std::memcpy(&cut[200 - 21], sig, 4);
  EXPECT_EQ(detect(write("cut.exe", cut)).arcType, atUnknown);
  // A short executable: the buffer is larger than the file.
  Bytes small = dosImage(0, 0, 100);
  EXPECT_EQ(detect(write("small.exe", small), 50).arcType, atUnknown);
}

// ---- Bad input ----

TEST_F(DetectTest, MissingAndTinyFiles) {
  DetectOutcome out = detect(dir_ / "does-not-exist.zip");
  EXPECT_EQ(out.arcType, atFileError);
  EXPECT_FALSE(out.opened);
  EXPECT_FALSE(out.sizeKnown);
  EXPECT_EQ(detect("").arcType, atFileError);

  const Bytes zipStart = {'P', 'K', 3, 4, 20, 0};
  for (size_t n = 0; n <= 5; ++n) {
    SCOPED_TRACE(n);
    out = detect(write("tiny.zip", Bytes(zipStart.begin(), zipStart.begin() + static_cast<std::ptrdiff_t>(n))));
    EXPECT_EQ(out.arcType, atFileError);
    EXPECT_TRUE(out.opened);
    EXPECT_TRUE(out.sizeKnown);
    EXPECT_EQ(out.archiveSize, static_cast<int64_t>(n));
    EXPECT_EQ(out.archiveStart, 1);
  }
  EXPECT_EQ(detect(write("six.zip", zipStart)).arcType, atZIP);
  EXPECT_EQ(detect(write("text.txt", Bytes{'h', 'e', 'l', 'l', 'o', '\n', 'w'})).arcType, atUnknown);
  EXPECT_EQ(ctx_.SfxOffset, kUntouched);
}

TEST_F(DetectTest, TruncatedAndRandomInputNeverCrash) {
  std::mt19937 rng(12345);
  const char* sources[] = {"res-sfx.exe", "sfx-comment.exe", "volume.tar", "sample.zip"};
  for (const char* name : sources) {
    const Bytes full = readBytes(fixture(name));
    for (size_t cut : {size_t{6}, size_t{64}, size_t{300}, size_t{513}, size_t{1170}, size_t{14500},
                       size_t{15362}, full.size() - 1}) {
      if (cut > full.size()) continue;
      SCOPED_TRACE(std::string(name) + " cut at " + std::to_string(cut));
      const std::string file = std::string(name).find(".tar") != std::string::npos ? "c.tar" : "c.exe";
      const DetectOutcome out = detect(write(file, Bytes(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(cut))), 32767);
      EXPECT_EQ(out.archiveSize, static_cast<int64_t>(cut));
      EXPECT_NE(out.arcType, atFileError);
    }
    // Random damage of the original.
    for (int round = 0; round < 20; ++round) {
      Bytes damaged = full;
      for (int i = 0; i < 16; ++i) damaged[rng() % damaged.size()] = static_cast<uint8_t>(rng());
      const DetectOutcome out = detect(write("r.exe", damaged), 32767);
      EXPECT_TRUE(out.opened);
    }
  }
  // Pure noise, with and without the MZ mark.
  for (int round = 0; round < 20; ++round) {
    Bytes noise(1 + rng() % 5000);
    for (auto& b : noise) b = static_cast<uint8_t>(rng());
    if (round % 2 && noise.size() > 2) noise[0] = 'M', noise[1] = 'Z';
    const DetectOutcome out = detect(write("n.bin", noise), static_cast<int32_t>(rng() % 40000));
    EXPECT_EQ(out.archiveSize, static_cast<int64_t>(noise.size()));
  }
}

// A file layer that fails: reads report an error, or the size is unknown.
class FailingFile : public platform::File {
 public:
  FailingFile(int64_t size, bool failReads) : size_(size), failReads_(failReads) {}
  int64_t read(void*, int64_t) override { return failReads_ ? -1 : 0; }
  int64_t write(const void*, int64_t) override { return -1; }
  bool seek(int64_t p) override { pos_ = p; return true; }
  int64_t position() const override { return pos_; }
  int64_t size() const override { return size_; }
  bool sync() override { return false; }
  bool truncate(int64_t) override { return false; }

 private:
  int64_t size_;
  bool failReads_;
  int64_t pos_ = 0;
};

class FailingFileSystem : public testsupport::RefusingFileSystem {
 public:
  FailingFileSystem(int64_t size, bool failReads) : size_(size), failReads_(failReads) {}
  std::unique_ptr<platform::File> openRead(const std::string&) override {
    return std::make_unique<FailingFile>(size_, failReads_);
  }

 private:
  int64_t size_;
  bool failReads_;
};

TEST_F(DetectTest, FileLayerFailures) {
  {
    FailingFileSystem failing(4096, true);
    platform::FileSystem* old = platform::setFileSystem(&failing);
    const DetectOutcome out = detect("any.zip");
    platform::setFileSystem(old);
    EXPECT_EQ(out.arcType, atFileError);
    EXPECT_TRUE(out.readFailed);
    EXPECT_FALSE(ctx_.InFile);
  }
  {
    FailingFileSystem noSize(-1, false);
    platform::FileSystem* old = platform::setFileSystem(&noSize);
    const DetectOutcome out = detect("any.zip");
    platform::setFileSystem(old);
    EXPECT_EQ(out.arcType, atNA);
    EXPECT_TRUE(out.opened);
    EXPECT_FALSE(out.sizeKnown);
  }
}

// 7-Zip reads the string table of a PE image too: every string it lists
// must be what the reader gives for that id.
TEST_F(DetectTest, PeStringsAgreeWithSevenZip) {
  if (std::system("command -v 7zz >/dev/null 2>&1") != 0) GTEST_SKIP() << "7zz not installed";
  Bytes patched = readBytes(fixture("res-sfx.exe"));
  const std::u16string original = u"15360", replacement = u"A\u0416z9-";
  auto at = std::search(patched.begin(), patched.end(), reinterpret_cast<const uint8_t*>(original.data()),
                        reinterpret_cast<const uint8_t*>(original.data()) + 10);
  ASSERT_NE(at, patched.end());
  std::memcpy(&*at, replacement.data(), 10);
  for (const auto& [name, bytes] : {std::pair{"orig.exe", readBytes(fixture("res-sfx.exe"))},
                                    std::pair{"patched.exe", patched}}) {
    SCOPED_TRACE(name);
    const std::string exe = write(name, bytes);
    const fsys::path out = dir_ / (std::string(name) + ".x");
    const std::string command = "7zz x -tpe -y -o'" + out.string() + "' '" + exe + "' .rsrc/string.txt >/dev/null 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0);
    // UTF-16LE lines "id<TAB>text<CR><LF>".
    const Bytes listing = readBytes((out / ".rsrc" / "string.txt").string());
    std::u16string all;
    for (size_t i = 0; i + 1 < listing.size(); i += 2) all.push_back(static_cast<char16_t>(listing[i] | listing[i + 1] << 8));
    auto file = platform::fs().openRead(exe);
    ASSERT_TRUE(file);
    auto reader = PeResourceReader::open(*file);
    ASSERT_TRUE(reader);
    int seen = 0;
    for (size_t pos = 0; pos < all.size();) {
      size_t end = all.find(u"\r\n", pos);
      if (end == std::u16string::npos) end = all.size();
      const std::u16string line = all.substr(pos, end - pos);
      pos = end + 2;
      const size_t tab = line.find(u'\t');
      ASSERT_NE(tab, std::u16string::npos);
      uint32_t id = 0;
      for (size_t i = 0; i < tab; ++i) id = id * 10 + (line[i] - u'0');
      EXPECT_EQ(reader->loadString(id, 65535), line.substr(tab + 1)) << "id " << id;
      ++seen;
    }
    EXPECT_EQ(seen, 1);
  }
}

// ---- Through the component's properties ----

TEST_F(DetectTest, ComponentPropertiesRunDetection) {
  TZipCommon component(ctx_);
  component.SetArchiveFile(fixture("res-sfx.exe"));
  EXPECT_EQ(component.ArcType(), atZipExe);
  EXPECT_EQ(component.ArchiveStart(), 15361);
  EXPECT_EQ(component.ArchiveSize(), 19726);
  EXPECT_EQ(ctx_.SfxOffset, 15360);

  // An empty path: atNA, everything else as it was.
  component.SetArchiveFile("");
  EXPECT_EQ(component.ArcType(), atNA);
  EXPECT_EQ(component.ArchiveStart(), 15361);
  EXPECT_EQ(component.ArchiveSize(), 19726);
  // The ArcType write ignores its value and detects again: with no path
  // the file cannot be opened.
  component.SetArcType(atZIP);
  EXPECT_EQ(component.ArcType(), atFileError);

  // The comment buffer size is the component's.
  component.SetArchiveFile(fixture("sfx-comment.exe"));
  EXPECT_EQ(component.ArcType(), atUnknown);
  EXPECT_EQ(component.ArchiveStart(), 1169);
  component.SetZipCmntBufSize(23);
  component.SetArcType(atNA);
  EXPECT_EQ(component.ArcType(), atZipExe);
  EXPECT_EQ(component.ArchiveStart(), 14848);
  EXPECT_EQ(ctx_.SfxOffset, 0);

  // A path that cannot be opened keeps the former size and start.
  component.SetArchiveFile(dir_ / "missing.zip");
  EXPECT_EQ(component.ArcType(), atFileError);
  EXPECT_EQ(component.ArchiveSize(), 19237);
  EXPECT_EQ(component.ArchiveStart(), 14848);
}

TEST_F(DetectTest, ChangedFileIsSeenOnlyWhenThePathIsAssignedAgain) {
  TZipCommon component(ctx_);
  const std::string path = write("a.zbak", Bytes{'h', 'e', 'l', 'l', 'o', '!', '!'});
  component.SetArchiveFile(path);
  EXPECT_EQ(component.ArcType(), atUnknown);
  EXPECT_EQ(component.ArchiveSize(), 7);
  write("a.zbak", readBytes(fixture("sample.zip")));
  EXPECT_EQ(component.ArcType(), atUnknown);
  component.SetArchiveFile(path);
  EXPECT_EQ(component.ArcType(), atZIP);
  EXPECT_EQ(component.ArchiveSize(), 4366);
  EXPECT_EQ(component.ArchiveStart(), 1);
}

// ---- The PE string reader on its own ----

TEST(PeResourceReader, StringsOfARealExecutable) {
  auto file = platform::fs().openRead(fixture("res-sfx.exe"));
  ASSERT_TRUE(file);
  auto reader = PeResourceReader::open(*file);
  ASSERT_TRUE(reader);
  EXPECT_EQ(reader->loadString(1, 5), std::u16string(u"15360"));
  EXPECT_EQ(reader->loadString(1, 3), std::u16string(u"153"));
  EXPECT_EQ(reader->loadString(2, 5), std::u16string());  // same block, no text
  EXPECT_EQ(reader->loadString(17, 5), std::nullopt);     // no such block
  EXPECT_EQ(reader->loadString(70000, 5), std::nullopt);

  // An executable without resources, and files that are not PE images:
  // none can be opened as a module, as the Windows loader refuses them.
  for (const char* name : {"sfx-adjusted.exe", "sample.zip", "sample.cab"}) {
    SCOPED_TRACE(name);
    auto other = platform::fs().openRead(fixture(name));
    ASSERT_TRUE(other);
    EXPECT_FALSE(PeResourceReader::open(*other).has_value());
  }
}

}  // namespace
}  // namespace zapaslon::engine
