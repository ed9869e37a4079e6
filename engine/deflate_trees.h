// Second stage of the Deflate compressor: symbol buffers, Huffman trees and
// block output (RFC 1951).
//
// The first stage (deflate.cpp) hands every literal and every match to
// ct_tally, which only stores the symbol and counts its code. When a block
// ends, EmitBlock builds a Huffman tree for the literal/length alphabet and
// one for the distance alphabet from those counts, a third tree for the
// alphabet that run-length codes the first two trees' code lengths, and then
// picks the cheapest of four forms by exact byte counts: the entry's input
// written unchanged as a stored entry (only for an entry that ends in its
// first block), a stored block, a block with the fixed codes, or a block with
// the dynamic codes; equal sizes go to the fixed codes, which need no tree
// description and decode faster.
//
// Block boundaries are the compressor's choice and therefore part of its
// output: a block ends when 32767 symbols or 32768 matches fill the buffers,
// or at a multiple of 4096 symbols when fewer than half of them are matches
// and a quick estimate of the output (8 bits per symbol plus 5 bits and the
// extra bits per distance) is below half the input the block covers. Ending
// such a block early lets the next one adapt its codes to a change in the
// data.
//
// The tree builder is the classic one: a binary heap of nodes ordered by
// frequency and, between equal frequencies, by depth (the shallower first,
// which keeps the tree flat when there is a choice); the two least nodes are
// joined until one is left. The heap is built by sifting down from the
// middle, a taken node is replaced by the heap's last one, and a new inner
// node takes the place of the top; because nodes of equal frequency and
// depth may come out in either order, these details decide which symbol
// gets which length and are kept exactly. Lengths come from the record of
// the nodes in the order they were taken, walked from the root; a node that
// would sit deeper than the alphabet's limit (15, or 7 for the code-length
// alphabet) is put at the limit and counted, and the overflow is repaired by
// moving leaves down from the deepest shorter length until the code is
// complete again, the longest lengths going to the least frequent leaves.
// The codes themselves are the canonical ones of RFC 1951 §3.2.2, stored
// bit-reversed for the least-significant-bit-first output.
//
// The symbols of a block are written by straight code: a literal, or a
// length code with its extra bits, is one entry of a table made for the
// block, and the distance with its extra bits follows, empty for a literal
// (blocks of nearly only literals take a loop with a branch instead, which
// is then well predicted). The heap compares one key that holds the
// frequency above the depth.
//
// Each step is a function of its own (buildTree, LimitLengths, gencodes,
// CountLengthRuns, MakeLengthTree) so that each can be checked alone; the
// bit counts that decide the block form (DynBits, FixedBits) are kept by the
// same steps and are exact: a block written with the chosen codes takes
// exactly 3 + DynBits (or 3 + FixedBits) bits. Within a block, MakeTree
// hands the per-length counts of LimitLengths to the code assignment that
// gencodes shares, and MakeLengthTree keeps the run symbols it counts, so
// that the tree description is written without a second walk.
//
// Blocks of small entries spend a good part of their time here: on 3000
// texts of 200 to 8200 bytes, one block each, the trees took 8.5% of the
// time, 5% once the heap's sifts and the loops over the symbols went
// without branches that follow the data (2.5 M mispredicted branches down
// to 0.5 M; 300-byte texts about 47.5 -> 55 MB/s).
//
// Tried and left: comparing the heap's keys on whole entries (the node bits
// of one side set by an or, instead of both keys shifted out): 300-byte
// texts 56.1 -> 55.1 MB/s.
#pragma once

#include <array>
#include <cstdint>

#include "engine/bit_writer.h"
#include "engine/deflate_format.h"

