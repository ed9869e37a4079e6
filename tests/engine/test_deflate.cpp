// The compressor's decisions, read back from its output: which literals and
// matches it codes, where blocks end, which block forms it picks, how it
// reports progress and failures.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "engine/deflate.h"
#include "tests/engine/deflate_corpus.h"
#include "tests/engine/deflate_stream.h"
#include "tests/engine/deflate_support.h"

using namespace zapaslon::engine;
using namespace zapaslon::engine::testkit;

namespace {

std::vector<uint8_t> concat(std::initializer_list<std::string> parts) {
  std::string s;
  for (const auto& p : parts) s += p;
  return bytesOf(s);
}

std::vector<Token> tokensOf(const Compressed& c) {
  EXPECT_FALSE(c.outcome.stored);
  const ParsedStream parsed = parseDeflate(c.data);
  std::vector<Token> all;
  for (const auto& b : parsed.blocks) all.insert(all.end(), b.tokens.begin(), b.tokens.end());
  return all;
}

std::vector<Token> lastTokens(const Compressed& c, size_t n) {
  const std::vector<Token> all = tokensOf(c);
  return {all.end() - static_cast<std::ptrdiff_t>(std::min(n, all.size())), all.end()};
}

TEST(Deflate, ThreeHundredEqualBytes) {
  // Position 0 is no match source and position 1 finds no candidate yet.
  const Compressed c = compress(std::vector<uint8_t>(300, 'a'));
  ASSERT_TRUE(c.outcome.ok());
  EXPECT_EQ(tokensOf(c), (std::vector<Token>{Lit('a'), Lit('a'), Match(258, 1), Match(40, 1)}));
  ASSERT_EQ(c.blocks.size(), 1u);
  EXPECT_EQ(c.blocks[0].kind, BlockKind::Fixed);
}

TEST(Deflate, MatchRulesAtTheStartAndFarBack) {
  const std::string dots5000(5000, '.');
  // Random bytes from 0x80 on (none of them in the strings around them, and
  // few enough values that the blocks are not stored), taken piece by piece
  // so that no piece repeats another. Among them the compressor runs its
  // literal loop (from the first 4096 bytes of few matches on), which tells
  // the first four candidates of a chain apart on its own; "wXY" has the
  // key of "WXY", so a chain can hold candidates that fail on their bytes
  // alone.
  std::string noiseAll;
  for (uint8_t b : randomBytes(80000, 32)) noiseAll += static_cast<char>(0x80 | b);
  size_t noiseUsed = 0;
  auto noise = [&](size_t n) {
    noiseUsed += n;
    return noiseAll.substr(noiseUsed - n, n);
  };
  auto decoys = [&](int n) {
    std::string s;
    for (int d = 0; d < n; ++d) s += "wXYZ" + noise(300);
    return s;
  };
  const std::string decoys1 = decoys(1), decoys2 = decoys(2), decoys4 = decoys(4);
  const std::string start = noise(6000);
  // The last 262 bytes are left to the main loop: dots after the strings
  // keep these in the literal loop's reach.
  const std::string end(300, '.');
  auto withEnd = [](std::vector<Token> tokens) {
    tokens.insert(tokens.end(), {Lit('.'), Match(258, 1), Match(41, 1)});
    return tokens;
  };
  struct Case {
    const char* what;
    std::vector<uint8_t> input;
    std::vector<Token> tail;
  };
  const std::vector<Case> cases = {
      {"a 3-byte repeat farther than 4096 back stays literals",
       concat({"-XYZ", dots5000, "XYZ!"}), {Lit('X'), Lit('Y'), Lit('Z'), Lit('!')}},
      {"a 4-byte repeat at the same distance is a match",
       concat({"-WXYZ", dots5000, "WXYZ!"}), {Match(4, 5004), Lit('!')}},
      {"a 3-byte repeat within 4096 is a match",
       concat({"-XYZ", std::string(4000, '.'), "XYZ!"}), {Match(3, 4003), Lit('!')}},
      {"the first byte of the input is never a match source",
       concat({"abcdef", std::string(100, '.'), "abcdef!"}), {Lit('a'), Match(5, 106), Lit('!')}},
      {"the distance limit 32506 is reached",
       concat({"-PQRSTUVW", std::string(32498, '.'), "PQRSTUVW!"}), {Match(8, 32506), Lit('!')}},
      {"a repeat one byte farther is not found",
       concat({"-PQRSTUVW", std::string(32499, '.'), "PQRSTUVW!"}),
       {Lit('P'), Lit('Q'), Lit('R'), Lit('S'), Lit('T'), Lit('U'), Lit('V'), Lit('W'), Lit('!')}},
      {"among random bytes, the distance limit 32506 is reached",
       concat({start, "-PQRSTUVW", noise(32497), "=PQRSTUVW!", end}), withEnd({Match(8, 32506), Lit('!')})},
      {"among random bytes, a repeat one byte farther is not found",
       concat({start, "-PQRSTUVW", noise(32498), "=PQRSTUVW!", end}),
       withEnd({Lit('P'), Lit('Q'), Lit('R'), Lit('S'), Lit('T'), Lit('U'), Lit('V'), Lit('W'), Lit('!')})},
      {"among random bytes, a 3-byte repeat farther than 4096 back stays literals",
       concat({start, "-XYZ", noise(5000), "=XYZ!", end}), withEnd({Lit('X'), Lit('Y'), Lit('Z'), Lit('!')})},
      {"among random bytes, a match behind four candidates of the same key",
       concat({start, "-WXYZ12", noise(300), decoys4, "=WXYZ12!", end}),
       withEnd({Match(6, static_cast<uint16_t>(6 + 300 + decoys4.size() + 1)), Lit('!')})},
      {"among random bytes, a match behind two candidates of the same key",
       concat({start, "-WXYZ12", noise(300), decoys2, "=WXYZ12!", end}),
       withEnd({Match(6, static_cast<uint16_t>(6 + 300 + decoys2.size() + 1)), Lit('!')})},
      {"among random bytes, a match behind one candidate of the same key",
       concat({start, "-WXYZ12", noise(300), decoys1, "=WXYZ12!", end}),
       withEnd({Match(6, static_cast<uint16_t>(6 + 300 + decoys1.size() + 1)), Lit('!')})},
  };
  for (const Case& k : cases) {
    const Compressed c = compress(k.input);
    ASSERT_TRUE(c.outcome.ok()) << k.what;
    EXPECT_EQ(lastTokens(c, k.tail.size()), k.tail) << k.what;
  }
}

TEST(Deflate, LazyEvaluationAndChainBudget) {
  // A target whose first byte matches a short source, and whose second byte
  // starts a long match further back; decoys in between lengthen the chain
  // of the second position.
  const std::string target = "ABCDEFGHIJKLMNOPQRSTUVWXYZ";
  const std::string longSource = "BCDEFGHIJKLMNOPQRSTUVWXYZ%";
  struct Case {
    const char* what;
    size_t shortLength;  // bytes of the target the short source holds
    int decoys;          // "BCD" + another byte, newer than the long source
    bool longTaken;
  };
  const Case cases[] = {
      {"a held match of 16 is taken without a second search", 16, 0, false},
      {"a held match of 15 loses to a longer one", 15, 0, true},
      {"after a match of 8 the search stops after 32 candidates", 10, 40, false},
      {"after a match of 8 the search still sees 21 candidates", 10, 20, true},
      {"after a match of 7 the search sees 128 candidates", 7, 40, true},
  };
  for (const Case& k : cases) {
    std::string in = "-" + longSource + std::string(50, '.');
    for (int d = 0; d < k.decoys; ++d) {
      in += "BCD";
      in += static_cast<char>('a' + d % 26);
      in += static_cast<char>('0' + d / 26);
      in += "..";
    }
    const size_t shortAt = in.size();
    // Unique bytes before the sources and the target keep the runs of dots
    // from reaching into them.
    in += target.substr(0, k.shortLength) + "#" + std::string(50, '.') + "=";
    const size_t targetAt = in.size();
    in += target + "!";
    const Compressed c = compress(bytesOf(in));
    ASSERT_TRUE(c.outcome.ok()) << k.what;
    const std::vector<Token> all = tokensOf(c);
    // Find the tokens from the target on by replaying lengths.
    size_t pos = 0, i = 0;
    while (pos < targetAt && i < all.size()) pos += all[i].isMatch() ? all[i++].length : (++i, 1);
    ASSERT_EQ(pos, targetAt) << k.what;
    ASSERT_LT(i, all.size());
    if (k.longTaken) {
      EXPECT_EQ(all[i], Lit('A')) << k.what;
      EXPECT_EQ(all[i + 1], Match(25, static_cast<uint16_t>(targetAt + 1 - 1))) << k.what;
    } else {
      EXPECT_EQ(all[i], Match(static_cast<uint16_t>(k.shortLength),
                              static_cast<uint16_t>(targetAt - shortAt)))
          << k.what;
    }
  }
}

TEST(Deflate, TheSearchAtTheEndIsNotCutToTheBytesLeft) {
  // The last 8 bytes repeat two earlier places: the newer one is followed
  // by 'q', the older one by zeros, and behind the end of the input the
  // window still holds the zeros it started with. The search does not stop
  // at the first candidate that covers the bytes left: the older candidate
  // matches further into the window and wins.
  const std::vector<uint8_t> in = concat({"-abcdefgh", std::string(4, '\0'), std::string(40, '.'),
                                          "+abcdefghq", std::string(40, '.'), "=abcdefgh"});
  const Compressed c = compress(in);
  ASSERT_TRUE(c.outcome.ok());
  EXPECT_EQ(lastTokens(c, 1), (std::vector<Token>{Match(8, static_cast<uint16_t>(in.size() - 8 - 1))}));
}

TEST(Deflate, IncompressibleInputBecomesAStoredEntryUpTo32767Bytes) {
  struct Case {
    size_t size;
    bool storedEntry;
  };
  for (const Case& k : {Case{0, true}, Case{1, true}, Case{150, true}, Case{20000, true},
                        Case{32767, true}, Case{100000, false}}) {
    const std::vector<uint8_t> in = randomBytes(k.size, k.size);
    const Compressed c = compress(in);
    ASSERT_TRUE(c.outcome.ok());
    EXPECT_EQ(c.outcome.stored, k.storedEntry) << k.size;
    EXPECT_EQ(c.outcome.packedSize, static_cast<int64_t>(c.data.size()));
    EXPECT_EQ(c.outcome.bytesRead, static_cast<int64_t>(k.size));
    if (k.storedEntry) {
      EXPECT_EQ(c.outcome.method(), 0);
      EXPECT_EQ(c.data, in);
      ASSERT_EQ(c.blocks.size(), 1u);
      EXPECT_EQ(c.blocks[0].kind, BlockKind::StoredEntry);
    } else {
      EXPECT_EQ(c.outcome.method(), 8);
      const ParsedStream parsed = parseDeflate(c.data);
      EXPECT_EQ(parsed.data, in);
      for (const auto& b : parsed.blocks) EXPECT_EQ(b.type, 0);
      EXPECT_EQ(c.data.size(), k.size + 5 * parsed.blocks.size());
      // The first block ends when the symbol buffer is full.
      EXPECT_EQ(c.blocks[0].symbols, 32767);
    }
  }
}

TEST(Deflate, AShortTextIsStoredUnlessItsRepeatsPay) {
  const Compressed plain = compress(bytesOf("A short text without repeats."));
  EXPECT_TRUE(plain.outcome.stored);
  const Compressed repeats = compress(bytesOf("abcabcabcabcabcabcabcabcabcabc"));
  EXPECT_FALSE(repeats.outcome.stored);
  EXPECT_LT(repeats.data.size(), 30u);
}

TEST(Deflate, ABlockWithoutMatchesDescribesTwoDistanceCodes) {
  // A de Bruijn sequence over 16 letters holds every 3-byte string once: no
  // matches, but few distinct literals, so the dynamic codes win.
  std::string seq;
  std::vector<int> a(3 * 16, 0);
  std::function<void(int, int)> db = [&](int t, int p) {
    if (t > 3) {
      if (3 % p == 0) for (int j = 1; j <= p; ++j) seq += static_cast<char>('a' + a[j]);
    } else {
      a[t] = a[t - p];
      db(t + 1, p);
      for (int j = a[t - p] + 1; j < 16; ++j) {
        a[t] = j;
        db(t + 1, t);
      }
    }
  };
  db(1, 1);
  seq += seq.substr(0, 2);
  ASSERT_EQ(seq.size(), 4098u);
  const Compressed c = compress(bytesOf(seq));
  ASSERT_TRUE(c.outcome.ok());
  const ParsedStream parsed = parseDeflate(c.data);
  ASSERT_EQ(parsed.blocks.size(), 1u);
  EXPECT_EQ(parsed.blocks[0].type, 2);
  EXPECT_EQ(c.blocks[0].matches, 0);
  EXPECT_EQ(parsed.blocks[0].distLengths, (std::vector<uint8_t>{1, 1}));
}

TEST(Deflate, BlocksEndEarlyWhenTheirMatchesHalveTheInput) {
  // Units of three fresh bytes and a 20-byte copy of earlier data: a
  // quarter of the symbols are matches and they cover most of the input.
  Rng rng(3);
  std::vector<uint8_t> in = randomBytes(4096, 99);
  while (in.size() < 200000) {
    for (int i = 0; i < 3; ++i) in.push_back(static_cast<uint8_t>(rng.next() >> 56));
    const size_t from = in.size() - 64 - rng.below(2000);
    for (int i = 0; i < 20; ++i) in.push_back(in[from + i]);
  }
  const Compressed c = compress(in);
  ASSERT_TRUE(c.outcome.ok());
  ASSERT_GT(c.blocks.size(), 2u);
  // At symbol 4096 the block holds only the 4096 random literals; at 8192
  // its 1024 matches cover 23552 bytes, estimated at about 10100 bytes out
  // against 27648 in.
  EXPECT_EQ(c.blocks[0].symbols, 8192);
  const ParsedStream parsed = parseDeflate(c.data);
  EXPECT_EQ(parsed.blocks[0].tokens.size(), static_cast<size_t>(c.blocks[0].symbols));
  EXPECT_EQ(parsed.data, in);
}

TEST(Deflate, SizeEstimatesAreExactAndTheStreamEndsCleanly) {
  for (const auto& in : {englishText(300000, 1), byteRuns(150000, 2), englishText(5000, 3)}) {
    const Compressed c = compress(in);
    ASSERT_TRUE(c.outcome.ok());
    ASSERT_FALSE(c.outcome.stored);
    for (const BlockReport& b : c.blocks) {
      if (b.kind == BlockKind::Fixed) {
        EXPECT_EQ(b.bitsWritten, 3 + b.bits.fixed);
      } else if (b.kind == BlockKind::Dynamic) {
        EXPECT_EQ(b.bitsWritten, 3 + b.bits.dyn);
      } else {
        EXPECT_LE(b.storedLength + 4, std::min(b.fixedBytes, b.dynamicBytes));
      }
    }
    const ParsedStream parsed = parseDeflate(c.data);
    for (size_t i = 0; i < parsed.blocks.size(); ++i) {
      EXPECT_EQ(parsed.blocks[i].final, i + 1 == parsed.blocks.size());
    }
    EXPECT_EQ(static_cast<int64_t>(c.data.size()), (parsed.bitsUsed + 7) / 8);
    if (parsed.bitsUsed % 8 != 0) {
      EXPECT_EQ(c.data.back() >> (parsed.bitsUsed % 8), 0);
    }
    EXPECT_LE(c.largestWrite, 1024);
    EXPECT_EQ(parsed.data, in);
  }
}

struct Ticks {
  std::vector<int64_t> done;
  std::vector<int64_t> bytesLeft;
  // For each block but the last: the input up to its end, and the ticks
  // reported before it.
  std::vector<std::pair<int64_t, size_t>> blocks;
};

// total: the size the caller claims, the input's own by default.
Ticks ticksFor(const std::vector<uint8_t>& in, int64_t total = -1) {
  Ticks t;
  if (total < 0) total = static_cast<int64_t>(in.size());
  int64_t blockEnd = 0;
  EngineContext context;
  context.BytesLeft = total;
  DeflateIo io;
  io.ReadBlock = readFrom(in);
  io.WriteBlock = [](const uint8_t*, int64_t) { return true; };
  io.OnTick = [&](int64_t done, int64_t claimed) {
    EXPECT_EQ(claimed, total);
    t.done.push_back(done);
    t.bytesLeft.push_back(context.BytesLeft);
  };
  io.OnBlock = [&](const BlockReport& block) {
    blockEnd += block.storedLength;
    if (!block.last) t.blocks.emplace_back(blockEnd, t.done.size());
  };
  EXPECT_TRUE(deflate(context, io).ok());
  EXPECT_EQ(context.BytesLeft, total - static_cast<int64_t>(in.size()));
  return t;
}

TEST(Deflate, TicksWhereverThePercentageChanges) {
  for (const std::vector<uint8_t>& in : {englishText(7, 5), englishText(1000, 5), englishText(123457, 5),
                                         randomBytes(123457, 5)}) {
    const Ticks t = ticksFor(in);
    const size_t size = in.size();
    std::vector<int64_t> expected;
    const auto total = static_cast<int64_t>(size);
    for (int64_t d = 1; d <= total; ++d) {
      if (d == 1 || d * 100 / total != (d - 1) * 100 / total) expected.push_back(d);
    }
    EXPECT_EQ(t.done, expected) << size;
    for (size_t i = 0; i < t.done.size(); ++i) EXPECT_EQ(t.bytesLeft[i], total - t.done[i]);
  }
  EXPECT_EQ(ticksFor(englishText(1000, 5)).done.size(), 101u);  // 1, 10, 20, ..., 1000
}

TEST(Deflate, ATickDueAtTheEndOfABlockComesBeforeIt) {
  // The tick of a byte comes before the byte is coded, and so before the
  // block its literal ends. Random bytes go through the literal loop, which
  // must stop where a tick is due; a claimed total of 100 * (end + 1) makes
  // one due right after each block's end.
  const std::vector<uint8_t> noise = randomBytes(123457, 5);
  const Ticks plain = ticksFor(noise);
  ASSERT_GE(plain.blocks.size(), 3u);
  for (const auto& [end, ticksBefore] : plain.blocks) {
    const Ticks t = ticksFor(noise, 100 * (end + 1));
    const auto block =
        std::find_if(t.blocks.begin(), t.blocks.end(), [end = end](const auto& b) { return b.first == end; });
    ASSERT_NE(block, t.blocks.end()) << end;
    ASSERT_GE(block->second, 2u) << end;
    EXPECT_EQ(t.done[block->second - 1], end + 1) << end;
  }
}

TEST(Deflate, AFailedWriteEndsTheEntry) {
  const std::vector<uint8_t> in = englishText(500000, 8);
  EngineContext context;
  context.BytesLeft = static_cast<int64_t>(in.size());
  int writes = 0;
  DeflateIo io;
  io.ReadBlock = readFrom(in);
  io.WriteBlock = [&](const uint8_t*, int64_t) { return ++writes < 3; };
  const DeflateOutcome o = deflate(context, io);
  EXPECT_EQ(o.status, DeflateStatus::WriteFailed);
  EXPECT_EQ(writes, 3);
  EXPECT_LT(o.bytesRead, static_cast<int64_t>(in.size()));
}

TEST(Deflate, AReadErrorEndsTheEntryInsteadOfEndingTheInput) {
  const std::vector<uint8_t> in = englishText(100000, 9);
  EngineContext context;
  context.BytesLeft = static_cast<int64_t>(in.size());
  int reads = 0;
  DeflateIo io;
  io.ReadBlock = [&](uint8_t* b, int64_t n) -> int64_t {
    if (++reads > 1) return -1;
    std::memcpy(b, in.data(), static_cast<size_t>(n));
    return n;
  };
  io.WriteBlock = [](const uint8_t*, int64_t) { return true; };
  const DeflateOutcome o = deflate(context, io);
  EXPECT_EQ(o.status, DeflateStatus::ReadFailed);
  EXPECT_EQ(o.bytesRead, 32768);
}

TEST(Deflate, RefusesAnInputLargerThanAnEntryCanRecord) {
  EngineContext context;
  context.BytesLeft = kMaxEntrySize + 1;
  bool read = false;
  DeflateIo io;
  io.ReadBlock = [&](uint8_t*, int64_t) -> int64_t { read = true; return 0; };
  io.WriteBlock = [](const uint8_t*, int64_t) { return true; };
  EXPECT_EQ(deflate(context, io).status, DeflateStatus::TooLarge);
  EXPECT_FALSE(read);
}

TEST(Deflate, AMatchThatDoesNotHoldEndsTheEntryWithInvalidMatch) {
  // A reader that changes bytes it delivered before (here the third byte of
  // an already indexed string) breaks the chains' view of the window; the
  // check of the match taken finds it. Layout: the first copy at 1, a
  // shorter copy behind a 'Q' at 200, the target behind a 'Q' at 2001: the
  // target's 'Q' holds the short match, its 'a' finds the first copy longer.
  std::string in = "-abcdefghijklmnop#" + std::string(182, '.') + "Qabcdefghij+";
  in += std::string(2000 - in.size(), '.') + "=";
  const size_t target = in.size();
  in += "Qabcdefghijklmnop!";
  const std::vector<uint8_t> bytes = bytesOf(in);
  EngineContext context;
  context.BytesLeft = static_cast<int64_t>(bytes.size());
  size_t pos = 0;
  uint8_t* first = nullptr;
  DeflateIo io;
  io.ReadBlock = [&](uint8_t* b, int64_t n) -> int64_t {
    if (first == nullptr) {
      first = b;
    } else {
      first[3] = 'Z';  // the 'c' of the first copy, indexed long ago
    }
    const size_t k = std::min<size_t>({static_cast<size_t>(n), bytes.size() - pos, 1000});
    std::memcpy(b, bytes.data() + pos, k);
    pos += k;
    return static_cast<int64_t>(k);
  };
  io.WriteBlock = [](const uint8_t*, int64_t) { return true; };
  const DeflateOutcome o = deflate(context, io);
  EXPECT_EQ(o.status, DeflateStatus::InvalidMatch);
  EXPECT_EQ(o.message, "Start: " + std::to_string(target + 1) + ", Match: 1, Length: 16");
  EXPECT_EQ(o.matchStart, static_cast<int64_t>(target + 1));
  EXPECT_EQ(o.matchSource, 1);
  EXPECT_EQ(o.matchLength, 16);
}

}  // namespace
