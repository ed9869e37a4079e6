// Huffman trees and block output of the Deflate compressor; the essay on
// the method is in deflate_trees.h.
#include "engine/deflate_trees.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace zapaslon::engine {

namespace {

constexpr const DeflateTables& kTables = kDeflateTables;

constexpr AlphabetDesc kLitLenDesc{kLitLenCodes, kMaxBits, kExtraLengthBits, kLiterals + 1,
                                   kTables.fixedLitLength};
constexpr AlphabetDesc kDistanceDesc{kDistanceCodes, kMaxBits, kExtraDistanceBits, 0,
                                     kTables.fixedDistLength};
constexpr AlphabetDesc kCodeLengthDesc{kCodeLengthCodes, kMaxCodeLengthBits, kExtraCodeLengthBits,
                                       0, nullptr};

}  // namespace

const AlphabetDesc& litLenAlphabet() { return kLitLenDesc; }
const AlphabetDesc& distanceAlphabet() { return kDistanceDesc; }
const AlphabetDesc& codeLengthAlphabet() { return kCodeLengthDesc; }

// ---- Trees ----

void buildTree(HuffmanTree& tree, const AlphabetDesc& desc, TreeShape& shape, BlockBits& bits) {
  // heap[1..heapLen]; heap[1] is the least node. An entry holds the node's
  // order key above its number: the key is the frequency above the depth,
  // so that "less frequent, or as frequent and not deeper" is one compare
  // of keys (equal keys count as smaller both ways, as the order wants).
  // The place after the last entry holds a key above every other, so that
  // a node's second child can be read and compared without a test.
  constexpr int kNodeBits = 10;
  static_assert(kHeapSize < (1 << kNodeBits));
  constexpr uint64_t kPastLast = ~0ull;
  uint64_t heap[kHeapSize + 2];
  int depth[kHeapSize];
  int heapLen = 0;
  int maxCode = -1;
  auto& freq = tree.freq;
  auto entry = [&](int n) {
    return (((static_cast<uint64_t>(freq[n]) << 8) | static_cast<uint64_t>(depth[n])) << kNodeBits) |
           static_cast<uint64_t>(n);
  };
  auto keyOf = [](uint64_t e) { return e >> kNodeBits; };
  auto nodeOf = [](uint64_t e) { return static_cast<int>(e & ((1u << kNodeBits) - 1)); };

  for (int n = 0; n < desc.elems; ++n) {
    if (freq[n] != 0) {
      maxCode = n;
      depth[n] = 0;
      heap[++heapLen] = entry(n);
    } else {
      tree.length[n] = 0;
    }
  }
  // A code needs two symbols: stand-ins of frequency 1 fill up, the data
  // bits they will be counted with taken off beforehand.
  while (heapLen < 2) {
    const int node = maxCode < 2 ? ++maxCode : 0;
    freq[node] = 1;
    depth[node] = 0;
    heap[++heapLen] = entry(node);
    bits.dyn -= 1;
    if (desc.fixedLengths != nullptr) bits.fixed -= desc.fixedLengths[node];
  }
  tree.maxCode = maxCode;
  heap[heapLen + 1] = kPastLast;

  // Between two children of equal key the second is taken, between the
  // moving entry and a child of equal key the moving entry stays.
  auto siftDown = [&](int k) {
    const uint64_t v = heap[k];
    int j = k << 1;
    while (j <= heapLen) {
      const uint64_t left = heap[j];
      const uint64_t right = heap[j + 1];
      const bool second = keyOf(right) <= keyOf(left);
      const uint64_t child = second ? right : left;
      j += second ? 1 : 0;
      if (keyOf(v) <= keyOf(child)) break;
      heap[k] = child;
      k = j;
      j <<= 1;
    }
    heap[k] = v;
  };

  for (int n = heapLen / 2; n >= 1; --n) siftDown(n);

  int node = desc.elems;
  shape.recordCount = 0;
  do {
    const int n = nodeOf(heap[1]);  // the least
    heap[1] = heap[heapLen];
    heap[heapLen--] = kPastLast;
    siftDown(1);
    const int m = nodeOf(heap[1]);  // the next least
    shape.record[shape.recordCount++] = static_cast<uint16_t>(n);
    shape.record[shape.recordCount++] = static_cast<uint16_t>(m);
    freq[node] = freq[n] + freq[m];
    depth[node] = std::max(depth[n], depth[m]) + 1;
    shape.parent[n] = shape.parent[m] = static_cast<uint16_t>(node);
    heap[1] = entry(node++);
    siftDown(1);
  } while (heapLen >= 2);
  shape.record[shape.recordCount++] = static_cast<uint16_t>(nodeOf(heap[1]));
}

