// Inflate (RFC 1951); the essay is in inflate.h.
#include "engine/inflate.h"

#include <algorithm>
#include <cstring>
#include <optional>

namespace zapaslon::engine {
namespace inflate {
namespace {

constexpr uint16_t kLengthBase[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                      31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr uint8_t kLengthExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                      2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr uint16_t kDistanceBase[30] = {1,    2,    3,    4,    5,    7,     9,     13,    17,  25,
                                        33,   49,   65,   97,   129,  193,   257,   385,   513, 769,
                                        1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
constexpr uint8_t kDistanceExtra[30] = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                        6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};

uint32_t symbolEntry(Alphabet alphabet, unsigned symbol, unsigned bits) {
  switch (alphabet) {
    case Alphabet::kCodeLengths:
      return makeEntry(bits, kLiteral, 0, symbol);
    case Alphabet::kLiteralLength:
      if (symbol < 256) return makeEntry(bits, kLiteral, 0, symbol);
      if (symbol == 256) return makeEntry(bits, kEnd, 0, 0);
      if (symbol <= 285)
        return makeEntry(bits, kBase, kLengthExtra[symbol - 257], kLengthBase[symbol - 257]);
      return makeEntry(bits, kInvalid, 0, 0);
    case Alphabet::kDistance:
      if (symbol < 30) return makeEntry(bits, kBase, kDistanceExtra[symbol], kDistanceBase[symbol]);
      return makeEntry(bits, kInvalid, 0, 0);
  }
  return makeEntry(bits, kInvalid, 0, 0);
}

unsigned reverseBits(unsigned code, unsigned length) {
  unsigned r = 0;
  for (unsigned i = 0; i < length; ++i) {
    r = (r << 1) | (code & 1);
    code >>= 1;
  }
  return r;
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
  const auto count = countLengths(lengths);
  int maxLen = 0;
  for (int len = 1; len < 16; ++len)
    if (count[len]) maxLen = len;
  table.empty = maxLen == 0;
  const int root = std::max(1, std::min(rootBits, maxLen));
  table.rootBits = root;
  const uint32_t invalid = makeEntry(0, kInvalid, 0, 0);
  table.entries.assign(std::size_t{1} << root, invalid);
  if (table.empty) return;

  const auto codes = assignCodes(lengths, count);
  const unsigned rootMask = (1u << root) - 1;
  // Longest code behind each first-level prefix, for the sub-table sizes.
  std::vector<uint8_t> longest(std::size_t{1} << root, 0);
  for (std::size_t s = 0; s < lengths.size(); ++s) {
    unsigned len = lengths[s];
    if (len > static_cast<unsigned>(root)) {
      unsigned prefix = reverseBits(codes[s], len) & rootMask;
      longest[prefix] = std::max<uint8_t>(longest[prefix], static_cast<uint8_t>(len));
    }
  }
  for (unsigned prefix = 0; prefix <= rootMask; ++prefix) {
    if (!longest[prefix]) continue;
    unsigned subBits = longest[prefix] - root;
    uint32_t start = static_cast<uint32_t>(table.entries.size());
    table.entries.resize(start + (std::size_t{1} << subBits), invalid);
    table.entries[prefix] = makeEntry(root, kLink, subBits, start);
  }
  for (std::size_t s = 0; s < lengths.size(); ++s) {
    unsigned len = lengths[s];
    if (!len) continue;
    unsigned rev = reverseBits(codes[s], len);
    if (len <= static_cast<unsigned>(root)) {
      uint32_t e = symbolEntry(alphabet, static_cast<unsigned>(s), len);
      for (unsigned i = rev; i <= rootMask; i += 1u << len) table.entries[i] = e;
    } else {
      uint32_t link = table.entries[rev & rootMask];
      uint32_t start = entryValue(link);
      unsigned subBits = entryExtra(link);
      unsigned subLen = len - root;
      uint32_t e = symbolEntry(alphabet, static_cast<unsigned>(s), subLen);
      for (unsigned i = rev >> root; i < (1u << subBits); i += 1u << subLen) table.entries[start + i] = e;
    }
  }
}

}  // namespace inflate

namespace {

using namespace inflate;
using detail::BadData;
using detail::require;

constexpr uint8_t kCodeLengthOrder[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
constexpr int kLiteralRootBits = 11;
constexpr int kDistanceRootBits = 8;

inline uint64_t load64(const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  return v;  // little-endian hosts
}

// The first-level bits the reference decoder would use for a set: the
// wanted bits clamped to the shortest and longest code present.
int referenceLookupBits(std::span<const uint8_t> lengths, int wanted) {
  int minLen = 16, maxLen = 0;
  for (uint8_t len : lengths)
    if (len) {
      minLen = std::min<int>(minLen, len);
      maxLen = std::max<int>(maxLen, len);
    }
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
// registers: it runs while the input chunk holds 8 more bytes for a refill
// and no 32 KiB chunk of output is complete, and stops before the first
// symbol it does not take itself (end of block, an invalid code), which the
// general loop then decodes, consumes or reports. Nothing here can fail.
struct FastState {
  uint64_t bitbuf;
  unsigned bitcnt;
  const uint8_t* in;
  int64_t pos;
};

void decodeFast(FastState& state, const uint8_t* inEnd, uint8_t* out, int64_t flushAt, const uint32_t* litE,
                uint64_t litMask, const uint32_t* distE, uint64_t distMask) {
  uint64_t bitbuf = state.bitbuf;
  unsigned bitcnt = state.bitcnt;
  const uint8_t* in = state.in;
  int64_t pos = state.pos;
  while (inEnd - in >= 8 && pos < flushAt) {
    bitbuf |= load64(in) << bitcnt;
    in += (63 - bitcnt) >> 3;
    bitcnt |= 56;

    uint32_t e = litE[bitbuf & litMask];
    if (entryKind(e) == kLiteral) {
      unsigned n = entryBits(e);
      bitbuf >>= n;
      bitcnt -= n;
      out[pos++] = static_cast<uint8_t>(entryValue(e));
      e = litE[bitbuf & litMask];
      if (entryKind(e) != kLiteral) continue;
      n = entryBits(e);  // at least 41 bits were left
      bitbuf >>= n;
      bitcnt -= n;
      out[pos++] = static_cast<uint8_t>(entryValue(e));
      e = litE[bitbuf & litMask];
      if (entryKind(e) != kLiteral || bitcnt < 15) continue;
      n = entryBits(e);
      bitbuf >>= n;
      bitcnt -= n;
      out[pos++] = static_cast<uint8_t>(entryValue(e));
      continue;
    }
    // Look the symbol up without consuming until it is known to be valid.
    unsigned used = 0;
    if (entryKind(e) == kLink) {
      used = entryBits(e);
      e = litE[entryValue(e) + ((bitbuf >> used) & ((1u << entryExtra(e)) - 1))];
    }
    if (entryKind(e) == kLiteral) {
      used += entryBits(e);
      bitbuf >>= used;
      bitcnt -= used;
      out[pos++] = static_cast<uint8_t>(entryValue(e));
      continue;
    }
    if (entryKind(e) != kBase) break;  // end of block or invalid: the general loop
    used += entryBits(e);
    unsigned extra = entryExtra(e);
    unsigned length = entryValue(e) + static_cast<unsigned>((bitbuf >> used) & ((1u << extra) - 1));
    used += extra;
    uint32_t d = distE[(bitbuf >> used) & distMask];
    unsigned dused = used;
    if (entryKind(d) == kLink) {
      dused += entryBits(d);
      d = distE[entryValue(d) + ((bitbuf >> dused) & ((1u << entryExtra(d)) - 1))];
    }
    if (entryKind(d) != kBase) break;
    dused += entryBits(d);
    extra = entryExtra(d);
    unsigned distance = entryValue(d) + static_cast<unsigned>((bitbuf >> dused) & ((1u << extra) - 1));
    dused += extra;
    bitbuf >>= dused;
    bitcnt -= dused;

    uint8_t* dst = out + pos;
    const uint8_t* src = dst - distance;
    pos += length;
    if (distance >= 16) {
      uint8_t* const end = dst + length;
      do {
        std::memcpy(dst, src, 16);
        dst += 16;
        src += 16;
      } while (dst < end);
    } else if (distance >= 8) {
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
  state = {bitbuf, bitcnt, in, pos};
}

}  // namespace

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

  std::optional<FixedTables> fixed;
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
        if (!fixed) fixed = makeFixedTables();
        lit = &fixed->literal;
        dist = &fixed->distance;
        codeError = kBadBlock;
        litLookupBits = fixed->literalLookupBits;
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
          uint32_t e = codeLengths.entries[bitbuf & clMask];
          require(entryKind(e) == kLiteral, kIncompleteCodeSet);
          drop(entryBits(e));
          unsigned sym = entryValue(e);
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
        SetShape litShape = classifySet(countLengths(litLens));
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
        litLookupBits = referenceLookupBits(litLens, 9);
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
        if (inEnd - in >= 8) {
          FastState state{bitbuf, bitcnt, in, pos};
          decodeFast(state, inEnd, out, window.nextFlush, litE, litMask, distE, distMask);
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
