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
  // The places after the last entry, up to the grandchildren of the last
  // inner place, hold a key above every other, so that children and
  // grandchildren can be read and compared without a test. The heap only
  // shrinks, and each place it gives up gets that key.
  constexpr int kNodeBits = 10;
  static_assert(kHeapSize < (1 << kNodeBits));
  constexpr uint64_t kPastLast = ~0ull;
  // The depth takes 8 bits: a tree deeper than 255 would need frequencies
  // beyond any block's.
  constexpr int kFreqShift = 8 + kNodeBits;
  uint64_t heap[2 * kLitLenCodes + 4];
  int heapLen = 0;
  int maxCode = -1;
  auto& freq = tree.freq;
  auto keyOf = [](uint64_t e) { return e >> kNodeBits; };
  auto nodeOf = [](uint64_t e) { return static_cast<int>(e & ((1u << kNodeBits) - 1)); };
  auto depthOf = [](uint64_t e) { return (e >> kNodeBits) & 0xFF; };

  // The used symbols in order, eight at a time: a group of unused ones
  // (the control bytes and the upper half of the literals of text, the
  // long distances of a small block) is passed over by one test, and in a
  // group with used ones every symbol is written to the place after the
  // last entry, the count moving on only for a used one; a branch per
  // symbol was mispredicted wherever used and unused ones alternate.
  std::fill_n(tree.length.begin(), desc.elems, uint8_t{0});
  auto offer = [&](int i) {
    const uint32_t f = freq[i];
    heap[heapLen + 1] = static_cast<uint64_t>(f) << kFreqShift | static_cast<uint64_t>(i);
    heapLen += f != 0 ? 1 : 0;
    maxCode = f != 0 ? i : maxCode;
  };
  int sym = 0;
  for (; sym + 8 <= desc.elems; sym += 8) {
    uint32_t any = 0;
    for (int i = 0; i < 8; ++i) any |= freq[sym + i];
    if (any == 0) continue;
    for (int i = sym; i < sym + 8; ++i) offer(i);
  }
  for (; sym < desc.elems; ++sym) offer(sym);
  // A code needs two symbols: stand-ins of frequency 1 fill up, the data
  // bits they will be counted with taken off beforehand.
  while (heapLen < 2) {
    const int node = maxCode < 2 ? ++maxCode : 0;
    freq[node] = 1;
    heap[++heapLen] = uint64_t{1} << kFreqShift | static_cast<uint64_t>(node);
    bits.dyn -= 1;
    if (desc.fixedLengths != nullptr) bits.fixed -= desc.fixedLengths[node];
  }
  tree.maxCode = maxCode;
  std::fill(heap + heapLen + 1, heap + 2 * heapLen + 4, kPastLast);

  // Between two children of equal key the second is taken, between the
  // moving entry and a child of equal key the moving entry stays.
  //
  // The walk follows the path of the lesser children to the bottom without
  // a branch: the entry's place k moves along only while a child is less
  // than the entry, and once one is not, none further down is either (the
  // heap below k is in order), so k stays where the entry belongs. Both
  // choices, of the child and of moving on, follow the data without a
  // pattern; as branches they were mispredicted about once per level. Each
  // step takes two levels: the two children and their four children are
  // loaded together, and the grandchild is chosen while the child is, which
  // halves the chain of dependent loads and compares.
  auto pick = [](uint64_t a, uint64_t b, uint64_t takeB) { return a ^ ((a ^ b) & (0 - takeB)); };
  // Sifts v down from place k; returns what place k holds then. The
  // entries of the merge loop stay in registers: the frequency and depth of
  // a new inner node come from the entries of its children.
  auto siftDown = [&](int k, uint64_t v) {
    const uint64_t vKey = keyOf(v);
    int j = k << 1;
    uint64_t atK = v;
    auto step = [&] {
      const uint64_t* c = heap + j;
      const uint64_t* g = heap + 2 * j;
      const uint64_t second = keyOf(c[1]) <= keyOf(c[0]) ? 1 : 0;
      const uint64_t secondOfLeft = keyOf(g[1]) <= keyOf(g[0]) ? 1 : 0;
      const uint64_t secondOfRight = keyOf(g[3]) <= keyOf(g[2]) ? 1 : 0;
      const uint64_t child = pick(c[0], c[1], second);
      const uint64_t grandSecond = pick(secondOfLeft, secondOfRight, second);
      const int grandAt = 2 * j + 2 * static_cast<int>(second) + static_cast<int>(grandSecond);
      const uint64_t grandchild = pick(pick(g[0], g[1], secondOfLeft), pick(g[2], g[3], secondOfRight), second);
      const int childAt = j + static_cast<int>(second);
      const uint64_t down = vKey > keyOf(child) ? ~0ull : 0;
      const uint64_t first = v ^ ((v ^ child) & down);
      heap[k] = first;
      k += (childAt - k) & static_cast<int>(down);
      const uint64_t down2 = vKey > keyOf(grandchild) ? ~0ull : 0;
      heap[k] = v ^ ((v ^ grandchild) & down2);
      k += (grandAt - k) & static_cast<int>(down2);
      j = 2 * grandAt;
      return first;
    };
    if (j <= heapLen) {
      atK = step();
      while (j <= heapLen) step();
    }
    heap[k] = v;
    return atK;
  };

  uint64_t top = heap[1];
  for (int n = heapLen / 2; n >= 1; --n) top = siftDown(n, heap[n]);

  int node = desc.elems;
  shape.recordCount = 0;
  do {
    const uint64_t least = top;
    const uint64_t last = heap[heapLen];
    heap[heapLen--] = kPastLast;
    const uint64_t next = siftDown(1, last);  // the next least
    const int n = nodeOf(least);
    const int m = nodeOf(next);
    shape.record[shape.recordCount++] = static_cast<uint16_t>(n);
    shape.record[shape.recordCount++] = static_cast<uint16_t>(m);
    const uint64_t sum = (least >> kFreqShift) + (next >> kFreqShift);
    freq[node] = static_cast<uint32_t>(sum);
    const uint64_t depth = std::max(depthOf(least), depthOf(next)) + 1;
    shape.parent[n] = shape.parent[m] = static_cast<uint16_t>(node);
    top = siftDown(1, sum << kFreqShift | depth << kNodeBits | static_cast<uint64_t>(node));
    ++node;
  } while (heapLen >= 2);
  shape.record[shape.recordCount++] = static_cast<uint16_t>(nodeOf(top));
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
  // Inner nodes get a length too (their children's is one more), so the
  // loop has no branch between leaves and inner nodes, which the record
  // mixes without a pattern.
  tree.length[shape.record[shape.recordCount - 1]] = 0;
  for (int h = shape.recordCount - 2; h >= 0; --h) {
    const int n = shape.record[h];
    int len = tree.length[shape.parent[n]] + 1;
    if (len > maxLength) [[unlikely]] {
      len = maxLength;
      ++overflow;
    }
    tree.length[n] = static_cast<uint8_t>(len);
    count[len] += n <= maxCode ? 1 : 0;
  }
  // The data bits, over the symbols: an unused one has frequency 0.
  int64_t dyn = 0;
  int64_t fixed = 0;
  const int plainEnd = std::min(desc.extraBase, maxCode + 1);
  for (int n = 0; n < plainEnd; ++n) {
    const int64_t f = tree.freq[n];
    dyn += f * tree.length[n];
    if (desc.fixedLengths != nullptr) fixed += f * desc.fixedLengths[n];
  }
  for (int n = plainEnd; n <= maxCode; ++n) {
    const int64_t f = tree.freq[n];
    const int extra = extraOf(n);
    dyn += f * (tree.length[n] + extra);
    if (desc.fixedLengths != nullptr) fixed += f * (desc.fixedLengths[n] + extra);
  }
  bits.dyn += dyn;
  bits.fixed += fixed;
  shape.overflow = overflow;
  if (overflow == 0) {
    std::copy_n(count + 1, kMaxBits, shape.lengthCount.begin() + 1);
    return;
  }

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
  std::copy_n(count + 1, kMaxBits, shape.lengthCount.begin() + 1);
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

