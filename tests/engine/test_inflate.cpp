// Inflate and the entry path (UnpackEntry): Deflate streams assembled by
// hand, one field at a time, for every decision of the decoder; the same
// streams are cross-checked against zlib in the zlib-linked build of this
// file (engine_test_inflate_zlib), which also round-trips zlib's own output
// at several levels and strategies. zlib decodes there with a preset
// dictionary of 32768 zero bytes: the decoder's window starts zero-filled,
// so a distance reaching before the start of the data copies zeros, where
// plain zlib would stop with "invalid distance too far back".
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "engine/bit_reader.h"
#include "engine/crc.h"
#include "engine/deflate_format.h"
#include "engine/inflate.h"
#include "engine/messages.h"
#include "engine/routines.h"
#include "engine/unpack.h"
#include "tests/support/files.h"
#include "zip_walker.h"

#ifdef ZAPASLON_WITH_ZLIB
#include <zlib.h>
#endif

namespace zapaslon::engine {
namespace {

using Bytes = std::vector<uint8_t>;
using testing_zip::decodeEntry;

Bytes bytesOf(const std::string& s) { return Bytes(s.begin(), s.end()); }

// LSB-first bit writer: put() writes a value's low bit first (header fields,
// extra bits); code() writes a Huffman code from its most significant bit.
struct Bits {
  Bytes bytes;
  int used = 0;
  Bits& put(uint32_t value, int n) {
    for (int i = 0; i < n; ++i) bit((value >> i) & 1);
    return *this;
  }
  Bits& code(uint32_t code, int len) {
    for (int i = len - 1; i >= 0; --i) bit((code >> i) & 1);
    return *this;
  }
  Bits& align() {
    while (used % 8) bit(0);
    return *this;
  }
  Bits& raw(const std::string& s) {
    align();
    for (char c : s) put(static_cast<uint8_t>(c), 8);
    return *this;
  }
  void bit(uint32_t b) {
    if (used % 8 == 0) bytes.push_back(0);
    bytes.back() |= b << (used % 8);
    ++used;
  }
};

// The fixed literal/length code of a symbol (RFC 1951, 3.2.6).
Bits& fixedSymbol(Bits& b, int sym) {
  if (sym < 144) return b.code(0x30 + sym, 8);
  if (sym < 256) return b.code(0x190 + sym - 144, 9);
  if (sym < 280) return b.code(sym - 256, 7);
  return b.code(0xC0 + sym - 280, 8);
}

// A dynamic block header whose code-length code gives the symbols 0, 1, 2
// and 18 two bits each (canonical codes 00, 01, 10, 11): enough for the
// small sets below, whose lengths are only 0, 1 and 2.
//   lengths: the literal/length lengths then the distance lengths.
Bits& dynamicHeader(Bits& b, bool last, const std::vector<uint8_t>& lengths, int hlit, int hdist) {
  b.put(last, 1);           // BFINAL
  b.put(2, 2);              // BTYPE 2: dynamic codes
  b.put(hlit - 257, 5);     // HLIT
  b.put(hdist - 1, 5);      // HDIST
  b.put(18 - 4, 4);         // HCLEN: 18 code-length code lengths, up to symbol 1
  // Code-length code lengths in the order 16 17 18 0 8 7 9 6 10 5 11 4 12 3 13 2 14 1.
  const int order[18] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1};
  for (int sym : order) b.put(sym == 18 || sym <= 2 ? 2 : 0, 3);
  // The lengths: runs of 11 or more zeros as symbol 18 (7 extra bits: run - 11).
  for (std::size_t i = 0; i < lengths.size();) {
    std::size_t run = 0;
    while (i + run < lengths.size() && lengths[i + run] == 0 && run < 138) ++run;
    if (run >= 11) {
      b.code(3, 2).put(static_cast<uint32_t>(run - 11), 7);  // 18: run zeros
      i += run;
      continue;
    }
    b.code(lengths[i], 2);  // 0 -> "00", 1 -> "01", 2 -> "10"
    ++i;
  }
  return b;
}

// Lengths for HLIT = 258: 'a' one bit (code 0), end of block and symbol
// 257 (length 3) two bits (codes 10 and 11).
std::vector<uint8_t> litLengthsA() {
  std::vector<uint8_t> l(258, 0);
  l['a'] = 1;
  l[256] = 2;
  l[257] = 2;
  return l;
}

struct Case {
  const char* name;
  Bytes stream;
  int32_t error;     // what we answer
  Bytes output;      // the bytes written (checked when checkOutput)
  bool checkOutput;
  bool zlibAgrees;   // zlib's verdict is the same (accept with the same bytes, or reject)
};

std::vector<Case> handCases() {
  std::vector<Case> cases;
  {
    Bits b;
    b.put(1, 1).put(1, 2);  // BFINAL 1, BTYPE 1 (fixed)
    fixedSymbol(b, 256);    // end of block
    cases.push_back({"fixed block holding only end of block", b.bytes, 0, {}, true, true});
  }
  {
    Bits b;
    b.put(1, 1).put(0, 2).align();         // BFINAL 1, BTYPE 0, pad to the byte
    b.put(3, 16).put(0xFFFC, 16);          // LEN 3, NLEN = ~3
    b.raw("abc");                          // the stored bytes
    cases.push_back({"stored block", b.bytes, 0, bytesOf("abc"), true, true});
  }
  {
    Bits b;
    b.put(1, 1).put(1, 2);                 // BFINAL 1, fixed
    fixedSymbol(b, 'a');
    fixedSymbol(b, 'b');
    fixedSymbol(b, 'c');
    fixedSymbol(b, 260);                   // length 6
    b.code(2, 5);                          // distance symbol 2: distance 3
    fixedSymbol(b, 256);                   // end of block
    cases.push_back({"fixed block with an overlapping match", b.bytes, 0, bytesOf("abcabcabc"), true, true});
  }
  {
    Bits b;
    auto l = litLengthsA();
    l.push_back(1);                        // one distance code of one bit: symbol 0 (distance 1)
    dynamicHeader(b, true, l, 258, 1);
    b.code(0, 1);                          // 'a'
    b.code(3, 2);                          // symbol 257: length 3
    b.code(0, 1);                          // distance symbol 0: distance 1
    b.code(2, 2);                          // end of block
    cases.push_back({"dynamic block with a single one-bit distance code", b.bytes, 0, bytesOf("aaaa"), true, true});
  }
  {
    Bits b;
    b.put(1, 1).put(3, 2);                 // BFINAL 1, BTYPE 3: reserved
    b.put(0, 13);
    cases.push_back({"block type 3", b.bytes, kBadBlock, {}, true, true});
  }
  {
    Bits b;
    b.put(0, 1).put(0, 2).align();         // stored, not last
    b.put(3, 16).put(0xFFFC, 16).raw("xyz");
    b.put(1, 1).put(0, 2).align();         // stored, last
    b.put(3, 16).put(3, 16).raw("abc");    // NLEN is not ~LEN
    cases.push_back({"stored block whose NLEN does not complement LEN drops the unwritten bytes", b.bytes,
                     kBadBlock, {}, true, true});
  }
  {
    Bits b;
    b.put(1, 1).put(2, 2).put(0, 5).put(0, 5).put(15, 4);  // dynamic, HLIT 257, HDIST 1, HCLEN 19
    for (int i = 0; i < 19; ++i) b.put(1, 3);               // nineteen one-bit codes: over-subscribed
    b.put(0, 32);
    cases.push_back({"over-subscribed code-length code", b.bytes, kIncompleteCodeSet, {}, true, true});
  }
  {
    Bits b;
    std::vector<uint8_t> l(258, 0);
    l['a'] = 2;                            // 'a' and end of block two bits each: half the code space
    l[256] = 2;
    l.push_back(1);                        // distance code
    dynamicHeader(b, true, l, 258, 1);
    b.put(0, 16);
    cases.push_back({"incomplete literal/length set", b.bytes, kIncompleteCodeSet, {}, true, true});
  }
  {
    Bits b;
    std::vector<uint8_t> l(258, 0);        // no literal/length code at all
    l.push_back(1);
    dynamicHeader(b, true, l, 258, 1);
    b.put(0, 16);
    cases.push_back({"empty literal/length set", b.bytes, kIncompleteCodeSet, {}, true, true});
  }
  {
    Bits b;
    auto l = litLengthsA();
    l.push_back(0);                        // HDIST 1, its length 0: no distance code
    dynamicHeader(b, true, l, 258, 1);
    b.code(0, 1);                          // 'a'
    b.code(3, 2);                          // length 3, but there is no distance code
    b.put(0, 16);
    cases.push_back({"length code with an empty distance set", b.bytes, kIncompleteCodeSet, bytesOf("a"), true,
                     true});
  }
  {
    Bits b;
    b.put(1, 1).put(2, 2).put(1, 5).put(0, 5).put(14, 4);  // dynamic, HLIT 258, HDIST 1, HCLEN 18
    const int order[18] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1};
    for (int sym : order) b.put(sym == 18 ? 1 : (sym == 1 || sym == 2) ? 2 : 0, 3);
    b.code(0, 1).put(127, 7);              // 18: 138 zeros
    b.code(0, 1).put(127, 7);              // 18: 138 more: 276, past the 258 + 1 lengths
    b.put(0, 16);
    cases.push_back({"code-length repeat running past the end", b.bytes, kIncompleteCodeSet, {}, true, true});
  }
  {
    Bits b;
    b.put(1, 1).put(1, 2);                 // fixed
    fixedSymbol(b, 'a');
    fixedSymbol(b, 'b');                   // ... and the input ends before end of block
    cases.push_back({"fixed block cut off before its end", b.bytes, kBadBlock, {}, false, true});
  }
  {
    Bits b;
    b.put(1, 1).put(0, 2).align().put(100, 16).put(0xFFFF ^ 100, 16).raw("only ten..");
    cases.push_back({"stored block cut off", b.bytes, kBadBlock, {}, false, true});
  }
  {
    Bits b;
    b.put(1, 1).put(1, 2);
    fixedSymbol(b, 'a');
    fixedSymbol(b, 257);                   // length 3
    b.code(4, 5).put(0, 1);                // distance symbol 4: distance 5 + 0, before the start
    fixedSymbol(b, 256);
    cases.push_back({"distance before the start copies zeros", b.bytes, 0, Bytes{'a', 0, 0, 0}, true, true});
  }
  {
    Bits b;
    b.put(1, 1).put(1, 2);
    fixedSymbol(b, 'z');
    fixedSymbol(b, 286);                   // a fixed code that stands for no symbol
    b.put(0, 16);
    cases.push_back({"invalid code in a fixed block", b.bytes, kBadBlock, bytesOf("z"), true, true});
  }
  {
    // HDIST 32 is within our limit of 32 distance codes (zlib allows 30);
    // distance symbol 30 then decodes as an invalid code.
    Bits b;
    auto l = litLengthsA();
    std::vector<uint8_t> d(32, 0);
    d[0] = 1;                              // symbol 0: code 0
    d[30] = 1;                             // symbol 30: code 1, which no distance may use
    l.insert(l.end(), d.begin(), d.end());
    dynamicHeader(b, true, l, 258, 32);
    b.code(0, 1).code(3, 2).code(1, 1);    // 'a', length 3, distance symbol 30
    b.put(0, 16);
    cases.push_back({"distance symbol 30 in a dynamic block", b.bytes, kIncompleteCodeSet, bytesOf("a"), true,
                     true});
  }
  {
    // HLIT 288: symbols 286 and 287 may carry lengths as long as they are not used.
    Bits b;
    std::vector<uint8_t> l(288, 0);
    l['a'] = 1;
    l[256] = 2;
    l[287] = 2;
    l.push_back(1);
    dynamicHeader(b, true, l, 288, 1);
    b.code(0, 1).code(0, 1).code(2, 2);    // 'a', 'a', end of block
    cases.push_back({"288 literal/length codes with an unused symbol 287", b.bytes, 0, bytesOf("aa"), true, false});
  }
  {
    // A first code-length symbol 16 repeats the previous length, which is 0.
    Bits b;
    b.put(1, 1).put(2, 2).put(1, 5).put(0, 5).put(14, 4);  // HLIT 258, HDIST 1, HCLEN 18
    const int order[18] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1};
    // 1, 2, 16 and 18 two bits each: canonical codes 00, 01, 10, 11.
    for (int sym : order) b.put((sym == 16 || sym == 18 || sym == 1 || sym == 2) ? 2 : 0, 3);
    b.code(2, 2).put(3, 2);                // 16: repeat "previous" 6 times -> zeros 0..5
    b.code(3, 2).put(80, 7);               // 18: 91 zeros -> 6..96
    b.code(0, 2);                          // 'a' (97): 1
    b.code(3, 2).put(127, 7);              // 18: 138 zeros -> 98..235
    b.code(3, 2).put(9, 7);                // 18: 20 zeros -> 236..255
    b.code(1, 2).code(1, 2);               // 256, 257: 2
    b.code(0, 2);                          // distance 0: 1
    b.code(0, 1).code(2, 2);               // 'a', end of block
    cases.push_back({"repeat code 16 before any length", b.bytes, 0, bytesOf("a"), true, false});
  }
  return cases;
}

