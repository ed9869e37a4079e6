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
#include <algorithm>
#include <memory>

#include "engine/legacy.h"

namespace zapaslon::engine {

using detail::badData;
using detail::require;

namespace {

struct EndOfInput {};

int bitOrEnd(detail::CodeBitReader& reader, int n) {
  int v = reader.ReadCodeBits(n);
  if (v < 0) throw EndOfInput{};
  return v;
}

class ShannonFanoTree {
 public:
  explicit ShannonFanoTree(int slots) : slots_(slots), half_(slots / 2), nextInner_(slots - 2) {
    std::fill(left_, left_ + slots, -1);
    std::fill(right_, right_ + slots, -1);
  }

  void read(detail::CodeBitReader& reader) {
    struct Pair {
      int length;
      int symbol;
    };
    Pair work[256];
    int symbols = 0;
    const int bytes = bitOrEnd(reader, 8) + 1;
    for (int i = 0; i < bytes; ++i) {
      int b = bitOrEnd(reader, 8);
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
  }

  int decode(detail::CodeBitReader& reader) const {
    int node = slots_ - 1;
    for (;;) {
      int child = bitOrEnd(reader, 1) ? right_[node] : left_[node];
      require(child >= 0, kAmbiguousTree);
      if (child < half_) return child;
      node = child;
    }
  }

 private:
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

  int slots_;
  int half_;
  int nextInner_;
  int32_t left_[512];
  int32_t right_[512];
};

}  // namespace

int32_t Implode(detail::ByteSource& source, detail::OutputWindow& window, uint16_t flags,
                int64_t uncompressedSize) {
  const bool bigDictionary = flags & 2;
  const bool literalTree = flags & 4;
  const int dictionary = bigDictionary ? 8192 : 4096;
  const int lowBits = bigDictionary ? 7 : 6;
  const int minMatch = literalTree ? 3 : 2;

  detail::CodeBitReader reader(source);
  auto literals = std::make_unique<ShannonFanoTree>(512);
  auto lengths = std::make_unique<ShannonFanoTree>(128);
  auto distances = std::make_unique<ShannonFanoTree>(128);
  auto history = std::make_unique<HistoryBuffer>(window, dictionary);
  try {
    if (literalTree) literals->read(reader);
    lengths->read(reader);
    distances->read(reader);
    while (window.produced() < uncompressedSize) {
      if (bitOrEnd(reader, 1)) {
        int b = literalTree ? literals->decode(reader) : bitOrEnd(reader, 8);
        history->PutHistoryByte(static_cast<uint8_t>(b));
      } else {
        int low = bitOrEnd(reader, lowBits);
        int high = distances->decode(reader);
        int distance = (low | (high << lowBits)) & (dictionary - 1);
        int length = lengths->decode(reader);
        if (length == 63) length += bitOrEnd(reader, 8);
        history->copy(distance + 1, length + minMatch);
      }
    }
  } catch (const EndOfInput&) {
  }
  return 0;
}

}  // namespace zapaslon::engine