namespace {
// Codes from the count of codes per length (count[1..15]). Eight symbols
// without a code are passed over by one test; within a group of eight an
// unused symbol (length 0) gets code 0 and moves a counter no one reads, so
// there is no branch between used and unused symbols. (Every symbol moving
// that one counter chained them all through memory: 30-byte texts took
// 2.03 us a call so, 1.78 this way.)
void assignCodes(HuffmanTree& tree, const int* count) {
  unsigned next[kMaxBits + 1] = {};
  unsigned code = 0;
  for (int bits = 1; bits <= kMaxBits; ++bits) {
    code = (code + static_cast<unsigned>(bits > 1 ? count[bits - 1] : 0)) << 1;
    next[bits] = code;
  }
  const uint8_t* const length = tree.length.data();
  auto assign = [&](int i) {
    const int len = length[i];
    tree.code[i] = reversed(next[len]++, len);
  };
  const int end = tree.maxCode + 1;
  int n = 0;
  for (; n + 8 <= end; n += 8) {
    uint64_t group;
    std::memcpy(&group, length + n, 8);
    if (group == 0) continue;
    for (int i = n; i < n + 8; ++i) assign(i);
  }
  for (; n < end; ++n) assign(n);
}
}  // namespace

void gencodes(HuffmanTree& tree) {
  int count[kMaxBits + 1] = {};
  for (int n = 0; n <= tree.maxCode; ++n) ++count[tree.length[n]];
  assignCodes(tree, count);
}

