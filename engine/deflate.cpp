// First stage of the Deflate compressor: LZ77 match finding with hash
// chains and lazy evaluation.
//
// The input flows through a 64 KiB window of two halves. Matches reach back
// at most 32506 bytes (the 32 KiB dictionary of Deflate less the 262 bytes
// of look-ahead that every search wants in front of it), so once the current
// position passes 65274 the upper half is copied over the lower one, every
// position drops by 32768, and the freed half is read full again; the
// copy's cost, 32 KiB plus a rebase of the chain tables (vectorised, 576 KiB
// of 16-bit positions), is paid once per 32 KiB of input. The upper half keeps its old bytes after the copy, and
// the comparisons near the end of the input may look at such stale bytes
// (they only decide between candidates; lengths are cut to the bytes
// available), so the window is kept exactly as described here: zeroed at
// the start, copied, read into, never cleared in between.
//
// Every position is inserted into a hash table of 32768 chain heads, keyed
// by its three bytes: the running key is shifted by 5 bits and the new byte
// xored in, so after three bytes the oldest has been shifted out of the 15
// bits. Each position is linked to the previous one with the same key (by
// position mod 32768); position 0 doubles as the empty link, so the very
// first byte of an entry is never a match source. A search walks the chain
// from the newest candidate, stops at a match of 128 and after 128
// candidates (32 when the previous match already reached 8 bytes), and
// never goes farther back than the distance limit. A match of only 3 bytes
// farther than 4096 back is not worth its distance code and is dropped.
//
// The chains are made ahead of the search, by a loop of their own
// (linkPositions): whenever the search reaches a position not linked yet,
// the positions up to kLinkAhead (262) past it are put into their chains,
// the ones inside taken matches with the others. The search itself then
// writes nothing to the tables; it reads the links of its position, ready
// in the first-level cache. The chain of a position holds only earlier
// positions, so making it early changes nothing it finds; the limit of 262
// keeps every position the search can still reach in its place (a position
// 32768 on takes the same place, and is only linked once the one before is
// out of reach). Made as the search went, the insertion of each position
// sat in the main loop between its mispredicted branches and, after every
// match, in a loop whose end was mispredicted once per match; in a loop of
// its own nothing waits for it (3000 small texts 72.6 -> 77.5 MB/s, words
// 80.5 -> 82, already compressed data 122 -> 129, text and the others
// unchanged).
//
// Which candidate wins is part of the output, so the walk visits exactly
// the candidates of that chain in its order; two things make it fast
// without changing what it finds:
//
// - A link holds the next four positions of the chain, not just the next
//   one: linking a position copies three of them from the link of its
//   predecessor. Following a chain is a run of dependent loads, and on text
//   a search looks at about 50 candidates; with one position per link the
//   walk spent about 11 cycles per candidate waiting for the next link (the
//   table misses the first-level cache), with four it waits once per four
//   candidates and compares them while the next link loads. A copied
//   position stays what the chain would give: a link can only have been
//   overwritten (by the position 32768 later) when the position it belongs
//   to is already out of reach, and the walk stops there. Measured on 16
//   MiB of text with the positions inserted as the search went: one
//   position per link 14.5 MB/s, two 15.1, four 22.6, eight 25.4. Eight
//   were kept until the chains were made ahead; since then four are faster
//   wherever chains are short, the cheaper links outweighing the extra
//   loads (words 81 -> 87 MB/s, 3000 small texts 76 -> 80, runs of bytes
//   +17%, already compressed data +20%), and slower on long chains (text 42
//   -> 36.5, binaries 60 -> 55.5), which were the fastest classes against
//   zlib; the table is 256 KiB (eight: 512 KiB).
// - A candidate can only change the result when it is longer than the best
//   length so far, that is when bytes 0, 1 and 3 up to the best length
//   agree (byte 2 agrees by the key; while the best is 3 or less it is
//   compared too, as the byte at the best length). Below 16 that is one or
//   two masked 8-byte compares, a test that almost always fails and so
//   costs no mispredicted branch; the common bytes are then counted eight
//   at a time. (Testing the two bytes at the best length and the first two,
//   the textbook filter, passes often on text and unpredictably: with it
//   the compressor ran 15% slower on binaries and 30% slower on text.)
//
// - The walk starts from the links of the current position (its first
//   candidate and the three after it), held in a register, and counts whole
//   groups of four: both budgets, 128 and 32, are multiples of four. Common
//   bytes are counted sixteen at a time with SSE2 where the machine has it,
//   else eight at a time.
//
// Prefetches: a walk fetches the next link of its chain while it compares
// the group in hand, and the main loop fetches the bytes of the first two
// candidates of the position 8 on, whose links are made already (3000
// small texts 73.6 -> 75, words 85 -> 86.4; the first only, 4 on: no
// change; four candidates 8 on, or two 6, 12 or 16 on: no better). While
// the search made the chains as it went, the literal loop fetched the chain
// heads and links 16 and 32 positions on, insertRun the links of the four
// positions after a match (words 73 to 77.5 MB/s then), and the main loop
// fetched heads and links ahead (which only cost, once the literal loop
// took the data without repeats); in the loop that makes the chains, the
// fetch of the head 16 on and of the links of the head 8 on only cost
// (3000 small texts 77 -> 75, runs of bytes 483 -> 392).
//
// Data without repeats (already compressed files) takes a loop of its own,
// the literal loop (Compressor::literals): where nothing is held and the
// byte before waits as a literal, it tells without a branch whether any
// candidate could give a match, and when none can, codes the literal and
// goes on; the first position whose search could find something is left
// to the main loop. On such data the main loop's tests of the first
// candidates go either way at random (2.7 million mispredicted branches on
// 2.8 MB, about one per position); the literal loop has none. On text
// nearly every search passes the test, and the loop would only add its
// work: it runs only in spans of input that had few matches (kModeSpan,
// kModeRatio), a mode that changes rarely and so costs no mispredictions
// (on from the start of an entry, as most of a small file's first bytes
// find no match: 3000 small texts 77 -> 74.5). It is a function of its own,
// not inlined: in the main loop, its code and a second copy of the search
// cost the word corpus 7%. Its test is one expression of truth values
// joined by & and | (as masks of bits joined and then tested: 105 MB/s
// against 120), on the first three bytes as one 32-bit word. Measured
// (MB/s, median of interleaved runs, when it still inserted the positions
// and fetched ahead for it): compressed data 66 -> 123, the other classes
// unchanged or up to 3% faster.
//
// Where a position has the key of the one before, as in a run of one byte
// value, linkPositions goes on with the chain of that position, whose links
// are still in a register: no table is read. Runs of bytes compress about
// 45% faster so than with the general insertion.
//
// The main loop keeps its state (position, bytes ahead, block start)
// in locals and hands them to the refill by value: a local whose address
// reaches a function that is not inlined lives in memory, and the loop then
// read and wrote it there at every position.
//
// Tried and left, in the literal loop (figures of its first form, 101 MB/s,
// with eight positions a link and the chains made as the search went, as
// in the paragraphs of tried-and-left below but the last):
// testing the bytes of all four candidates: 96; the reach of three and the
// bytes of two (a tenth of the positions back to the main loop): 97; the
// reach of five and the bytes of four: 95 (both again with the final form:
// 116 against 121). Loading the bytes of a candidate out of reach from the
// current position instead (a select per candidate, so that only candidates
// in reach miss the cache): 83, the loads waiting for the selects.
// Prefetching the bytes of the first four candidates 8 positions ahead: 92.
// Prefetching 12 or 24 positions ahead instead of 16: no better. The three
// tables addressed from one register: no change. Running the literal loop
// also in spans of one match per 12 or per 4 positions searched (kModeRatio
// 12 or 4 instead of 32): binaries 1% faster, the others unchanged or slower
// (words 2% with 4). In the main loop, its two tests before the walk
// (whether the first candidate is in reach, whether the walk can be skipped)
// made one, the other a select: 1 to 4% slower on every class, the two
// branches being well predicted on data with matches.
//
// Tried and left: testing all eight candidates of a group without a branch
// per candidate (one mask of the candidates in reach, one of those whose
// bytes could beat the best length, then only these compared): 12% slower
// on the word corpus and on compressed data, the loads of the positions out
// of reach costing more than the mispredicted loop exits they saved. Links
// of four positions instead of eight: compressed data 9% and runs 19%
// faster, but text 14% and binaries 13% slower; of two or one position,
// slower everywhere but runs. The tables in a huge page: no change. On the
// word corpus (MB/s): the filter of all eight candidates of a group at once
// with SSE2, two to a register, then only those that pass counted, 77 to
// 57 (text 40 to 28); no branch on the end of the chain within a group
// (the positions in reach counted with SSE2, those past them failing the
// filter by one more term) 77.5 to 80, but text 10% and source and
// binaries 8% slower; only in the first group, words 2% faster and text
// and source 4% slower; either with a path of its own for a full group,
// slower everywhere. The filter's masks for each best length from a table
// instead of computed, 78 to 74.5; longestMatch as a call instead of
// inlined, 80.5 to 78.5 (text 1% faster); the literal held back by lazy
// evaluation tallied without a branch on whether there is one, the same
// speed (though 11% fewer mispredicted branches in cachegrind's model);
// the check of a taken match without a loop below 17 bytes, the same
// speed; fetching the first candidate's bytes with its links, the same;
// fetches for eight more positions after a match, 80 to 77; the links of
// the position after a match fetched as soon as the match is found, 78 to
// 75.5 (text 2% slower); the window and the chain tables addressed from one
// pointer in the main loop instead of three, 76 to 74; the walk with the
// SSE2 filter above forced inline, 78.5 to 61. With the literal loop in
// place: insertRun fetching the links of six positions after a match and
// the heads of two more, 79.3 to 80 but text 1% slower; the links of the
// position two on fetched at every literal of the main loop, 84 to 83.5
// (text 2% slower). Before the literal loop, in the main loop: the first
// four candidates told apart without a branch at every search (the test
// the literal loop now makes): compressed data 71 to 86, but words 77 to
// 66 and 3000 small files 70 to 62; that form only for the search after a
// held match, the old one for the others: no faster anywhere (words 78.3,
// small files 2% slower). The filter of a group's eight candidates by two
// AVX2 gathers: words 78 to 69, small files 69 to 62, compressed data 70 to
// 75. The whole engine built for x86-64-v3 (AVX2, BMI2): no change. With
// the literal loop: its mode chosen every 512 or 1024 bytes instead of
// 4096, and on at the start of an entry (most of a small file's first
// bytes find no match): small files 69.4 to 68.2-69.6, words unchanged.
//
// Tried and left, later, against 3000 small texts and the word corpus
// (MB/s, medians of interleaved runs), still with the chains made as the
// search went and eight positions a link: four positions a link, small
// files 68.0 -> 68.5 and words 78.9 -> 80.1, within the noise, text 14%
// slower as measured before; the chain heads holding the whole links a new
// position takes (no load waiting for another at insertion), small files
// and words unchanged, runs of bytes 492 -> 213; the links as one SSE2
// register with the walk reading the lanes from memory, words 81.4 -> 78.2
// and small files 72.4 -> 70.6 (text 4% faster), SSE2 only in insertRun,
// unchanged; word B of the filter dropped, words 80 -> 77 (text 5%
// faster), or tested only from a best of 8 on with a branch, words 87 ->
// 84.5; insertRun's first four (or two) positions in straight code, those
// past the match writing a spare head, 72 -> 71 (two: unchanged); the three
// tests before the search as one, unchanged; the engine built with Clang 14
// instead of GCC 12, unchanged. By cachegrind's count the compressor then
// carried out a fifth (words) to a third (small files) more instructions
// than zlib on these two inputs and about a third fewer mispredicted
// branches. With the chains made ahead: the whole of an entry's first 32 KiB
// linked at once, no faster; the search without the test before the walk
// that tells most searches on data without repeats at once, unchanged.
//
// Lazy evaluation: a match found at one position is held while the next
// position is searched too; the held match is taken only when the new one is
// not longer, otherwise the held position becomes a literal. A held match of
// 16 or more is taken without that second search. Each taken match is
// compared with its source once more before it is recorded; a difference
// would mean broken chains and ends the entry with InvalidMatch.
//
// Progress is counted in input bytes consumed. The engine's progress rule
// reports whole percentages and never the same one twice in a row, so the
// caller's tick is only called where the percentage can change (at the
// first byte and wherever done * 100 / total steps up): the hot loop pays one
// compare per position instead of a call per byte.