namespace zapaslon::engine {

// ---- Alphabets and tables ----

inline constexpr int kLiterals = 256;
inline constexpr int kEndBlock = 256;
inline constexpr int kLitLenCodes = kLiterals + 1 + kLengthCodes;  // 286
inline constexpr int kMaxBits = 15;            // longest literal/length or distance code
inline constexpr int kMaxCodeLengthBits = 7;   // longest code of the code-length alphabet
inline constexpr int kHeapSize = 2 * kLitLenCodes + 1;  // leaves and inner nodes of the largest tree
inline constexpr int kLitBufSize = 32768;      // symbols per block (one less are used)
inline constexpr int kDistBufSize = 32768;     // matches per block
inline constexpr int kFlagBufSize = kLitBufSize / 8;

// Code-length alphabet symbols for runs.
inline constexpr int kRepeatPrevious = 16;  // 3..6 copies of the previous length, 2 extra bits
inline constexpr int kRepeatZero = 17;      // 3..10 zeros, 3 extra bits
inline constexpr int kRepeatZeroLong = 18;  // 11..138 zeros, 7 extra bits

inline constexpr uint8_t kExtraCodeLengthBits[kCodeLengthCodes] = {
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 3, 7};
// The tables that follow from RFC 1951 §3.2.5 and §3.2.6, computed at
// compile time.
struct DeflateTables {
  uint8_t lengthCode[256];      // match length - 3 -> length code - 257 (258 -> 28)
  uint8_t distanceCode[512];    // see d_code
  uint16_t baseLength[kLengthCodes];     // smallest length - 3 of each length code
  uint16_t baseDistance[kDistanceCodes];  // smallest distance - 1 of each distance code
  uint16_t fixedLitCode[288];   // fixed literal/length codes, bit-reversed
  uint8_t fixedLitLength[288];
  uint16_t fixedDistCode[kDistanceCodes];
  uint8_t fixedDistLength[kDistanceCodes];
};

namespace detail {
constexpr DeflateTables makeTables() {
  DeflateTables t{};
  // Length codes: each code covers 2^extra lengths from its base.
  int length = 0;
  for (int code = 0; code < kLengthCodes - 1; ++code) {
    t.baseLength[code] = static_cast<uint16_t>(length);
    for (int n = 0; n < (1 << kExtraLengthBits[code]); ++n) {
      t.lengthCode[length++] = static_cast<uint8_t>(code);
    }
  }
  // The loop gave length 258 (index 255) to code 27 with all extra bits
  // set; it has a code of its own.
  t.baseLength[kLengthCodes - 1] = 255;
  t.lengthCode[255] = kLengthCodes - 1;

  // Distance codes: distances - 1 below 256 directly, the others by
  // (distance - 1) / 128, at index 256 on.
  int distance = 0;
  int code = 0;
  for (; code < 16; ++code) {
    t.baseDistance[code] = static_cast<uint16_t>(distance);
    for (int n = 0; n < (1 << kExtraDistanceBits[code]); ++n) {
      t.distanceCode[distance++] = static_cast<uint8_t>(code);
    }
  }
  distance >>= 7;
  for (; code < kDistanceCodes; ++code) {
    t.baseDistance[code] = static_cast<uint16_t>(distance << 7);
    for (int n = 0; n < (1 << (kExtraDistanceBits[code] - 7)); ++n) {
      t.distanceCode[256 + distance++] = static_cast<uint8_t>(code);
    }
  }

  // Fixed codes (RFC 1951 §3.2.6), canonical from their lengths.
  int count[10] = {};
  for (int n = 0; n < 288; ++n) {
    const int len = n < 144 ? 8 : n < 256 ? 9 : n < 280 ? 7 : 8;
    t.fixedLitLength[n] = static_cast<uint8_t>(len);
    ++count[len];
  }
  int next[10] = {};
  int value = 0;
  for (int bits = 1; bits < 10; ++bits) {
    value = (value + count[bits - 1]) << 1;
    next[bits] = value;
  }
  for (int n = 0; n < 288; ++n) {
    const int len = t.fixedLitLength[n];
    t.fixedLitCode[n] = reverseBits(static_cast<unsigned>(next[len]++), len);
  }
  for (int n = 0; n < kDistanceCodes; ++n) {
    t.fixedDistLength[n] = 5;
    t.fixedDistCode[n] = reverseBits(static_cast<unsigned>(n), 5);
  }
  return t;
}

}  // namespace detail

inline constexpr DeflateTables kDeflateTables = detail::makeTables();

// The tables; they exist from the start of the process.
inline const DeflateTables& ct_init() { return kDeflateTables; }

// Distance code of a distance - 1 (0..32767). The table's half is chosen
// by a select, not a branch: near and far distances alternate without a
// pattern, and the branch cost 3000 small texts about 4% (72 -> 74.5 MB/s).
inline unsigned d_code(unsigned distanceMinus1) {
  const DeflateTables& t = ct_init();
  const unsigned far = 0u - static_cast<unsigned>(distanceMinus1 >= 256);
  return t.distanceCode[distanceMinus1 ^ ((distanceMinus1 ^ (256 + (distanceMinus1 >> 7))) & far)];
}

// ---- Trees ----

// One alphabet as the tree builder needs it.
struct AlphabetDesc {
  int elems;                     // number of symbols (286, 30, 19)
  int maxLength;                 // length limit (15, 15, 7)
  const uint8_t* extraBits;      // extra bits of symbol extraBase + i
  int extraBase;                 // first symbol with an entry in extraBits
  const uint8_t* fixedLengths;   // fixed-code length per symbol, or nullptr
};

const AlphabetDesc& litLenAlphabet();
const AlphabetDesc& distanceAlphabet();
const AlphabetDesc& codeLengthAlphabet();

// Frequencies, then lengths and codes, of one alphabet. Nodes 0..elems-1 are
// the symbols; inner nodes are numbered from elems upwards.
struct HuffmanTree {
  std::array<uint32_t, kHeapSize> freq{};
  std::array<uint8_t, kHeapSize> length{};   // code length of a symbol, 0 when unused
  std::array<uint16_t, kHeapSize> code{};    // bit-reversed code of a symbol
  int maxCode = -1;                          // the largest symbol with a length
};

// Sizes in bits of the block's data coded with the dynamic codes (tree
// descriptions included once MakeLengthTree has run) and with the fixed codes.
struct BlockBits {
  int64_t dyn = 0;
  int64_t fixed = 0;
};

// The shape of a built tree.
// The record and the parents are written by buildTree before anything
// reads them (and not cleared when a shape is made: MakeTree makes one
// per tree).
struct TreeShape {
  int recordCount = 0;
  std::array<uint16_t, kHeapSize> record;    // nodes in the order taken from the heap, root last
  std::array<uint16_t, kHeapSize> parent;    // parent node of every node but the root
  int overflow = 0;                          // nodes put at the length limit (LimitLengths)
  std::array<int, kMaxBits + 1> lengthCount{};  // symbols per code length 1..15 (LimitLengths)
};

// Steps 1 to 4 of MakeTree: heap of the used symbols (plus stand-ins with
// frequency 1 while fewer than two are used), then joining. Sets
// tree.maxCode, the frequencies of the inner nodes, the lengths of the
// unused symbols to 0, and adjusts bits for the stand-ins.
void buildTree(HuffmanTree& tree, const AlphabetDesc& desc, TreeShape& shape, BlockBits& bits);
// Step 5 and 6: code lengths from the shape, limited to desc.maxLength, and
// the data bits of the leaves added to bits.
void LimitLengths(HuffmanTree& tree, const AlphabetDesc& desc, TreeShape& shape, BlockBits& bits);
// Canonical codes from the lengths of symbols 0..tree.maxCode, bit-reversed.
void gencodes(HuffmanTree& tree);
// All of it.
void MakeTree(HuffmanTree& tree, const AlphabetDesc& desc, BlockBits& bits);

// The run-length coding of the code lengths 0..maxCode of a tree: calls
// emit(symbol, extraValue, extraBitCount) for every code-length symbol in
// order. Runs never reach past maxCode.
template <class Emit>
void walkLengthRuns(const uint8_t* lengths, int maxCode, Emit&& emit) {
  int previous = -1;
  int next = lengths[0];
  int count = 0;
  int maxCount = 7;
  int minCount = 4;
  if (next == 0) maxCount = 138, minCount = 3;
  for (int n = 0; n <= maxCode; ++n) {
    const int current = next;
    next = n < maxCode ? lengths[n + 1] : -1;  // -1: equals no length
    if (++count < maxCount && current == next) continue;
    if (count < minCount) {
      for (; count > 0; --count) emit(current, 0, 0);
    } else if (current != 0) {
      if (current != previous) {
        emit(current, 0, 0);
        --count;
      }
      emit(kRepeatPrevious, count - 3, 2);
    } else if (count <= 10) {
      emit(kRepeatZero, count - 3, 3);
    } else {
      emit(kRepeatZeroLong, count - 11, 7);
    }
    count = 0;
    previous = current;
    if (next == 0) {
      maxCount = 138, minCount = 3;
    } else if (current == next) {
      maxCount = 6, minCount = 3;
    } else {
      maxCount = 7, minCount = 4;
    }
  }
}

// Counts, into lengthTree, the code-length symbols that describing tree needs;
// when runs is given, also stores each there in the order they are sent (symbol
// in bits 0-4, extra value in 5-11, extra bit count in 12-14). Returns their
// number.
int CountLengthRuns(const HuffmanTree& tree, HuffmanTree& lengthTree, uint16_t* runs = nullptr);

// ---- Blocks ----

enum class BlockKind : uint8_t {
  StoredEntry,  // the entry's input unchanged, no block structure (method 0)
  Stored,       // block type 00
  Fixed,        // block type 01
  Dynamic,      // block type 10
};

// What EmitBlock decided, for diagnostics and tests.
struct BlockReport {
  BlockKind kind = BlockKind::Dynamic;
  bool last = false;
  int64_t storedLength = 0;   // input bytes of the block
  int symbols = 0;            // literals and matches, end-of-block code not counted
  int matches = 0;
  BlockBits bits;             // the sizes the choice was made on
  int64_t dynamicBytes = 0;   // (DynBits + 3 + 7) / 8
  int64_t fixedBytes = 0;     // (FixedBits + 3 + 7) / 8
  int64_t bitsWritten = 0;    // bits the block took in the output
};

// The symbol buffers, the trees and the block decisions of one entry.
class BlockWriter {
 public:
  // out must outlive the block writer.
  explicit BlockWriter(BitWriter& out) : out_(out) { StartBlock(); }

