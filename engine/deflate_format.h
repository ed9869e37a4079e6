// The constants of the Deflate format (RFC 1951) that the compressor and the
// decoder share: the extra bits of the length and distance codes, the order
// in which a dynamic block sends the code-length code's own lengths, and the
// bit reversal that turns a canonical code into the least-significant-bit-
// first order of the stream.
#pragma once

#include <cstdint>

namespace zapaslon::engine {

inline constexpr int kLengthCodes = 29;      // length codes 257..285
inline constexpr int kDistanceCodes = 30;
inline constexpr int kCodeLengthCodes = 19;  // the code-length alphabet

inline constexpr uint8_t kExtraLengthBits[kLengthCodes] = {
    0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
inline constexpr uint8_t kExtraDistanceBits[kDistanceCodes] = {
    0, 0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
// The order in which the code-length alphabet's own lengths are sent.
inline constexpr uint8_t kCodeLengthOrder[kCodeLengthCodes] = {
    16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

// The low `length` bits of code in reverse order.
constexpr uint16_t reverseBits(unsigned code, int length) {
  unsigned result = 0;
  for (int i = 0; i < length; ++i) {
    result = (result << 1) | (code & 1);
    code >>= 1;
  }
  return static_cast<uint16_t>(result);
}

}  // namespace zapaslon::engine