#include "engine/deflate.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>
#include <vector>

#include "engine/bit_writer.h"
#include "engine/byte_order.h"
#include "engine/crc.h"
#include "engine/deflate_trees.h"
#include "engine/errors.h"
#include "engine/formulations.h"
#include "engine/routines.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace zapaslon::engine {

namespace {

constexpr uint32_t kWSize = 32768;                  // window size
constexpr uint32_t kWMask = kWSize - 1;
constexpr uint32_t kWindowBuffer = 2 * kWSize;      // two window halves
constexpr uint32_t kWindowPad = 320;                // room for word loads past the last byte
constexpr uint32_t kMinMatch = 3;
constexpr uint32_t kMaxMatch = 258;
constexpr uint32_t kLookahead = kMaxMatch + kMinMatch + 1;  // 262
constexpr uint32_t kMaxDist = kWSize - kLookahead;          // 32506
constexpr uint32_t kSlideAt = kWSize + kMaxDist;            // 65274
constexpr uint32_t kHashSize = 1u << 15;
constexpr uint32_t kHashMask = kHashSize - 1;
constexpr uint32_t kHashShift = 5;
constexpr uint32_t kGoodLength = 8;     // chain budget cut to a quarter from here on
constexpr uint32_t kLazyLimit = 16;     // no second search after a match this long
constexpr uint32_t kNiceLength = 128;   // a match this long ends the search
constexpr uint32_t kMaxChain = 128;     // candidates per search
constexpr uint32_t kTooFar = 4096;      // farthest match of length 3
constexpr uint32_t kFirstRead = 32768;

constexpr int kLinkSpan = 4;  // chain positions held per link

// The next four positions of a chain after a position, newest first; a 0
// ends the chain. The code reads and writes them as one word, position k
// in bits 16 * k and up.
static_assert(kLinkSpan == 4, "links are handled as one word of four positions");
struct Links {
  uint16_t lanes[kLinkSpan];  // in memory order; only get and set know their order

