// Implode (ZIP method 6): PKZIP 1.x's LZ77 with Shannon-Fano coded lengths,
// distance high bits and (optionally) literals.
//
// Flag bit 1 selects an 8 KiB dictionary (7 raw low distance bits) instead
// of 4 KiB (6 bits); flag bit 2 adds a literal tree (literals are otherwise
// raw bytes) and raises the minimum match from 2 to 3. The trees come first,
// each as a run-length list of bit lengths: K + 1 bytes, each standing for
// (high nibble + 1) symbols of bit length (low nibble + 1). Codes are then
// handed out from the longest length down, each the next value of a 16-bit
// counter, and entered into a binary tree of node slots: the root is the last
// slot, new inner nodes count down from the one below it, and a child value
// below half the slot count is a leaf. A code that runs into a leaf, a leaf
// that is already taken, or running out of inner slots is 25192 "Ambiguous
// Shannon-Fano decode tree encountered", and so is decoding into an empty
// branch. A description of more symbols than the tree holds (256 or 64)
// ends the entry with the same error before anything is stored.
//
// Then until the declared size is reached: bit 1 is a literal, bit 0 a match
// (low distance bits, distance tree, length tree; length 63 takes 8 more
// bits). Matches copy from the zero-filled circular history, so a distance
// before the start of the data gives zeros. The end of the input ends
// decoding (the CRC check reports the short entry): the declared size alone
// never drives the loop.
//
// Speed. The bits come through a 64-bit buffer filled a word at a time
// straight from the input chunk, and each tree is decoded through a table
// indexed by its next 10 (literals) or 8 bits, made by walking the tree for
// every index: an entry is a leaf reached after some bits, an empty branch
// reached after some bits (the error, with those bits consumed), or the
// inner node reached after all of them, from which the walk goes on bit by
// bit. Near the end of the input, with fewer bits held than a table needs,
// the walk is bit by bit throughout, so the end stops decoding at the same
// bit as before. Matches are copied in runs out of the output window, which
// keeps at least 32 KiB of history in front of the next byte (zeros before
// the data), so it gives the same bytes as the circular dictionary.
//
// Progress and BytesLeft stay those of the byte-at-a-time reader, which
// fetches the first byte at the first call and each next byte as soon as the
// current one is used up: after c bits it has asked the source for the Done
// values 0 .. c / 8, and holds c / 8 + 1 bytes (all of them, BytesLeft 0,
// once the input is used up). Those calls are made up with visitThrough
// before every chunk written out and when decoding ends, so the events come
// out the same and in the same order with respect to the writes.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>

#include "engine/legacy.h"

namespace zapaslon::engine {

using detail::badData;
using detail::require;

namespace {

struct EndOfInput {};

class Bits {
 public:
  explicit Bits(detail::ByteSource& source)
      : source_(source), in_(source.cursor()), end_(source.chunkEnd()) {}

  // At least n bits (n <= 56) held; false only when the input ends first.
  bool fill(unsigned n) {
    if (cnt_ >= n) [[likely]]
      return true;
    refill();
    return cnt_ >= n;
  }
  uint32_t peek(unsigned n) const { return static_cast<uint32_t>(buf_ & ((uint64_t{1} << n) - 1)); }
  void drop(unsigned n) {
    buf_ >>= n;
    cnt_ -= n;
  }
  uint32_t get(unsigned n) {
    if (!fill(n)) throw EndOfInput{};
    uint32_t v = peek(n);
    drop(n);
    return v;
  }
  unsigned held() const { return cnt_; }

  // The first call of the byte-at-a-time reader asks for Done 0.
  void start() { source_.progress().call(0); }
  // Everything up to the end of the input taken, as a reader that ran into
  // the end leaves it.
  void exhaust() {
    while (fill(1)) drop(cnt_);
  }
  // Progress and BytesLeft as the byte-at-a-time reader leaves them.
  void sync() {
    if (cnt_ == 0) refill();
    const int64_t consumed = loaded_ * 8 - cnt_;
    const int64_t done = consumed / 8;
    source_.progress().visitThrough(done);
    source_.ctx().BytesLeft = cnt_ > 0 ? source_.total() - done - 1 : 0;
    source_.setCursor(in_);
  }

