// Inflate: the Deflate format of RFC 1951, decoded into the output window.
//
// A Deflate stream is a sequence of blocks, each stored, or coded with the
// fixed Huffman codes, or with codes described at the block's start. Coded
// blocks are literals and (length, distance) matches into the last 32 KiB.
//
// Tables. Each code set becomes a lookup table indexed by the next k input
// bits (LSB first, so the canonical codes are entered bit-reversed). Codes
// longer than k bits lead through a link entry to a sub-table sized for the
// longest code that shares the prefix. One 32-bit entry holds everything the
// hot loop needs: the bits to drop, the width of the lookup that follows it
// (so that one bit-field extraction gives the next index), the kind
// (literal, length or distance base, end of block, link, invalid), where the
// extra bits start and the value (the literal, the base's place in a table
// of 64 bases, the sub-table's start). Slots that no code reaches
// are invalid entries, so an incomplete set fails where it is used. The
// literal/length table uses 11 first-level bits and the distance table 8:
// that puts nearly every code of real data in the first level at 8 KiB and
// 1 KiB of table. The format's reference decoders use 9 and 6 bits (7 and 5
// for the fixed codes); the choice changes nothing observable, because the
// set is checked as a whole before any table is built: over-subscribed sets
// fail; incomplete sets fail unless the set is a single 1-bit code; an empty
// set gives an empty table; symbols 286 and 287, and distance symbols 30 and
// 31, are invalid.
//
// Bits. A 64-bit bit buffer lives in locals of the decoding loop; while the
// input chunk holds 8 more bytes it is topped up with one unaligned load,
// which leaves at least 56 bits: enough for a whole length/distance pair
// (15 + 5 + 15 + 13 bits) without another check. Past the end of the input
// the buffer is filled with one-bits, as the reference decoders do, but
// consuming any of them is a data error: a truncated stream ends the entry
// instead of decoding one-bits without end.
//
// Progress and BytesLeft follow the byte-at-a-time source of the reference
// decoder: it takes a byte only when a lookup needs more bits than it holds
// (the first-level bits of the table in hand, extra bits, 16-bit lengths of
// stored blocks). The decoder tracks the bit position and, at each chunk of
// input and at the end, visits the Done values that source would have
// visited (engine/bit_reader.h). At the end of the stream the count is the
// reference's exactly; after a failure it may differ by the one byte that a
// lookup in flight would have fetched.
//
// Errors (they end the entry silently): 25109 block type 3, a stored block
// whose NLEN is not the complement of LEN (the bytes not yet written are
// dropped), an invalid code in a fixed block, input ending inside a block;
// 25116 a failed table build, a code-length repeat that runs past the end,
// an invalid code in a dynamic block (also a length code when the distance
// set is empty, and a literal/length set with no codes at all); 25141 more
// than 288 literal/length or 32 distance codes. A failed write in a stored
// block is 25114 and leaves the chunk for the final write; in a coded block
// it drops the bytes not yet written and counts as an invalid code of that
// block (25109 fixed, 25116 dynamic).
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "engine/bit_reader.h"