  uint64_t get() const {
    uint64_t v;
    std::memcpy(&v, lanes, 8);
    return v;
  }
  void set(uint64_t v) { std::memcpy(lanes, &v, 8); }
};

// The window and the chain tables, about 384 KB. They are kept for the next
// call of the same thread, so that a backup of many small files pays for
// them once, and are handed back clean: the window and the heads all zero,
// as a call expects them (the links need no clearing: every one read was
// written). A call that read less than kCheapClear bytes and never slid
// clears only the window bytes it wrote, and below kCheapHeads bytes only
// the heads of the keys of its positions: finding a key again costs more
// than clearing the 64 KiB of heads from 1 KiB of input on (clearing by the
// keys up to 16 KiB of input instead took 3000 small texts of 200 to 8200
// bytes from 69.1 to 67.1 MB/s).
struct MatchBuffers {
  alignas(64) uint8_t window[kWindowBuffer + kWindowPad];
  alignas(64) uint16_t head[kHashSize];  // newest position per hash key, 0 = none
  alignas(64) Links link[kWSize];        // by position mod 32768
};
constexpr int64_t kCheapClear = 16384;
constexpr int64_t kCheapHeads = 1024;

thread_local std::unique_ptr<MatchBuffers> tSpareBuffers;

// Takes the thread's clean buffers (new zeroed ones if it has none, or if
// they are in use by a call further up the stack).
std::unique_ptr<MatchBuffers> takeBuffers() {
  if (tSpareBuffers) return std::move(tSpareBuffers);
  return std::make_unique<MatchBuffers>();
}

// The symbol buffers and the output of one call.
struct DeflateState {
  explicit DeflateState(const ByteSink& sink) : out(sink), blocks(out) {}
  BitWriter out;
  BlockWriter blocks;
};

// Number of equal leading bytes of a and b, at most limit. Reads up to 15
// bytes past limit.
inline uint32_t commonLength(const uint8_t* a, const uint8_t* b, uint32_t limit) {
  uint32_t n = 0;
#if defined(__SSE2__)
  while (n < limit) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + n));
    const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + n));
    const uint32_t differ = static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(x, y))) ^ 0xFFFFu;
    if (differ != 0) {
      n += static_cast<uint32_t>(std::countr_zero(differ));
      return n < limit ? n : limit;
    }
    n += 16;
  }