 private:
  void refill() {
    if (end_ - in_ >= 8) [[likely]] {
      uint64_t word;
      std::memcpy(&word, in_, 8);  // little-endian hosts
      buf_ |= word << cnt_;
      const unsigned take = (63 - cnt_) >> 3;
      in_ += take;
      loaded_ += take;
      cnt_ += take * 8;
      return;
    }
    while (cnt_ <= 56) {
      if (in_ == end_) {
        if (ended_) return;
        source_.setCursor(end_);
        if (!source_.refill()) {
          ended_ = true;
          in_ = end_ = source_.cursor();
          return;
        }
        in_ = source_.cursor();
        end_ = source_.chunkEnd();
        if (end_ - in_ >= 8) {
          refill();
          return;
        }
        continue;
      }
      buf_ |= uint64_t{*in_++} << cnt_;
      cnt_ += 8;
      ++loaded_;
    }
  }

  detail::ByteSource& source_;
  const uint8_t* in_;
  const uint8_t* end_;
  uint64_t buf_ = 0;
  unsigned cnt_ = 0;
  int64_t loaded_ = 0;  // bytes moved into buf_
  bool ended_ = false;
};

class ShannonFanoTree {
 public:
  ShannonFanoTree(int slots, unsigned tableBits)
      : slots_(slots), half_(slots / 2), nextInner_(slots - 2), tableBits_(tableBits) {
    std::fill(left_, left_ + slots, -1);
    std::fill(right_, right_ + slots, -1);
  }

  void read(Bits& bits) {
    struct Pair {
      int length;
      int symbol;
    };
    Pair work[256];
    int symbols = 0;
    const int bytes = static_cast<int>(bits.get(8)) + 1;
    for (int i = 0; i < bytes; ++i) {
      int b = static_cast<int>(bits.get(8));
      int run = (b >> 4) + 1;
      int length = (b & 15) + 1;
      require(symbols + run <= half_, kAmbiguousTree);
      for (int k = 0; k < run; ++k) {
        work[symbols] = {length, symbols};
        ++symbols;
      }
    }
    std::stable_sort(work, work + symbols, [](const Pair& a, const Pair& b) { return a.length < b.length; });
    uint32_t value = 0;  // 16-bit code counter, from the last pair to the first
    for (int i = symbols - 1; i >= 0; --i) {
      if (i < symbols - 1) value = (value + (1u << (16 - work[i + 1].length))) & 0xFFFF;
      insert(value >> (16 - work[i].length), work[i].length, work[i].symbol);
    }
    buildTable();
  }

  int decode(Bits& bits) const {
    int node = slots_ - 1;
    if (bits.fill(tableBits_)) [[likely]] {
      const Entry e = table_[bits.peek(tableBits_)];
      bits.drop(e.bits);
      if (e.kind == kLeaf) return e.value;
      require(e.kind == kInner, kAmbiguousTree);
      node = e.value;
    }
    // Bit by bit from node: past the table, or near the end of the input.
    for (;;) {
      int child = bits.get(1) ? right_[node] : left_[node];
      require(child >= 0, kAmbiguousTree);
      if (child < half_) return child;
      node = child;
    }
  }

 private:
  enum Kind : uint8_t { kLeaf, kEmpty, kInner };
  struct Entry {
    int16_t value;  // the symbol, or the inner node reached
    uint8_t bits;   // bits the walk consumed
    uint8_t kind;
  };

  void insert(uint32_t code, int length, int symbol) {
    int node = slots_ - 1;
    for (int bit = length - 1; bit > 0; --bit) {
      int& child = (code >> bit) & 1 ? right_[node] : left_[node];
      if (child < 0) {
        require(nextInner_ >= half_, kAmbiguousTree);
        child = nextInner_--;
      } else {
        require(child >= half_, kAmbiguousTree);
      }
      node = child;
    }
    int& leaf = code & 1 ? right_[node] : left_[node];
    require(leaf < 0, kAmbiguousTree);
    leaf = symbol;
  }

