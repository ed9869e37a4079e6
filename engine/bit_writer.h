// Bit output of the Deflate compressor.
//
// Deflate packs its fields least significant bit first: the first bit of a
// field goes into the lowest free bit of the current byte, and Huffman codes
// are therefore kept bit-reversed by whoever builds them. A stream ends on a
// byte boundary with the unused high bits of its last byte set to 0; a stored
// block starts on a byte boundary. The bytes that result from a sequence of
// fields are fixed by that rule alone, so the accumulator may be of any
// width: this one gathers bits in 64 bits and moves them to the byte buffer
// 32 at a time, which keeps the common case to one shift, one or and one
// compare per field. The block writer's loop over its symbols takes the
// accumulator into locals and moves whole bytes after each symbol with one
// 8-byte store (commit), which needs no test of the bit count.
//
// Bytes wait in a 1024-byte buffer and reach the sink in pieces of at most
// 1024 bytes; raw data (the content of stored blocks) bypasses the buffer
// and is handed to the sink in one piece, after everything buffered. A sink
// that takes fewer bytes than it is given marks the writer as failed: from
// then on nothing more is written, and the caller sees the failure through
// failed() after its next step.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>
#include <functional>

namespace zapaslon::engine {

// Takes count bytes of output; true when all of them were written.
using ByteSink = std::function<bool(const uint8_t* data, int64_t count)>;

class BitWriter {
 public:
  static constexpr int kBufferSize = 1024;

  // sink must outlive the writer.
  explicit BitWriter(const ByteSink& sink) : sink_(sink) {}

  // Appends the low `length` bits of value, least significant bit first.
  // Preconditions: 0 <= length <= 32 and value < 2^length.
  void send_bits(uint32_t value, int length) {
    bits_ |= static_cast<uint64_t>(value) << count_;
    count_ += length;
    if (count_ >= 32) spill();
  }

  // Writes out the bits of a partial last byte (padded with 0 bits) and
  // everything buffered; the next field starts on a byte boundary.
  void AlignOutput() {
    while (count_ > 0) {
      putByte(static_cast<uint8_t>(bits_));
      bits_ >>= 8;
      count_ = count_ > 8 ? count_ - 8 : 0;
    }
    bits_ = 0;
    FlushOutput();
  }

  // Hands the buffered bytes to the sink.
  void FlushOutput() {
    if (used_ > 0) {
      deliver(buffer_, used_);
      used_ = 0;
    }
  }

  // A 16-bit value, low byte first, on a byte boundary (call AlignOutput
  // before).
  void OutWord(uint16_t value) {
    putByte(static_cast<uint8_t>(value));
    putByte(static_cast<uint8_t>(value >> 8));
  }

  // Aligns, then writes data unchanged, after everything buffered.
  void writeRaw(const uint8_t* data, int64_t count) {
    AlignOutput();
    if (count > 0) deliver(data, count);
  }

  // Bulk output for a loop that keeps the accumulator in locals (stores
  // into the byte buffer may alias anything, so the members would be
  // reloaded after each one): take the bits waiting, add fields to them,
  // commit after at most 56 bits of fields, and give them back. Nothing
  // else may be sent in between. A commit moves the whole bytes to the
  // buffer with one 8-byte store and no branch but the rare one that hands
  // a full buffer to the sink (in pieces of exactly kBufferSize bytes).
  struct Bits {
    uint64_t bits;
    int count;  // below 8 after a commit
    int used;   // bytes in the buffer
  };
  Bits takeBits() {
    Bits b{bits_, count_, used_};
    commit(b);
    return b;
  }
  void giveBits(Bits b) {
    bits_ = b.bits;
    count_ = b.count;
    used_ = b.used;
  }
  // The low `length` bits of value (value < 2^length) after the bits in b.
  static void add(Bits& b, uint64_t value, int length) {
    b.bits |= value << b.count;
    b.count += length;
  }
  // Precondition: b.count <= 63.
  void commit(Bits& b) {
    if constexpr (std::endian::native == std::endian::little) {
      std::memcpy(buffer_ + b.used, &b.bits, 8);
    } else {
      for (int i = 0; i < 8; ++i) buffer_[b.used + i] = static_cast<uint8_t>(b.bits >> (8 * i));
    }
    const int whole = b.count >> 3;
    b.used += whole;
    b.bits >>= 8 * whole;  // whole is at most 7
    b.count &= 7;
    if (b.used >= kBufferSize) [[unlikely]] {
      used_ = b.used;
      flushFull();
      b.used = used_;
    }
  }

  // Bytes the sink has taken so far.
  int64_t bytesWritten() const { return written_; }
  // Bits sent so far, buffered ones included (written bytes count 8 each).
  int64_t bitsSent() const { return (written_ + used_) * 8 + count_; }
  bool failed() const { return failed_; }

 private:
  void spill() {
    spillWord(static_cast<uint32_t>(bits_));
    bits_ >>= 32;
    count_ -= 32;
  }

  void spillWord(uint32_t word) {
    if (used_ + 4 > kBufferSize) FlushOutput();
    if constexpr (std::endian::native == std::endian::little) {
      std::memcpy(buffer_ + used_, &word, 4);
    } else {
      for (int i = 0; i < 4; ++i) buffer_[used_ + i] = static_cast<uint8_t>(word >> (8 * i));
    }
    used_ += 4;
  }

  // Hands a full buffer to the sink; the bytes a commit put past it move
  // to the front.
  void flushFull() {
    deliver(buffer_, kBufferSize);
    used_ -= kBufferSize;
    std::memmove(buffer_, buffer_ + kBufferSize, static_cast<size_t>(used_));
  }

  void putByte(uint8_t byte) {
    if (used_ == kBufferSize) FlushOutput();
    buffer_[used_++] = byte;
  }

  void deliver(const uint8_t* data, int64_t count) {
    if (failed_) return;
    if (!sink_ || !sink_(data, count)) {
      failed_ = true;
      return;
    }
    written_ += count;
  }

  const ByteSink& sink_;
  uint64_t bits_ = 0;  // waiting bits, the oldest in the lowest position
  int count_ = 0;      // number of waiting bits, below 32 between calls
  int used_ = 0;       // bytes in buffer_
  bool failed_ = false;
  int64_t written_ = 0;
  uint8_t buffer_[kBufferSize + 8];  // room for the 8-byte store of a commit
};

}  // namespace zapaslon::engine