// The fast loops of this processor, for a test to run each in turn (the
// portable one, and the BMI2 one where the processor has it); the default
// is back in place when the test ends.
struct EachFastLoop {
  std::vector<std::string> names = inflate::fastLoops();
  ~EachFastLoop() { inflate::useFastLoop(names.back()); }
};

testing_zip::Decoded inflateEntry(const Bytes& stream) {
  EntryInfo entry{8, 0, static_cast<int64_t>(stream.size()), 0};
  return decodeEntry(stream.data(), stream.size(), entry);
}

// The zlib-linked build of this file runs only the zlib cross-checks below.
#ifndef ZAPASLON_WITH_ZLIB

TEST(Inflate, HandAssembledStreams) {
  for (const auto& c : handCases()) {
    SCOPED_TRACE(c.name);
    auto d = inflateEntry(c.stream);
    EXPECT_EQ(d.result.errorCode, c.error);
    EXPECT_FALSE(d.result.shown);  // Deflate errors end the entry silently
    EXPECT_TRUE(d.shown.empty());
    if (c.checkOutput) {
      EXPECT_EQ(d.bytes, c.output);
    }
    EXPECT_LT(d.bytes.size(), 64u);
    EXPECT_EQ(d.crc, Crc32(d.bytes.data(), static_cast<int64_t>(d.bytes.size())));
  }
}

