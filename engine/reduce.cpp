// Reduce (ZIP methods 2 to 5): PKZIP 0.9's probabilistic coding of bytes by
// their predecessor, under a run-length style LZ77 with an escape byte.
//
// The stream starts with 256 follower sets, from byte value 255 down to 0:
// a count N (6 bits) and N bytes, the bytes that most often followed that
// value. Then each byte is coded relative to the last one: when the last
// byte has followers, one bit 0 and an index of B(N) bits pick a follower,
// one bit 1 and 8 bits give the byte literally; without followers, 8 bits.
// The bytes feed an expander: 144 (DLE) starts a match unless it is followed
// by 0 (a literal 144); the next byte holds the length in its low bits (the
// mask of the factor; the maximum value takes one more length byte) and the
// distance's high part in its high bits, the byte after that the distance's
// low 8 bits. Matches copy length + 3 bytes from up to 4096 bytes back in a
// zero-filled history, so a reference before the start gives zeros.
//
// Decoding stops at the declared uncompressed size or at the end of the
// input (the symbol being read is dropped). A follower set of more than 32
// bytes or an index at or past N cannot come from a compressor; the entry
// ends with 25109 "Bad block", and neither the sets nor the history are read
// or written outside their bounds.
#include <memory>

#include "engine/legacy.h"

namespace zapaslon::engine {

using detail::require;

namespace {

int followerIndexBits(int n) {
  if (n <= 2) return 1;
  if (n <= 4) return 2;
  if (n <= 8) return 3;
  if (n <= 16) return 4;
  if (n <= 32) return 5;
  return 6;
}

constexpr int kDle = 144;

}  // namespace

int32_t Reduce(detail::ByteSource& source, detail::OutputWindow& window, int factor,
               int64_t uncompressedSize) {
  static constexpr int kMask[5] = {0, 127, 63, 31, 15};
  static constexpr int kShift[5] = {0, 7, 6, 5, 4};
  if (factor < 1 || factor > 4) return kUnsupportedMethod;
  const int lengthMask = kMask[factor];
  const int distanceShift = kShift[factor];

  detail::CodeBitReader reader(source);
  uint8_t followers[256][32] = {};
  uint8_t count[256] = {};
  auto finish = [&]() {
    source.progress().call(source.total() - source.ctx().BytesLeft);
    return 0;
  };

  for (int c = 255; c >= 0; --c) {
    int n = reader.ReadCodeBits(6);
    if (n < 0) return finish();
    require(n <= 32, kBadBlock);
    count[c] = static_cast<uint8_t>(n);
    for (int i = 0; i < n; ++i) {
      int b = reader.ReadCodeBits(8);
      if (b < 0) return finish();
      followers[c][i] = static_cast<uint8_t>(b);
    }
  }

  auto history = std::make_unique<HistoryBuffer>(window, 4096);
  int state = 0;
  int v = 0;
  int64_t length = 0;
  int last = 0;
  while (window.produced() < uncompressedSize) {
    int c;
    const int n = count[last];
    if (n == 0) {
      c = reader.ReadCodeBits(8);
    } else {
      int bit = reader.ReadCodeBits(1);
      if (bit < 0) break;
      if (bit == 0) {
        int index = reader.ReadCodeBits(followerIndexBits(n));
        if (index < 0) break;
        require(index < n, kBadBlock);
        c = followers[last][index];
      } else {
        c = reader.ReadCodeBits(8);
      }
    }
    if (c < 0) break;
    last = c;

    switch (state) {
      case 0:
        if (c == kDle)
          state = 1;
        else
          history->PutHistoryByte(static_cast<uint8_t>(c));
        break;
      case 1:
        if (c == 0) {
          history->PutHistoryByte(kDle);
          state = 0;
        } else {
          v = c;
          length = c & lengthMask;
          state = length == lengthMask ? 2 : 3;
        }
        break;
      case 2:
        length += c;
        state = 3;
        break;
      default: {
        int distance = (v >> distanceShift) * 256 + c + 1;
        history->copy(distance, length + 3);
        state = 0;
        break;
      }
    }
  }
  return finish();
}

}  // namespace zapaslon::engine