  // Records a literal (distance 0, lengthOrLiteral = the byte) or a match
  // (distance 1..32768, lengthOrLiteral = length - 3). blockInput is the
  // number of input bytes the block covers so far. True when the block is to
  // end now.
  bool ct_tally(unsigned distance, unsigned lengthOrLiteral, int64_t blockInput) {
    const DeflateTables& t = ct_init();
    litBuf_[litCount_] = static_cast<uint8_t>(lengthOrLiteral);
    if (distance == 0) {
      lit_.freq[lengthOrLiteral]++;
    } else {
      flagBuf_[litCount_ >> 3] |= static_cast<uint8_t>(1u << (litCount_ & 7));
      const unsigned code = d_code(distance - 1);
      distBuf_[distCount_] = static_cast<uint16_t>(distance - 1);
      distCodeBuf_[distCount_++] = static_cast<uint8_t>(code);
      lit_.freq[kLiterals + 1 + t.lengthCode[lengthOrLiteral]]++;
      dist_.freq[code]++;
    }
    ++litCount_;
    // One test lets through both counts that need a closer look, the
    // multiples of 4096 and the last place (32767 = 7 * 4096 + 4095), and a
    // few more. The buffer of matches never fills first: there are never
    // more matches than symbols.
    if (((litCount_ + 1) & 0xFFF) > 1) [[likely]] return false;
    if ((litCount_ & 0xFFF) == 0 && endsEarly(blockInput)) return true;
    return litCount_ == kLitBufSize - 1 || distCount_ == kDistBufSize;
  }

