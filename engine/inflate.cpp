// Inflate (RFC 1951); the essay is in inflate.h.
#include "engine/inflate.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstring>
#include <string>
#include <utility>

#include "engine/byte_order.h"
#include "engine/deflate_format.h"
#include "engine/formulations.h"

namespace zapaslon::engine {
namespace inflate {
namespace {

// The first-level widths of the decoder's two tables, which every entry
// names as the width of the lookup after it.
constexpr int kLiteralRootBits = 11;
constexpr int kDistanceRootBits = 8;

inline uint32_t symbolEntry(Alphabet alphabet, unsigned symbol, unsigned bits) {
  switch (alphabet) {
    case Alphabet::kCodeLengths:
      return makeEntry(bits, kLiteral, 0, symbol);
    case Alphabet::kLiteralLength:
      if (symbol < 256) return makeEntry(bits, kLiteral, 0, symbol, kLiteralRootBits);
      if (symbol == 256) return makeEntry(bits, kEnd, 0, 0);
      if (symbol <= 285)
        return makeEntry(bits, kBase, kExtraLengthBits[symbol - 257], symbol - 257, kDistanceRootBits);
      return makeEntry(bits, kInvalid, 0, 0);
    case Alphabet::kDistance:
      if (symbol < 30)
        return makeEntry(bits, kBase, kExtraDistanceBits[symbol], kDistancePlaces + symbol, kLiteralRootBits);
      return makeEntry(bits, kInvalid, 0, 0);
  }
  return makeEntry(bits, kInvalid, 0, 0);
}

// reverseBits by table, for the table builds of every block.
struct ByteReversal {
  uint8_t byte[256];
  constexpr ByteReversal() : byte() {
    for (unsigned b = 0; b < 256; ++b) byte[b] = static_cast<uint8_t>(reverseBits(b, 8));
  }
};
constexpr ByteReversal kByteReversal;

inline uint16_t reverseCode(unsigned code, unsigned length) {
  const unsigned r16 = (unsigned{kByteReversal.byte[code & 0xFF]} << 8) | kByteReversal.byte[(code >> 8) & 0xFF];
  return static_cast<uint16_t>(r16 >> (16 - length));
}

}  // namespace

std::array<uint16_t, 16> countLengths(std::span<const uint8_t> lengths) {
  std::array<uint16_t, 16> count{};
  for (uint8_t len : lengths) ++count[len & 15];
  return count;
}

SetShape classifySet(const std::array<uint16_t, 16>& count) {
  int maxLen = 0;
  int32_t left = 1;  // code space still free, in units of the current length
  for (int len = 1; len < 16; ++len) {
    left = left * 2 - count[len];
    if (left < 0) return SetShape::kOversubscribed;
    if (count[len]) maxLen = len;
  }
  if (maxLen == 0) return SetShape::kEmpty;
  if (left == 0) return SetShape::kComplete;
  if (maxLen == 1) return SetShape::kSingleOneBit;  // one code of one bit
  return SetShape::kIncomplete;
}

std::vector<uint16_t> assignCodes(std::span<const uint8_t> lengths, const std::array<uint16_t, 16>& count) {
  std::array<uint16_t, 16> next{};
  uint32_t code = 0;
  for (int len = 1; len < 16; ++len) {
    code = (code + (len > 1 ? count[len - 1] : 0)) << 1;
    next[len] = static_cast<uint16_t>(code);
  }
  std::vector<uint16_t> codes(lengths.size(), 0);
  for (std::size_t s = 0; s < lengths.size(); ++s)
    if (lengths[s]) codes[s] = next[lengths[s]]++;
  return codes;
}

void buildTable(Table& table, std::span<const uint8_t> lengths, Alphabet alphabet, int rootBits) {
  // The table is rebuilt for every dynamic block, so the work stays on the
  // stack and in passes without data-dependent branches where it can.
  constexpr std::size_t kMaxSymbols = 320;
  const std::size_t symbols = std::min(lengths.size(), kMaxSymbols);
  const auto count = countLengths(lengths.first(symbols));
  int maxLen = 0;
  for (int len = 1; len < 16; ++len)
    if (count[len]) maxLen = len;
  table.empty = maxLen == 0;
  // The first level has rootBits bits even when every code is shorter (the
  // entries are then repeated), so that the decoder's masks are constants;
  // only the code-length table is cut to its longest code.
  const int root = std::max(1, std::min({rootBits, alphabet == Alphabet::kCodeLengths ? maxLen : 15, kMaxRootBits}));
  table.rootBits = root;
  const uint32_t invalid = makeEntry(0, kInvalid, 0, 0);
  table.entries.resize(std::size_t{1} << root);
  uint32_t* entries = table.entries.data();
  if (table.empty) {
    std::fill_n(entries, std::size_t{1} << root, invalid);
    return;
  }

  // Symbols sorted by code length (in symbol order within a length, which
  // is the order of their canonical codes), and the first code of each
  // length.
  uint16_t offset[17] = {};
  for (int len = 1; len < 16; ++len) offset[len + 1] = static_cast<uint16_t>(offset[len] + count[len]);
  uint16_t sorted[kMaxSymbols];
  {
    uint16_t at[16];
    std::copy(offset, offset + 16, at);
    for (std::size_t s = 0; s < symbols; ++s)
      if (lengths[s]) sorted[at[lengths[s]]++] = static_cast<uint16_t>(s);
  }
  uint32_t next[16] = {};
  uint32_t code = 0;
  for (int len = 1; len < 16; ++len) {
    code = (code + (len > 1 ? count[len - 1] : 0)) << 1;
    next[len] = code;
  }

  // First level by doubling: the codes of length len go into the first
  // 2^len entries at their reversed codes, and the first 2^len entries are
  // then repeated once, so every code ends up in each entry its bits
  // select; entries no code reaches stay invalid.
  entries[0] = entries[1] = invalid;
  for (int len = 1; len <= root; ++len) {
    for (unsigned k = offset[len]; k < offset[len + 1]; ++k) {
      const unsigned s = sorted[k];
      entries[reverseCode(next[len]++, static_cast<unsigned>(len))] =
          symbolEntry(alphabet, s, static_cast<unsigned>(len));
    }
    if (len < root) std::memcpy(entries + (std::size_t{1} << len), entries, sizeof(uint32_t) << len);
  }

  // Longer codes: a sub-table behind each first-level prefix they share,
  // sized for the longest code behind it.
  const unsigned rootMask = (1u << root) - 1;
  if (maxLen > root) {
    uint8_t longest[1u << kMaxRootBits];
    uint16_t prefixes[kMaxSymbols];
    unsigned prefixCount = 0;
    uint16_t reversed[kMaxSymbols];
    for (unsigned k = offset[root + 1]; k < offset[16]; ++k) {
      const unsigned len = lengths[sorted[k]];
      reversed[k] = reverseCode(next[len]++, len);
      const unsigned prefix = reversed[k] & rootMask;
      if (entryKind(entries[prefix]) != kLink) {
        entries[prefix] = makeEntry(root, kLink, 0, 0);
        prefixes[prefixCount++] = static_cast<uint16_t>(prefix);
      }
      longest[prefix] = static_cast<uint8_t>(len);  // sorted by length: the last is the longest
    }
    for (unsigned p = 0; p < prefixCount; ++p) {
      const unsigned prefix = prefixes[p];
      const unsigned subBits = longest[prefix] - root;
      const uint32_t start = static_cast<uint32_t>(table.entries.size());
      table.entries.resize(start + (std::size_t{1} << subBits), invalid);
      table.entries[prefix] = makeEntry(root, kLink, subBits, start);
    }
    entries = table.entries.data();
    for (unsigned k = offset[root + 1]; k < offset[16]; ++k) {
      const unsigned len = lengths[sorted[k]];
      const unsigned rev = reversed[k];
      const uint32_t link = entries[rev & rootMask];
      const uint32_t start = entryValue(link);
      const unsigned subBits = entryExtra(link);
      const unsigned subLen = len - root;
      const uint32_t e = symbolEntry(alphabet, sorted[k], subLen);
      for (unsigned i = rev >> root; i < (1u << subBits); i += 1u << subLen) entries[start + i] = e;
    }
  }
}

}  // namespace inflate

namespace {

using namespace inflate;
using detail::BadData;
using detail::require;

// The first-level bits the reference decoder would use for a set: the
// wanted bits clamped to the shortest and longest code present.
int referenceLookupBits(const std::array<uint16_t, 16>& count, int wanted) {
  int minLen = 16, maxLen = 0;
  for (int len = 15; len >= 1; --len)
    if (count[len]) minLen = len;
  for (int len = 1; len < 16; ++len)
    if (count[len]) maxLen = len;
  if (maxLen == 0) return 0;
  return std::clamp(wanted, minLen, maxLen);
}

struct FixedTables {
  Table literal;
  Table distance;
  int literalLookupBits = 7;
};

FixedTables makeFixedTables() {
  FixedTables fixed;
  uint8_t lit[288];
  std::fill(lit, lit + 144, 8);
  std::fill(lit + 144, lit + 256, 9);
  std::fill(lit + 256, lit + 280, 7);
  std::fill(lit + 280, lit + 288, 8);
  buildTable(fixed.literal, lit, Alphabet::kLiteralLength, kLiteralRootBits);
  uint8_t dist[30];
  std::fill(dist, dist + 30, 5);
  buildTable(fixed.distance, dist, Alphabet::kDistance, kDistanceRootBits);
  return fixed;
}

// The hot loop of a coded block, on its own so that the bit state lives in
// registers. It runs while the input chunk holds 8 more bytes (one refill)
// and no 32 KiB chunk of output is complete, and stops before the first
// symbol it does not take itself (end of block, an invalid code), which the
// general loop then decodes, consumes or reports. Nothing here can fail.
//
// Every round starts with at least 56 bits in the buffer and the
// first-level entry of the next symbol already looked up, and refills once,
// branch-free, at its end; the rounds are counted so that the limits of
// input and output are checked once per run of rounds that cannot reach
// them. A round takes one or two literals of the first level, or a length
// and distance (at most 20 + 28 bits), or a literal and then a length and
// distance of the first level (11 + 16 + 21 bits; a distance through a
// sub-table that the bits left cannot hold ends the loop before the
// length). Each lookup's index comes from the buffer as it is before the
// previous entry's bits are dropped (see the entry layout in inflate.h),
// and after a match the next lookup is made before the refill and the copy
// (from the bits left, when they are 11 or more) so that its load overlaps
// them. Measured on the benchmark's text, words, source and binaries (one
// run on a busy machine, interleaved): the counted rounds with one refill
// each, BZHI and the short-distance copies made the loop before it (a
// refill at the start of each round, after a match a second one, both
// limits checked every round) 9 to 17 % faster, and the lookups through
// BEXTR another 3 to 14 %; up to four literals per round instead of two
// gained nothing measurable.
//
// A match copies whole words, which may write up to 32 bytes past its end
// (the window has room for that past any flush point): distances of 16 and
// more in 16-byte steps. A shorter distance d repeats the d bytes before
// the match, and these are taken into registers once, so that no load waits
// for a store of the same match: 8 to 15 as two words stored at steps of d,
// 1 to 7 spread through a word by one multiplication and stored at steps of
// the largest multiple of d up to 8.
struct FastState {
  uint64_t bitbuf;
  unsigned bitcnt;
  const uint8_t* in;
  int64_t pos;
};

using FastDecoder = void (*)(FastState&, const uint8_t*, uint8_t*, int64_t, const uint32_t*, const uint32_t*);

[[gnu::always_inline]] inline uint64_t lowBits(uint64_t v, unsigned n) { return v & ((uint64_t{1} << (n & 63)) - 1); }

// The low bits of v that the low byte of an entry counts (at most 63; the
// bits above the byte are ignored). In the BMI2 loop this is one
// instruction, which reads only the index's low byte: GCC makes a shift, a
// complement and an and of the expression, and its BZHI intrinsic cannot be
// called from code shared with the plain loop.
template <bool kBmi2>
[[gnu::always_inline]] inline uint64_t entryLowBits(uint64_t v, uint32_t entry) {
#if defined(__x86_64__)
  if constexpr (kBmi2) {
    uint64_t r;
    asm("bzhi %q2, %1, %0" : "=r"(r) : "r"(v), "r"(uint64_t{entry}));
    return r;
  }
#endif
  return lowBits(v, entry & 63);
}

// The index of the lookup after an entry, from the buffer as it is before
// the entry's bits are taken off: the width-bits field (bits 8..15) above
// the entry's taken bits. One BEXTR in the BMI2 loop (the entry's low 16
// bits are its operand); the plain loop shifts and masks with the width it
// knows.
template <bool kBmi2>
[[gnu::always_inline]] inline uint64_t nextIndex(uint64_t v, uint32_t entry, uint64_t mask) {
#if defined(__x86_64__)
  if constexpr (kBmi2) {
    uint64_t r;
    asm("bextr %q2, %1, %0" : "=r"(r) : "r"(v), "r"(uint64_t{entry}));
    return r;
  }
#endif
  return (v >> (entry & 63)) & mask;
}

// For a distance d of 1 to 7: the factor that repeats d bytes through a
// word, and the step of the word's stores.
struct ShortDistance {
  uint64_t spread[8];
  uint8_t step[8];
  constexpr ShortDistance() : spread(), step() {
    for (unsigned d = 1; d < 8; ++d) {
      for (unsigned shift = 0; shift < 64; shift += 8 * d) spread[d] |= uint64_t{1} << shift;
      step[d] = static_cast<uint8_t>(8 - 8 % d);
    }
  }
};
constexpr ShortDistance kShortDistance;

[[gnu::always_inline]] inline void store64(uint8_t* p, uint64_t v) { std::memcpy(p, &v, 8); }

[[gnu::always_inline]] inline void copyMatch(uint8_t* dst, unsigned distance, unsigned length) {
  const uint8_t* src = dst - distance;
  uint8_t* const end = dst + length;
  if (distance >= 16) [[likely]] {
    std::memcpy(dst, src, 16);
    std::memcpy(dst + 16, src + 16, 16);
    if (length <= 32) return;
    dst += 32;
    src += 32;
    do {
      std::memcpy(dst, src, 16);
      dst += 16;
      src += 16;
    } while (dst < end);
  } else if (distance >= 8) {
    // The d bytes before the match as two words (the second wraps round to
    // the start), stored at steps of d.
    const unsigned rest = 8 * (distance - 8);
    const uint64_t first = load64(src);
    const uint64_t second = lowBits(load64(src + 8), rest) | (first << rest);
    do {
      store64(dst, first);
      store64(dst + 8, second);
      dst += distance;
    } while (dst < end);
  } else {
    // The word over the d bytes before the match (the bytes past them are
    // masked off), spread through all 8 bytes.
    const uint64_t word = lowBits(load64(src), 8 * distance) * kShortDistance.spread[distance];
    if (distance == 1) {
      do {
        store64(dst, word);
        store64(dst + 8, word);
        store64(dst + 16, word);
        store64(dst + 24, word);
        dst += 32;
      } while (dst < end);
    } else {
      const unsigned step = kShortDistance.step[distance];
      do {
        store64(dst, word);
        store64(dst + step, word);
        dst += 2 * step;
      } while (dst < end);
    }
  }
}

template <bool kBmi2>
[[gnu::always_inline]] inline void decodeFastBody(FastState& state, const uint8_t* inEnd, uint8_t* out,
                                                  int64_t flushAt, const uint32_t* litE, const uint32_t* distE) {
  uint64_t bitbuf = state.bitbuf;
  unsigned bitcnt = state.bitcnt;
  const uint8_t* in = state.in;
  uint8_t* dst = out + state.pos;
  uint8_t* const dstLimit = out + flushAt;
  constexpr uint64_t litMask = (uint64_t{1} << kLiteralRootBits) - 1;
  constexpr uint64_t distMask = (uint64_t{1} << kDistanceRootBits) - 1;
  // Only the low 8 bits of bitcnt count: an entry is taken off whole, its
  // low byte being the bits it takes, and the borrow runs into the upper
  // bits, which nothing reads.
  auto refill = [&] {
    bitbuf |= load64(in) << (bitcnt & 63);
    in += 7 - ((bitcnt >> 3) & 7);
    bitcnt |= 56;
  };
  auto drop = [&](uint32_t entry) {
    bitbuf >>= entry & 63;
    bitcnt -= entry;
  };
  // A base's value with its extra bits (the code's bits sit at 16..21 and
  // bits 22 and 23 are clear: a shift takes the low 6 bits).
  auto baseValue = [&](uint32_t entry) {
    return kBaseValues[(entry >> 22) & 63] +
           static_cast<unsigned>(entryLowBits<kBmi2>(bitbuf, entry) >> ((entry >> 16) & 63));
  };
  auto literal = [&](uint32_t entry) { *dst++ = static_cast<uint8_t>(entry >> 16); };
  // Rounds that may run without a check: each takes at most 7 input bytes
  // (8 are read), and makes at most 258 bytes of output, so the last one
  // may end up to 258 + 32 bytes past the limit.
  auto rounds = [&]() -> int64_t {
    if (inEnd - in < 8 || dst >= dstLimit) return 0;
    return std::min((inEnd - in - 8) / 7, (dstLimit - dst) / 258) + 1;
  };
  int64_t left = rounds();
  if (left == 0) return;
  refill();
  uint32_t e = litE[bitbuf & litMask];
  for (;;) {
    if (--left < 0) {
      left = rounds() - 1;
      if (left < 0) break;
    }
    if (static_cast<int32_t>(e) < 0) {
      uint64_t i = nextIndex<kBmi2>(bitbuf, e, litMask);
      drop(e);
      literal(e);
      e = litE[i];
      if (static_cast<int32_t>(e) >= 0) goto match;  // at least 45 bits left
      i = nextIndex<kBmi2>(bitbuf, e, litMask);
      drop(e);
      literal(e);
      e = litE[i];
      refill();
      continue;
    }
  match:
    const uint64_t savedBuf = bitbuf;
    const unsigned savedCnt = bitcnt;
    if (e & kEntrySpecial) [[unlikely]] {
      if (!(e & kEntryLink)) break;
      const uint32_t sub = litE[((e >> 16) & 0xFFF) + nextIndex<kBmi2>(bitbuf, e, (1u << ((e >> 8) & 31)) - 1)];
      if (static_cast<int32_t>(sub) >= 0 && (sub & (kEntryEnd | kEntryInvalid))) break;
      drop(e);
      e = sub;
      if (static_cast<int32_t>(e) < 0) {
        const uint64_t i = nextIndex<kBmi2>(bitbuf, e, litMask);
        drop(e);
        literal(e);
        e = litE[i];
        refill();
        continue;
      }
    }
    uint32_t d = distE[nextIndex<kBmi2>(bitbuf, e, distMask)];
    const unsigned length = baseValue(e);
    drop(e);
    if (d & kEntrySpecial) [[unlikely]] {
      // A distance through a sub-table takes up to 28 bits, which the bits
      // left after a literal and a long length may not hold.
      if (static_cast<uint8_t>(bitcnt) < 28) {
        bitbuf = savedBuf;
        bitcnt = savedCnt;
        break;
      }
      const uint32_t sub =
          d & kEntryLink ? distE[((d >> 16) & 0xFFF) + nextIndex<kBmi2>(bitbuf, d, (1u << ((d >> 8) & 31)) - 1)]
                         : kEntryInvalid;
      if (sub & kEntrySpecial) {
        bitbuf = savedBuf;  // back to the length code: the general loop reports it
        bitcnt = savedCnt;
        break;
      }
      drop(d);
      d = sub;
    }
    // The next lookup goes ahead of the refill when the buffer still holds
    // the first-level bits, as it nearly always does.
    e = litE[nextIndex<kBmi2>(bitbuf, d, litMask)];
    const unsigned distance = baseValue(d);
    drop(d);
    const bool shortOfBits = static_cast<uint8_t>(bitcnt) < kLiteralRootBits;
    refill();
    if (shortOfBits) [[unlikely]]
      e = litE[bitbuf & litMask];
    copyMatch(dst, distance, length);
    dst += length;
  }
  state = {bitbuf, bitcnt & 0xFF, in, dst - out};
}

void decodeFastPlain(FastState& state, const uint8_t* inEnd, uint8_t* out, int64_t flushAt, const uint32_t* litE,
                     const uint32_t* distE) {
  decodeFastBody<false>(state, inEnd, out, flushAt, litE, distE);
}

#if defined(__x86_64__)
// The same loop where the processor has BMI1 and BMI2 (every processor
// with BMI2 has BMI1): shifts by a register, masks of n bits and bit-field
// extraction are then single instructions without flag dependencies.
[[gnu::target("bmi2")]] void decodeFastBmi2(FastState& state, const uint8_t* inEnd, uint8_t* out, int64_t flushAt,
                                            const uint32_t* litE, const uint32_t* distE) {
  decodeFastBody<true>(state, inEnd, out, flushAt, litE, distE);
}
#endif

// The loops this processor runs, the portable one first.
Formulations<FastDecoder>& fastLoopChoice() {
  static Formulations<FastDecoder> loops([](Formulations<FastDecoder>& forms) {
    forms.add("plain", decodeFastPlain);
#if defined(__x86_64__)
    __builtin_cpu_init();
    if (__builtin_cpu_supports("bmi") && __builtin_cpu_supports("bmi2")) forms.add("bmi2", decodeFastBmi2);
#endif
  });
  return loops;
}

}  // namespace

namespace inflate {

std::vector<std::string> fastLoops() { return fastLoopChoice().names(); }

bool useFastLoop(const std::string& name) { return fastLoopChoice().use(name); }

}  // namespace inflate

int32_t InflateData(detail::ByteSource& source, detail::OutputWindow& window) {
  EngineContext& ctx = source.ctx();
  detail::Progress& progress = source.progress();
  const int64_t total = source.total();

  // Bit state, in locals.
  uint64_t bitbuf = 0;
  unsigned bitcnt = 0;
  const uint8_t* in = source.cursor();
  const uint8_t* inEnd = source.chunkEnd();
  const uint8_t* chunkBegin = in;
  int64_t chunkOffset = 0;  // stream offset of chunkBegin
  int64_t pad = 0;          // one-bytes added past the end of the input
  uint8_t* const out = window.data();
  int64_t pos = window.pos;
  const FastDecoder decodeFast = fastLoopChoice().chosen();

  auto consumedBits = [&]() -> int64_t {
    return (chunkOffset + (in - chunkBegin) + pad) * 8 - static_cast<int64_t>(bitcnt);
  };
  auto checkNotPastEnd = [&]() { require(pad == 0 || bitcnt >= 8 * pad, kBadBlock); };
  // Moves to the next input chunk; false at the end of the input.
  auto nextChunk = [&]() -> bool {
    chunkOffset += inEnd - chunkBegin;
    source.setCursor(inEnd);
    if (!source.refill()) {
      in = inEnd = chunkBegin = source.cursor();
      return false;
    }
    in = chunkBegin = source.cursor();
    inEnd = source.chunkEnd();
    int64_t taken = (consumedBits() + 7) / 8;
    progress.visitThrough(taken - 1);
    ctx.BytesLeft = total - taken;
    return true;
  };
  auto refillSlow = [&]() {
    while (bitcnt < 56) {
      if (in == inEnd && (pad > 0 || !nextChunk())) {
        bitbuf |= uint64_t{0xFF} << bitcnt;
        bitcnt += 8;
        ++pad;
        continue;
      }
      bitbuf |= uint64_t{*in++} << bitcnt;
      bitcnt += 8;
    }
    checkNotPastEnd();
  };
  auto refill = [&]() {
    if (inEnd - in >= 8) [[likely]] {
      bitbuf |= load64(in) << bitcnt;
      in += (63 - bitcnt) >> 3;
      bitcnt |= 56;
    } else {
      refillSlow();
    }
  };
  auto bits = [&](unsigned n) -> uint32_t { return static_cast<uint32_t>(bitbuf & ((uint64_t{1} << n) - 1)); };
  auto drop = [&](unsigned n) {
    bitbuf >>= n;
    bitcnt -= n;
  };
  // What a failed write means in the block in hand: in a coded block the
  // unwritten bytes are dropped and the block fails with its code error; in
  // a stored block they stay for the final write and the error is 25114.
  int32_t writeError = kErrorWriting;
  bool dropOnWriteFailure = false;
  auto flushIfDue = [&]() {
    if (pos >= window.nextFlush) {
      window.pos = pos;
      if (!window.flushChunk()) {
        if (dropOnWriteFailure) window.dropUnwritten();
        pos = window.pos;
        detail::badData(writeError);
      }
      pos = window.pos;
    }
  };

  Table dynLiteral, dynDistance, codeLengths;
  int64_t need = 0;  // bits the reference source would have fetched at the end
  int32_t result = 0;

  try {
    bool last = false;
    while (!last) {
      refill();
      last = bits(1);
      unsigned type = (bitbuf >> 1) & 3;
      drop(3);
      require(type != 3, kBadBlock);

      if (type == 0) {
        flushIfDue();
        writeError = kErrorWriting;
        dropOnWriteFailure = false;
        drop(bitcnt & 7);
        refill();
        uint32_t len = bits(16);
        uint32_t nlen = (bitbuf >> 16) & 0xFFFF;
        drop(32);
        checkNotPastEnd();
        if (nlen != (~len & 0xFFFF)) {
          window.pos = pos;
          window.dropUnwritten();
          pos = window.pos;
          detail::badData(kBadBlock);
        }
        // Whole bytes still in the bit buffer, then straight from the input.
        while (len > 0 && bitcnt > 0) {
          require(bitcnt > 8 * pad, kBadBlock);
          out[pos++] = static_cast<uint8_t>(bitbuf);
          drop(8);
          --len;
          flushIfDue();
        }
        if (len > 0) bitbuf = 0;  // the buffer is empty: no stale look-ahead bits
        while (len > 0) {
          if (in == inEnd) require(pad == 0 && nextChunk(), kBadBlock);
          int64_t n = std::min<int64_t>({len, inEnd - in, window.nextFlush - pos});
          std::memcpy(out + pos, in, static_cast<std::size_t>(n));
          in += n;
          pos += n;
          len -= static_cast<uint32_t>(n);
          flushIfDue();
        }
        need = consumedBits();
        continue;
      }

      const Table* lit;
      const Table* dist;
      int32_t codeError;
      int litLookupBits;
      if (type == 1) {
        static const FixedTables fixed = makeFixedTables();
        lit = &fixed.literal;
        dist = &fixed.distance;
        codeError = kBadBlock;
        litLookupBits = fixed.literalLookupBits;
      } else {
        refill();
        unsigned hlit = bits(5) + 257;
        unsigned hdist = ((bitbuf >> 5) & 31) + 1;
        unsigned hclen = ((bitbuf >> 10) & 15) + 4;
        drop(14);
        require(hlit <= 288 && hdist <= 32, kBadLengths);
        uint8_t clLens[19] = {};
        for (unsigned i = 0; i < hclen; ++i) {
          if (bitcnt < 3) refill();
          clLens[kCodeLengthOrder[i]] = static_cast<uint8_t>(bits(3));
          drop(3);
        }
        SetShape clShape = classifySet(countLengths(clLens));
        require(clShape == SetShape::kComplete || clShape == SetShape::kSingleOneBit ||
                    clShape == SetShape::kEmpty,
                kIncompleteCodeSet);
        buildTable(codeLengths, clLens, Alphabet::kCodeLengths, 7);
        const unsigned clMask = (1u << codeLengths.rootBits) - 1;

        uint8_t lens[288 + 32];
        const unsigned n = hlit + hdist;
        unsigned i = 0;
        uint8_t previous = 0;
        while (i < n) {
          if (bitcnt < 16) refill();
          const uint32_t e = codeLengths.entries[bitbuf & clMask];
          require(e & kEntryLiteral, kIncompleteCodeSet);  // the code-length code has only literals
          drop(entryTaken(e));
          const unsigned sym = (e >> 16) & 0xFF;
          if (sym < 16) {
            lens[i++] = previous = static_cast<uint8_t>(sym);
            continue;
          }
          unsigned repeat;
          uint8_t value = 0;
          if (sym == 16) {
            repeat = 3 + bits(2);
            drop(2);
            value = previous;
          } else if (sym == 17) {
            repeat = 3 + bits(3);
            drop(3);
          } else {
            repeat = 11 + bits(7);
            drop(7);
          }
          require(i + repeat <= n, kIncompleteCodeSet);
          std::memset(lens + i, value, repeat);
          i += repeat;
          previous = value;
        }
        checkNotPastEnd();
        std::span<const uint8_t> litLens(lens, hlit), distLens(lens + hlit, hdist);
        const auto litCount = countLengths(litLens);
        SetShape litShape = classifySet(litCount);
        SetShape distShape = classifySet(countLengths(distLens));
        require(litShape == SetShape::kComplete || litShape == SetShape::kSingleOneBit, kIncompleteCodeSet);
        require(distShape == SetShape::kComplete || distShape == SetShape::kSingleOneBit ||
                    distShape == SetShape::kEmpty,
                kIncompleteCodeSet);
        buildTable(dynLiteral, litLens, Alphabet::kLiteralLength, kLiteralRootBits);
        buildTable(dynDistance, distLens, Alphabet::kDistance, kDistanceRootBits);
        lit = &dynLiteral;
        dist = &dynDistance;
        codeError = kIncompleteCodeSet;
        litLookupBits = referenceLookupBits(litCount, 9);
      }

      writeError = codeError;
      dropOnWriteFailure = true;

      // The codes of one block.
      const uint32_t* const litE = lit->entries.data();
      const uint32_t* const distE = dist->entries.data();
      const uint64_t litMask = (uint64_t{1} << lit->rootBits) - 1;
      const uint64_t distMask = (uint64_t{1} << dist->rootBits) - 1;
      for (;;) {
        flushIfDue();
        if (inEnd - in >= 16) {
          FastState state{bitbuf, bitcnt, in, pos};
          decodeFast(state, inEnd, out, window.nextFlush, litE, distE);
          bitbuf = state.bitbuf;
          bitcnt = state.bitcnt;
          in = state.in;
          pos = state.pos;
          flushIfDue();
        }
        refill();
        uint32_t e = litE[bitbuf & litMask];
        if (entryKind(e) == kLiteral) {
          drop(entryBits(e));
          out[pos++] = static_cast<uint8_t>(entryValue(e));
          // A second literal while the buffer holds a whole code.
          e = litE[bitbuf & litMask];
          if (entryKind(e) == kLiteral) {  // at least 41 bits are left
            drop(entryBits(e));
            out[pos++] = static_cast<uint8_t>(entryValue(e));
          }
          continue;
        }
        unsigned linkBits = 0;
        if (entryKind(e) == kLink) {
          linkBits = entryBits(e);
          drop(linkBits);
          e = litE[entryValue(e) + bits(entryExtra(e))];
        }
        EntryKind kind = entryKind(e);
        if (kind == kLiteral) {
          drop(entryBits(e));
          out[pos++] = static_cast<uint8_t>(entryValue(e));
          continue;
        }
        if (kind == kEnd) {
          drop(entryBits(e));
          int64_t end = consumedBits();
          int64_t start = end - entryBits(e) - linkBits;
          need = std::max(end, start + litLookupBits);
          flushIfDue();  // a full window is written within its block
          break;
        }
        if (kind != kBase) {
          need = consumedBits() + litLookupBits;
          detail::badData(codeError);
        }
        drop(entryBits(e));
        unsigned length = entryValue(e) + bits(entryExtra(e));
        drop(entryExtra(e));
        uint32_t d = distE[bitbuf & distMask];
        if (entryKind(d) == kLink) {
          drop(entryBits(d));
          d = distE[entryValue(d) + bits(entryExtra(d))];
        }
        if (entryKind(d) != kBase) {
          need = consumedBits() + 6;
          detail::badData(codeError);
        }
        drop(entryBits(d));
        unsigned distance = entryValue(d) + bits(entryExtra(d));
        drop(entryExtra(d));

        // The window always holds 32 KiB before pos (zeros before the data).
        uint8_t* dst = out + pos;
        const uint8_t* src = dst - distance;
        pos += length;
        if (distance >= 8) {
          uint8_t* const end = dst + length;
          do {
            std::memcpy(dst, src, 8);
            dst += 8;
            src += 8;
          } while (dst < end);
        } else if (distance == 1) {
          std::memset(dst, *src, length);
        } else {
          for (unsigned k = 0; k < length; ++k) dst[k] = src[k];
        }
      }
      checkNotPastEnd();
    }
    flushIfDue();
  } catch (const BadData& bad) {
    result = bad.code;
    window.pos = pos;
    need = std::max(need, consumedBits());
  }
  if (result == 0) window.pos = pos;
  source.setCursor(in);

  // Progress and BytesLeft as the byte-at-a-time source leaves them.
  const int64_t real = source.bytesRead();
  int64_t taken = (need + 7) / 8;
  if (taken <= real) {
    progress.visitThrough(taken - 1);
    ctx.BytesLeft = total - taken;
  } else {
    progress.visitThrough(real);
    progress.call(total);
    ctx.BytesLeft = 0;
  }
  if (result == 0) progress.call(total - ctx.BytesLeft);
  return result;
}

int32_t inflateBuffer(const uint8_t* data, std::size_t size, std::vector<uint8_t>& out, uint32_t* crc) {
  EngineContext ctx;
  out.clear();
  ctx.WriteOutput = [&out](const uint8_t* p, int64_t n) {
    out.insert(out.end(), p, p + n);
    return true;
  };
  std::size_t offset = 0;
  ReadFunction read = [&](uint8_t* buffer, int64_t count) -> int64_t {
    int64_t n = std::min<int64_t>(count, static_cast<int64_t>(size - offset));
    std::memcpy(buffer, data + offset, static_cast<std::size_t>(n));
    offset += static_cast<std::size_t>(n);
    return n;
  };
  EntryInfo entry;
  entry.method = 8;
  entry.compressedSize = static_cast<int64_t>(size);
  UnpackResult r = UnpackEntryFrom(ctx, entry, nullptr, read);
  if (crc) *crc = ~ctx.CrcValue;
  return r.errorCode;
}

}  // namespace zapaslon::engine
