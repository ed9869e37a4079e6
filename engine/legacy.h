// The older ZIP methods, decoded through the byte source and the output
// window of the decompressor (engine/bit_reader.h): Shrink (method 1),
// Reduce (methods 2 to 5, factor = method - 1) and Implode (method 6). Each
// returns 0, or the code of the error that ended it; UnpackEntry shows that
// code's message. The essays are at the top of shrink.cpp, reduce.cpp and
// implode.cpp.
#pragma once

#include <cstdint>

#include "engine/bit_reader.h"

namespace zapaslon::engine {

// 8192-byte circular dictionary of size D (4096 or 8192) of Reduce; starts
// zeroed so references before the data give zeros. (Implode copies its
// matches straight out of the output window, which gives the same bytes.)
class HistoryBuffer {
 public:
  HistoryBuffer(detail::OutputWindow& window, int size) : window_(window), size_(size) {}
  void PutHistoryByte(uint8_t b) {
    window_.PutByte(b);
    data_[pos_] = b;
    pos_ = (pos_ + 1) & (size_ - 1);
  }
  // Copies length bytes starting distanceBack bytes before the position
  // (distanceBack >= 1), one byte at a time, so the copy may overlap what it
  // produces.
  void copy(int distanceBack, int64_t length) {
    int from = (pos_ - distanceBack) & (size_ - 1);
    for (int64_t i = 0; i < length; ++i) {
      PutHistoryByte(data_[from]);
      from = (from + 1) & (size_ - 1);
    }
  }
  int position() const { return pos_; }
  int size() const { return size_; }

 private:
  detail::OutputWindow& window_;
  int size_;
  int pos_ = 0;
  uint8_t data_[8192] = {};
};

int32_t Shrink(detail::ByteSource& source, detail::OutputWindow& window);
int32_t Reduce(detail::ByteSource& source, detail::OutputWindow& window, int factor,
               int64_t uncompressedSize);
int32_t Implode(detail::ByteSource& source, detail::OutputWindow& window, uint16_t flags,
                int64_t uncompressedSize);

}  // namespace zapaslon::engine