#else
  while (n < limit) {
    const uint64_t diff = load64(a + n) ^ load64(b + n);
    if (diff != 0) {
      n += static_cast<uint32_t>(std::countr_zero(diff)) >> 3;
      return n < limit ? n : limit;
    }
    n += 8;
  }
#endif
  return limit;
}

// Whether the len bytes at a and b are equal (len 3 to 258), a word at a
// time. Reads up to 7 bytes past len.
inline bool sameBytes(const uint8_t* a, const uint8_t* b, uint32_t len) {
  uint32_t n = 0;
  for (; n + 8 <= len; n += 8) {
    if (load64(a + n) != load64(b + n)) return false;
  }
  if (n == len) return true;
  const uint64_t mask = ~0ull >> (64 - 8 * (len - n));
  return ((load64(a + n) ^ load64(b + n)) & mask) == 0;
}

// The bytes 0 to best (best 2 to 7) of a candidate that must equal those of
// the current string for the candidate to be longer than best, as a mask of
// a word of its first eight bytes: byte 2 is left out from 4 on (the hash
// key makes it equal whenever bytes 0 and 1 are).
constexpr uint64_t kCandidateBytes[8] = {0, 0, 0x0000000000FFFFFFull, 0x00000000FFFFFFFFull,
                                         0x000000FFFF00FFFFull, 0x0000FFFFFF00FFFFull,
                                         0x00FFFFFFFF00FFFFull, 0xFFFFFFFFFF00FFFFull};

// Chain position k (0 to 3) of a group of four held as a word.
inline uint32_t laneOf(uint64_t links, uint32_t k) { return static_cast<uint32_t>((links >> (16 * k)) & 0xFFFF); }

// The longest match for the string at cur. The candidates are the chain
// that starts with the group `links`: the links of cur, that is its first
// candidate and the three after it. The caller checked that the first one
// is within the distance limit. heldLen is the length of the match held
// from the previous position, the length to beat. Returns the best length
// (heldLen when nothing beat it) and sets foundPos to the candidate that
// gave it, when one did.
//
// The budget (128 or 32 candidates) is a whole number of groups, so the
// walk counts groups, and the four positions of a group are looked at in
// straight code.
inline uint32_t longestMatch(const uint8_t* window, const Links* link, uint32_t cur, uint64_t links,
                             uint32_t heldLen, uint32_t& foundPos) {
  static_assert(kMaxChain % kLinkSpan == 0 && (kMaxChain >> 2) % kLinkSpan == 0);
  uint32_t groups = (heldLen >= kGoodLength ? kMaxChain >> 2 : kMaxChain) / kLinkSpan;
  const uint32_t limit = cur > kMaxDist ? cur - kMaxDist : 0;
  uint32_t best = heldLen;
  const uint8_t* scan = window + cur;

  // The bytes a candidate must share with scan to beat best: word A is
  // bytes 0..7 and word B the 8 bytes ending at best, each masked to the
  // bytes that count. Below 16 they cover all of 0..best; from 16 on they
  // only pass over candidates sooner, and the count decides.
  const uint64_t scanA = load64(scan);
  uint64_t maskA = 0, scanB = 0, maskB = 0;
  uint32_t offB = 0;
  // The helpers are inlined by force: without, GCC made calls of some of
  // them (the word corpus 4% slower).
  auto target = [&]() __attribute__((always_inline)) {
    // Word B from 8 on; byte 2 left out of it while it overlaps word A.
    static constexpr uint64_t kWordB[11] = {0, 0, 0, 0, 0, 0, 0, 0, ~0xFF00ull, ~0xFFull, ~0ull};
    const uint32_t upTo7 = best < 7 ? best : 7;
    maskA = kCandidateBytes[upTo7];
    offB = best - upTo7;
    maskB = kWordB[best < 10 ? best : 10];
    scanB = load64(scan + offB);
  };
  target();

  // Looks at one candidate; true when the search is to stop.
  auto examine = [&](uint32_t c) __attribute__((always_inline)) {
    const uint8_t* match = window + c;
    const bool maybe = (((load64(match) ^ scanA) & maskA) | ((load64(match + offB) ^ scanB) & maskB)) == 0;
    if (!maybe) [[likely]] return false;
    // Bytes 0 and 1 are equal, and byte 2 then is by the hash key.
    const uint32_t len = 3 + commonLength(scan + 3, match + 3, kMaxMatch - 3);
    if (len <= best) return false;
    foundPos = c;
    best = len;
    if (len >= kNiceLength) return true;
    target();
    return false;
  };

  // The positions from..7 of the group in hand; true when the search is
  // to stop. The next group's links are fetched while these are compared.
  auto group = [&](auto from) __attribute__((always_inline)) {
    __builtin_prefetch(&link[laneOf(links, kLinkSpan - 1) & kWMask]);
#pragma GCC unroll 4
    for (uint32_t k = from; k < kLinkSpan; ++k) {
      const uint32_t c = laneOf(links, k);
      if (c <= limit || examine(c)) return true;
    }
    return false;
  };
  if (examine(laneOf(links, 0)) || group(std::integral_constant<uint32_t, 1>{})) return best;
  while (--groups != 0) {
    links = link[laneOf(links, kLinkSpan - 1) & kWMask].get();
    if (group(std::integral_constant<uint32_t, 0>{})) return best;
  }
  return best;
}

