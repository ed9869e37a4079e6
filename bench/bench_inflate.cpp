// Inflate throughput: our decoder beside zlib's inflate and libdeflate's,
// on the same raw Deflate streams in one run. The corpus is the text and
// binary inputs of tests/fixtures/legacy/originals, a 4 MiB mix made from
// them, and this program's own executable, each compressed by zlib at
// levels 1, 6 and 9. Every decoder's output is compared with the original
// (the round trip). Ours runs the whole entry path (byte source, window,
// writes of 32 KiB, CRC-32); the peers' figures are given both bare and
// with their own CRC-32 over the output, which is what an extractor pays.
//
// A second table times our Implode decoder (method 6) over the imploded
// archives of tests/fixtures/legacy, every method-6 entry of each through
// the same entry path, checked against the CRC-32 of the central directory.
// No peer library decodes Implode in memory, so it stands alone; compare
// `unzip -t` and `zapaslon-cli test` on the same archives as whole processes.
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


uint32_t le(const std::vector<uint8_t>& b, size_t at, int n) {
  uint32_t v = 0;
  for (int i = n - 1; i >= 0; --i) v = v << 8 | b[at + size_t(i)];
  return v;
}

struct ImplodedEntry {
  uint16_t flags;
  uint32_t crc;
  std::vector<uint8_t> data;
  int64_t size;
};

// The method-6 entries of a ZIP archive, through its central directory.
std::vector<ImplodedEntry> implodedEntries(const std::vector<uint8_t>& zip) {
  std::vector<ImplodedEntry> entries;
  if (zip.size() < 22) return entries;
  size_t eocd = zip.size() - 22;
  while (eocd > 0 && le(zip, eocd, 4) != 0x06054b50) --eocd;
  size_t at = le(zip, eocd + 16, 4);
  const unsigned count = le(zip, eocd + 10, 2);
  for (unsigned i = 0; i < count && at + 46 <= zip.size() && le(zip, at, 4) == 0x02014b50; ++i) {
    const uint16_t flags = uint16_t(le(zip, at + 8, 2));
    const unsigned method = le(zip, at + 10, 2);
    const size_t csize = le(zip, at + 20, 4), local = le(zip, at + 42, 4);
    if (method == 6 && !(flags & 1)) {
      const size_t data = local + 30 + le(zip, local + 26, 2) + le(zip, local + 28, 2);
      entries.push_back({flags, le(zip, at + 16, 4),
                         std::vector<uint8_t>(zip.begin() + long(data), zip.begin() + long(data + csize)),
                         int64_t(le(zip, at + 24, 4))});
    }
    at += 46 + le(zip, at + 28, 2) + le(zip, at + 30, 2) + le(zip, at + 32, 2);
  }
  return entries;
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
  std::printf("\n%-44s %7s %9s %9s | %8s %9s  (ours, whole entry path)\n", "imploded archive", "entries", "size",
              "imploded", "MB/s", "ms");
  const std::string legacy = source + "/tests/fixtures/legacy/";
  for (const char* name : {"moby-imploded.zip", "hwzip-cli_implode_english100k.zip", "forced_implode00_all.zip",
                           "forced_implode01_all.zip", "forced_implode10_all.zip", "forced_implode11_all.zip",
                           "imploding-8Kdict-3trees.zip", "wrapped_pkzip110_implode_8k3t_hamlet8192.zip"}) {
    auto entries = implodedEntries(readFile(legacy + name));
    int64_t size = 0, packed = 0;
    for (const auto& e : entries) {
      size += e.size;
      packed += int64_t(e.data.size());
    }
    bool ok = !entries.empty();
    auto run = [&] {
      for (const auto& e : entries) {
        EngineContext ctx;
        int64_t outCount = 0;
        ctx.WriteOutput = [&](const uint8_t*, int64_t n) {
          outCount += n;
          return true;
        };
        size_t offset = 0;
        ReadFunction read = [&](uint8_t* buffer, int64_t count) -> int64_t {
          int64_t n = std::min<int64_t>(count, int64_t(e.data.size() - offset));
          std::memcpy(buffer, e.data.data() + offset, size_t(n));
          offset += size_t(n);
          return n;
        };
        EntryInfo entry;
        entry.method = 6;
        entry.flags = e.flags;
        entry.compressedSize = int64_t(e.data.size());
        entry.uncompressedSize = e.size;
        UnpackResult r = UnpackEntryFrom(ctx, entry, nullptr, read);
        if (r.errorCode || outCount != e.size || ~ctx.CrcValue != e.crc) ok = false;
      }
    };
    double t = bestSeconds(run);
    std::printf("%-44s %7zu %9lld %9lld | %8.0f %9.3f  %s\n", name, entries.size(), (long long)size,
                (long long)packed, double(size) / 1e6 / t, t * 1e3, ok ? "" : "CRC CHECK FAILED");
    allOk = allOk && ok;
  }
  return allOk ? 0 : 1;
}