void LimitLengths(HuffmanTree& tree, const AlphabetDesc& desc, TreeShape& shape, BlockBits& bits) {
  const int maxLength = desc.maxLength;
  const int maxCode = tree.maxCode;
  int count[kMaxBits + 2] = {};  // leaves per length
  int overflow = 0;

  auto extraOf = [&](int n) {
    return n >= desc.extraBase ? desc.extraBits[n - desc.extraBase] : 0;
  };

  // From the root down; the record lists parents after their children.
  tree.length[shape.record[shape.recordCount - 1]] = 0;
  for (int h = shape.recordCount - 2; h >= 0; --h) {
    const int n = shape.record[h];
    int len = tree.length[shape.parent[n]] + 1;
    if (len > maxLength) {
      len = maxLength;
      ++overflow;
    }
    tree.length[n] = static_cast<uint8_t>(len);
    if (n > maxCode) continue;  // an inner node
    ++count[len];
    const int64_t f = tree.freq[n];
    const int extra = extraOf(n);
    bits.dyn += f * (len + extra);
    if (desc.fixedLengths != nullptr) bits.fixed += f * (desc.fixedLengths[n] + extra);
  }
  shape.overflow = overflow;
  if (overflow == 0) return;

  // Each round moves a leaf from the deepest length below the limit one
  // level down together with a new sibling, which makes room for two of the
  // leaves put at the limit.
  do {
    int len = maxLength - 1;
    while (count[len] == 0) --len;
    --count[len];
    count[len + 1] += 2;
    --count[maxLength];
    overflow -= 2;
  } while (overflow > 0);

  // Hand out the lengths again, the longest to the leaves taken first.
  int h = 0;
  for (int len = maxLength; len != 0; --len) {
    int n = count[len];
    while (n != 0) {
      const int m = shape.record[h++];
      if (m > maxCode) continue;
      if (tree.length[m] != len) {
        bits.dyn += (static_cast<int64_t>(len) - tree.length[m]) * tree.freq[m];
        tree.length[m] = static_cast<uint8_t>(len);
      }
      --n;
    }
  }
}

namespace {
// Bit reversal a byte at a time, for the codes of every block.
constexpr std::array<uint8_t, 256> kReversedBytes = [] {
  std::array<uint8_t, 256> t{};
  for (unsigned n = 0; n < 256; ++n) t[n] = static_cast<uint8_t>(reverseBits(n, 8));
  return t;
}();
inline uint16_t reversed(unsigned code, int length) {
  const unsigned all16 = (unsigned{kReversedBytes[code & 0xFF]} << 8) | kReversedBytes[(code >> 8) & 0xFF];
  return static_cast<uint16_t>(all16 >> (16 - length));
}
}  // namespace

void gencodes(HuffmanTree& tree) {
  int count[kMaxBits + 1] = {};
  for (int n = 0; n <= tree.maxCode; ++n) ++count[tree.length[n]];
  count[0] = 0;
  unsigned next[kMaxBits + 1] = {};
  unsigned code = 0;
  for (int bits = 1; bits <= kMaxBits; ++bits) {
    code = (code + static_cast<unsigned>(count[bits - 1])) << 1;
    next[bits] = code;
  }
  for (int n = 0; n <= tree.maxCode; ++n) {
    const int len = tree.length[n];
    if (len != 0) tree.code[n] = reversed(next[len]++, len);
  }
}

void MakeTree(HuffmanTree& tree, const AlphabetDesc& desc, BlockBits& bits) {
  TreeShape shape;
  buildTree(tree, desc, shape, bits);
  LimitLengths(tree, desc, shape, bits);
  gencodes(tree);
}

void CountLengthRuns(const HuffmanTree& tree, HuffmanTree& lengthTree) {
  walkLengthRuns(tree.length.data(), tree.maxCode,
                 [&](int symbol, int, int) { lengthTree.freq[symbol]++; });
}

// ---- Blocks ----

void BlockWriter::StartBlock() {
  std::fill_n(lit_.freq.begin(), kLitLenCodes, 0u);
  std::fill_n(dist_.freq.begin(), kDistanceCodes, 0u);
  std::fill_n(len_.freq.begin(), kCodeLengthCodes, 0u);
  lit_.freq[kEndBlock] = 1;
  litCount_ = 0;
  distCount_ = 0;
  std::memset(flagBuf_, 0, sizeof flagBuf_);
}