TEST(Inflate, StoredLengthMismatchLeavesTheCrcCheckToTheCaller) {
  // The caller compares ~CrcValue with the recorded CRC of "xyzabc": it
  // differs (the unwritten "xyz" was dropped), so the extractor reports 25117.
  const auto cases = handCases();
  auto d = inflateEntry(cases[5].stream);
  EXPECT_EQ(d.result.errorCode, kBadBlock);
  EXPECT_FALSE(d.result.finalWriteFailed);
  EXPECT_NE(d.crc, Crc32("xyzabc", 6));
}

TEST(Inflate, TableBuildingPieces) {
  using namespace inflate;
  // RFC 1951's example: lengths 3 3 3 3 3 2 4 4 give codes 010 011 100 101 110 00 1110 1111.
  const uint8_t lens[8] = {3, 3, 3, 3, 3, 2, 4, 4};
  auto count = countLengths(lens);
  EXPECT_EQ(count[3], 5);
  EXPECT_EQ(classifySet(count), SetShape::kComplete);
  EXPECT_EQ(assignCodes(lens, count), (std::vector<uint16_t>{2, 3, 4, 5, 6, 0, 14, 15}));

  struct Shape {
    std::vector<uint8_t> lengths;
    SetShape shape;
  };
  const Shape shapes[] = {
      {{0, 0, 0}, SetShape::kEmpty},
      {{1, 0, 0}, SetShape::kSingleOneBit},
      {{1, 1}, SetShape::kComplete},
      {{1, 1, 1}, SetShape::kOversubscribed},
      {{2, 2, 0}, SetShape::kIncomplete},
      {{2}, SetShape::kIncomplete},
  };
  for (const auto& s : shapes) EXPECT_EQ(classifySet(countLengths(s.lengths)), s.shape);

  // A code longer than the first level goes through a sub-table.
  std::vector<uint8_t> deep(20, 0);
  for (int i = 0; i < 15; ++i) deep[i] = static_cast<uint8_t>(i + 1);
  deep[15] = 15;  // lengths 1..15 and a second 15: complete
  ASSERT_EQ(classifySet(countLengths(deep)), SetShape::kComplete);
  Table t;
  buildTable(t, deep, Alphabet::kLiteralLength, 4);
  EXPECT_EQ(t.rootBits, 4);
  // Symbol 14 (code 111111111111110, fifteen bits) and 15 (all ones).
  uint32_t link = t.entries[0xF];
  ASSERT_EQ(entryKind(link), kLink);
  uint32_t e14 = t.entries[entryValue(link) + 0x3FF];  // remaining 11 bits of 14, reversed: 01111111111
  uint32_t e15 = t.entries[entryValue(link) + 0x7FF];
  EXPECT_EQ(entryKind(e14), kLiteral);
  EXPECT_EQ(entryValue(e14), 14u);
  EXPECT_EQ(entryValue(e15), 15u);
  // Lengths and distances carry their bases and extra bits; 286, 287 and 30, 31 are invalid.
  std::vector<uint8_t> all(288, 0);
  for (int s = 256; s < 288; ++s) all[s] = 5;
  buildTable(t, all, Alphabet::kLiteralLength, 5);
  EXPECT_EQ(entryKind(t.entries[0]), kEnd);  // symbol 256: code 00000
  uint32_t s285 = t.entries[0b10111];        // symbol 285: code 11101, reversed
  EXPECT_EQ(entryKind(s285), kBase);
  EXPECT_EQ(entryValue(s285), 258u);
  EXPECT_EQ(entryExtra(s285), 0u);
  EXPECT_EQ(entryKind(t.entries[0b11111]), kInvalid);  // symbol 287
}

