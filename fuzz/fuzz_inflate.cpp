// Differential fuzzing of Inflate against zlib's raw inflate.
//
// zlib decodes with a preset dictionary of 32768 zero bytes, which is what
// our zero-filled window means for distances reaching before the start of
// the data (plain zlib rejects them as "too far back"). Then:
// - zlib accepts: we accept too, with the same bytes;
// - zlib rejects: we fail too, except where our rules are wider than zlib's
//   and zlib says so by its message: up to 288 literal/length and 32
//   distance codes ("too many length or distance symbols"; the extra
//   symbols are invalid only when used) and a leading code-length repeat,
//   which repeats length 0 ("invalid bit length repeat"). In those cases
//   our output must still be what we decode twice in a row.
// Every run must end (the input is finite and a block that runs past it is
// a data error) and the output is bounded by what the input can expand to.
// Every fast loop of the processor (the portable one and the BMI2 one)
// must give the same verdict, bytes and CRC.
//
// The same input also goes through the older methods' decoders (Shrink,
// Reduce 1-4, Implode with its four flag combinations), chosen by its first
// byte, with a declared size taken from the next two: there is no oracle
// for them among the peers here, so the checks are that every run ends,
// stays inside its tables (the sanitizers watch) and writes no more than the
// declared size allows.
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <algorithm>
#include <vector>

#include "engine/inflate.h"
#include "engine/unpack.h"

namespace {

struct ZlibVerdict {
  bool ok;
  std::string message;
  std::vector<uint8_t> out;
};

ZlibVerdict zlibInflate(const uint8_t* data, size_t size) {
  static const std::vector<uint8_t> zeros(32768, 0);
  z_stream z{};
  inflateInit2(&z, -15);
  inflateSetDictionary(&z, zeros.data(), 32768);
  ZlibVerdict v{false, "", {}};
  uint8_t buf[65536];
  z.next_in = const_cast<Bytef*>(data);
  z.avail_in = static_cast<uInt>(size);
  int rc;
  do {
    z.next_out = buf;
    z.avail_out = sizeof buf;
    rc = ::inflate(&z, Z_NO_FLUSH);
    v.out.insert(v.out.end(), buf, buf + (sizeof buf - z.avail_out));
  } while (rc == Z_OK && (z.avail_in > 0 || z.avail_out == 0));
  v.ok = rc == Z_STREAM_END;
  if (z.msg) v.message = z.msg;
  inflateEnd(&z);
  return v;
}

[[noreturn]] void fail(const char* what, const ZlibVerdict& z, int32_t ours) {
  std::fprintf(stderr, "fuzz_inflate: %s (zlib: %s \"%s\", ours: %d)\n", what, z.ok ? "ok" : "rejects",
               z.message.c_str(), ours);
  std::abort();
}


void fuzzOlderMethods(const uint8_t* data, size_t size) {
  if (size < 3) return;
  using namespace zapaslon::engine;
  EntryInfo entry;
  entry.method = static_cast<uint16_t>(1 + data[0] % 6);
  entry.flags = static_cast<uint16_t>(data[0] & 6);
  entry.uncompressedSize = (data[1] | data[2] << 8) * 16;
  entry.compressedSize = static_cast<int64_t>(size - 3);
  EngineContext ctx;
  int64_t written = 0;
  ctx.WriteOutput = [&written](const uint8_t*, int64_t n) {
    written += n;
    return true;
  };
  size_t offset = 3;
  ReadFunction read = [&](uint8_t* buffer, int64_t count) -> int64_t {
    int64_t n = std::min<int64_t>(count, static_cast<int64_t>(size - offset));
    std::memcpy(buffer, data + offset, static_cast<size_t>(n));
    offset += static_cast<size_t>(n);
    return n;
  };
  UnpackEntryFrom(ctx, entry, nullptr, read);
  // Shrink has no size limit but expands each code to at most 8192 bytes;
  // Reduce and Implode stop at the declared size plus one match.
  const int64_t bound = entry.method == 1 ? 8192 * static_cast<int64_t>(size) * 8 / 9 + 8192
                                          : entry.uncompressedSize + 65536;
  if (written > bound) {
    std::fprintf(stderr, "fuzz_inflate: method %d wrote %lld bytes\n", entry.method, static_cast<long long>(written));
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 20)) return 0;
  fuzzOlderMethods(data, size);
  std::vector<uint8_t> out;
  uint32_t crc = 0;
  static const std::vector<std::string> loops = zapaslon::engine::inflate::fastLoops();
  const int32_t code = zapaslon::engine::inflateBuffer(data, size, out, &crc);
  if (out.size() > 1032 * (size + 1) + 65536) fail("output beyond any expansion", {}, code);
  for (size_t i = 0; i + 1 < loops.size(); ++i) {
    zapaslon::engine::inflate::useFastLoop(loops[i]);
    std::vector<uint8_t> other;
    uint32_t otherCrc = 0;
    const int32_t otherCode = zapaslon::engine::inflateBuffer(data, size, other, &otherCrc);
    zapaslon::engine::inflate::useFastLoop(loops.back());
    if (otherCode != code || other != out || otherCrc != crc) fail(("the fast loops differ: " + loops[i]).c_str(), {}, code);
  }
  const ZlibVerdict z = zlibInflate(data, size);
  if (z.ok) {
    if (code != 0) fail("zlib accepts, we reject", z, code);
    if (out != z.out) fail("zlib accepts, different bytes", z, code);
  } else if (code == 0) {
    const bool wider = z.message == "too many length or distance symbols" || z.message == "invalid bit length repeat";
    if (!wider) fail("zlib rejects, we accept", z, code);
    std::vector<uint8_t> again;
    uint32_t crc2 = 0;
    if (zapaslon::engine::inflateBuffer(data, size, again, &crc2) != 0 || again != out || crc2 != crc)
      fail("not deterministic", z, code);
  }
  return 0;
}