// The links of a position whose chain goes on with first: first and the
// three positions after it. When first is 0 (no chain) the three are
// whatever the links at 0 hold, and no one reads them: every walk stops at
// a position of 0, and one that reaches the links of this position later
// finds the 0 first too, as the slides leave a 0 a 0.
inline uint64_t linksAfter(const Links* link, uint32_t first) { return (link[first & kWMask].get() << 16) | first; }

// The key of the three bytes at pos, as the running key has it there.
inline uint32_t keyAt(const uint8_t* win, uint32_t pos) {
  return ((uint32_t{win[pos]} << (2 * kHashShift)) ^ (uint32_t{win[pos + 1]} << kHashShift) ^ win[pos + 2]) &
         kHashMask;
}

// Links the count positions from `from` on (from >= 1), one after the
// other, into the chains; hash is the key of the position before, which
// was linked last. Returns the key of the last one. Where a position has
// the key of the one before (in runs of one byte), its chain goes on with
// that one, whose links are at hand.
[[gnu::noinline]] uint32_t linkPositions(const uint8_t* win, uint16_t* head, Links* link, uint32_t from,
                                         uint32_t count, uint32_t hash) {
  uint64_t links = link[(from - 1) & kWMask].get();
  for (uint32_t pos = from; pos != from + count; ++pos) {
    const uint32_t next = ((hash << kHashShift) ^ win[pos + 2]) & kHashMask;
    if (next == hash) {
      links = (links << 16) | (pos - 1);
    } else {
      links = linksAfter(link, head[next]);
      hash = next;
    }
    head[hash] = static_cast<uint16_t>(pos);
    link[pos & kWMask].set(links);
  }
  return hash;
}

// Positions in the lower half of the window drop by 32768 when it slides;
// those below it are out of reach and become empty. The compiler turns the
// loop into saturating subtractions, 16 positions at a time with AVX2 where
// the processor has it (the links alone are 256 Ki positions, rebased once
// per 32 KiB of input: runs of bytes compress 10% faster with AVX2). The
// formulation is chosen at first use; tests choose each in turn.
inline void rebaseLoop(uint16_t* positions, uint32_t count) {
  for (uint32_t i = 0; i < count; ++i) {
    const uint16_t v = positions[i];
    positions[i] = static_cast<uint16_t>(v >= kWSize ? v - kWSize : 0);
  }
}
void rebasePlain(uint16_t* positions, uint32_t count) { rebaseLoop(positions, count); }
#if defined(__x86_64__) && defined(__GNUC__)
[[gnu::target("avx2")]] void rebaseAvx2(uint16_t* positions, uint32_t count) { rebaseLoop(positions, count); }
#endif

using RebaseFn = void (*)(uint16_t*, uint32_t);
Formulations<RebaseFn>& rebaseChoice() {
  static Formulations<RebaseFn> choice([](Formulations<RebaseFn>& forms) {
    forms.add("plain", rebasePlain);
#if defined(__x86_64__) && defined(__GNUC__)
    if (__builtin_cpu_supports("avx2")) forms.add("avx2", rebaseAvx2);
#endif
  });
  return choice;
}
void rebase(uint16_t* positions, uint32_t count) { rebaseChoice().chosen()(positions, count); }

// The literal loop's mode is chosen every kModeSpan input bytes: on for the
// next span when the one before took fewer than one match per kModeRatio
// positions searched (on text about one in three positions starts a match,
// on already compressed data one in a thousand).
constexpr int64_t kModeSpan = 4096;
constexpr int64_t kModeRatio = 32;

// How far ahead of the current position the chains are made: a position
// 32768 on takes the links of the one before it in the same place, and
// these must stay until that one is out of reach (kMaxDist behind).
constexpr int64_t kLinkAhead = kWSize - kMaxDist;

// Where the window stands: the part of the state that refilling it changes.
// The main loop keeps these in locals (registers) and hands them to the
// refill by value, so that no address of them escapes the loop.
struct WindowPlace {
  uint32_t cur;        // position of the string being examined
  int64_t avail;       // valid input bytes from cur on
  int64_t blockBegin;  // where the current block's input begins; negative once slid out
  int64_t base;        // input offset of window[0]
  uint32_t foundPos;   // the match found at cur; wraps when it is stale
};

class Compressor {
 public:
  Compressor(EngineContext& context, const DeflateIo& io) : context_(context), io_(io) {}
  DeflateOutcome run();

 private:
  int64_t readInput(uint8_t* buffer, int64_t count);
  void tickTo(int64_t done);
  bool emit(DeflateState& s, const uint8_t* window, int64_t blockBegin, uint32_t cur, bool last);
  WindowPlace fill(MatchBuffers& buffers, WindowPlace at);
  // The part of the main loop's state that the literal loop changes.
  struct LiteralRun {
    uint32_t cur;
    int64_t blockBegin;
    bool stopped;  // a block could not be written
  };
  LiteralRun literals(DeflateState& s, MatchBuffers& buffers, LiteralRun at, uint32_t stop);
  void chooseMode(int64_t done);
  static void slide(MatchBuffers& buffers);
  // The window position at which the next tick is due (past the window
  // when none is).
  int64_t tickPosition(int64_t base) const {
    return nextTick_ == std::numeric_limits<int64_t>::max() ? nextTick_ : nextTick_ - base - 1;
  }
  // The window position of the next tick or mode choice.
  int64_t eventPosition(int64_t base) const { return std::min(tickPosition(base), chooseAt_ - base); }