// The bulk progress visit fires exactly what one call per Done would fire.
TEST(Inflate, BulkProgressVisitEqualsOneCallPerByte) {
  std::mt19937 gen(7);
  for (int round = 0; round < 400; ++round) {
    const int64_t total = 1 + gen() % (round < 200 ? 150 : 100000);
    const uint8_t step = static_cast<uint8_t>(5 * (1 + gen() % 5));
    const uint8_t start = static_cast<uint8_t>(gen() % 101);
    EngineContext a, b;
    std::vector<uint8_t> ea, eb;
    a.NotifyStep = b.NotifyStep = step;
    a.LastPercent = b.LastPercent = start;
    a.ProgressSink = [&](uint8_t p) { ea.push_back(p); };
    b.ProgressSink = [&](uint8_t p) { eb.push_back(p); };
    detail::Progress pb(b, total);
    int64_t done = 0;
    while (done < total) {
      int64_t to = std::min<int64_t>(total, done + 1 + gen() % (total / 3 + 2));
      for (int64_t d = done + 1; d <= to; ++d) {
        uint8_t last = a.LastPercent;
        if (ProgressDue(false, step, last, d, total)) ea.push_back(last);
        a.LastPercent = last;
      }
      pb.visitThrough(to);
      done = to;
      ASSERT_EQ(ea, eb) << "total " << total << " step " << int(step);
      ASSERT_EQ(a.LastPercent, b.LastPercent);
    }
  }
}

