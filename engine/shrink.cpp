// Shrink (ZIP method 1): LZW with codes of 9 to 13 bits and partial
// clearing, as PKZIP 1.x wrote it.
//
// Every code names a string: codes 0..255 the single bytes, every later
// code a known string plus one byte (its parent and its suffix). After each
// code the decoder adds the previous string plus the first byte of the
// current one under the lowest free code. Code 256 is a control code: its
// subcode 1 widens the codes by one bit, 2 clears partially: every code that
// no other code extends (child count 0) is freed, and the freed codes are
// handed out again lowest first. A code that is still free is the one being
// defined right now (the "KwKwK" case): it stands for the previous string
// plus that string's own first byte.
//
// Strings are spelled backwards by walking parent links onto a stack of
// 8192 entries. Damaged data can make the walk long or circular; the stack
// bound ends it with 25196, and a walk that reaches a freed entry ends the
// entry as an invalid code instead of reading outside the table. Codes wider
// than 24 bits cannot occur in valid data and end the entry the same way, so
// the bit reader is never asked for more bits than it can hold.
#include <memory>
#include <vector>

#include "engine/legacy.h"

namespace zapaslon::engine {

using detail::badData;
using detail::require;

namespace {

constexpr int kCodes = 8192;
constexpr int kFirstFree = 257;
constexpr int kMaxCodeSize = 24;

struct ShrinkTables {
  int32_t parent[kCodes];
  uint8_t suffix[kCodes];
  uint16_t children[kCodes];
  uint16_t freeList[kCodes - kFirstFree];
  int nextFree = kFirstFree;  // index into freeList plus 257; 8192: none left
  uint16_t stack[kCodes];

  ShrinkTables() {
    for (int c = 0; c < kCodes; ++c) {
      parent[c] = -1;
      suffix[c] = c < 256 ? static_cast<uint8_t>(c) : 0;
      children[c] = 0;
    }
    for (int c = kFirstFree; c < kCodes; ++c) freeList[c - kFirstFree] = static_cast<uint16_t>(c);
  }

  void partialClear() {
    std::vector<uint16_t> leaves;
    for (int c = kFirstFree; c < kCodes; ++c)
      if (children[c] == 0) leaves.push_back(static_cast<uint16_t>(c));
    nextFree = kCodes;
    for (auto it = leaves.rbegin(); it != leaves.rend(); ++it) {
      int c = *it;
      if (parent[c] >= 0 && children[parent[c]] > 0) --children[parent[c]];
      parent[c] = -1;
      suffix[c] = 0;
      children[c] = 0;
      --nextFree;
      freeList[nextFree - kFirstFree] = static_cast<uint16_t>(c);
    }
  }
};

}  // namespace

int32_t Shrink(detail::ByteSource& source, detail::OutputWindow& window) {
  auto t = std::make_unique<ShrinkTables>();
  detail::CodeBitReader reader(source);
  int codeSize = 9;

  int code = reader.ReadCodeBits(codeSize);
  require(code >= 0, kBadBlock);
  window.PutByte(static_cast<uint8_t>(code));
  int previous = code;
  uint8_t previousFirst = static_cast<uint8_t>(code);

  for (;;) {
    code = reader.ReadCodeBits(codeSize);
    if (code < 0) break;
    if (code == 256) {
      int sub = reader.ReadCodeBits(codeSize);
      if (sub < 0) break;
      if (sub == 1) {
        ++codeSize;
        require(codeSize <= kMaxCodeSize, kInvalidCode);
      } else if (sub == 2) {
        t->partialClear();
      } else {
        badData(kBadBlock);
      }
      continue;
    }
    require(code < kCodes, kInvalidCode);

    int depth = 0;
    auto push = [&](uint8_t b) {
      if (depth >= kCodes) {
        if (!window.finish()) badData(kErrorWriting);
        badData(kStackOverflow);
      }
      t->stack[depth++] = b;
    };
    int walk = code;
    if (code >= kFirstFree && t->parent[code] < 0) {
      push(previousFirst);
      walk = previous;
    }
    while (walk > 256) {
      push(t->suffix[walk]);
      walk = t->parent[walk];
    }
    require(walk >= 0, kInvalidCode);  // a freed entry on the way
    uint8_t first = t->suffix[walk];
    window.PutByte(first);
    while (depth > 0) window.PutByte(static_cast<uint8_t>(t->stack[--depth]));

    if (t->nextFree < kCodes) {
      int fresh = t->freeList[t->nextFree - kFirstFree];
      t->parent[fresh] = previous;
      t->suffix[fresh] = first;
      ++t->nextFree;
      if (t->children[previous] < 0xFFFF) ++t->children[previous];
    }
    previous = code;
    previousFirst = first;
  }
  return 0;
}

}  // namespace zapaslon::engine
