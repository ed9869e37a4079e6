// The older methods against archives that other programs made: real PKZIP
// 0.92/1.10/2.50 output and hwzip's compressors, every member checked
// against the CRC-32 of its central record and, where expected.json names
// its original, byte for byte against tests/fixtures/legacy/originals/.
// Then the invalid descriptions that no compressor writes, built by hand.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>

#include "engine/messages.h"
#include "engine/unpack.h"
#include "tests/support/files.h"
#include "zip_walker.h"

namespace zapaslon::engine {
namespace {

using testing_zip::decodeEntry;
using testing_zip::decodeMember;
using testsupport::readByteVector;
using testing_zip::walkZip;

const std::string kDir = std::string(ZAPASLON_FIXTURES) + "/legacy/";

// archive -> member -> original file name, from expected.json (one pair a line).
std::map<std::string, std::map<std::string, std::string>> expectedOriginals() {
  std::map<std::string, std::map<std::string, std::string>> result;
  std::ifstream in(kDir + "expected.json");
  std::string line, archive;
  const std::regex open(R"re(^\s*"([^"]+)":\s*\{)re"), pair(R"re(^\s*"([^"]+)":\s*"([^"]+)")re");
  std::smatch m;
  while (std::getline(in, line)) {
    if (std::regex_search(line, m, open))
      archive = m[1];
    else if (std::regex_search(line, m, pair))
      result[archive][m[1]] = m[2];
  }
  return result;
}

TEST(Legacy, EveryMemberOfTheFixtureArchivesDecodesToItsCrcAndOriginal) {
  const auto originals = expectedOriginals();
  ASSERT_FALSE(originals.empty());
  int members = 0, compared = 0;
  std::map<int, int> methods;
  for (const auto& file : std::filesystem::directory_iterator(kDir)) {
    std::string name = file.path().filename().string();
    std::string ext = file.path().extension().string();
    if (ext != ".zip" && ext != ".ZIP") continue;
    SCOPED_TRACE(name);
    const auto zip = readByteVector(file.path().string());
    const auto list = walkZip(zip);
    ASSERT_FALSE(list.empty());
    for (const auto& m : list) {
      if (!m.name.empty() && m.name.back() == '/') continue;
      SCOPED_TRACE(m.name);
      auto d = decodeMember(zip, m);
      // An empty member that a Shrink compressor wrote as an empty stream has
      // no first code: the decoder says so (25109), the CRC of nothing passes.
      if (m.method == 1 && m.compressedSize == 0) {
        EXPECT_EQ(d.result.errorCode, kBadBlock);
        EXPECT_TRUE(d.result.shown);
      } else {
        EXPECT_EQ(d.result.errorCode, 0);
      }
      EXPECT_EQ(d.crc, m.crc);
      EXPECT_EQ(static_cast<int64_t>(d.bytes.size()), m.uncompressedSize);
      ++members;
      ++methods[m.method];
      auto a = originals.find(name);
      if (a != originals.end()) {
        auto o = a->second.find(m.name);
        if (o != a->second.end()) {
          EXPECT_TRUE(d.bytes == readByteVector(kDir + "originals/" + o->second));
          ++compared;
        }
      }
    }
  }
  EXPECT_GT(members, 250);
  EXPECT_GT(compared, 60);
  for (int method : {0, 1, 2, 3, 4, 5, 6, 8}) EXPECT_GT(methods[method], 0) << "method " << method;
}

// LSB-first bit packing for the hand-made streams.
struct Bits {
  std::vector<uint8_t> bytes;
  int used = 0;
  Bits& put(uint32_t value, int n) {
    for (int i = 0; i < n; ++i) {
      if (used % 8 == 0) bytes.push_back(0);
      bytes.back() |= ((value >> i) & 1) << (used % 8);
      ++used;
    }
    return *this;
  }
};

testing_zip::Decoded run(const Bits& b, uint16_t method, uint16_t flags, int64_t uncompressed) {
  EntryInfo entry{method, flags, static_cast<int64_t>(b.bytes.size()), uncompressed};
  return decodeEntry(b.bytes.data(), b.bytes.size(), entry);
}

TEST(Legacy, ReduceFollowerSetsBeyondTheirBoundsAreInvalidData) {
  // Follower set of byte 255 declares 33 followers (at most 32 fit).
  Bits tooMany;
  tooMany.put(33, 6);                 // N(255) = 33
  for (int i = 0; i < 40; ++i) tooMany.put(0x41, 8);
  auto d = run(tooMany, 2, 0, 100);
  EXPECT_EQ(d.result.errorCode, kBadBlock);
  EXPECT_TRUE(d.result.shown);
  EXPECT_TRUE(d.bytes.empty());

  // Sets 255..1 empty, set 0 = {'a','b','c'}; then the first byte (after the
  // initial last byte 0) picks follower index 3 of 3.
  Bits pastN;
  for (int c = 255; c >= 1; --c) pastN.put(0, 6);  // N(c) = 0
  pastN.put(3, 6).put('a', 8).put('b', 8).put('c', 8);  // N(0) = 3, followers
  pastN.put(0, 1).put(2, 2);                             // follower flag 0, index 2: 'c'
  pastN.put(0, 8);                                       // 'c' has no set: 8 bits, byte 0
  pastN.put(0, 1).put(3, 2);                             // back in set 0: index 3 >= N = 3
  d = run(pastN, 2, 0, 100);
  EXPECT_EQ(d.result.errorCode, kBadBlock);
  EXPECT_TRUE(d.result.shown);
  EXPECT_EQ(d.bytes, (std::vector<uint8_t>{'c', 0}));  // what came before the bad index
}

TEST(Legacy, ImplodeTreeDescribingMoreSymbolsThanTheTreeHoldsIsInvalidData) {
  // Two trees (flags 0): the length tree has 64 symbols. K = 4: five bytes
  // of 0xF0, each 16 symbols of bit length 1: 80 symbols.
  Bits b;
  b.put(4, 8);
  for (int i = 0; i < 5; ++i) b.put(0xF0, 8);
  auto d = run(b, 6, 0, 100);
  EXPECT_EQ(d.result.errorCode, kAmbiguousTree);
  EXPECT_TRUE(d.result.shown);
  // Three trees: the literal tree holds 256; K = 16, seventeen bytes of 16.
  Bits lit;
  lit.put(16, 8);
  for (int i = 0; i < 17; ++i) lit.put(0xF7, 8);
  d = run(lit, 6, 4, 100);
  EXPECT_EQ(d.result.errorCode, kAmbiguousTree);
}

TEST(Legacy, ImplodeMatchBeforeTheStartOfTheDataCopiesZeros) {
  // Two trees (flags 0): 4 KiB dictionary, 6 raw distance bits, minimum match 2.
  Bits b;
  b.put(0, 8).put(0x00, 8);  // length tree: K = 0, one byte: 1 symbol of bit length 1 (code 0)
  b.put(0, 8).put(0x00, 8);  // distance tree: the same
  b.put(1, 1).put('a', 8);   // literal flag, raw byte 'a'
  b.put(0, 1).put(9, 6);     // match flag, low distance bits 9
  b.put(0, 1);               // distance high bits: symbol 0 -> distance 9 + 1 back
  b.put(0, 1);               // length symbol 0 -> 0 + 2 bytes
  auto d = run(b, 6, 0, 3);
  EXPECT_EQ(d.result.errorCode, 0);
  EXPECT_EQ(d.bytes, (std::vector<uint8_t>{'a', 0, 0}));
}

TEST(Legacy, TruncatedInputEndsTheOlderMethodsWithoutRunningToTheDeclaredSize) {
  const auto zip = readByteVector(kDir + "hwzip-cli_implode_english100k.zip");
  const auto shrunk = readByteVector(kDir + "hwzip-cli_shrink_english100k.zip");
  const auto reduced = readByteVector(kDir + "hwzip-cli_reduce_english100k.zip");
  for (const auto* archive : {&zip, &shrunk, &reduced}) {
    auto m = walkZip(*archive).at(0);
    m.compressedSize /= 2;
    m.uncompressedSize = int64_t{4} << 30;  // an impossible size for this input
    auto d = decodeMember(*archive, m);
    EXPECT_LT(d.bytes.size(), 102400u);
    EXPECT_GT(d.bytes.size(), 1000u);
    EXPECT_NE(d.crc, walkZip(*archive).at(0).crc);
  }
}

TEST(Legacy, MethodsWithoutADecoderShowUnsupportedMethodAndWriteNothing) {
  Bits b;
  b.put(0x12345678, 32);
  for (uint16_t method : {7, 9, 12, 14, 99}) {
    auto d = run(b, method, 0, 4);
    EXPECT_EQ(d.result.errorCode, kUnsupportedMethod);
    EXPECT_EQ(d.shown, std::vector<int32_t>{kUnsupportedMethod});
    EXPECT_TRUE(d.bytes.empty());
    EXPECT_EQ(d.crc, 0u);
  }
}

}  // namespace
}  // namespace zapaslon::engine