// Entry-level behaviour around the decoder.
struct Sink {
  Bytes bytes;
  int failFrom = -1;  // the first write that fails (0-based), and all after it (a full disk); -1: none
  int writes = 0;
  std::vector<int32_t> shown;
};

UnpackResult unpackWith(Sink& sink, const Bytes& data, EntryInfo entry, CryptKeys* keys, EngineContext& ctx) {
  ctx.WriteOutput = [&sink](const uint8_t* p, int64_t n) {
    const int index = sink.writes++;
    if (sink.failFrom >= 0 && index >= sink.failFrom) return false;
    sink.bytes.insert(sink.bytes.end(), p, p + n);
    return true;
  };
  std::size_t offset = 0;
  ReadFunction read = [&](uint8_t* buffer, int64_t count) -> int64_t {
    int64_t n = std::min<int64_t>(count, static_cast<int64_t>(data.size() - offset));
    std::memcpy(buffer, data.data() + offset, static_cast<std::size_t>(n));
    offset += static_cast<std::size_t>(n);
    return n;
  };
  UnpackEvents events;
  events.ShowMessage = [&sink](int32_t code) { sink.shown.push_back(code); };
  return UnpackEntryFrom(ctx, entry, keys, read, events);
}

Bytes storedBlocks(std::size_t size) {
  // Stored blocks of 60000 bytes of a counting pattern.
  Bits b;
  for (std::size_t done = 0; done < size || size == 0;) {
    std::size_t n = std::min<std::size_t>(60000, size - done);
    bool last = done + n == size;
    b.put(last, 1).put(0, 2).align().put(static_cast<uint32_t>(n), 16).put(0xFFFF ^ static_cast<uint32_t>(n), 16);
    for (std::size_t i = 0; i < n; ++i) b.put(static_cast<uint8_t>((done + i) * 7), 8);
    done += n;
    if (last) break;
  }
  return b.bytes;
}

