// Inflate throughput: our decoder beside zlib's inflate and libdeflate's,
// on the same raw Deflate streams in one run. The corpus is the text and
// binary inputs of tests/fixtures/legacy/originals, a 4 MiB mix made from
// them, and this program's own executable, each compressed by zlib at
// levels 1, 6 and 9. Every decoder's output is compared with the original
// (the round trip). Ours runs the whole entry path (byte source, window,
// writes of 32 KiB, CRC-32); the peers' figures are given both bare and
// with their own CRC-32 over the output, which is what an extractor pays.
#include <libdeflate.h>
#include <zlib.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "engine/crc.h"
#include "engine/unpack.h"

using namespace zapaslon::engine;

namespace {

std::vector<uint8_t> readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<uint8_t> deflateRaw(const std::vector<uint8_t>& data, int level) {
  z_stream z{};
  deflateInit2(&z, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
  std::vector<uint8_t> out(deflateBound(&z, data.size()) + 64);
  z.next_in = const_cast<Bytef*>(data.data());
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

double bestSeconds(const std::function<void()>& run, double minTotal = 0.3) {
  double best = 1e9, total = 0;
  int reps = 0;
  while (reps < 3 || (total < minTotal && reps < 200)) {
    auto t0 = std::chrono::steady_clock::now();
    run();
    double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    best = std::min(best, s);
    total += s;
    ++reps;
  }
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  // The source tree, from this file's own path (bench/bench_inflate.cpp).
  std::string source = __FILE__;
  source = source.substr(0, source.rfind("/bench/"));
  const std::string dir = source + "/tests/fixtures/legacy/originals/";
  struct Input {
    std::string name;
    std::vector<uint8_t> data;
  };
  std::vector<Input> inputs;
  for (const char* name : {"english100k.txt", "hamlet_crlf.txt", "runs.bin", "random200k.bin"})
    inputs.push_back({name, readFile(dir + name)});
  {
    std::vector<uint8_t> mix;
    for (int i = 0; mix.size() < (4u << 20); ++i)
      for (int k = 0; k < 3; ++k) mix.insert(mix.end(), inputs[k].data.begin(), inputs[k].data.end());
    inputs.push_back({"mix-4MiB", mix});
  }
  inputs.push_back({"bench_inflate (ELF)", readFile(argv[0])});

  std::printf("%-22s %5s %9s %9s | %8s %8s %8s %8s %8s  (MB/s of output)\n", "input", "level", "size",
              "deflated", "ours+crc", "zlib", "zlib+crc", "libdefl", "ldefl+crc");
  bool allOk = true;
  double sumOurs = 0, sumZlib = 0, sumZlibCrc = 0, sumLd = 0, sumLdCrc = 0, sumBytes = 0;
  libdeflate_decompressor* ld = libdeflate_alloc_decompressor();
  for (const auto& input : inputs) {
    for (int level : {1, 6, 9}) {
      const auto& data = input.data;
      auto packed = deflateRaw(data, level);
      std::vector<uint8_t> out(data.size() + 64);
      bool ok = true;

      // Ours: the whole entry path over memory.
      size_t outPos = 0;
      uint32_t ourCrc = 0;
      auto ours = [&] {
        EngineContext ctx;
        outPos = 0;
        ctx.WriteOutput = [&](const uint8_t* p, int64_t n) {
          if (outPos + size_t(n) > out.size()) return false;
          std::memcpy(out.data() + outPos, p, size_t(n));
          outPos += size_t(n);
          return true;
        };
        size_t offset = 0;
        ReadFunction read = [&](uint8_t* buffer, int64_t count) -> int64_t {
          int64_t n = std::min<int64_t>(count, int64_t(packed.size() - offset));
          std::memcpy(buffer, packed.data() + offset, size_t(n));
          offset += size_t(n);
          return n;
        };
        EntryInfo entry;
        entry.method = 8;
        entry.compressedSize = int64_t(packed.size());
        entry.uncompressedSize = int64_t(data.size());
        UnpackResult r = UnpackEntryFrom(ctx, entry, nullptr, read);
        ourCrc = ~ctx.CrcValue;
        if (r.errorCode) ok = false;
      };
      double tOurs = bestSeconds(ours);
      ok = ok && outPos == data.size() && std::memcmp(out.data(), data.data(), data.size()) == 0 &&
           ourCrc == Crc32(data.data(), int64_t(data.size()));

      auto zlibRun = [&](bool withCrc) {
        z_stream z{};
        inflateInit2(&z, -15);
        z.next_in = packed.data();
        z.avail_in = uInt(packed.size());
        z.next_out = out.data();
        z.avail_out = uInt(out.size());
        int rc = inflate(&z, Z_FINISH);
        if (rc != Z_STREAM_END || z.total_out != data.size()) ok = false;
        if (withCrc) ok = ok && uint32_t(crc32(0, out.data(), uInt(z.total_out))) == ourCrc;
        inflateEnd(&z);
      };
      double tZlib = bestSeconds([&] { zlibRun(false); });
      double tZlibCrc = bestSeconds([&] { zlibRun(true); });
      ok = ok && std::memcmp(out.data(), data.data(), data.size()) == 0;

      auto ldRun = [&](bool withCrc) {
        size_t actual = 0;
        if (libdeflate_deflate_decompress(ld, packed.data(), packed.size(), out.data(), out.size(), &actual) !=
                LIBDEFLATE_SUCCESS ||
            actual != data.size())
          ok = false;
        if (withCrc) ok = ok && libdeflate_crc32(0, out.data(), actual) == ourCrc;
      };
      double tLd = bestSeconds([&] { ldRun(false); });
      double tLdCrc = bestSeconds([&] { ldRun(true); });
      ok = ok && std::memcmp(out.data(), data.data(), data.size()) == 0;

      double mb = double(data.size()) / 1e6;
      std::printf("%-22s %5d %9zu %9zu | %8.0f %8.0f %8.0f %8.0f %8.0f  %s\n", input.name.c_str(), level,
                  data.size(), packed.size(), mb / tOurs, mb / tZlib, mb / tZlibCrc, mb / tLd, mb / tLdCrc,
                  ok ? "" : "ROUND TRIP FAILED");
      allOk = allOk && ok;
      if (input.name != "random200k.bin") {
        sumBytes += mb;
        sumOurs += tOurs;
        sumZlib += tZlib;
        sumZlibCrc += tZlibCrc;
        sumLd += tLd;
        sumLdCrc += tLdCrc;
      }
    }
  }
  libdeflate_free_decompressor(ld);
  std::printf("\ncompressible inputs together: ours+crc %.0f MB/s, zlib %.0f, zlib+crc %.0f, libdeflate %.0f, "
              "libdeflate+crc %.0f; ours / zlib+crc = %.2fx, ours / zlib = %.2fx\n",
              sumBytes / sumOurs, sumBytes / sumZlib, sumBytes / sumZlibCrc, sumBytes / sumLd, sumBytes / sumLdCrc,
              sumZlibCrc / sumOurs, sumZlib / sumOurs);
  return allOk ? 0 : 1;
}