  // Ends the block and writes it. input: the block's input bytes, nullptr
  // when they are no longer available; storedLength: their number; last:
  // the final block of the entry.
  BlockReport EmitBlock(const uint8_t* input, int64_t storedLength, bool last);

  // Empties the buffers and frequencies for the next block.
  void StartBlock();

  // True once the entry was written as its input unchanged.
  bool storedEntry() const { return storedEntry_; }

  // The trees of the block last emitted (valid until the next tally).
  const HuffmanTree& litTree() const { return lit_; }
  const HuffmanTree& distTree() const { return dist_; }
  const HuffmanTree& lengthTree() const { return len_; }

 private:
  bool endsEarly(int64_t blockInput) const;
  int MakeLengthTree(BlockBits& bits);
  void send_all_trees(int litCodes, int distCodes, int lengthCodes);
  void compress_block(const uint16_t* litCode, const uint8_t* litLength,
                      const uint16_t* distCode, const uint8_t* distLength);
  void CopyStored(const uint8_t* input, int64_t length, bool withHeader);

  BitWriter& out_;
  HuffmanTree lit_;
  HuffmanTree dist_;
  HuffmanTree len_;
  int litCount_ = 0;
  int distCount_ = 0;
  int64_t bitsDone_ = 0;       // bits written for the entry, 0 before the first block
  bool storedEntry_ = false;
  uint8_t litBuf_[kLitBufSize];
  uint16_t distBuf_[kDistBufSize + 1];  // one more for compress_block
  uint8_t distCodeBuf_[kDistBufSize + 1];  // their distance codes, found once by ct_tally
  uint8_t flagBuf_[kFlagBufSize];
  // The code-length symbols describing the block's two trees, as
  // MakeLengthTree found them (CountLengthRuns).
  uint16_t runs_[kLitLenCodes + kDistanceCodes];
  int runCount_ = 0;
};

}  // namespace zapaslon::engine