// A failed write in a coded Deflate block drops the window and fails the
// block like a bad code (silently); in a stored block, and in the older
// methods, the full window stays and the final write tries it once more.
TEST(UnpackEntry, WriteFailuresOnAFullDisk) {
  Bits fixed;  // 'a', then 300 matches of 258 bytes at distance 1: 77401 bytes
  fixed.put(1, 1).put(1, 2);
  fixedSymbol(fixed, 'a');
  for (int i = 0; i < 300; ++i) {
    fixedSymbol(fixed, 285);  // length 258
    fixed.code(0, 5);         // distance symbol 0: distance 1
  }
  fixedSymbol(fixed, 256);
  Bits dynamic;  // 'a', then 25000 matches of 3 bytes at distance 1: 75001 bytes
  auto l = litLengthsA();
  l.push_back(1);
  dynamicHeader(dynamic, true, l, 258, 1);
  dynamic.code(0, 1);
  for (int i = 0; i < 25000; ++i) dynamic.code(3, 2).code(0, 1);
  dynamic.code(2, 2);
  const auto zip = testsupport::readByteVector(std::string(ZAPASLON_FIXTURES) + "/legacy/hwzip-cli_implode_english100k.zip");
  const auto imploded = testing_zip::walkZip(zip).at(0);
  ASSERT_EQ(imploded.method, 6);
  const Bytes implodedData(zip.begin() + imploded.dataOffset,
                           zip.begin() + imploded.dataOffset + imploded.compressedSize);

  struct WriteCase {
    const char* name;
    Bytes data;
    EntryInfo entry;
    int failFrom;
    int32_t error;
    bool shown;
    bool finalWriteFailed;
    std::size_t written;
  };
  const Bytes stored = storedBlocks(100000);
  const int64_t storedSize = static_cast<int64_t>(stored.size());
  const WriteCase cases[] = {
      {"stored blocks, second chunk", stored, {8, 0, storedSize, 100000}, 1, kErrorWriting, false, true, 32768},
      {"stored blocks, final write", stored, {8, 0, storedSize, 100000}, 3, 0, false, true, 3 * 32768},
      {"fixed block", fixed.bytes, {8, 0, static_cast<int64_t>(fixed.bytes.size()), 77401}, 1, kBadBlock, false,
       false, 32768},
      {"dynamic block", dynamic.bytes, {8, 0, static_cast<int64_t>(dynamic.bytes.size()), 75001}, 1,
       kIncompleteCodeSet, false, false, 32768},
      {"stored data", Bytes(1000, 'q'), {0, 0, 1000, 1000}, 0, kErrorWriting, true, false, 0},
      {"imploded data", implodedData, {6, imploded.flags, imploded.compressedSize, imploded.uncompressedSize}, 1,
       kErrorWriting, true, true, 32768},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Sink sink;
    sink.failFrom = c.failFrom;
    EngineContext ctx;
    auto r = unpackWith(sink, c.data, c.entry, nullptr, ctx);
    EXPECT_EQ(r.errorCode, c.error);
    EXPECT_EQ(r.shown, c.shown);
    EXPECT_EQ(sink.shown, c.shown ? std::vector<int32_t>{c.error} : std::vector<int32_t>{});
    EXPECT_EQ(r.finalWriteFailed, c.finalWriteFailed);
    EXPECT_EQ(sink.bytes.size(), c.written);
    EXPECT_EQ(r.bytesWritten, static_cast<int64_t>(c.written));
  }
}

TEST(UnpackEntry, StoredDataIsCopiedWithItsCrcAndForcedProgress) {
  Bytes plain(100000);
  for (std::size_t i = 0; i < plain.size(); ++i) plain[i] = static_cast<uint8_t>(i * 13);
  Sink sink;
  EngineContext ctx;
  std::vector<uint8_t> progress;
  ctx.ProgressSink = [&](uint8_t p) { progress.push_back(p); };
  auto r = unpackWith(sink, plain, {0, 0, 100000, 100000}, nullptr, ctx);
  EXPECT_EQ(r.errorCode, 0);
  EXPECT_EQ(sink.bytes, plain);
  EXPECT_EQ(~ctx.CrcValue, Crc32(plain.data(), 100000));
  // Chunks of 32768: 32, 65, 98, 100 percent, each reported (forced).
  EXPECT_EQ(progress, (std::vector<uint8_t>{32, 65, 98, 100}));
  EXPECT_EQ(ctx.BytesLeft, 0);
}

TEST(UnpackEntry, EncryptedEntriesAreDecryptedBelowEveryMethod) {
  // Header only: compressed size 12 gives an empty file.
  {
    Sink sink;
    EngineContext ctx;
    CryptKeys keys;
    auto r = unpackWith(sink, {}, {0, 1, 12, 0}, &keys, ctx);
    EXPECT_EQ(r.errorCode, 0);
    EXPECT_TRUE(sink.bytes.empty());
    EXPECT_EQ(~ctx.CrcValue, 0u);
  }
  // A Deflate stream encrypted with keys that MakeEncryptionHeader left.
  Bits b;
  b.put(1, 1).put(1, 2);
  for (char c : std::string("secret text")) fixedSymbol(b, static_cast<uint8_t>(c));
  fixedSymbol(b, 256);
  Bytes data = b.bytes;
  CryptKeys writer;
  uint32_t crc = Crc32("secret text", 11);
  EncryptionHeader header = MakeEncryptionHeader(writer, "pw", crc);
  for (auto& byte : data) byte = EncryptByte(writer, byte);
  CryptKeys reader;
  ASSERT_TRUE(CheckPassword(reader, header, "pw", 0, 0, crc));
  Sink sink;
  EngineContext ctx;
  auto r = unpackWith(sink, data, {8, 1, static_cast<int64_t>(data.size() + 12), 11}, &reader, ctx);
  EXPECT_EQ(r.errorCode, 0);
  EXPECT_EQ(sink.bytes, bytesOf("secret text"));
  EXPECT_EQ(~ctx.CrcValue, crc);
}

