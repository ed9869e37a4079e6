// UnpackEntry and the pieces of engine/bit_reader.h: progress over the
// compressed bytes, the byte source, the output window. The essays are in
// unpack.h and bit_reader.h.
#include "engine/unpack.h"

#include <algorithm>
#include <array>

#include "engine/bit_reader.h"
#include "engine/inflate.h"
#include "engine/legacy.h"

namespace zapaslon::engine {
namespace detail {
namespace {

// Slicing-by-8 tables of the reflected CRC-32 (polynomial 0xEDB88320):
// eight table lookups per eight bytes instead of one per byte.
struct CrcTables {
  uint32_t t[8][256];
  constexpr CrcTables() : t{} {
    for (uint32_t n = 0; n < 256; ++n) {
      uint32_t c = n;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
      t[0][n] = c;
    }
    for (uint32_t n = 0; n < 256; ++n)
      for (int k = 1; k < 8; ++k) t[k][n] = (t[k - 1][n] >> 8) ^ t[0][t[k - 1][n] & 0xFF];
  }
};
constexpr CrcTables kCrc{};

}  // namespace

uint32_t crcUpdate(uint32_t reg, const uint8_t* p, int64_t n) {
  while (n >= 8) {
    uint32_t lo = (uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24) ^ reg;
    uint32_t hi = uint32_t(p[4]) | uint32_t(p[5]) << 8 | uint32_t(p[6]) << 16 | uint32_t(p[7]) << 24;
    reg = kCrc.t[7][lo & 0xFF] ^ kCrc.t[6][(lo >> 8) & 0xFF] ^ kCrc.t[5][(lo >> 16) & 0xFF] ^
          kCrc.t[4][lo >> 24] ^ kCrc.t[3][hi & 0xFF] ^ kCrc.t[2][(hi >> 8) & 0xFF] ^
          kCrc.t[1][(hi >> 16) & 0xFF] ^ kCrc.t[0][hi >> 24];
    p += 8;
    n -= 8;
  }
  while (n-- > 0) reg = kCrc.t[0][(reg ^ *p++) & 0xFF] ^ (reg >> 8);
  return reg;
}

bool progressDue(bool force, uint8_t step, uint8_t& last, int64_t done, int64_t total) {
  if (done <= 0 || total <= 0) return false;
  uint8_t old = last;
  int64_t p = std::min<int64_t>(done, total) * 100 / total;
  last = static_cast<uint8_t>(p);
  if (force || (step != 0 && p % step == 0)) return p != old;
  return false;
}

void Progress::fire() {
  if (ctx_.ProgressSink) ctx_.ProgressSink(ctx_.LastPercent);
}

void Progress::call(int64_t done, bool force) {
  if (done > visited_) visited_ = done;
  if (progressDue(force, ctx_.NotifyStep, ctx_.LastPercent, done, total_)) fire();
}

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
    for (int m = (pFirst + step - 1) / step * step; m <= pLast; m += step) {
      // The first Done of the run whose percentage is at least m.
      int64_t d = std::max<int64_t>(first, (static_cast<int64_t>(m) * total_ + 99) / 100);
      if (d > done || percent(d) != m) continue;  // the run jumps over m
      int previous = d == first ? before : percent(d - 1);
      if (m == previous) continue;
      ctx_.LastPercent = static_cast<uint8_t>(m);
      fire();
    }
  }
  ctx_.LastPercent = static_cast<uint8_t>(pLast);
}

ByteSource::ByteSource(EngineContext& ctx, const ReadFunction& read, CryptKeys* keys, int64_t total)
    : ctx_(ctx), readFn_(read), keys_(keys), total_(total), progress_(ctx, total),
      buffer_(new uint8_t[kChunk + 8]()) {
  ctx_.BytesLeft = total;
}

bool ByteSource::refill() {
  pos_ = fill_ = 0;
  if (!ended_) {
    int64_t want = std::min(total_ - read_, kChunk);
    int64_t got = want > 0 && readFn_ ? readFn_(buffer_.get(), want) : 0;
    if (got > 0) {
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

bool OutputWindow::writeOut(const uint8_t* p, int64_t n) {
  if (!ctx_.WriteOutput || !ctx_.WriteOutput(p, n)) return false;
  ctx_.CrcValue = crcUpdate(ctx_.CrcValue, p, n);
  written_ += n;
  return true;
}

void OutputWindow::flushChunk() {
  const int64_t start = nextFlush - kHistory;
  if (!writeOut(buffer_.get() + start, kHistory)) {
    pos = start;
    badData(kWriteError);
  }
  nextFlush += kHistory;
  if (nextFlush + 1024 > kCapacity) {
    // Keep the 32 KiB before the first unwritten byte, at a chunk boundary.
    const int64_t keep = nextFlush - 2 * kHistory;
    std::memmove(buffer_.get(), buffer_.get() + keep, static_cast<std::size_t>(pos - keep));
    pos -= keep;
    nextFlush -= keep;
    base_ += keep;
  }
}

bool OutputWindow::finish() {
  const int64_t start = nextFlush - kHistory;
  if (pos <= start) return true;
  if (!writeOut(buffer_.get() + start, pos - start)) return false;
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
    if (!source.refill()) {
      ctx.BytesLeft = 0;
    } else {
      const uint8_t* p = source.cursor();
      int64_t n = source.chunkEnd() - p;
      if (!ctx.WriteOutput || !ctx.WriteOutput(p, n)) return kWriteError;
      ctx.CrcValue = crcUpdate(ctx.CrcValue, p, n);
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
  ctx.CrcValue = 0xFFFFFFFFu;
  int64_t compressed = entry.compressedSize - (keys ? kEncryptionHeaderSize : 0);
  const bool sizesPossible = entry.compressedSize >= 0 && entry.uncompressedSize >= 0;
  if (compressed < 0) compressed = 0;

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
  if (!window.finish()) result.finalWriteFailed = true;
  result.bytesWritten = storedWritten + window.written();
  return result;
}

UnpackResult UnpackEntry(EngineContext& ctx, const EntryInfo& entry, CryptKeys* keys,
                         const UnpackEvents& events) {
  ReadFunction read = [&ctx](uint8_t* buffer, int64_t count) -> int64_t {
    return ctx.InFile ? ctx.InFile->read(buffer, count) : -1;
  };
  return UnpackEntryFrom(ctx, entry, keys, read, events);
}

}  // namespace zapaslon::engine
