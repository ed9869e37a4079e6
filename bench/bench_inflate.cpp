// Inflate throughput: our decoder beside libdeflate, zlib and ISA-L's
// igzip on the same raw Deflate streams, in one run, for each input class
// of bench/bench_corpus.h compressed by zlib (level 6 unless --level says
// otherwise). Every decoder computes the CRC-32 of what it decodes, which
// is what an extractor pays: ours runs the whole entry path (byte source of
// 32 KiB reads copied from memory, window, a write call per 32 KiB chunk,
// CRC-32), libdeflate and zlib add their own CRC-32 over the output, igzip
// computes it while decoding. The peers decode into one buffer, which is
// their history; ours decodes into its window and hands each chunk to the
// writer, which in the timed runs only counts it (a first run copies every
// chunk and is compared with the original). Every run's length and CRC are
// checked; the peers' output is compared byte for byte after every run.
//
// The decoders take turns (ours, libdeflate, zlib, igzip, then again) for
// --rounds rounds; each sample is the thread's CPU time of one decode of the
// class (repeated within the sample while it is shorter than 20 ms). A
// ratio is the anchor's time over ours in the same round, so above 1 we are
// faster; the table gives the median over the rounds and the range.
//
// A second table times our Implode decoder (method 6) over the imploded
// archives of tests/fixtures/legacy, every method-6 entry of each through
// the same entry path, checked against the CRC-32 of the central directory.
// No peer library decodes Implode in memory, so it stands alone; compare
// `unzip -t` and `zapaslon-cli test` on the same archives as whole processes.
//
// usage: bench_inflate [--rounds N] [--level 1-9] [FILE...]
#include <isa-l/igzip_lib.h>
#include <libdeflate.h>
#include <time.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "bench/bench_corpus.h"
#include "engine/crc.h"
#include "engine/unpack.h"

using namespace zapaslon::engine;
using zapaslon::bench::Bytes;