TEST(UnpackEntry, ImpossibleSizesAreInvalidData) {
  // The last two are encrypted: the 12 header bytes come off a size that
  // cannot take them (an unsigned 64-bit size read as negative).
  const struct {
    EntryInfo entry;
    bool encrypted;
  } cases[] = {{{8, 0, -5, 10}, false},
               {{6, 0, 10, -1}, false},
               {{0, 1, INT64_MIN, 10}, true},
               {{8, 1, INT64_MIN + 5, 10}, true}};
  for (const auto& c : cases) {
    Sink sink;
    EngineContext ctx;
    CryptKeys keys;
    auto r = unpackWith(sink, Bytes(10, 0), c.entry, c.encrypted ? &keys : nullptr, ctx);
    EXPECT_EQ(r.errorCode, kBadBlock);
    EXPECT_TRUE(sink.bytes.empty());
    EXPECT_EQ(ctx.BytesLeft, 0);
  }
}

// A long stream of one-bits: a fixed block decodes them as literal 255... but
// the input ends, and the entry ends with it.
// A match of any length and distance in the fixed codes, with its extra bits.
void fixedMatch(Bits& b, unsigned length, unsigned distance) {
  unsigned sym = 0, base = 3;
  while (sym + 1 < kLengthCodes && length >= base + (1u << kExtraLengthBits[sym]) && length != 258) {
    base += 1u << kExtraLengthBits[sym];
    ++sym;
  }
  if (length == 258) sym = 28, base = 258;
  fixedSymbol(b, 257 + static_cast<int>(sym)).put(length - base, kExtraLengthBits[sym]);
  unsigned dsym = 0, dbase = 1;
  while (distance >= dbase + (1u << kExtraDistanceBits[dsym])) dbase += 1u << kExtraDistanceBits[dsym++];
  b.code(dsym, 5).put(distance - dbase, kExtraDistanceBits[dsym]);
}

TEST(Inflate, FastLoopsFollowTheProcessor) {
  // The BMI2 loop (with BEXTR, which is BMI1) exactly where the processor
  // has both; the portable loop everywhere.
  std::vector<std::string> expect = {"plain"};
#if defined(__x86_64__)
  __builtin_cpu_init();
  if (__builtin_cpu_supports("bmi") && __builtin_cpu_supports("bmi2")) expect.push_back("bmi2");
#endif
  EXPECT_EQ(inflate::fastLoops(), expect);
}

TEST(Inflate, EveryShortDistanceWithEveryLengthCopiesItsPattern) {
  // The copy of a match takes distances below 8, 8 to 15 and from 16 on in
  // different ways (whole words over the pattern, steps of the distance),
  // and lengths around their word seams; each match here follows a
  // different run of literals, and the expected bytes are copied one at a
  // time. The stream is long, so the fast loop decodes nearly all of it.
  std::mt19937 gen(5);
  Bits b;
  b.put(1, 1).put(1, 2);  // BFINAL 1, fixed codes
  Bytes expect;
  auto literal = [&](uint8_t byte) {
    fixedSymbol(b, byte);
    expect.push_back(byte);
  };
  std::vector<unsigned> lengths;
  for (unsigned n = 3; n <= 70; ++n) lengths.push_back(n);
  for (unsigned n : {127u, 128u, 129u, 255u, 256u, 257u, 258u}) lengths.push_back(n);
  for (unsigned distance = 1; distance <= 40; ++distance)
    for (unsigned length : lengths) {
      for (unsigned i = 0; i < distance; ++i) literal(static_cast<uint8_t>(gen()));
      fixedMatch(b, length, distance);
      for (unsigned i = 0; i < length; ++i) expect.push_back(expect[expect.size() - distance]);
    }
  fixedSymbol(b, 256);
  EachFastLoop loops;
  for (const auto& loop : loops.names) {
    SCOPED_TRACE(loop);
    ASSERT_TRUE(inflate::useFastLoop(loop));
    auto d = inflateEntry(b.bytes);
    ASSERT_EQ(d.result.errorCode, 0);
    ASSERT_EQ(d.bytes.size(), expect.size());
    EXPECT_TRUE(d.bytes == expect);
    EXPECT_EQ(d.crc, Crc32(expect.data(), static_cast<int64_t>(expect.size())));
  }
}

TEST(Inflate, InputThatEndsInsideABlockNeverRunsOn) {
  Bits b;
  b.put(1, 1).put(1, 2);
  for (int i = 0; i < 5000; ++i) fixedSymbol(b, 'a' + i % 26);
  auto d = inflateEntry(b.bytes);
  EXPECT_EQ(d.result.errorCode, kBadBlock);
  EXPECT_GE(d.bytes.size(), 5000u);
  EXPECT_LT(d.bytes.size(), 5016u);
}

#endif  // !ZAPASLON_WITH_ZLIB

#ifdef ZAPASLON_WITH_ZLIB