bool BlockWriter::endsEarly(int64_t blockInput) const {
  int64_t outBits = static_cast<int64_t>(litCount_) * 8;
  for (int d = 0; d < kDistanceCodes; ++d) {
    outBits += static_cast<int64_t>(dist_.freq[d]) * (5 + kExtraDistanceBits[d]);
  }
  return distCount_ < litCount_ / 2 && outBits / 8 < blockInput / 2;
}

int BlockWriter::MakeLengthTree(BlockBits& bits) {
  CountLengthRuns(lit_, len_);
  CountLengthRuns(dist_, len_);
  MakeTree(len_, codeLengthAlphabet(), bits);
  int last = kCodeLengthCodes - 1;
  while (last > 3 && len_.length[kCodeLengthOrder[last]] == 0) --last;
  bits.dyn += 3 * (last + 1) + 5 + 5 + 4;
  return last + 1;
}

void BlockWriter::send_tree(const HuffmanTree& tree) {
  walkLengthRuns(tree.length.data(), tree.maxCode, [&](int symbol, int value, int extraBits) {
    out_.send_bits(len_.code[symbol], len_.length[symbol]);
    if (extraBits != 0) out_.send_bits(static_cast<uint32_t>(value), extraBits);
  });
}

void BlockWriter::send_all_trees(int litCodes, int distCodes, int lengthCodes) {
  out_.send_bits(static_cast<uint32_t>(litCodes - 257), 5);
  out_.send_bits(static_cast<uint32_t>(distCodes - 1), 5);
  out_.send_bits(static_cast<uint32_t>(lengthCodes - 4), 4);
  for (int rank = 0; rank < lengthCodes; ++rank) {
    out_.send_bits(len_.length[kCodeLengthOrder[rank]], 3);
  }
  send_tree(lit_);
  send_tree(dist_);
}

void BlockWriter::compress_block(const uint16_t* litCode, const uint8_t* litLength,
                                 const uint16_t* distCode, const uint8_t* distLength) {
  const DeflateTables& t = ct_init();
  // Every symbol is written by the same straight code, literal or match:
  // the literal or the length code with its extra bits is one entry of
  // `first` (a literal at its byte, a match at 256 + length - 3), and the
  // distance code with its extra bits comes after it, with no bits at all
  // for a literal. Literals and matches alternate without a pattern, and a
  // branch between them was mispredicted about once in three symbols.
  struct Field {
    uint32_t code;
    uint32_t length;
  };
  Field first[2 * kLiterals];
  for (int n = 0; n < kLiterals; ++n) first[n] = {litCode[n], litLength[n]};
  for (int lc = 0; lc < kLiterals; ++lc) {
    const unsigned code = t.lengthCode[lc];
    const unsigned symbol = kLiterals + 1 + code;
    const uint32_t extra = static_cast<uint32_t>(lc - t.baseLength[code]);
    first[kLiterals + lc] = {litCode[symbol] | (extra << litLength[symbol]),
                             static_cast<uint32_t>(litLength[symbol] + kExtraLengthBits[code])};
  }
  Field second[kDistanceCodes];
  for (int code = 0; code < kDistanceCodes; ++code) {
    second[code] = {distCode[code], static_cast<uint32_t>(distLength[code])};
  }

  // In locals: the stores into the output buffer could alias the members.
  BitWriter& out = out_;
  const int symbols = litCount_;
  const uint8_t* const lits = litBuf_;
  const uint8_t* const flags = flagBuf_;
  const uint16_t* const dists = distBuf_;
  BitWriter::Bits bits = out.takeBits();
  if (distCount_ * 8 < symbols) {
    // Mostly literals (already compressed data): the branch to the rare
    // match is well predicted, and the literals go the short way.
    int dx = 0;
    for (int i = 0; i < symbols; ++i) {
      const unsigned lc = lits[i];
      if (((flags[i >> 3] >> (i & 7)) & 1) == 0) [[likely]] {
        BitWriter::add(bits, litCode[lc], litLength[lc]);
      } else {
        const Field f = first[kLiterals + lc];
        BitWriter::add(bits, f.code, static_cast<int>(f.length));
        const unsigned dist = dists[dx++];
        const unsigned code = d_code(dist);
        const Field d = second[code];
        BitWriter::add(bits, d.code | (static_cast<uint64_t>(dist - t.baseDistance[code]) << d.length),
                       static_cast<int>(d.length + kExtraDistanceBits[code]));
      }
      out.commit(bits);
    }
  } else {
    distBuf_[distCount_] = 0;  // read, and not used, after the last match
    int dx = 0;
    for (int i = 0; i < symbols; ++i) {
      const unsigned isMatch = (flags[i >> 3] >> (i & 7)) & 1;
      const Field f = first[lits[i] + (isMatch << 8)];
      BitWriter::add(bits, f.code, static_cast<int>(f.length));
      const unsigned dist = dists[dx];
      dx += static_cast<int>(isMatch);
      const unsigned code = d_code(dist);
      const Field d = second[code];
      const uint64_t keep = 0 - static_cast<uint64_t>(isMatch);
      const uint64_t value = d.code | (static_cast<uint64_t>(dist - t.baseDistance[code]) << d.length);
      BitWriter::add(bits, value & keep, static_cast<int>((d.length + kExtraDistanceBits[code]) & keep));
      out.commit(bits);  // at most 7 + 20 + 28 bits
    }
  }
  BitWriter::add(bits, litCode[kEndBlock], litLength[kEndBlock]);
  out.commit(bits);
  out.giveBits(bits);
}