namespace zapaslon::engine {

namespace inflate {

// Entry layout of a decoding table, one 32-bit word:
//   bits 0..7    the bits the entry takes off the buffer: the code's bits,
//                and for a base also its extra bits (for a link: the
//                first-level bits); at most 28
//   bits 8..15   the width of the lookup that comes next: 11 (the
//                literal/length first level) after a literal or a distance,
//                8 (the distance first level) after a length, the
//                sub-table's index bits for a link. Bits 0..15 are thus the
//                operand of one BEXTR that gives the next index straight
//                from the buffer before the entry's bits are taken off: the
//                loop's chain from one lookup to the next is that one
//                instruction and the load.
//   bit 31       literal (so a literal is a negative entry); then
//                bits 16..23 hold the literal
//   bit 30, 29, 28  link, end of block, invalid
// for a base:
//   bits 16..21  the code's bits, where its extra bits start
//   bits 22..27  the base's place in kBaseValues
// for a link:
//   bits 16..27  the sub-table's start
// A base's value with its extra bits is then
//   kBaseValues[place] + ((buffer & mask(taken bits)) >> code bits).
// (Entries holding two literals when both codes fit the first level were
// tried: on the benchmark's text, words and binaries the literals whose
// codes are short enough to pair are too few, and the longer table builds
// and the variable output step made the decoder no faster. The base in the
// entry itself, and the next index as a shift and a mask, was the layout
// before this one: one load less per base, one cycle more per symbol.)
enum EntryKind : uint32_t {
  kLiteral = 0,  // value: the byte (or, in the code-length code, the length)
  kBase = 1,     // value: length or distance base; extra bits follow
  kEnd = 2,      // end of block
  kLink = 3,     // value: the sub-table's index; extra field: its index bits
  kInvalid = 4,  // no code reaches this slot, or the symbol is not allowed
};
inline constexpr uint32_t kEntryLink = 1u << 30;
inline constexpr uint32_t kEntryEnd = 1u << 29;
inline constexpr uint32_t kEntryInvalid = 1u << 28;
inline constexpr uint32_t kEntrySpecial = kEntryLink | kEntryEnd | kEntryInvalid;
inline constexpr uint32_t kEntryLiteral = 1u << 31;

// The bases of the length codes 257..285 at places 0..28 and of the
// distance codes 0..29 at places 32..61 (RFC 1951, 3.2.5).
inline constexpr uint16_t kBaseValues[64] = {
    3,    4,    5,    6,    7,    8,     9,     10,    11,    13,   15, 17, 19, 23, 27, 31,
    35,   43,   51,   59,   67,   83,    99,    115,   131,   163,  195, 227, 258, 0,  0,  0,
    1,    2,    3,    4,    5,    7,     9,     13,    17,    25,   33, 49, 65, 97, 129, 193,
    257,  385,  513,  769,  1025, 1537,  2049,  3073,  4097,  6145, 8193, 12289, 16385, 24577, 0, 0};
inline constexpr uint32_t kDistancePlaces = 32;

// bits: the code's bits (a link: the first-level bits); extra: a base's
// extra bits, a link's index bits; value: a literal's byte, a base's place
// in kBaseValues, a link's sub-table start; next: the width of the next
// lookup (bits 8..15 above; a link's is its index bits).
constexpr uint32_t makeEntry(uint32_t bits, EntryKind kind, uint32_t extra, uint32_t value, uint32_t next = 0) {
  switch (kind) {
    case kLiteral:
      return kEntryLiteral | (value << 16) | (next << 8) | bits;
    case kBase:
      return (value << 22) | (bits << 16) | (next << 8) | (bits + extra);
    case kEnd:
      return kEntryEnd | bits;
    case kLink:
      return kEntryLink | (value << 16) | (extra << 8) | bits;
    case kInvalid:
      break;
  }
  return kEntryInvalid | bits;
}
// The bits the entry takes off the buffer (code and extra bits).
constexpr uint32_t entryTaken(uint32_t e) { return e & 0xFF; }
constexpr EntryKind entryKind(uint32_t e) {
  if (e & kEntryLiteral) return kLiteral;
  if (e & kEntryLink) return kLink;
  if (e & kEntryEnd) return kEnd;
  if (e & kEntryInvalid) return kInvalid;
  return kBase;
}
// The code's own bits (for a link: the first-level bits).
constexpr uint32_t entryBits(uint32_t e) { return entryKind(e) == kBase ? (e >> 16) & 63 : e & 0xFF; }
// Extra bits of a base; index bits of a link's sub-table.
constexpr uint32_t entryExtra(uint32_t e) {
  switch (entryKind(e)) {
    case kBase:
      return (e & 0xFF) - ((e >> 16) & 63);
    case kLink:
      return (e >> 8) & 0xFF;
    default:
      return 0;
  }
}
// A literal's byte, a base's base, a link's sub-table start.
constexpr uint32_t entryValue(uint32_t e) {
  switch (entryKind(e)) {
    case kLiteral:
      return (e >> 16) & 0xFF;
    case kBase:
      return kBaseValues[(e >> 22) & 63];
    case kLink:
      return (e >> 16) & 0xFFF;
    default:
      return 0;
  }
}

// What a code-length set is, before any table is built.
enum class SetShape { kEmpty, kComplete, kSingleOneBit, kIncomplete, kOversubscribed };

// Counts the codes of each length 0..15 (count[0] is the unused symbols).
std::array<uint16_t, 16> countLengths(std::span<const uint8_t> lengths);
// Classifies the counts: over-subscribed, incomplete, complete, empty, or
// the one incomplete shape that is accepted: a single code of one bit.
SetShape classifySet(const std::array<uint16_t, 16>& count);
// The canonical code of each symbol (MSB-first value, 0 for unused ones).
std::vector<uint16_t> assignCodes(std::span<const uint8_t> lengths,
                                  const std::array<uint16_t, 16>& count);

// How the symbols of a set map to entries.
enum class Alphabet { kCodeLengths, kLiteralLength, kDistance };

// A built table: first level of 2^rootBits entries (rootBits at most
// kMaxRootBits), then sub-tables. A link's start has 12 bits, which the
// decoder's widths keep to: a sub-table of 2^k entries takes at least k + 1
// codes to fill its prefix, so with 11 first-level bits the 288 codes add at
// most 288 * 16 / 5 entries to the 2048, and with 8 the 32 distance codes at
// most 32 * 16 to the 256. (A test's 4-bit first level over one 15-bit
// prefix stays below too.)
inline constexpr int kMaxRootBits = 11;
struct Table {
  int rootBits = 0;
  bool empty = true;
  std::vector<uint32_t> entries;
};

// The fast loops this processor can run, the portable one first ("plain",
// then "bmi2" where the processor has BMI2); decoding uses the last. Tests
// pick one with useFastLoop (false for a name not in the list) to check
// that every loop decodes alike.
std::vector<std::string> fastLoops();
bool useFastLoop(const std::string& name);

// Builds a table for a set of the given shape (kComplete, kSingleOneBit,
// kEmpty, and, for the fixed distance codes, kIncomplete); the caller has
// classified it.
void buildTable(Table& table, std::span<const uint8_t> lengths, Alphabet alphabet, int rootBits);

}  // namespace inflate

// Decodes a Deflate stream from source into window. Returns 0 at the end of
// the last block, or the error code that ended decoding. On return the
// source's context holds BytesLeft as the reference byte source would leave
// it; the bytes in the window not yet written are left for the caller's
// final write (none after a failed write in a coded block or a bad stored
// length).
int32_t InflateData(detail::ByteSource& source, detail::OutputWindow& window);

// Whole-buffer convenience for tests, fuzzing and benchmarks: decodes data
// into out (CRC in *crc when given). Returns 0 or the error code.
int32_t inflateBuffer(const uint8_t* data, std::size_t size, std::vector<uint8_t>& out,
                      uint32_t* crc = nullptr);

}  // namespace zapaslon::engine