// zlib's raw inflate with the window preset to 32768 zero bytes.
struct ZlibResult {
  bool ok;
  Bytes out;
};
ZlibResult zlibInflate(const Bytes& in) {
  z_stream z{};
  inflateInit2(&z, -15);
  static const Bytes zeros(32768, 0);
  inflateSetDictionary(&z, zeros.data(), 32768);
  Bytes out;
  uint8_t buf[65536];
  z.next_in = const_cast<Bytef*>(in.data());
  z.avail_in = static_cast<uInt>(in.size());
  int rc;
  do {
    z.next_out = buf;
    z.avail_out = sizeof buf;
    rc = ::inflate(&z, Z_NO_FLUSH);
    out.insert(out.end(), buf, buf + (sizeof buf - z.avail_out));
  } while (rc == Z_OK && (z.avail_in > 0 || z.avail_out == 0));
  inflateEnd(&z);
  return {rc == Z_STREAM_END, out};
}

TEST(InflateZlib, HandAssembledStreamsAgreeWithZlib) {
  for (const auto& c : handCases()) {
    SCOPED_TRACE(c.name);
    auto z = zlibInflate(c.stream);
    auto d = inflateEntry(c.stream);
    if (c.zlibAgrees) {
      EXPECT_EQ(z.ok, d.result.errorCode == 0);
      if (z.ok) {
        EXPECT_EQ(z.out, d.bytes);
      }
    } else {
      // Where our limits are wider than zlib's (288 literal/length and 32
      // distance codes, a leading repeat of length 0), zlib rejects.
      EXPECT_FALSE(z.ok);
      EXPECT_EQ(d.result.errorCode, 0);
    }
  }
}

Bytes zlibDeflate(const Bytes& data, int level, int strategy) {
  z_stream z{};
  deflateInit2(&z, level, Z_DEFLATED, -15, 9, strategy);
  Bytes out(deflateBound(&z, data.size()) + 64);
  z.next_in = const_cast<Bytef*>(data.data());
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  ::deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

TEST(InflateZlib, RoundTripsOfZlibOutputWithCrcAndProgress) {
  const std::string dir = std::string(ZAPASLON_FIXTURES) + "/legacy/originals/";
  std::vector<Bytes> inputs;
  for (const char* name : {"english100k.txt", "hamlet_crlf.txt", "runs.bin", "random200k.bin", "small.txt",
                           "one.bin", "empty.bin"})
    inputs.push_back(testsupport::readByteVector(dir + name));
  Bytes mix;  // > 1 MiB with long-distance matches across every window boundary
  std::mt19937 gen(3);
  while (mix.size() < (1u << 20)) {
    const Bytes& src = inputs[gen() % 3];
    std::size_t at = gen() % src.size(), n = std::min<std::size_t>(src.size() - at, 1 + gen() % 3000);
    mix.insert(mix.end(), src.begin() + at, src.begin() + at + n);
  }
  inputs.push_back(mix);
  struct Mode {
    int level, strategy;
  };
  EachFastLoop loops;
  EXPECT_FALSE(inflate::useFastLoop("no such loop"));
  for (const auto& loop : loops.names)
  for (const auto& data : inputs) {
    for (Mode m : {Mode{0, Z_DEFAULT_STRATEGY}, Mode{1, Z_DEFAULT_STRATEGY}, Mode{6, Z_DEFAULT_STRATEGY},
                   Mode{9, Z_DEFAULT_STRATEGY}, Mode{6, Z_HUFFMAN_ONLY}, Mode{6, Z_RLE}, Mode{6, Z_FIXED}}) {
      ASSERT_TRUE(inflate::useFastLoop(loop));
      SCOPED_TRACE(testing::Message() << loop << " loop, " << data.size() << " bytes, level " << m.level
                                      << " strategy " << m.strategy);
      Bytes stream = zlibDeflate(data, m.level, m.strategy);
      EntryInfo entry{8, 0, static_cast<int64_t>(stream.size()), static_cast<int64_t>(data.size())};
      auto d = decodeEntry(stream.data(), stream.size(), entry, nullptr, 5);
      ASSERT_EQ(d.result.errorCode, 0);
      ASSERT_TRUE(d.bytes == data);
      EXPECT_EQ(d.crc, static_cast<uint32_t>(crc32(0, data.data(), static_cast<uInt>(data.size()))));
      // Progress as a byte-at-a-time source reports it: Done 1 .. Total.
      std::vector<uint8_t> expected;
      uint8_t last = 0;
      for (int64_t done = 1; done <= static_cast<int64_t>(stream.size()); ++done)
        if (ProgressDue(false, 5, last, done, static_cast<int64_t>(stream.size()))) expected.push_back(last);
      EXPECT_EQ(d.progress, expected);
    }
  }
}

#endif

}  // namespace
}  // namespace zapaslon::engine
