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
// Which candidate wins is part of the output, so the walk visits exactly
// the candidates of that chain in its order; two things make it fast
// without changing what it finds:
//
// - A link holds the next eight positions of the chain, not just the next
//   one: inserting a position copies seven of them from the link of its
//   predecessor. Following a chain is a run of dependent loads, and on text
//   a search looks at about 50 candidates; with one position per link the
//   walk spent about 11 cycles per candidate waiting for the next link (the
//   64 KiB table misses the first-level cache), with eight it waits once
//   per eight candidates and compares them while the next link loads. A
//   copied position stays what the chain would give: a link can only have
//   been overwritten (by the position 32768 later) when the position it
//   belongs to is already out of reach, and the walk stops there. Measured
//   on 16 MiB of text: one position per link 14.5 MB/s, two 15.1, four
//   22.6, eight 25.4; the table grows from 64 KiB to 512 KiB.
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
// Prefetches hide the two loads every search starts with: the chain head
// of the position 16 on and the links of the chain head 8 on are fetched
// ahead (only where a search follows; the positions inside a match are only
// inserted, and there the prefetches cost more than they gained), and a
// walk fetches the next link of its chain while it compares the group in
// hand. On already compressed data, where nearly every search fails at its
// first candidate, that made the compressor about 20% faster.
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

#include <bit>
#include <cstring>
#include <limits>
#include <memory>
#include <new>

#include "engine/bit_writer.h"
#include "engine/byte_order.h"
#include "engine/crc.h"
#include "engine/deflate_trees.h"
#include "engine/errors.h"
#include "engine/routines.h"

namespace zapaslon::engine {

namespace {

constexpr uint32_t kWSize = 32768;                  // window size
constexpr uint32_t kWMask = kWSize - 1;
constexpr uint32_t kWindowBuffer = 2 * kWSize;      // two window halves
constexpr uint32_t kWindowPad = 64;                 // room for loads past the last byte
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

constexpr int kLinkSpan = 8;  // chain positions held per link

// The next eight positions of a chain after a position, newest first; a 0
// ends the chain. The code reads and writes them as two words, positions 0
// to 3 and 4 to 7, position k in bits 16 * (k mod 4) and up.
static_assert(kLinkSpan == 8, "links are handled as two words of four positions");
struct Links {
  uint16_t lanes[kLinkSpan];  // in memory order; only get and set know their order