  EngineContext& context_;
  const DeflateIo& io_;
  DeflateOutcome outcome_;
  int64_t total_ = 0;
  int64_t nextTick_ = std::numeric_limits<int64_t>::max();
  bool inputEnded_ = false;
  // The literal loop's mode and what chooses it: the input offset of the
  // next choice, and the matches taken since the last one and their bytes.
  // They are members, not locals of the main loop: there they would take
  // registers the loop needs.
  bool literalRuns_ = false;
  int64_t chooseAt_ = kModeSpan;
  int64_t spanMatches_ = 0;
  int64_t spanMatchBytes_ = 0;
};

int64_t Compressor::readInput(uint8_t* buffer, int64_t count) {
  int64_t n = io_.ReadBlock ? io_.ReadBlock(buffer, count) : 0;
  if (n < 0) outcome_.status = DeflateStatus::ReadFailed;
  if (n <= 0) return 0;
  if (n > count) n = count;
  outcome_.bytesRead += n;
  if (outcome_.bytesRead > kMaxEntrySize) outcome_.status = DeflateStatus::TooLarge;
  return n;
}

// Reports every percentage step up to done bytes consumed.
void Compressor::tickTo(int64_t done) {
  while (nextTick_ <= done) {
    context_.BytesLeft = total_ - nextTick_;
    io_.OnTick(nextTick_, total_);
    const int64_t percent = nextTick_ * 100 / total_;
    nextTick_ = ((percent + 1) * total_ + 99) / 100;  // the first byte of the next percentage
  }
}

bool Compressor::emit(DeflateState& s, const uint8_t* window, int64_t blockBegin, uint32_t cur, bool last) {
  const uint8_t* input = blockBegin >= 0 ? window + blockBegin : nullptr;
  const BlockReport report = s.blocks.EmitBlock(input, static_cast<int64_t>(cur) - blockBegin, last);
  if (io_.OnBlock) io_.OnBlock(report);
  if (s.out.failed()) {
    outcome_.status = DeflateStatus::WriteFailed;
  } else if (s.out.bytesWritten() > kMaxEntrySize) {
    outcome_.status = DeflateStatus::TooLarge;
  }
  return outcome_.status == DeflateStatus::Ok;
}

// The upper half of the window becomes the lower one. Positions in the
// lower half are out of reach now; they become empty.
void Compressor::slide(MatchBuffers& buffers) {
  std::memcpy(buffers.window, buffers.window + kWSize, kWSize);
  rebase(buffers.head, kHashSize);
  rebase(buffers.link[0].lanes, kLinkSpan * kWSize);
}

// Reads input until at least kLookahead bytes are ahead of cur or the input
// ends, sliding the window first when cur has come too far.
WindowPlace Compressor::fill(MatchBuffers& buffers, WindowPlace at) {
  do {
    int64_t more = static_cast<int64_t>(kWindowBuffer) - at.avail - at.cur;
    if (at.cur >= kSlideAt) {
      slide(buffers);
      at.foundPos -= kWSize;
      at.cur -= kWSize;
      at.blockBegin -= kWSize;
      at.base += kWSize;
      more += kWSize;
    }
    if (inputEnded_) return at;
    const int64_t n = readInput(buffers.window + at.cur + at.avail, more);
    if (n == 0) {
      inputEnded_ = true;
    } else {
      at.avail += n;
    }
  } while (at.avail < kLookahead && !inputEnded_);
  return at;
}

// Decides whether the literal loop runs in the next span; done is the input
// consumed.
void Compressor::chooseMode(int64_t done) {
  const int64_t searched = done - (chooseAt_ - kModeSpan) - spanMatchBytes_;
  literalRuns_ = spanMatches_ * kModeRatio < searched;
  spanMatches_ = 0;
  spanMatchBytes_ = 0;
  chooseAt_ = done + kModeSpan;
}

// The main loop's work at the positions from at.cur up to stop where nothing
// is held and the byte before is a pending literal, for as long as the
// position's search cannot find a match: codes the byte before as a
// literal. It reads the links of each position and writes no table.
// Returns at stop, or at the first position whose search could find
// something, which is left to the main loop. The caller makes sure that
// the positions before stop are linked and that no tick and no refill
// falls before stop.
//
// Whether the search could find a match is told without a branch from the
// first four candidates: whether they are in reach (the walk goes on only
// while they are; the first may lie one position farther back, as in the
// main loop), and for the first three, whether their first three bytes
// equal the string's (with nothing held, a match must be longer than 2).
// The search is left to the main loop when one in reach passes, or when all
// four are in reach (then the fourth's bytes need no test). On random data
// about 2% of the positions go back so.
[[gnu::noinline]] Compressor::LiteralRun Compressor::literals(DeflateState& s, MatchBuffers& buffers, LiteralRun at,
                                                              uint32_t stop) {
  const uint8_t* const win = buffers.window;
  Links* const link = buffers.link;
  uint32_t cur = at.cur;
  int64_t blockBegin = at.blockBegin;
  bool stopped = false;
  do {
    const uint64_t links = link[cur & kWMask].get();
    const uint32_t c0 = laneOf(links, 0);
    const uint32_t limit = cur > kMaxDist ? cur - kMaxDist : 0;
    const uint32_t limit0 = limit - (limit != 0 ? 1u : 0u);
    const uint32_t c1 = laneOf(links, 1), c2 = laneOf(links, 2), c3 = laneOf(links, 3);
    const uint32_t scan = load32(win + cur) << 8;  // bytes 0 to 2
    const bool p0 = (load32(win + c0) << 8) == scan;
    const bool p1 = (load32(win + c1) << 8) == scan;
    const bool p2 = (load32(win + c2) << 8) == scan;
    const bool need = (c0 > limit0) & (p0 | ((c1 > limit) & (p1 | ((c2 > limit) & (p2 | (c3 > limit))))));
    if (need) [[unlikely]] break;
    if (s.blocks.ct_tally(0, win[cur - 1], static_cast<int64_t>(cur) - blockBegin)) [[unlikely]] {
      if (!emit(s, win, blockBegin, cur, false)) {
        stopped = true;
        break;
      }
      blockBegin = cur;
    }
    ++cur;
  } while (cur != stop);
  return LiteralRun{cur, blockBegin, stopped};
}

