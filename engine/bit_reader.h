// The pieces that every decoder of the decompressor stands on: the progress
// rule over compressed bytes, the byte source over the entry's compressed
// data, the output window, and the bit reader of the older methods.
//
// Progress. The byte source reports progress before it hands out each byte,
// with Done = the bytes handed out so far, so one entry visits the Done
// values 0, 1, 2, ... in order. The Deflate decoder reads ahead in words and
// cannot afford a call per byte; it visits a whole run of Done values at
// once with visitThrough, which fires exactly the events that one call per
// value would fire: the percentage is monotone in Done, so an event fires
// for each multiple m of the step that some Done of the run maps to, unless
// m is the percentage already held. The test suite checks the two against
// each other.
//
// Byte source. Compressed bytes are read from the archive in chunks of
// min(bytes of the entry not yet read, 32768) into the input buffer and, for
// an encrypted entry, decrypted there in place, in order. A read that gives
// nothing (the end of the file or an error) ends the input: the entry's
// remaining count drops to 0 and the source answers -1 from then on.
//
// Output window. Decoded bytes go into one buffer that is also the history
// of the LZ77 decoders. It starts with 32768 zero bytes in front of the
// data, so a distance that reaches before the start of the data copies
// zeros, exactly as the zero-filled 32 KiB circular window of the format's
// reference decoders does. Bytes are written out in chunks of 32768 at the
// same stream offsets as a 32 KiB window would write them (a write failure
// leaves the same bytes on disk); then the buffer keeps the last 32 KiB and
// slides down, which costs one short move per 256 KiB of output. A chunk
// whose write fails stays in the window, as in a full 32 KiB window, so the
// final write tries it once more (the older methods, stored Deflate blocks);
// a coded Deflate block drops it instead and fails like a bad code.
//
// Every check of untrusted input goes through require(), which throws
// BadData with the error code; the decoder's entry point catches it and
// ends the entry.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>

#include "engine/context.h"
#include "engine/crypt.h"
#include "engine/messages.h"
#include "engine/unpack.h"

namespace zapaslon::engine::detail {


struct BadData {
  int32_t code;
};
[[noreturn]] inline void badData(int32_t code) { throw BadData{code}; }
inline void require(bool ok, int32_t code) {
  if (!ok) [[unlikely]]
    badData(code);
}

class Progress {
 public:
  Progress(EngineContext& ctx, int64_t total) : ctx_(ctx), total_(total) {}
  // One call of the rule with this Done.
  void call(int64_t done, bool force = false);
  // The calls for every Done from the last visited + 1 up to done, with
  // Force false, as a byte-by-byte source would make them.
  void visitThrough(int64_t done);
  int64_t total() const { return total_; }

 private:
  void fire();
  EngineContext& ctx_;
  int64_t total_;
  int64_t visited_ = 0;  // the highest Done visited so far
};

inline constexpr int64_t kChunk = 32768;

class ByteSource {
 public:
  ByteSource(EngineContext& ctx, const ReadFunction& read, CryptKeys* keys, int64_t total);

  // The general source: progress, then the next byte or -1.
  int next() {
    progress_.call(total_ - ctx_.BytesLeft);
    if (ctx_.BytesLeft < 1) return -1;
    if (pos_ == fill_ && !refill()) return -1;
    --ctx_.BytesLeft;
    return buffer_[pos_++];
  }

  // Bulk access (Deflate, stored data): the bytes of the current chunk not
  // yet taken. They are taken by moving the pointer; the caller accounts
  // for BytesLeft and progress itself.
  const uint8_t* cursor() const { return buffer_.get() + pos_; }
  const uint8_t* chunkEnd() const { return buffer_.get() + fill_; }
  void setCursor(const uint8_t* p) { pos_ = static_cast<int64_t>(p - buffer_.get()); }
  // Reads the next chunk once the current one is used up; false at the end
  // of the input (then BytesLeft is 0).
  bool refill();
  // Bytes read from the archive into the buffer so far.
  int64_t bytesRead() const { return read_; }
  bool ended() const { return ended_; }

  int64_t total() const { return total_; }
  Progress& progress() { return progress_; }
  EngineContext& ctx() { return ctx_; }

 private:
  EngineContext& ctx_;
  const ReadFunction& readFn_;
  CryptKeys* keys_;
  int64_t total_;
  Progress progress_;
  std::unique_ptr<uint8_t[]> buffer_;  // kChunk bytes and 8 of slack for word loads
  int64_t pos_ = 0;
  int64_t fill_ = 0;
  int64_t read_ = 0;
  bool ended_ = false;
};

class OutputWindow {
 public:
  static constexpr int64_t kHistory = 32768;
  static constexpr int64_t kCapacity = kHistory * 9 + 1024;

  explicit OutputWindow(EngineContext& ctx);

  uint8_t* data() { return buffer_.get(); }
  // Index of the next byte to produce.
  int64_t pos = kHistory;
  // Index at which the next chunk is complete.
  int64_t nextFlush = 2 * kHistory;

  // Writes the chunk that ends at nextFlush and slides the buffer when its
  // end comes near. False when the write failed; then nothing changes, so
  // the chunk is still there for the final write unless the caller drops it.
  bool flushChunk();
  // Writes everything not yet written; false when the write failed.
  bool finish();
  // Drops the bytes not yet written (after a stored block's bad length).
  void dropUnwritten() { pos = nextFlush - kHistory; }

  // The byte sink of the older methods. A failed write throws
  // BadData(25114) and keeps the full window for the final write.
  void PutByte(uint8_t b) {
    buffer_[pos++] = b;
    if (pos >= nextFlush && !flushChunk()) badData(kErrorWriting);
  }
  // Bytes produced so far (the output count).
  int64_t produced() const { return base_ + pos - kHistory; }
  int64_t written() const { return written_; }

 private:
  bool writeOut(const uint8_t* p, int64_t n);
  EngineContext& ctx_;
  std::unique_ptr<uint8_t[]> buffer_;
  int64_t base_ = 0;  // how far the buffer has slid: stream offset = base_ + index - kHistory
  int64_t written_ = 0;
};

// ReadCodeBits: LSB-first bits over the byte source. The current byte is
// fetched at the first call and the next one as soon as the current one's
// bits are used up, so the source is always one byte ahead.
class CodeBitReader {
 public:
  explicit CodeBitReader(ByteSource& source) : source_(source) {}
  // n bits (1..16), or -1 when the input ends before n are gathered; after
  // the end every call gives -1.
  int ReadCodeBits(int n) {
    if (!started_) {
      started_ = true;
      fetch();
    }
    if (ended_) return -1;
    int result = 0;
    int got = 0;
    while (got < n) {
      int take = n - got < left_ ? n - got : left_;
      result |= ((current_ >> (8 - left_)) & ((1 << take) - 1)) << got;
      got += take;
      left_ -= take;
      if (left_ == 0) {
        fetch();
        if (ended_ && got < n) return -1;
      }
    }
    return result;
  }

 private:
  void fetch() {
    int b = source_.next();
    if (b < 0) {
      ended_ = true;
      left_ = 0;
    } else {
      current_ = b;
      left_ = 8;
    }
  }
  ByteSource& source_;
  int current_ = 0;
  int left_ = 0;
  bool started_ = false;
  bool ended_ = false;
};

}  // namespace zapaslon::engine::detail