  // The walk for every value of the next tableBits_ bits (first bit lowest).
  void buildTable() {
    for (uint32_t index = 0; index < (1u << tableBits_); ++index) {
      int node = slots_ - 1;
      Entry e{static_cast<int16_t>(node), static_cast<uint8_t>(tableBits_), kInner};
      for (unsigned d = 1; d <= tableBits_; ++d) {
        int child = (index >> (d - 1)) & 1 ? right_[node] : left_[node];
        if (child < 0) {
          e = {0, static_cast<uint8_t>(d), kEmpty};
          break;
        }
        if (child < half_) {
          e = {static_cast<int16_t>(child), static_cast<uint8_t>(d), kLeaf};
          break;
        }
        node = child;
        e.value = static_cast<int16_t>(node);
      }
      table_[index] = e;
    }
  }

  int slots_;
  int half_;
  int nextInner_;
  unsigned tableBits_;
  int32_t left_[512];
  int32_t right_[512];
  Entry table_[1024];
};

}  // namespace

int32_t Implode(detail::ByteSource& source, detail::OutputWindow& window, uint16_t flags,
                int64_t uncompressedSize) {
  const bool bigDictionary = flags & 2;
  const bool literalTree = flags & 4;
  const int dictionary = bigDictionary ? 8192 : 4096;
  const unsigned lowBits = bigDictionary ? 7 : 6;
  const int minMatch = literalTree ? 3 : 2;

  Bits bits(source);
  auto literals = std::make_unique<ShannonFanoTree>(512, 10);
  auto lengths = std::make_unique<ShannonFanoTree>(128, 8);
  auto distances = std::make_unique<ShannonFanoTree>(128, 8);
  uint8_t* const out = window.data();
  int64_t pos = window.pos;
  // The index at which the output count reaches the declared size.
  auto stopAt = [&] {
    return window.pos + std::min<int64_t>(uncompressedSize - window.produced(), INT64_MAX / 2);
  };
  int64_t stop = 0;
  auto flush = [&] {
    window.pos = pos;
    bits.sync();
    if (!window.flushChunk()) badData(kErrorWriting);
    pos = window.pos;
    stop = stopAt();
  };
  bits.start();
  try {
    if (literalTree) literals->read(bits);
    lengths->read(bits);
    distances->read(bits);
    stop = stopAt();
    while (pos < stop) {
      if (!bits.fill(1)) throw EndOfInput{};
      const bool literal = bits.peek(1);
      bits.drop(1);
      if (literal) {
        int b = literalTree ? literals->decode(bits) : static_cast<int>(bits.get(8));
        out[pos++] = static_cast<uint8_t>(b);
        if (pos >= window.nextFlush) flush();
      } else {
        int low = static_cast<int>(bits.get(lowBits));
        int high = distances->decode(bits);
        const int64_t back = ((low | (high << lowBits)) & (dictionary - 1)) + 1;
        int64_t length = lengths->decode(bits);
        if (length == 63) length += bits.get(8);
        length += minMatch;
        while (length > 0) {
          const int64_t run = std::min(length, window.nextFlush - pos);
          uint8_t* dst = out + pos;
          const uint8_t* src = dst - back;
          if (back >= run) {
            std::memcpy(dst, src, static_cast<std::size_t>(run));
          } else {
            for (int64_t i = 0; i < run; ++i) dst[i] = src[i];
          }
          pos += run;
          length -= run;
          if (pos >= window.nextFlush) flush();
        }
      }
    }
  } catch (const EndOfInput&) {
    bits.exhaust();
  } catch (const detail::BadData&) {
    window.pos = pos;
    bits.sync();
    throw;
  }
  window.pos = pos;
  bits.sync();
  return 0;
}

}  // namespace zapaslon::engine