DeflateOutcome Compressor::run() {
  total_ = context_.BytesLeft > 0 ? context_.BytesLeft : 0;
  if (total_ > kMaxEntrySize) {
    outcome_.status = DeflateStatus::TooLarge;
    return outcome_;
  }
  if (io_.OnTick && total_ > 0) nextTick_ = 1;

  // The block buffers are made in storage kept per thread and used again
  // by every run on it: allocated anew for every entry, blocks of this size
  // freed and taken again between the small allocations of a long run
  // scatter over the heap, and a process that stores many files grows by a
  // good part of the state per file. The window and chain tables are the
  // thread's spare buffers (MatchBuffers).
  struct alignas(DeflateState) Storage {
    unsigned char bytes[sizeof(DeflateState)];
  };
  thread_local std::unique_ptr<Storage> storage;
  if (!storage) storage = std::make_unique<Storage>();
  struct Made {
    DeflateState* state;
    ~Made() { state->~DeflateState(); }
  } made{new (storage->bytes) DeflateState(io_.WriteBlock)};
  DeflateState& s = *made.state;
  std::unique_ptr<MatchBuffers> buffers = takeBuffers();
  uint8_t* const win = buffers->window;
  uint16_t* const head = buffers->head;
  Links* const link = buffers->link;

  // Start: the first piece, then enough look-ahead.
  WindowPlace at{0, 0, 0, 0, 0};
  at.avail = readInput(win, kFirstRead);
  if (at.avail == 0) {
    inputEnded_ = true;
  } else if (at.avail < kLookahead) {
    at = fill(*buffers, at);
  }
  uint32_t cur = at.cur;
  int64_t avail = at.avail;
  int64_t blockBegin = at.blockBegin;
  int64_t base = at.base;
  uint32_t foundPos = at.foundPos;
  int64_t eventPos = eventPosition(base);
  uint32_t foundLen = kMinMatch - 1;

  // The positions below linked are in the chains; hash is the key of the
  // last of them. Position 0 goes in the general way (linkPositions would
  // take the key before it for a position's).
  uint32_t linked = 0;
  uint32_t hash = 0;
  hash = ((hash << kHashShift) ^ win[0]) & kHashMask;
  hash = ((hash << kHashShift) ^ win[1]) & kHashMask;

  bool bytePending = false;
  if (outcome_.status != DeflateStatus::Ok) avail = 0;  // the first read failed
  if (avail > 0) {
    hash = ((hash << kHashShift) ^ win[2]) & kHashMask;
    link[0].set(linksAfter(link, head[hash]));
    head[hash] = 0;
    linked = 1;
  }
  while (avail > 0) {
    if (cur >= linked) [[unlikely]] {
      // The positions up to kLinkAhead on go into their chains, as far as
      // their three bytes have been read (the rest too once the input has
      // ended: the keys of the last two then take bytes past its end, as
      // they always did, and what their searches find is cut to the one or
      // two bytes left).
      const int64_t ready = inputEnded_ ? avail : avail - 2;
      const uint32_t to = cur + static_cast<uint32_t>(std::min<int64_t>(ready, kLinkAhead));
      hash = linkPositions(win, head, link, linked, to - linked, hash);
      linked = to;
    }
    if (literalRuns_ && bytePending && foundLen == kMinMatch - 1) [[unlikely]] {
      // The positions before the next event that keep kLookahead bytes
      // ahead go through the literal loop as far as it takes them.
      const int64_t room = std::min({avail - kLookahead, eventPos - static_cast<int64_t>(cur),
                                     static_cast<int64_t>(linked) - static_cast<int64_t>(cur)});
      if (room > 0) {
        const LiteralRun run =
            literals(s, *buffers, LiteralRun{cur, blockBegin, false}, cur + static_cast<uint32_t>(room));
        avail -= run.cur - cur;
        cur = run.cur;
        blockBegin = run.blockBegin;
        if (run.stopped) break;
      }
    }
    if (static_cast<int64_t>(cur) >= eventPos) {
      if (static_cast<int64_t>(cur) >= tickPosition(base)) tickTo(base + cur + 1);
      if (base + cur >= chooseAt_) chooseMode(base + cur);
      eventPos = eventPosition(base);
    }
    // The chain of the string at cur.
    if (cur >= linked) [[unlikely]] continue;  // the literal loop went up to linked
    const uint64_t links = link[cur & kWMask].get();
    const uint32_t candidate = laneOf(links, 0);
    {
      // The bytes of the first two candidates of the position 8 on (a hint:
      // when that one is not linked yet its place holds older positions).
      const uint64_t ahead = link[(cur + 8) & kWMask].get();
      __builtin_prefetch(win + laneOf(ahead, 0));
      __builtin_prefetch(win + laneOf(ahead, 1));
    }

    const uint32_t heldLen = foundLen;
    const uint32_t heldPos = foundPos;
    foundLen = kMinMatch - 1;
    if (candidate != 0 && heldLen < kLazyLimit && cur - candidate <= kMaxDist) {
      // Most searches on data without repeats end at once: the first
      // candidate cannot beat the held length and the next one is out of
      // reach. That is told here without setting up the walk.
      const uint32_t limit = cur > kMaxDist ? cur - kMaxDist : 0;
      const unsigned firstFails =
          ((load64(win + candidate) ^ load64(win + cur)) & kCandidateBytes[heldLen & 7]) != 0 ? 1 : 0;
      const unsigned rejected = (heldLen < 8 ? 1u : 0u) & firstFails & (laneOf(links, 1) <= limit ? 1u : 0u);
      foundLen = rejected != 0 ? heldLen : longestMatch(win, link, cur, links, heldLen, foundPos);
      foundLen = static_cast<int64_t>(foundLen) > avail ? static_cast<uint32_t>(avail) : foundLen;
      foundLen -= static_cast<uint32_t>(foundLen == kMinMatch) & static_cast<uint32_t>(cur - foundPos > kTooFar);
    }

    if (heldLen >= kMinMatch && foundLen <= heldLen) {
      // The held match from the previous position is taken.
      ++spanMatches_;
      spanMatchBytes_ += heldLen;
      const uint32_t start = cur - 1;
      if (!sameBytes(win + start, win + heldPos, heldLen)) [[unlikely]] {
        outcome_.status = DeflateStatus::InvalidMatch;
        outcome_.matchStart = start;
        outcome_.matchSource = heldPos;
        outcome_.matchLength = heldLen;
        outcome_.message = EInvalidMatch(start, heldPos, heldLen).what();
        break;
      }
      const bool flush = s.blocks.ct_tally(start - heldPos, heldLen - kMinMatch,
                                           static_cast<int64_t>(cur) - blockBegin);
      avail -= heldLen - 1;
      cur += heldLen - 2;
      bytePending = false;
      foundLen = kMinMatch - 1;
      ++cur;
      if (flush) {
        if (!emit(s, win, blockBegin, cur, false)) break;
        blockBegin = cur;
      }
    } else if (bytePending) {
      if (s.blocks.ct_tally(0, win[cur - 1], static_cast<int64_t>(cur) - blockBegin)) {
        if (!emit(s, win, blockBegin, cur, false)) break;
        blockBegin = cur;
      }
      ++cur;
      --avail;
    } else {
      bytePending = true;
      ++cur;
      --avail;
    }
    // Once the input has ended, a refill only slides the window.
    if (avail < kLookahead && (!inputEnded_ || cur >= kSlideAt)) {
      at = fill(*buffers, WindowPlace{cur, avail, blockBegin, base, foundPos});
      if (at.base != base) {
        linked -= kWSize;
        cur = at.cur;
        blockBegin = at.blockBegin;
        base = at.base;
        foundPos = at.foundPos;
        eventPos = eventPosition(base);
      }
      avail = at.avail;
      if (outcome_.status != DeflateStatus::Ok) break;
    }
  }

  if (outcome_.status == DeflateStatus::Ok) {
    if (bytePending) s.blocks.ct_tally(0, win[cur - 1], static_cast<int64_t>(cur) - blockBegin);
    if (nextTick_ != std::numeric_limits<int64_t>::max()) tickTo(base + cur);
    emit(s, win, blockBegin, cur, true);
  }
  // Clean for the next call.
  if (base == 0 && outcome_.bytesRead < kCheapClear) {
    const int64_t used = outcome_.bytesRead;
    if (used < kCheapHeads) {
      for (int64_t p = 0; p < used; ++p) head[keyAt(win, static_cast<uint32_t>(p))] = 0;
    } else {
      std::memset(head, 0, sizeof buffers->head);
    }
    std::memset(win, 0, static_cast<size_t>(used));
  } else {
    std::memset(head, 0, sizeof buffers->head);
    std::memset(win, 0, sizeof buffers->window);
  }
  tSpareBuffers = std::move(buffers);

  context_.BytesLeft = total_ - (base + cur);
  outcome_.packedSize = s.out.bytesWritten();
  outcome_.stored = s.blocks.storedEntry();
  return outcome_;
}

}  // namespace

std::function<int64_t(uint8_t*, int64_t)> ReadBlockWithCrc(EngineContext& context, platform::File& source) {
  return [&context, &source](uint8_t* buffer, int64_t count) -> int64_t {
    const int64_t n = source.read(buffer, count);
    if (n > 0) {
      if (context.CrcTable) {
        UpdateCrcBuffer(*context.CrcTable, buffer, n, context.CrcValue);
      } else {
        context.CrcValue = UpdateCrcFast(context.CrcValue, buffer, n);
      }
    }
    return n;
  };
}

std::function<void(int64_t, int64_t)> ProgressTicks(EngineContext& context) {
  return [&context](int64_t done, int64_t total) {
    if (ProgressDue(false, context.NotifyStep, context.LastPercent, done, total) && context.ProgressSink) {
      context.ProgressSink(context.LastPercent);
    }
  };
}

std::vector<std::string> RebaseFormulations() { return rebaseChoice().names(); }

bool UseRebaseFormulation(const std::string& name) { return rebaseChoice().use(name); }

DeflateOutcome deflate(EngineContext& context, const DeflateIo& io) {
  Compressor compressor(context, io);
  return compressor.run();
}

}  // namespace zapaslon::engine
