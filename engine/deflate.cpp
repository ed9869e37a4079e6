// First stage of the Deflate compressor: LZ77 match finding with hash
// chains and lazy evaluation.
//
// The input flows through a 64 KiB window of two halves. Matches reach back
// at most 32506 bytes (the 32 KiB dictionary of Deflate less the 262 bytes
// of look-ahead that every search wants in front of it), so once the current
// position passes 65274 the upper half is copied over the lower one, every
// position drops by 32768, and the freed half is read full again; the
// copy's cost, 32 KiB plus a rebase of 64 Ki chain entries, is paid once per
// 32 KiB of input. The upper half keeps its old bytes after the copy, and
// the comparisons near the end of the input may look at such stale bytes
// (they only decide between candidates; lengths are cut to the bytes
// available), so the window is kept exactly as described here: zeroed at
// the start, copied, read into, never cleared in between.
//
// Every position is inserted into a hash table of 32768 chain heads, keyed
// by its three bytes: the running key is shifted by 5 bits and the new byte
// xored in, so after three bytes the oldest has been shifted out of the 15
// bits. A second table links every position to the previous one with the
// same key (indexed by position mod 32768). Position 0 doubles as the empty
// link, so the very first byte of an entry is never a match source. A
// search walks the chain from the newest candidate: it skips a candidate
// unless the bytes at the current best length and the first two bytes agree
// (the third then agrees by the key), counts the common bytes eight at a
// time, stops at a match of 128 and after 128 candidates (32 when the
// previous match already reached 8 bytes), and never goes farther back than
// the distance limit. A match of only 3 bytes farther than 4096 back is not
// worth its distance code and is dropped.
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
//
// Alternatives measured and rejected are listed beside the code they
// concern.
#include "engine/deflate.h"

#include <bit>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>

#include "engine/bit_writer.h"
#include "engine/deflate_trees.h"

namespace zapaslon::engine {

namespace {

constexpr uint32_t kWSize = 32768;                  // window size
constexpr uint32_t kWMask = kWSize - 1;
constexpr uint32_t kWindowBuffer = 2 * kWSize;      // two window halves
constexpr uint32_t kWindowPad = 16;                 // room for 8-byte loads past the last byte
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

// Working state of one call, about 300 KB.
struct DeflateState {
  explicit DeflateState(const ByteSink& sink) : out(sink), blocks(out) {}
  alignas(64) uint8_t window[kWindowBuffer + kWindowPad];
  uint16_t head[kHashSize];  // newest position per hash key, 0 = none
  uint16_t link[kWSize];     // previous position with the same key, by position mod 32768
  BitWriter out;
  BlockWriter blocks;
};

inline uint16_t load16(const uint8_t* p) {
  uint16_t v;
  std::memcpy(&v, p, 2);
  return v;
}

inline uint64_t load64(const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  return v;
}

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
inline uint32_t longestMatch(const uint8_t* window, const uint16_t* link, uint32_t cur,
                             uint32_t candidate, uint32_t heldLen, uint32_t& foundPos) {
  uint32_t budget = heldLen >= kGoodLength ? kMaxChain >> 2 : kMaxChain;
  const uint32_t limit = cur > kMaxDist ? cur - kMaxDist : 0;
  uint32_t best = heldLen;
  const uint8_t* scan = window + cur;
  const uint16_t scanStart = load16(scan);
  uint16_t scanEnd = load16(scan + best - 1);
  do {
    const uint8_t* match = window + candidate;
    if (load16(match + best - 1) == scanEnd && load16(match) == scanStart) {
      // Bytes 0 and 1 are equal, and byte 2 then is by the hash key.
      const uint32_t len = 3 + commonLength(scan + 3, match + 3, kMaxMatch - 3);
      if (len > best) {
        foundPos = candidate;
        best = len;
        if (len >= kNiceLength) break;
        scanEnd = load16(scan + best - 1);
      }
    }
  } while ((candidate = link[candidate & kWMask]) > limit && --budget != 0);
  return best;
}

class Compressor {
 public:
  Compressor(EngineContext& context, const DeflateIo& io) : context_(context), io_(io) {}
  DeflateOutcome run();

 private:
  int64_t readInput(uint8_t* buffer, int64_t count);
  void tickTo(int64_t done);
  bool emit(DeflateState& s, int64_t blockBegin, uint32_t cur, bool last);

  EngineContext& context_;
  const DeflateIo& io_;
  DeflateOutcome outcome_;
  int64_t total_ = 0;
  int64_t nextTick_ = std::numeric_limits<int64_t>::max();
};

int64_t Compressor::readInput(uint8_t* buffer, int64_t count) {
  int64_t n = io_.ReadBlock ? io_.ReadBlock(buffer, count) : 0;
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

bool Compressor::emit(DeflateState& s, int64_t blockBegin, uint32_t cur, bool last) {
  const uint8_t* input = blockBegin >= 0 ? s.window + blockBegin : nullptr;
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

  auto state = std::make_unique<DeflateState>(io_.WriteBlock);
  DeflateState& s = *state;
  uint8_t* const win = s.window;
  uint16_t* const head = s.head;
  uint16_t* const link = s.link;
  std::memset(win, 0, sizeof s.window);
  std::memset(head, 0, sizeof s.head);  // the links need no clearing: every one followed was written

  uint32_t cur = 0;          // position of the string being examined
  int64_t avail = 0;         // valid input bytes from cur on
  int64_t blockBegin = 0;    // where the current block's input begins; negative once slid out
  int64_t base = 0;          // input offset of window[0]
  int64_t tickPos = nextTick_ == std::numeric_limits<int64_t>::max() ? nextTick_ : 0;
  bool inputEnded = false;
  uint32_t foundPos = 0;
  uint32_t foundLen = kMinMatch - 1;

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
    for (uint32_t i = 0; i < kWSize; ++i) {
      const uint16_t v = link[i];
      link[i] = static_cast<uint16_t>(v >= kWSize ? v - kWSize : 0);
    }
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

  auto insert = [&](uint32_t pos) -> uint32_t {
    hash = ((hash << kHashShift) ^ win[pos + 2]) & kHashMask;
    const uint32_t first = head[hash];
    link[pos & kWMask] = static_cast<uint16_t>(first);
    head[hash] = static_cast<uint16_t>(pos);
    return first;
  };

  bool bytePending = false;
  while (avail > 0 && outcome_.status == DeflateStatus::Ok) {
    if (static_cast<int64_t>(cur) >= tickPos) advanceTicks(base + cur + 1);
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
        char text[96];
        std::snprintf(text, sizeof text, "Start: %d, Match: %d, Length: %d", static_cast<int>(start),
                      static_cast<int>(heldPos), static_cast<int>(heldLen));
        outcome_.status = DeflateStatus::InvalidMatch;
        outcome_.message = text;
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
        if (!emit(s, blockBegin, cur, false)) break;
        blockBegin = cur;
      }
    } else if (bytePending) {
      if (s.blocks.ct_tally(0, win[cur - 1], static_cast<int64_t>(cur) - blockBegin)) {
        if (!emit(s, blockBegin, cur, false)) break;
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
    emit(s, blockBegin, cur, true);
  }
  std::memset(win, 0, sizeof s.window);

  context_.BytesLeft = total_ - (base + cur);
  outcome_.packedSize = s.out.bytesWritten();
  outcome_.stored = s.blocks.storedEntry();
  return outcome_;
}

}  // namespace

DeflateOutcome deflate(EngineContext& context, const DeflateIo& io) {
  Compressor compressor(context, io);
  return compressor.run();
}

}  // namespace zapaslon::engine