void BlockWriter::CopyStored(const uint8_t* input, int64_t length, bool withHeader) {
  out_.AlignOutput();
  if (withHeader) {
    out_.OutWord(static_cast<uint16_t>(length));
    out_.OutWord(static_cast<uint16_t>(length ^ 0xFFFF));
  }
  out_.writeRaw(input, length);
}

BlockReport BlockWriter::EmitBlock(const uint8_t* input, int64_t storedLength, bool last) {
  BlockReport report;
  report.last = last;
  report.storedLength = storedLength;
  report.symbols = litCount_;
  report.matches = distCount_;

  BlockBits bits;
  MakeTree(lit_, litLenAlphabet(), bits);
  MakeTree(dist_, distanceAlphabet(), bits);
  const int lengthCodes = MakeLengthTree(bits);

  const int64_t dynamic = (bits.dyn + 3 + 7) >> 3;
  const int64_t fixed = (bits.fixed + 3 + 7) >> 3;
  const int64_t best = fixed <= dynamic ? fixed : dynamic;
  report.bits = bits;
  report.dynamicBytes = dynamic;
  report.fixedBytes = fixed;

  const int64_t before = out_.bitsSent();
  const unsigned lastBit = last ? 1 : 0;
  if (storedLength <= best && last && bitsDone_ == 0 && input != nullptr) {
    // The whole entry in one block that does not compress: its bytes as
    // they are, and the entry becomes a stored one.
    report.kind = BlockKind::StoredEntry;
    CopyStored(input, storedLength, false);
    bitsDone_ = storedLength * 8;
    storedEntry_ = true;
  } else if (storedLength + 4 <= best && input != nullptr && storedLength <= 0xFFFF) {
    // A stored block holds at most 65535 bytes. The guard never acts: in the
    // fixed codes a literal costs at most 1 bit more than stored and a match
    // at least 2 bits less than its bytes (a match of 3 is never farther
    // than 4096 back), so within 32767 symbols a block that is cheaper
    // stored covers fewer than 54600 bytes.
    report.kind = BlockKind::Stored;
    out_.send_bits(lastBit, 3);
    bitsDone_ = ((bitsDone_ + 3 + 7) & ~int64_t{7}) + (storedLength + 4) * 8;
    CopyStored(input, storedLength, true);
  } else if (fixed == best) {
    report.kind = BlockKind::Fixed;
    out_.send_bits(2 + lastBit, 3);
    compress_block(kTables.fixedLitCode, kTables.fixedLitLength, kTables.fixedDistCode,
                   kTables.fixedDistLength);
    bitsDone_ += 3 + bits.fixed;
  } else {
    report.kind = BlockKind::Dynamic;
    out_.send_bits(4 + lastBit, 3);
    send_all_trees(lit_.maxCode + 1, dist_.maxCode + 1, lengthCodes);
    compress_block(lit_.code.data(), lit_.length.data(), dist_.code.data(), dist_.length.data());
    bitsDone_ += 3 + bits.dyn;
  }
  report.bitsWritten = out_.bitsSent() - before;

  StartBlock();
  if (last) out_.AlignOutput();
  return report;
}

}  // namespace zapaslon::engine