  void get(uint64_t& lo, uint64_t& hi) const {
    std::memcpy(&lo, lanes, 8);
    std::memcpy(&hi, lanes + 4, 8);
  }
  void set(uint64_t lo, uint64_t hi) {
    std::memcpy(lanes, &lo, 8);
    std::memcpy(lanes + 4, &hi, 8);
  }
  // Position k, 0 to 7.
  uint32_t next(int k) const {
    if constexpr (std::endian::native == std::endian::little) {
      return lanes[k];
    } else {
      uint64_t lo, hi;
      get(lo, hi);
      return static_cast<uint32_t>(((k < 4 ? lo : hi) >> (16 * (k & 3))) & 0xFFFF);
    }
  }
};

// The window and the chain tables, about 640 KB. They are kept for the next
// call of the same thread, so that a backup of many small files pays for
// them once, and are handed back clean: the window and the heads all zero,
// as a call expects them (the links need no clearing: every one read was
// written). A call that read less than kCheapClear bytes and never slid
// clears only what it wrote: its window bytes, and the heads of the keys
// of its positions.
struct MatchBuffers {
  alignas(64) uint8_t window[kWindowBuffer + kWindowPad];
  alignas(64) uint16_t head[kHashSize];  // newest position per hash key, 0 = none
  alignas(64) Links link[kWSize];        // by position mod 32768
};
constexpr int64_t kCheapClear = 16384;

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

// Number of equal leading bytes of a and b, at most limit. Reads up to 7
// bytes past limit.
inline uint32_t commonLength(const uint8_t* a, const uint8_t* b, uint32_t limit) {
  uint32_t n = 0;
  if constexpr (std::endian::native == std::endian::little) {
    while (n < limit) {
      const uint64_t diff = load64(a + n) ^ load64(b + n);
      if (diff != 0) {
        n += static_cast<uint32_t>(std::countr_zero(diff)) >> 3;
        return n < limit ? n : limit;
      }
      n += 8;
    }
    return limit;
  } else {
    while (n < limit && a[n] == b[n]) ++n;
    return n;
  }
}

// The longest match for the string at cur, from the first candidate on;
// heldLen is the length of the match held from the previous position, the
// length to beat. Returns the best length (heldLen when nothing beat it) and
// sets foundPos to the candidate that gave it, when one did.
inline uint32_t longestMatch(const uint8_t* window, const Links* link, uint32_t cur,
                             uint32_t candidate, uint32_t heldLen, uint32_t& foundPos) {
  uint32_t budget = heldLen >= kGoodLength ? kMaxChain >> 2 : kMaxChain;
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
  auto target = [&] {
    static constexpr uint64_t kUpTo[8] = {0, 0, 0x0000000000FFFFFFull, 0x00000000FFFFFFFFull,
                                          0x000000FFFF00FFFFull, 0x0000FFFFFF00FFFFull,
                                          0x00FFFFFFFF00FFFFull, 0xFFFFFFFFFF00FFFFull};
    if constexpr (std::endian::native == std::endian::little) {
      if (best < 8) {
        maskA = kUpTo[best];
        offB = 0;
        maskB = 0;
      } else {
        maskA = kUpTo[7];
        offB = best - 7;
        maskB = best >= 10 ? ~0ull : best == 9 ? ~0xFFull : ~0xFF00ull;  // byte 2 left out
      }
      scanB = load64(scan + offB);
    }
  };
  target();

  // Looks at one candidate; true when the search is to stop.
  auto examine = [&](uint32_t c) {
    const uint8_t* match = window + c;
    bool maybe;
    if constexpr (std::endian::native == std::endian::little) {
      maybe = (((load64(match) ^ scanA) & maskA) | ((load64(match + offB) ^ scanB) & maskB)) == 0;
    } else {
      maybe = match[best] == scan[best] && match[best - 1] == scan[best - 1] &&
              match[0] == scan[0] && match[1] == scan[1];
    }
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

  if (examine(candidate)) return best;
  for (;;) {
    const Links& links = link[candidate & kWMask];
    // The link of the group's last candidate is the next one the walk
    // needs: its load overlaps the comparisons of this group.
    __builtin_prefetch(&link[links.next(kLinkSpan - 1) & kWMask]);
    uint32_t c = 0;
    for (int k = 0; k < kLinkSpan; ++k) {
      c = links.next(k);
      if (c <= limit || --budget == 0) return best;
      if (examine(c)) return best;
    }
    candidate = c;
  }
}

class Compressor {
 public:
  Compressor(EngineContext& context, const DeflateIo& io) : context_(context), io_(io) {}
  DeflateOutcome run();

 private:
  int64_t readInput(uint8_t* buffer, int64_t count);
  void tickTo(int64_t done);
  bool emit(DeflateState& s, const uint8_t* window, int64_t blockBegin, uint32_t cur, bool last);

  EngineContext& context_;
  const DeflateIo& io_;
  DeflateOutcome outcome_;
  int64_t total_ = 0;
  int64_t nextTick_ = std::numeric_limits<int64_t>::max();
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

  uint32_t cur = 0;          // position of the string being examined
  int64_t avail = 0;         // valid input bytes from cur on
  int64_t blockBegin = 0;    // where the current block's input begins; negative once slid out
  int64_t base = 0;          // input offset of window[0]
  int64_t tickPos = nextTick_ == std::numeric_limits<int64_t>::max() ? nextTick_ : 0;
  bool inputEnded = false;
  uint32_t foundPos = 0;
  uint32_t foundLen = kMinMatch - 1;
  uint32_t lastInserted = 0;  // the position inserted last, and its links
  uint64_t lastLo = 0, lastHi = 0;

  auto slide = [&] {
    std::memcpy(win, win + kWSize, kWSize);
    foundPos -= kWSize;  // wraps when it is stale; it is then never used
    cur -= kWSize;
    blockBegin -= kWSize;
    base += kWSize;
    if (tickPos != std::numeric_limits<int64_t>::max()) tickPos -= kWSize;
    // Positions in the lower half are out of reach now; they become empty.
    for (uint32_t i = 0; i < kHashSize; ++i) {
      const uint16_t v = head[i];
      head[i] = static_cast<uint16_t>(v >= kWSize ? v - kWSize : 0);
    }
    uint16_t* const lanes = link[0].lanes;
    for (uint32_t i = 0; i < kLinkSpan * kWSize; ++i) {
      const uint16_t v = lanes[i];
      lanes[i] = static_cast<uint16_t>(v >= kWSize ? v - kWSize : 0);
    }
    lastInserted = 0;  // forgotten: a chain head of 0 is never looked up
  };

  auto fill = [&] {
    do {
      int64_t more = static_cast<int64_t>(kWindowBuffer) - avail - cur;
      if (cur >= kSlideAt) {
        slide();
        more += kWSize;
      }
      if (inputEnded) return;
      const int64_t n = readInput(win + cur + avail, more);
      if (n == 0) {
        inputEnded = true;
      } else {
        avail += n;
      }
    } while (avail < kLookahead && !inputEnded);
  };

  auto advanceTicks = [&](int64_t done) {
    tickTo(done);
    tickPos = nextTick_ == std::numeric_limits<int64_t>::max() ? nextTick_ : nextTick_ - base - 1;
  };

  // Start: the first piece, then enough look-ahead.
  avail = readInput(win, kFirstRead);
  if (avail == 0) {
    inputEnded = true;
  } else if (avail < kLookahead) {
    fill();
  }
  uint32_t hash = 0;
  hash = ((hash << kHashShift) ^ win[0]) & kHashMask;
  hash = ((hash << kHashShift) ^ win[1]) & kHashMask;

  // The key of the three bytes at pos, as the running key has it there.
  auto keyAt = [&](uint32_t pos) {
    return ((uint32_t{win[pos]} << (2 * kHashShift)) ^ (uint32_t{win[pos + 1]} << kHashShift) ^ win[pos + 2]) &
           kHashMask;
  };
  // Prefetches for the search at pos: the chain head of the position
  // 2 * kAhead on, and the links of the chain head of the position kAhead
  // on, whose head came in by the prefetch kAhead positions ago. Both are
  // only hints (a head can still change before its position comes), and
  // the bytes they read lie within the window and its padding. Inside a
  // match the positions are only inserted, one after the other, and the
  // prefetches would cost more than they save.
  constexpr uint32_t kAhead = 8;
  auto prefetchAhead = [&](uint32_t pos) {
    __builtin_prefetch(&head[keyAt(pos + 2 * kAhead)]);
    __builtin_prefetch(&link[head[keyAt(pos + kAhead)] & kWMask]);
  };
  auto insert = [&](uint32_t pos) -> uint32_t {
    hash = ((hash << kHashShift) ^ win[pos + 2]) & kHashMask;
    const uint32_t first = head[hash];
    head[hash] = static_cast<uint16_t>(pos);
    uint64_t lo = 0, hi = 0;
    if (first != 0) {
      // In runs the chain goes on with the position inserted just before,
      // whose links are still at hand.
      uint64_t olderLo = lastLo, olderHi = lastHi;
      if (first != lastInserted) link[first & kWMask].get(olderLo, olderHi);
      lo = (olderLo << 16) | first;
      hi = (olderHi << 16) | (olderLo >> 48);
    }
    link[pos & kWMask].set(lo, hi);
    lastInserted = pos;
    lastLo = lo;
    lastHi = hi;
    return first;
  };

  bool bytePending = false;
  while (avail > 0 && outcome_.status == DeflateStatus::Ok) {
    if (static_cast<int64_t>(cur) >= tickPos) advanceTicks(base + cur + 1);
    prefetchAhead(cur);
    const uint32_t candidate = insert(cur);

    const uint32_t heldLen = foundLen;
    const uint32_t heldPos = foundPos;
    foundLen = kMinMatch - 1;
    if (candidate != 0 && heldLen < kLazyLimit && cur - candidate <= kMaxDist) {
      foundLen = longestMatch(win, link, cur, candidate, heldLen, foundPos);
      if (foundLen > avail) foundLen = static_cast<uint32_t>(avail);
      if (foundLen == kMinMatch && cur - foundPos > kTooFar) foundLen = kMinMatch - 1;
    }

    if (heldLen >= kMinMatch && foundLen <= heldLen) {
      // The held match from the previous position is taken.
      const uint32_t start = cur - 1;
      if (std::memcmp(win + start, win + heldPos, heldLen) != 0) {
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
      for (uint32_t k = heldLen - 2; k != 0; --k) insert(++cur);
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
    if (avail < kLookahead) fill();
  }

  if (outcome_.status == DeflateStatus::Ok) {
    if (bytePending) s.blocks.ct_tally(0, win[cur - 1], static_cast<int64_t>(cur) - blockBegin);
    if (nextTick_ != std::numeric_limits<int64_t>::max()) tickTo(base + cur);
    emit(s, win, blockBegin, cur, true);
  }
  // Clean for the next call.
  if (base == 0 && outcome_.bytesRead < kCheapClear) {
    const int64_t used = outcome_.bytesRead;
    for (int64_t p = 0; p < used; ++p) head[keyAt(static_cast<uint32_t>(p))] = 0;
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

DeflateOutcome deflate(EngineContext& context, const DeflateIo& io) {
  Compressor compressor(context, io);
  return compressor.run();
}

}  // namespace zapaslon::engine
