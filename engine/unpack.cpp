// UnpackEntry and the pieces of engine/bit_reader.h: progress over the
// compressed bytes, the byte source, the output window. The essays are in
// unpack.h and bit_reader.h.
#include "engine/unpack.h"

#include <algorithm>
#include <array>

#include "engine/bit_reader.h"
#include "engine/crc.h"
#include "engine/routines.h"
#include "engine/inflate.h"
#include "engine/legacy.h"

namespace zapaslon::engine {
namespace detail {
void Progress::fire() {
  if (ctx_.ProgressSink) ctx_.ProgressSink(ctx_.LastPercent);
}

// visited_ only moves forward, so visitThrough does not replay bytes already reported here, even
// if a later call passes a smaller done.
void Progress::call(int64_t done, bool force) {
  if (done > visited_) visited_ = done;
  if (ProgressDue(force, ctx_.NotifyStep, ctx_.LastPercent, done, total_)) fire();
}

// Gives the events that one unforced call per byte would give, without the loop over bytes. With a
// total of 1000, visited_ at 40, done 160 and step 5, the percentages run from 4 to 16, and events
// fire for 5, 10 and 15, at bytes 50, 100 and 150.
void Progress::visitThrough(int64_t done) {
  if (done > total_) done = total_;
  if (done <= visited_) return;
  const int64_t first = visited_ + 1;
  visited_ = done;
  if (total_ <= 0) return;
  const int step = ctx_.NotifyStep;
  auto percent = [this](int64_t d) { return static_cast<int>(d * 100 / total_); };
  const int pFirst = percent(first);
  const int pLast = percent(done);
  const int before = ctx_.LastPercent;
  if (step != 0) {
    // Starts at the first multiple of step not below pFirst: 4 with step 5 gives (4 + 4) / 5 * 5 =
    // 5.
    for (int m = (pFirst + step - 1) / step * step; m <= pLast; m += step) {
      // The first Done of the run whose percentage is at least m.
      int64_t d = std::max<int64_t>(first, (static_cast<int64_t>(m) * total_ + 99) / 100);
      // Small totals skip percentages: with a total of 30, byte 1 is 3 percent and byte 2 is 6, so
      // 5 is never reached.
      if (d > done || percent(d) != m) continue;  // the run jumps over m
      // Only the first byte of the run has its predecessor outside it, so there the percentage
      // left by the previous call decides whether m is new.
      int previous = d == first ? before : percent(d - 1);
      if (m == previous) continue;
      // Set before fire, which passes LastPercent to the sink.
      ctx_.LastPercent = static_cast<uint8_t>(m);
      fire();
    }
  }
  // Recorded even when no event fired, so the next run compares with the percentage actually
  // reached.
  ctx_.LastPercent = static_cast<uint8_t>(pLast);
}

ByteSource::ByteSource(EngineContext& ctx, const ReadFunction& read, CryptKeys* keys, int64_t total)
    : ctx_(ctx), readFn_(read), keys_(keys), total_(total), progress_(ctx, total),
      buffer_(new uint8_t[kChunk + 8]()) {
  ctx_.BytesLeft = total;
}

// Replaces the whole buffer, so the caller must have consumed the old chunk first. The end is
// sticky: once a read gives nothing or fails, ended_ stops further reads, and BytesLeft drops to 0
// even if the declared size was not reached.
bool ByteSource::refill() {
  pos_ = fill_ = 0;
  if (!ended_) {
    int64_t want = std::min(total_ - read_, kChunk);
    int64_t got = want > 0 && readFn_ ? readFn_(buffer_.get(), want) : 0;
    if (got > 0) {
      // A reader that claims more than it was asked for must not push fill_ past the chunk.
      got = std::min(got, want);
      if (keys_) decryptBuffer(*keys_, buffer_.get(), static_cast<std::size_t>(got));
      read_ += got;
      fill_ = got;
      return true;
    }
    ended_ = true;
  }
  ctx_.BytesLeft = 0;
  return false;
}

OutputWindow::OutputWindow(EngineContext& ctx) : ctx_(ctx), buffer_(new uint8_t[kCapacity]()) {}

// The CRC and the count move only after a successful write, so both cover just the bytes the
// output routine accepted.
bool OutputWindow::writeOut(const uint8_t* p, int64_t n) {
  if (!ctx_.WriteOutput || !ctx_.WriteOutput(p, n)) return false;
  ctx_.CrcValue = UpdateCrcFast(ctx_.CrcValue, p, n);
  written_ += n;
  return true;
}

// nextFlush is the end of the chunk to be written, so its start lies kHistory below. On failure
// nothing moves, and the chunk still counts as unwritten.
bool OutputWindow::flushChunk() {
  const int64_t start = nextFlush - kHistory;
  if (!writeOut(buffer_.get() + start, kHistory)) return false;
  nextFlush += kHistory;
  if (nextFlush + 1024 > kCapacity) {
    // Keep the 32 KiB before the first unwritten byte, at a chunk boundary.
    const int64_t keep = nextFlush - 2 * kHistory;
    // Moves the history and any bytes decoded beyond the chunk; the ranges may overlap, hence
    // memmove. Afterwards nextFlush is 2 * kHistory, and base_ grows by what pos loses, so their
    // sum is unchanged.
    std::memmove(buffer_.get(), buffer_.get() + keep, static_cast<std::size_t>(pos - keep));
    pos -= keep;
    nextFlush -= keep;
    base_ += keep;
  }
  return true;
}

bool OutputWindow::finish() {
  const int64_t start = nextFlush - kHistory;
  if (pos <= start) return true;
  if (!writeOut(buffer_.get() + start, pos - start)) return false;
  // Puts the computed start at pos, so a second call writes nothing; Shrink may already have
  // called finish before UnpackEntryFrom does.
  nextFlush = pos + kHistory;  // nothing left to write
  return true;
}

}  // namespace detail

namespace {

using namespace detail;

// Stored data: whole chunks straight from the input buffer to the file.
int32_t copyStored(ByteSource& source, OutputWindow& window, int64_t& written, EngineContext& ctx) {
  if (source.total() <= 0) return 0;
  do {
    // Input that ends early is no error here: BytesLeft becomes 0, the loop ends with code 0 and
    // the shortfall is left to the caller's CRC check.
    if (!source.refill()) {
      ctx.BytesLeft = 0;
    } else {
      const uint8_t* p = source.cursor();
      int64_t n = source.chunkEnd() - p;
      if (!ctx.WriteOutput || !ctx.WriteOutput(p, n)) return kErrorWriting;
      ctx.CrcValue = UpdateCrcFast(ctx.CrcValue, p, n);
      written += n;
      ctx.BytesLeft -= n;
      source.setCursor(p + n);
    }
    source.progress().call(source.total() - ctx.BytesLeft, true);
  } while (ctx.BytesLeft > 0);
  return 0;
}

}  // namespace

UnpackResult UnpackEntryFrom(EngineContext& ctx, const EntryInfo& entry, CryptKeys* keys,
                             const ReadFunction& read, const UnpackEvents& events) {
  UnpackResult result;
  // The decoders write through the context; a routine given for this entry
  // takes the context's place for the length of the call.
  struct ScopedOutput {
    EngineContext& ctx;
    std::function<bool(const uint8_t*, int64_t)> saved;
    bool swapped;
    // Being a destructor, this restores the routine also when an exception other than BadData,
    // such as a write error, leaves the function.
    ~ScopedOutput() {
      if (swapped) ctx.WriteOutput = std::move(saved);
    }
  } scoped{ctx, {}, static_cast<bool>(events.Write)};
  if (scoped.swapped) {
    scoped.saved = std::move(ctx.WriteOutput);
    ctx.WriteOutput = events.Write;
  }
  ctx.CrcValue = 0xFFFFFFFFu;
  // Impossible sizes decode nothing; the header is taken off only a size
  // that is not negative, so the subtraction cannot overflow.
  const bool sizesPossible = entry.compressedSize >= 0 && entry.uncompressedSize >= 0;
  // A recorded size of 112 with keys leaves 100 bytes of data; an encrypted entry recorded as
  // shorter than its header leaves 0.
  const int64_t compressed =
      sizesPossible ? std::max<int64_t>(0, entry.compressedSize - (keys ? kEncryptionHeaderSize : 0)) : 0;

  ByteSource source(ctx, read, keys, compressed);
  OutputWindow window(ctx);
  int64_t storedWritten = 0;
  int32_t code = 0;
  bool silent = false;
  try {
    if (!sizesPossible) {
      code = kBadBlock;
    } else {
      switch (entry.method) {
        case 0:
          code = copyStored(source, window, storedWritten, ctx);
          break;
        case 1:
          code = Shrink(source, window);
          break;
        case 2:
        case 3:
        case 4:
        case 5:
          // Methods 2 to 5 become factors 1 to 4.
          code = Reduce(source, window, entry.method - 1, entry.uncompressedSize);
          break;
        case 6:
          code = Implode(source, window, entry.flags, entry.uncompressedSize);
          break;
        case 8:
          code = InflateData(source, window);
          silent = true;
          break;
        default:
          code = kUnsupportedMethod;
          break;
      }
    }
  } catch (const BadData& bad) {
    code = bad.code;
  }
  if (code != 0) {
    result.errorCode = code;
    if (!silent) {
      result.shown = true;
      if (events.ShowMessage) events.ShowMessage(code);
    }
  }
  // Runs after an error too, so bytes decoded before the damage still reach the file.
  if (!window.finish()) result.finalWriteFailed = true;
  // Stored data bypasses the window, so at most one of the two counts is above 0.
  result.bytesWritten = storedWritten + window.written();
  return result;
}

UnpackResult UnpackEntry(EngineContext& ctx, const EntryInfo& entry, CryptKeys* keys,
                         const UnpackEvents& events) {
  ReadFunction read = [&ctx](uint8_t* buffer, int64_t count) -> int64_t {
    // A missing InFile reads as an error, which refill treats as the end of the input.
    return ctx.InFile ? ctx.InFile->read(buffer, count) : -1;
  };
  return UnpackEntryFrom(ctx, entry, keys, read, events);
}

}  // namespace zapaslon::engine
