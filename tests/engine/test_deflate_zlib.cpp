// The compressor against programs nobody here wrote: zlib's inflate must
// give every input back; the Huffman tree builder must give the code
// lengths zlib chose for its own blocks (same classic construction); and
// Info-ZIP's zip, whose compressor at level 6 makes the same decisions,
// must produce the very same bytes.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "engine/crc.h"
#include "engine/deflate_trees.h"
#include "platform/fs.h"
#include "tests/engine/deflate_corpus.h"
#include "tests/engine/deflate_stream.h"
#include "tests/engine/deflate_support.h"
#include "tests/support/files.h"
#include "tests/support/little_endian.h"
#include "tests/support/temp_dir.h"

using namespace zapaslon::engine;
using namespace zapaslon::engine::testkit;

namespace {

std::vector<uint8_t> inflateRaw(const std::vector<uint8_t>& packed, size_t expectedSize, bool& complete) {
  std::vector<uint8_t> out(expectedSize + 1);
  z_stream z{};
  EXPECT_EQ(inflateInit2(&z, -15), Z_OK);
  z.next_in = const_cast<uint8_t*>(packed.data());
  z.avail_in = static_cast<uInt>(packed.size());
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  const int rc = inflate(&z, Z_FINISH);
  complete = rc == Z_STREAM_END && z.avail_in == 0;
  out.resize(z.total_out);
  inflateEnd(&z);
  return out;
}

std::vector<uint8_t> deflateZlib(const std::vector<uint8_t>& in, int level, int strategy) {
  z_stream z{};
  EXPECT_EQ(deflateInit2(&z, level, Z_DEFLATED, -15, 8, strategy), Z_OK);
  std::vector<uint8_t> out(deflateBound(&z, in.size()));
  z.next_in = const_cast<uint8_t*>(in.data());
  z.avail_in = static_cast<uInt>(in.size());
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

struct Input {
  std::string name;
  std::vector<uint8_t> bytes;
};

std::vector<Input> corpus() {
  std::vector<uint8_t> zeros(200000, 0);
  std::vector<uint8_t> mixed = englishText(120000, 21);
  const std::vector<uint8_t> noise = randomBytes(60000, 22);
  mixed.insert(mixed.begin() + 50000, noise.begin(), noise.end());
  // Random bytes with a short repeat (3 to 12 bytes, from 1 to 5000 back)
  // planted every 40 to 400 bytes, and a stretch of text every 30 KiB or
  // so: the compressor goes in and out of the way it takes through data
  // with few matches, and has to find the rare ones there.
  std::vector<uint8_t> sparse = randomBytes(240000, 23);
  Rng rng(24);
  for (size_t at = 6000; at + 3000 < sparse.size(); at += 40 + rng.below(360)) {
    if (rng.below(80) == 0) {
      const std::vector<uint8_t> text = englishText(1000 + rng.below(2000), at);
      std::copy(text.begin(), text.end(), sparse.begin() + static_cast<std::ptrdiff_t>(at));
      at += text.size();
      continue;
    }
    const size_t from = at - 1 - rng.below(5000);
    const size_t length = 3 + rng.below(10);
    std::copy_n(sparse.begin() + static_cast<std::ptrdiff_t>(from), length,
                sparse.begin() + static_cast<std::ptrdiff_t>(at));
  }
  return {
      {"empty", {}},
      {"one byte", {'x'}},
      {"150 bytes", englishText(150, 11)},
      {"151 bytes", englishText(151, 11)},
      {"text 4 KiB", englishText(4096, 12)},
      {"text 3 MiB", englishText(3 << 20, 13)},
      {"random 1 MiB", randomBytes(1 << 20, 14)},
      {"runs", byteRuns(300000, 15)},
      {"zeros", zeros},
      {"text and noise", mixed},
      {"noise with sparse repeats", sparse},
  };
}

TEST(DeflateZlib, EveryInputComesBackThroughZlibInflate) {
  for (const Input& in : corpus()) {
    for (size_t piece : {SIZE_MAX, size_t{777}}) {
      const Compressed c = compress(in.bytes, piece);
      ASSERT_TRUE(c.outcome.ok()) << in.name;
      EXPECT_EQ(c.outcome.bytesRead, static_cast<int64_t>(in.bytes.size())) << in.name;
      EXPECT_EQ(c.outcome.packedSize, static_cast<int64_t>(c.data.size())) << in.name;
      if (c.outcome.stored) {
        EXPECT_EQ(c.data, in.bytes) << in.name;
        continue;
      }
      bool complete = false;
      EXPECT_EQ(inflateRaw(c.data, in.bytes.size(), complete), in.bytes) << in.name << " " << piece;
      EXPECT_TRUE(complete) << in.name;
    }
  }
}

// The window slide's rebase has a portable formulation and, on processors
// with AVX2, a vector one; each must give the same output, byte for byte,
// on inputs that slide many times (the reference test below checks the one
// the compressor picks).
TEST(DeflateZlib, EveryRebaseFormulationGivesTheSameOutput) {
  const std::vector<std::string> names = RebaseFormulations();
  ASSERT_FALSE(names.empty());
  EXPECT_EQ(names.front(), "plain");
  EXPECT_FALSE(UseRebaseFormulation("none"));
  const std::vector<Input> inputs = corpus();
  std::vector<std::vector<uint8_t>> first(inputs.size());
  for (const std::string& name : names) {
    ASSERT_TRUE(UseRebaseFormulation(name));
    for (size_t i = 0; i < inputs.size(); ++i) {
      const Compressed c = compress(inputs[i].bytes);
      ASSERT_TRUE(c.outcome.ok()) << name << " " << inputs[i].name;
      if (name == names.front()) {
        first[i] = c.data;
        if (c.outcome.stored) continue;
        bool complete = false;
        EXPECT_EQ(inflateRaw(c.data, inputs[i].bytes.size(), complete), inputs[i].bytes) << inputs[i].name;
        EXPECT_TRUE(complete) << inputs[i].name;
      } else {
        EXPECT_TRUE(c.data == first[i]) << name << " " << inputs[i].name;
      }
    }
  }
  ASSERT_TRUE(UseRebaseFormulation(names.back()));
}

// zlib builds its trees with the same heap, tie rule and overflow repair;
// given the symbol counts of a zlib block, MakeTree must find the lengths
// zlib sent, and the code-length coding must be zlib's symbol for symbol.
TEST(DeflateZlib, TreesMatchTheCodeLengthsOfZlibBlocks) {
  // Literals with Fibonacci counts, shuffled, coded by zlib without matches:
  // the unlimited code would be deeper than 15 bits.
  std::vector<uint8_t> skewed;
  uint32_t a = 1, b = 1;
  for (int s = 0; s < 24; ++s) {
    skewed.insert(skewed.end(), a, static_cast<uint8_t>(s * 7));
    const uint32_t c = a + b;
    a = b;
    b = c;
  }
  Rng rng(4);
  for (size_t i = skewed.size() - 1; i > 0; --i) std::swap(skewed[i], skewed[rng.below(static_cast<uint32_t>(i + 1))]);

  struct Source {
    std::vector<uint8_t> bytes;
    int level;
    int strategy;
  };
  const std::vector<Source> sources = {
      {englishText(400000, 31), 6, Z_DEFAULT_STRATEGY},
      {englishText(200000, 32), 9, Z_DEFAULT_STRATEGY},
      {byteRuns(200000, 33), 6, Z_DEFAULT_STRATEGY},
      {englishText(100000, 34), 1, Z_DEFAULT_STRATEGY},
      {skewed, 6, Z_HUFFMAN_ONLY},
      {englishText(3000, 35), 6, Z_HUFFMAN_ONLY},
      // Small texts: few symbols, most of them once or twice, so that the
      // heap decides between many nodes of equal frequency.
      {englishText(400, 36), 6, Z_HUFFMAN_ONLY},
      {englishText(1500, 37), 6, Z_DEFAULT_STRATEGY},
  };
  int dynamicBlocks = 0;
  int overflows = 0;
  for (size_t si = 0; si < sources.size(); ++si) {
    const ParsedStream parsed = parseDeflate(deflateZlib(sources[si].bytes, sources[si].level, sources[si].strategy));
    ASSERT_EQ(parsed.data, sources[si].bytes);
    const int dynamicBefore = dynamicBlocks;
    for (size_t bi = 0; bi < parsed.blocks.size(); ++bi) {
      const ParsedBlock& block = parsed.blocks[bi];
      if (block.type != 2) continue;
      ++dynamicBlocks;
      const std::string where = "source " + std::to_string(si) + " block " + std::to_string(bi);
      HuffmanTree lit, dist, lengths;
      const DeflateTables& t = ct_init();
      lit.freq[kEndBlock] = 1;
      for (const Token& tok : block.tokens) {
        if (!tok.isMatch()) {
          lit.freq[tok.literal]++;
        } else {
          lit.freq[257 + t.lengthCode[tok.length - 3]]++;
          dist.freq[d_code(tok.distance - 1u)]++;
        }
      }
      BlockBits bits;
      TreeShape shape;
      buildTree(lit, litLenAlphabet(), shape, bits);
      LimitLengths(lit, litLenAlphabet(), shape, bits);
      overflows += shape.overflow;
      gencodes(lit);
      MakeTree(dist, distanceAlphabet(), bits);
      ASSERT_EQ(lit.maxCode + 1, static_cast<int>(block.litLengths.size())) << where;
      ASSERT_EQ(dist.maxCode + 1, static_cast<int>(block.distLengths.size())) << where;
      EXPECT_EQ(std::vector<uint8_t>(lit.length.begin(), lit.length.begin() + lit.maxCode + 1), block.litLengths) << where;
      EXPECT_EQ(std::vector<uint8_t>(dist.length.begin(), dist.length.begin() + dist.maxCode + 1), block.distLengths) << where;

      CountLengthRuns(lit, lengths);
      CountLengthRuns(dist, lengths);
      MakeTree(lengths, codeLengthAlphabet(), bits);
      EXPECT_EQ(std::vector<uint8_t>(lengths.length.begin(), lengths.length.begin() + kCodeLengthCodes),
                block.codeLengthLengths) << where;
      std::vector<HeaderSymbol> header;
      auto add = [&](int symbol, int value, int) { header.push_back({symbol, value}); };
      walkLengthRuns(lit.length.data(), lit.maxCode, add);
      walkLengthRuns(dist.length.data(), dist.maxCode, add);
      EXPECT_EQ(header, block.header) << where;
    }
    EXPECT_GT(dynamicBlocks, dynamicBefore) << "source " << si << " has no block with its own trees";
  }
  EXPECT_GT(dynamicBlocks, 10);
  EXPECT_GT(overflows, 0);  // the length repair was exercised
}

namespace fsys = std::filesystem;

using zapaslon::testsupport::readByteVector;
using zapaslon::testsupport::TempDir;
using zapaslon::testsupport::writeBytes;

// The writer's way: a source file read through ReadBlockWithCrc, progress
// through the engine's rule. Three entries in one context: a small one gets
// its steps as well; a 1-byte one reaches 100% at its first tick, which the
// rule does not report again after the entry before.
TEST(DeflateZlib, RunHelpersKeepTheCrcAndReportProgressSteps) {
  TempDir dir;
  ASSERT_FALSE(dir.path().empty());
  EngineContext context;
  BuildCrcTable(context);
  context.NotifyStep = 10;
  std::vector<int> events;
  context.ProgressSink = [&](uint8_t percent) { events.push_back(percent); };

  struct Entry {
    std::vector<uint8_t> bytes;
    std::vector<int> events;
  };
  const std::vector<Entry> entries = {
      {englishText(250000, 41), {10, 20, 30, 40, 50, 60, 70, 80, 90, 100}},
      {englishText(40, 42), {10, 20, 30, 40, 50, 60, 70, 80, 90, 100}},
      {englishText(1, 43), {}},
  };
  for (const Entry& entry : entries) {
    const fsys::path file = dir / "source.txt";
    writeBytes(file.string(), entry.bytes);
    auto source = zapaslon::platform::fs().openRead(file.string());
    ASSERT_TRUE(source);
    events.clear();
    context.CrcValue = kCrcPreset;
    context.BytesLeft = static_cast<int64_t>(entry.bytes.size());
    std::vector<uint8_t> packed;
    DeflateIo io;
    io.ReadBlock = ReadBlockWithCrc(context, *source);
    io.WriteBlock = [&](const uint8_t* data, int64_t count) {
      packed.insert(packed.end(), data, data + count);
      return true;
    };
    io.OnTick = ProgressTicks(context);
    const DeflateOutcome o = deflate(context, io);
    ASSERT_TRUE(o.ok());
    EXPECT_EQ(~context.CrcValue, crc32(0, entry.bytes.data(), static_cast<uInt>(entry.bytes.size())));
    EXPECT_EQ(events, entry.events);
    EXPECT_EQ(context.LastPercent, 100);
    EXPECT_EQ(context.BytesLeft, 0);
    if (!o.stored) {
      bool complete = false;
      EXPECT_EQ(inflateRaw(packed, entry.bytes.size(), complete), entry.bytes);
    }
  }
  ReleaseCrcTable(context);
}

// Info-ZIP's zip, run on the same files. Each input ends on random bytes:
// at the very end of an input zip stops a search as soon as a candidate
// covers the bytes left, where this compressor looks further (the rule of
// its format); random bytes at the end keep matches away from there.
TEST(DeflateZlib, OutputEqualsInfoZipAtLevelSix) {
  if (std::system("zip -v >/dev/null 2>&1") != 0) GTEST_SKIP() << "zip is not installed";
  TempDir temp;
  ASSERT_FALSE(temp.path().empty());
  const fsys::path& dir = temp.path();
  int compared = 0;
  for (Input in : corpus()) {
    if (in.bytes.empty()) continue;
    const std::vector<uint8_t> tail = randomBytes(512, in.bytes.size());
    in.bytes.insert(in.bytes.end(), tail.begin(), tail.end());
    const fsys::path file = dir / "input.bin";
    const fsys::path archive = dir / "out.zip";
    writeBytes(file.string(), in.bytes);
    fsys::remove(archive);
    const std::string command = "zip -q -X -6 -j '" + archive.string() + "' '" + file.string() + "'";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    const std::vector<uint8_t> zip = readByteVector(archive.string());
    ASSERT_GE(zip.size(), 30u);
    auto u16 = [&](size_t at) { return zapaslon::testsupport::le16(zip, at); };
    auto u32 = [&](size_t at) { return zapaslon::testsupport::le32(zip, at); };
    ASSERT_EQ(u32(0), 0x04034B50u);
    const int method = u16(8);
    const size_t size = u32(18);
    const size_t data = 30 + static_cast<size_t>(u16(26)) + static_cast<size_t>(u16(28));
    ASSERT_LE(data + size, zip.size());
    const std::vector<uint8_t> theirs(zip.begin() + static_cast<std::ptrdiff_t>(data),
                                      zip.begin() + static_cast<std::ptrdiff_t>(data + size));

    const Compressed ours = compress(in.bytes);
    ASSERT_TRUE(ours.outcome.ok());
    EXPECT_EQ(ours.outcome.method(), method) << in.name;
    EXPECT_TRUE(ours.data == theirs) << in.name << ": " << ours.data.size() << " bytes against " << theirs.size();
    ++compared;
  }
  EXPECT_EQ(compared, 10);
}

}  // namespace