namespace {

double cpuSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

// CPU seconds of one run, repeated while shorter than 20 ms in all.
double sample(const std::function<void()>& run) {
  int reps = 0;
  const double t0 = cpuSeconds();
  double t = 0;
  do {
    run();
    ++reps;
    t = cpuSeconds() - t0;
  } while (t < 0.02);
  return t / reps;
}

bool parseCount(const char* text, int low, int high, int& value) {
  char* end = nullptr;
  const long v = std::strtol(text, &end, 10);
  if (end == text || *end != '\0' || v < low || v > high) return false;
  value = int(v);
  return true;
}

[[noreturn]] void usage(const char* why) {
  std::fprintf(stderr, "bench_inflate: %s\nusage: bench_inflate [--rounds N] [--level 1-9] [FILE...]\n", why);
  std::exit(2);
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
  int rounds = 5, level = 6;
  std::vector<zapaslon::bench::Input> inputs;
  std::vector<zapaslon::bench::Input> files;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--rounds") {
      if (i + 1 >= argc || !parseCount(argv[++i], 1, 1000, rounds)) usage("--rounds takes a count of 1 to 1000");
    } else if (arg == "--level") {
      if (i + 1 >= argc || !parseCount(argv[++i], 1, 9, level)) usage("--level takes 1 to 9");
    } else if (!arg.empty() && arg[0] == '-') {
      usage(("unknown option " + arg).c_str());
    } else {
      Bytes b = zapaslon::bench::readFile(arg);
      if (b.empty()) usage(("cannot read " + arg + " (or it is empty)").c_str());
      files.push_back({arg, std::move(b)});
    }
  }
  inputs = zapaslon::bench::builtInInputs();
  for (auto& f : files) inputs.push_back(std::move(f));

  std::printf("Inflate with CRC-32, zlib level %d streams; thread CPU time, %d rounds interleaved "
              "(ours, libdeflate, zlib, igzip); MB/s of output, median of the rounds; ratio = "
              "anchor time / our time, median [range]\n",
              level, rounds);
  std::printf("%-11s %9s %9s | %7s %7s %7s %7s | %-19s %-19s %-19s\n", "class", "size", "deflated", "ours",
              "libdefl", "zlib", "igzip", "ours/libdeflate", "ours/zlib", "ours/igzip");
  bool allOk = true;
  libdeflate_decompressor* ld = libdeflate_alloc_decompressor();
  for (const auto& input : inputs) {
    const Bytes& data = input.bytes;
    const Bytes packed = zapaslon::bench::zlibDeflateRaw(data, level);
    const uint32_t expectCrc = Crc32(data.data(), int64_t(data.size()));
    Bytes out(data.size() + 64);
    bool ok = true;
    auto check = [&](size_t size, uint32_t crc) {
      if (size != data.size() || crc != expectCrc || std::memcmp(out.data(), data.data(), data.size()) != 0)
        ok = false;
      std::memset(out.data(), 0, 64);
    };

    // Ours hands each 32 KiB chunk to its writer; in the timed runs the
    // writer only counts (the anchors write nothing either: their output
    // buffer is their window), the first run copies and is compared.
    bool copyOurs = true;
    auto ours = [&] {
      EngineContext ctx;
      size_t outPos = 0;
      ctx.WriteOutput = [&](const uint8_t* p, int64_t n) {
        if (outPos + size_t(n) > out.size()) return false;
        if (copyOurs) std::memcpy(out.data() + outPos, p, size_t(n));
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
      if (r.errorCode) ok = false;
      if (copyOurs) {
        check(outPos, ~ctx.CrcValue);
      } else if (outPos != data.size() || ~ctx.CrcValue != expectCrc) {
        ok = false;
      }
    };
    auto libdeflate = [&] {
      size_t actual = 0;
      if (libdeflate_deflate_decompress(ld, packed.data(), packed.size(), out.data(), out.size(), &actual) !=
          LIBDEFLATE_SUCCESS)
        ok = false;
      check(actual, libdeflate_crc32(0, out.data(), actual));
    };
    auto zlib = [&] {
      z_stream z{};
      inflateInit2(&z, -15);
      z.next_in = const_cast<Bytef*>(packed.data());
      z.avail_in = uInt(packed.size());
      z.next_out = out.data();
      z.avail_out = uInt(out.size());
      if (inflate(&z, Z_FINISH) != Z_STREAM_END) ok = false;
      const size_t n = z.total_out;
      inflateEnd(&z);
      check(n, uint32_t(crc32(0, out.data(), uInt(n))));
    };
    auto igzip = [&] {
      inflate_state state;
      isal_inflate_init(&state);
      state.crc_flag = ISAL_GZIP_NO_HDR;
      state.next_in = const_cast<uint8_t*>(packed.data());
      state.avail_in = uint32_t(packed.size());
      state.next_out = out.data();
      state.avail_out = uint32_t(out.size());
      if (isal_inflate(&state) != ISAL_DECOMP_OK || state.block_state != ISAL_BLOCK_FINISH) ok = false;
      check(state.total_out, state.crc);
    };
    const std::vector<std::function<void()>> runs = {ours, libdeflate, zlib, igzip};
    ours();
    copyOurs = false;
    std::vector<std::vector<double>> times(runs.size());
    for (int r = 0; r < rounds; ++r)
      for (size_t k = 0; k < runs.size(); ++k) times[k].push_back(sample(runs[k]));
    const double mb = double(data.size()) / 1e6;
    std::printf("%-11s %9zu %9zu |", input.name.c_str(), data.size(), packed.size());
    for (auto& t : times) std::printf(" %7.0f", mb / zapaslon::bench::spreadOf(t).median);
    std::printf(" |");
    zapaslon::bench::printRatios(times);
    std::printf("%s\n", ok ? "" : "  OUTPUT OR CRC DIFFERS");
    allOk = allOk && ok;
  }
  libdeflate_free_decompressor(ld);

  const std::string source = [] {
    std::string s = __FILE__;
    return s.substr(0, s.rfind("/bench/"));
  }();
  auto bestSeconds = [](const std::function<void()>& run) {
    double best = 1e9;
    for (int i = 0; i < 5; ++i) best = std::min(best, sample(run));
    return best;
  };
  std::printf("\n%-44s %7s %9s %9s | %8s %9s  (ours, whole entry path)\n", "imploded archive", "entries", "size",
              "imploded", "MB/s", "ms");
  const std::string legacy = source + "/tests/fixtures/legacy/";
  for (const char* name : {"moby-imploded.zip", "hwzip-cli_implode_english100k.zip", "forced_implode00_all.zip",
                           "forced_implode01_all.zip", "forced_implode10_all.zip", "forced_implode11_all.zip",
                           "imploding-8Kdict-3trees.zip", "wrapped_pkzip110_implode_8k3t_hamlet8192.zip"}) {
    auto entries = implodedEntries(zapaslon::bench::readFile(legacy + name));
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
