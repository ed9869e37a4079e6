// Little-endian fields read straight from the bytes of a file (a string or a
// byte vector), so that tests check records without the engine's reader.
// A field past the end throws.
#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>

namespace zapaslon::testsupport {

template <class Bytes>
uint16_t le16(const Bytes& b, std::size_t at) {
  if (at + 2 > b.size()) throw std::out_of_range("record past the end");
  return static_cast<uint16_t>(static_cast<uint8_t>(b[at]) | (static_cast<uint8_t>(b[at + 1]) << 8));
}

template <class Bytes>
uint32_t le32(const Bytes& b, std::size_t at) {
  return le16(b, at) | (static_cast<uint32_t>(le16(b, at + 2)) << 16);
}

}  // namespace zapaslon::testsupport