void MakeTree(HuffmanTree& tree, const AlphabetDesc& desc, BlockBits& bits) {
  TreeShape shape;
  buildTree(tree, desc, shape, bits);
  LimitLengths(tree, desc, shape, bits);
  assignCodes(tree, shape.lengthCount.data());
}

int CountLengthRuns(const HuffmanTree& tree, HuffmanTree& lengthTree, uint16_t* runs) {
  int count = 0;
  walkLengthRuns(tree.length.data(), tree.maxCode, [&](int symbol, int value, int extraBits) {
    lengthTree.freq[symbol]++;
    if (runs != nullptr) runs[count] = static_cast<uint16_t>(symbol | (value << 5) | (extraBits << 12));
    ++count;
  });
  return count;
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
  // The run symbols are counted and kept, so that send_all_trees writes
  // them without walking the lengths a second time.
  runCount_ = CountLengthRuns(lit_, len_, runs_);
  runCount_ += CountLengthRuns(dist_, len_, runs_ + runCount_);
  MakeTree(len_, codeLengthAlphabet(), bits);
  int last = kCodeLengthCodes - 1;
  while (last > 3 && len_.length[kCodeLengthOrder[last]] == 0) --last;
  bits.dyn += 3 * (last + 1) + 5 + 5 + 4;
  return last + 1;
}

void BlockWriter::send_all_trees(int litCodes, int distCodes, int lengthCodes) {
  out_.send_bits(static_cast<uint32_t>(litCodes - 257), 5);
  out_.send_bits(static_cast<uint32_t>(distCodes - 1), 5);
  out_.send_bits(static_cast<uint32_t>(lengthCodes - 4), 4);
  for (int rank = 0; rank < lengthCodes; ++rank) {
    out_.send_bits(len_.length[kCodeLengthOrder[rank]], 3);
  }
  // The run symbols of both trees, each with its extra bits in one field.
  for (int i = 0; i < runCount_; ++i) {
    const unsigned run = runs_[i];
    const unsigned symbol = run & 31;
    const int length = len_.length[symbol];
    out_.send_bits(len_.code[symbol] | (((run >> 5) & 127) << length), length + static_cast<int>(run >> 12));
  }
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
  // (Tried and left: the flags taken a byte at a time for eight symbols,
  // with the distance code, lengths and base in one entry: the word corpus
  // compressed at the same speed.)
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
  const uint8_t* const codes = distCodeBuf_;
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
        const unsigned dist = dists[dx];
        const unsigned code = codes[dx++];
        const Field d = second[code];
        BitWriter::add(bits, d.code | (static_cast<uint64_t>(dist - t.baseDistance[code]) << d.length),
                       static_cast<int>(d.length + kExtraDistanceBits[code]));
      }
      out.commit(bits);
    }
  } else {
    distBuf_[distCount_] = 0;  // read, and not used, after the last match
    distCodeBuf_[distCount_] = 0;
    int dx = 0;
    for (int i = 0; i < symbols; ++i) {
      const unsigned isMatch = (flags[i >> 3] >> (i & 7)) & 1;
      const Field f = first[lits[i] + (isMatch << 8)];
      BitWriter::add(bits, f.code, static_cast<int>(f.length));
      const unsigned dist = dists[dx];
      const unsigned code = codes[dx];
      dx += static_cast<int>(isMatch);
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
