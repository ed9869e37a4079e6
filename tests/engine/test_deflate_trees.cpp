// The pieces of the compressor's second stage alone: bit output, the code
// tables, the tree builder steps, the run-length coding of code lengths and
// the block-form decision.
#include <gtest/gtest.h>

#include <numeric>
#include <vector>

#include "engine/bit_writer.h"
#include "engine/deflate_trees.h"
#include "tests/engine/deflate_corpus.h"

using namespace zapaslon::engine;

namespace {

// Checks the second stage piece by piece against values worked out by hand, from single bits up to
// whole blocks. The writer and block tests send their output to a memory sink that can be told to
// refuse one piece. The tree tests set symbol frequencies and then run either the two builder
// steps in order, the second reading the shape the first left, or the combined call when only the
// result matters. The block tests tally literals and then emit them, so frequencies, trees and bit
// counts are checked together.
struct Capture {
  std::vector<uint8_t> bytes;
  std::vector<int64_t> pieces;
  int failAt = -1;  // the piece index that fails
  ByteSink sink() {
    return [this](const uint8_t* data, int64_t count) {
      if (static_cast<int>(pieces.size()) == failAt) {
        pieces.push_back(count);
        return false;
      }
      pieces.push_back(count);
      bytes.insert(bytes.end(), data, data + count);
      return true;
    };
  }
};

TEST(BitWriter, PacksLeastSignificantBitFirstAndPadsWithZeros) {
  Capture c;
  const ByteSink sink = c.sink();
  BitWriter out(sink);
  out.send_bits(1, 1);
  out.send_bits(0, 2);
  out.send_bits(5, 3);      // 1, 0, 1
  out.send_bits(0x1FF, 9);  // nine ones
  EXPECT_EQ(out.bitsSent(), 15);
  // The low byte has bits 0, 3, 5, 6 and 7 set: 1 + 8 + 32 + 64 + 128 = 0xE9. The other seven ones
  // give 0x7F, and only the alignment pushes out that incomplete byte.
  out.AlignOutput();
  // Bits 0..7: 1 0 0 1 0 1 1 1; bits 8..14 ones, bit 15 padding.
  EXPECT_EQ(c.bytes, (std::vector<uint8_t>{0xE9, 0x7F}));
}

TEST(BitWriter, BuffersAtMost1024BytesAndWritesRawDataAfterThem) {
  Capture c;
  const ByteSink sink = c.sink();
  BitWriter out(sink);
  for (int i = 0; i < 3000; ++i) out.send_bits(0xAB, 8);
  // Three bits stay open before the raw data, which must start on a byte boundary. They are padded
  // to one byte, 0x01, so the total is 3000 + 1 + 3 = 3004.
  out.send_bits(1, 3);
  const uint8_t raw[] = {'x', 'y', 'z'};
  out.writeRaw(raw, 3);
  ASSERT_EQ(c.bytes.size(), 3004u);
  EXPECT_EQ(std::count(c.bytes.begin(), c.bytes.begin() + 3000, 0xAB), 3000);
  EXPECT_EQ(c.bytes[3000], 0x01);
  EXPECT_EQ(c.bytes[3001], 'x');
  EXPECT_EQ(c.bytes[3003], 'z');
  for (int64_t piece : c.pieces) EXPECT_LE(piece, 1024);
  EXPECT_EQ(out.bytesWritten(), 3004);
}

TEST(BitWriter, StopsWritingAfterASinkFailure) {
  Capture c;
  // Index 1 refuses the second piece. At no more than 1024 bytes a piece, 4000 bytes would need at
  // least four, so a writer that carried on would show up in the piece count.
  c.failAt = 1;
  const ByteSink sink = c.sink();
  BitWriter out(sink);
  for (int i = 0; i < 4000; ++i) out.send_bits(0x55, 8);
  out.AlignOutput();
  EXPECT_TRUE(out.failed());
  EXPECT_EQ(c.pieces.size(), 2u);  // the good piece and the failed one, nothing after
  // The refused piece must not count as written, although the sink recorded its size.
  EXPECT_EQ(out.bytesWritten(), c.pieces[0]);
}

TEST(DeflateTables, LengthAndDistanceCodesFollowTheFormat) {
  const DeflateTables& t = ct_init();
  struct Case { int length; int code; int extraValue; };
  for (const Case& k : {Case{3, 257, 0}, Case{10, 264, 0}, Case{11, 265, 0}, Case{12, 265, 1},
                        Case{227, 284, 0}, Case{257, 284, 30}, Case{258, 285, 0}}) {
    // The table is indexed from the shortest match, 3. Length 12 has index 9 and code 265, whose
    // base is 8, which leaves 1 for the extra bits.
    const int lc = t.lengthCode[k.length - 3];
    EXPECT_EQ(257 + lc, k.code) << "length " << k.length;
    EXPECT_EQ(k.length - 3 - t.baseLength[lc], k.extraValue) << "length " << k.length;
  }
  struct DCase { int distance; unsigned code; int extraValue; };
  for (const DCase& k : {DCase{1, 0, 0}, DCase{4, 3, 0}, DCase{5, 4, 0}, DCase{6, 4, 1},
                         DCase{256, 15, 63}, DCase{257, 16, 0}, DCase{385, 17, 0},
                         DCase{24577, 29, 0}, DCase{32768, 29, 8191}}) {
    // Distances are also looked up less one: 32768 becomes 32767, code 29 has base 24576, and 8191
    // is left as the extra value.
    const unsigned code = d_code(k.distance - 1);
    EXPECT_EQ(code, k.code) << "distance " << k.distance;
    EXPECT_EQ(k.distance - 1 - t.baseDistance[code], k.extraValue) << "distance " << k.distance;
  }
  // Fixed codes as RFC 1951 lists them (most significant bit first there).
  struct FCase { int symbol; unsigned code; int length; };
  // The symbols are the two ends of each of the four ranges that share one code length, where a
  // wrong boundary would show.
  for (const FCase& k : {FCase{0, 0x30, 8}, FCase{143, 0xBF, 8}, FCase{144, 0x190, 9},
                         FCase{255, 0x1FF, 9}, FCase{256, 0x00, 7}, FCase{279, 0x17, 7},
                         FCase{280, 0xC0, 8}, FCase{287, 0xC7, 8}}) {
    EXPECT_EQ(t.fixedLitLength[k.symbol], k.length) << k.symbol;
    // Codes are stored bit-reversed because the writer sends the lowest bit first; reversing them
    // again gives the form the format lists.
    EXPECT_EQ(reverseBits(t.fixedLitCode[k.symbol], k.length), k.code) << k.symbol;
  }
}

TEST(Gencodes, GivesTheCanonicalCodesOfTheFormat) {
  // The example of RFC 1951 §3.2.2: lengths (3, 3, 3, 3, 3, 2, 4, 4).
  HuffmanTree tree;
  const uint8_t lengths[] = {3, 3, 3, 3, 3, 2, 4, 4};
  for (int i = 0; i < 8; ++i) tree.length[i] = lengths[i];
  // The tree builder is not run here, so the highest symbol in use has to be set by hand before
  // codes are assigned.
  tree.maxCode = 7;
  gencodes(tree);
  // One code of length 2 starts at 0, so length 3 starts at (0 + 1) * 2 = 2, or 010. Five of those
  // make length 4 start at (2 + 5) * 2 = 14, or 1110.
  const unsigned expected[] = {0b010, 0b011, 0b100, 0b101, 0b110, 0b00, 0b1110, 0b1111};
  for (int i = 0; i < 8; ++i) {
    EXPECT_EQ(reverseBits(tree.code[i], lengths[i]), expected[i]) << "symbol " << i;
  }
}

std::vector<int> lengthsOf(const HuffmanTree& tree, int n) {
  return std::vector<int>(tree.length.begin(), tree.length.begin() + n);
}

TEST(MakeTree, BreaksTiesByTheHeapOrder) {
  // Three symbols of frequency 1: the heap takes 0 and 2 first, so symbol 1
  // is the one with the short code.
  const AlphabetDesc desc{3, 7, kExtraCodeLengthBits, 0, nullptr};
  HuffmanTree tree;
  tree.freq[0] = tree.freq[1] = tree.freq[2] = 1;
  BlockBits bits;
  TreeShape shape;
  buildTree(tree, desc, shape, bits);
  // The record lists nodes in the order they were taken. Leaves 0 and 2 join as node 3 with
  // frequency 2, so leaf 1 goes before it, and node 4 is the root.
  EXPECT_EQ(std::vector<int>(shape.record.begin(), shape.record.begin() + shape.recordCount),
            (std::vector<int>{0, 2, 1, 3, 4}));
  LimitLengths(tree, desc, shape, bits);
  EXPECT_EQ(lengthsOf(tree, 3), (std::vector<int>{2, 1, 2}));
  EXPECT_EQ(bits.dyn, 5);
}

TEST(MakeTree, FillsUpWithStandInsWhenFewerThanTwoSymbolsAreUsed) {
  struct Case {
    std::vector<int> used;    // distance codes with frequency 1
    std::vector<int> coded;   // the symbols that get length 1
    int maxCode;
  };
  for (const Case& k : {Case{{}, {0, 1}, 1}, Case{{0}, {0, 1}, 1}, Case{{1}, {1, 2}, 2},
                        Case{{5}, {0, 5}, 5}}) {
    HuffmanTree tree;
    for (int s : k.used) tree.freq[s] = 1;
    BlockBits bits;
    MakeTree(tree, distanceAlphabet(), bits);
    EXPECT_EQ(tree.maxCode, k.maxCode);
    std::vector<int> coded;
    for (int s = 0; s < kDistanceCodes; ++s) {
      if (tree.length[s] != 0) {
        EXPECT_EQ(tree.length[s], 1);
        coded.push_back(s);
      }
    }
    EXPECT_EQ(coded, k.coded);
    // The stand-ins are described by the tree but never sent as data: with
    // no extra bits (codes 0 to 3) they add no data bits.
    if (k.used.empty()) {
      EXPECT_EQ(bits.dyn, 0);
      EXPECT_EQ(bits.fixed, 0);
    }
  }
}

TEST(MakeTree, RepairsLengthsAboveTheLimit) {
  // Fibonacci frequencies make a chain eight deep; the code-length alphabet
  // allows 7. Symbols 0 and 1 overflow; one round moves the leaf at length 6
  // (symbol 3) down, and the four leaves taken first get length 7.
  const std::vector<uint32_t> freq = {1, 1, 2, 3, 5, 8, 13, 21, 34};
  HuffmanTree tree;
  for (size_t i = 0; i < freq.size(); ++i) tree.freq[i] = freq[i];
  BlockBits bits;
  TreeShape shape;
  buildTree(tree, codeLengthAlphabet(), shape, bits);
  LimitLengths(tree, codeLengthAlphabet(), shape, bits);
  EXPECT_EQ(shape.overflow, 2);
  // The four codes of length 7 take 4/128 = 1/32 of the code space, exactly what lengths 5 to 1
  // leave free, so the repaired code is still complete.
  EXPECT_EQ(lengthsOf(tree, 9), (std::vector<int>{7, 7, 7, 7, 5, 4, 3, 2, 1}));
  // 7 * (1 + 1 + 2 + 3) + 5 * 5 + 8 * 4 + 13 * 3 + 21 * 2 + 34 = 221, one bit more than the
  // unlimited tree would cost.
  EXPECT_EQ(bits.dyn, 221);  // sum of frequency x length
}

TEST(MakeTree, KeepsLongCodesWithinFifteenBits) {
  // 25 literals with Fibonacci frequencies would need 24 bits.
  HuffmanTree tree;
  uint32_t a = 1, b = 1;
  for (int s = 0; s < 25; ++s) {
    tree.freq[s] = a;
    const uint32_t c = a + b;
    a = b;
    b = c;
  }
  BlockBits bits;
  MakeTree(tree, litLenAlphabet(), bits);
  // Each code of length n takes 1/2^n of the code space. A sum above 1 could not be decoded and
  // one below 1 would waste codes, so the repair must end at exactly 1.
  double kraft = 0;
  int longest = 0;
  for (int s = 0; s <= tree.maxCode; ++s) {
    if (tree.length[s] == 0) continue;
    kraft += 1.0 / (1 << tree.length[s]);
    longest = std::max<int>(longest, tree.length[s]);
    if (s > 0) {
      EXPECT_LE(tree.length[s], tree.length[s - 1]) << "more frequent, not longer";
    }
  }
  EXPECT_EQ(longest, 15);
  EXPECT_DOUBLE_EQ(kraft, 1.0);
  int64_t dataBits = 0;
  for (int s = 0; s <= tree.maxCode; ++s) dataBits += int64_t{tree.freq[s]} * tree.length[s];
  EXPECT_EQ(bits.dyn, dataBits);
}

TEST(LengthRuns, CodeRunsOfLengthsWithRepeatSymbols) {
  struct Case {
    std::vector<uint8_t> lengths;
    std::vector<std::pair<int, int>> symbols;  // symbol, extra value
  };
  // Symbol 16 repeats the previous length 3 to 6 times, 17 gives 3 to 10 zeros and 18 gives 11 to
  // 138; the extra value is the count above the minimum. Eight 8s become one 8, six repeats and a
  // last 8, as one leftover is too short for a repeat. Three 3s stay plain, since only two follow
  // the first.
  const std::vector<Case> cases = {
      {std::vector<uint8_t>(8, 8), {{8, 0}, {16, 3}, {8, 0}}},
      {std::vector<uint8_t>(16, 2), {{2, 0}, {16, 3}, {16, 3}, {16, 0}}},
      {{3, 3, 3, 3}, {{3, 0}, {16, 0}}},
      {{3, 3, 3}, {{3, 0}, {3, 0}, {3, 0}}},
      {std::vector<uint8_t>(10, 0), {{17, 7}}},
      {std::vector<uint8_t>(11, 0), {{18, 0}}},
      {std::vector<uint8_t>(139, 0), {{18, 127}, {0, 0}}},
      {{0, 0, 5}, {{0, 0}, {0, 0}, {5, 0}}},
      {{0, 0, 0, 4, 4, 4, 4, 0}, {{17, 0}, {4, 0}, {16, 0}, {0, 0}}},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    std::vector<std::pair<int, int>> got;
    // The walker takes the index of the last length, not the count.
    walkLengthRuns(cases[i].lengths.data(), static_cast<int>(cases[i].lengths.size()) - 1,
                   [&](int symbol, int value, int) { got.emplace_back(symbol, value); });
    EXPECT_EQ(got, cases[i].symbols) << "case " << i;
  }
}

// Literal-only blocks of a few byte values, emitted without their input so
// that only the fixed and dynamic forms compete.
TEST(EmitBlock, ChoosesTheSmallerCodeAndFixedOnEqualSizes) {
  Capture c;
  const ByteSink sink = c.sink();
  BitWriter out(sink);
  BlockWriter blocks(out);
  testkit::Rng rng(7);
  int ties = 0, fixedWins = 0, dynamicWins = 0;
  for (int round = 0; round < 400; ++round) {
    const int count = 8 + static_cast<int>(rng.below(120));
    const int spread = 1 + static_cast<int>(rng.below(40));
    for (int i = 0; i < count; ++i) blocks.ct_tally(0, 'a' + rng.below(spread), count);
    const BlockReport r = blocks.EmitBlock(nullptr, count, false);
    // Sizes are compared in whole bytes, so forms that differ by a few bits can still tie, and a
    // tie goes to the fixed code.
    if (r.dynamicBytes == r.fixedBytes) {
      ++ties;
      EXPECT_EQ(r.kind, BlockKind::Fixed);
    } else {
      EXPECT_EQ(r.kind, r.fixedBytes < r.dynamicBytes ? BlockKind::Fixed : BlockKind::Dynamic);
      (r.kind == BlockKind::Fixed ? fixedWins : dynamicWins)++;
    }
    // The 3 is the block header: one bit for the last-block flag and two for the block type.
    EXPECT_EQ(r.bitsWritten, 3 + (r.kind == BlockKind::Fixed ? r.bits.fixed : r.bits.dyn));
  }
  // These guard the test itself: without them, random blocks that never reached one of the
  // outcomes would pass unnoticed.
  EXPECT_GT(ties, 0);
  EXPECT_GT(fixedWins, 0);
  EXPECT_GT(dynamicWins, 0);
}

TEST(EmitBlock, ASingleLiteralAndTheEndCodeGetOneBitEach) {
  Capture c;
  const ByteSink sink = c.sink();
  BitWriter out(sink);
  BlockWriter blocks(out);
  for (int i = 0; i < 50; ++i) blocks.ct_tally(0, 'q', i + 1);
  blocks.EmitBlock(nullptr, 50, true);
  // With two symbols in use the tree is a root with two leaves, so both lengths are 1 even though
  // the frequencies are 50 and 1.
  EXPECT_EQ(blocks.litTree().length['q'], 1);
  EXPECT_EQ(blocks.litTree().length[kEndBlock], 1);
  EXPECT_EQ(blocks.litTree().maxCode, kEndBlock);
}

}  // namespace
