// Deflate compression: ours beside zlib (raw deflate, level 6) and
// libdeflate (level 6) on the same inputs in one run, for each input class
// of bench/bench_corpus.h, many small files compressed one call each (the
// setup of every call counts), and the files named on the command line.
//
// The compressors take turns (ours, zlib, libdeflate, then again) for
// --rounds rounds; each sample is the thread's CPU time of one compression
// of the class (a class under 24 MiB is compressed as many times as make
// 24 MiB, the same number for each compressor, and the time divided). A ratio is the anchor's time over ours in the same round,
// so above 1 we are faster; the table gives the median over the rounds and
// the range. Every result is decoded again by zlib and compared with the
// input, and our output's size and CRC-32 are printed: the output of the
// compressor is fixed, so they must not change from one build to the next.
//
// usage: bench_deflate [--rounds N] [FILE...]
//        bench_deflate --write-classes DIR   (writes each built-in class as
//        DIR/<class>, for the whole-process comparisons of bench/codec_cli.sh)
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
#include "engine/context.h"
#include "engine/crc.h"
#include "engine/deflate.h"
#include "tests/engine/deflate_corpus.h"
#include "tests/engine/deflate_support.h"

using namespace zapaslon::engine;
using zapaslon::bench::Bytes;

namespace {

double cpuSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

// Compresses in into out; false on failure. stored: the result is the
// input itself (our stored entry), not a Deflate stream.
using Compress = std::function<bool(const Bytes& in, Bytes& out, bool& stored)>;

bool ours(const Bytes& in, Bytes& out, bool& stored) {
  out.clear();
  EngineContext context;
  context.BytesLeft = static_cast<int64_t>(in.size());
  DeflateIo io;
  io.ReadBlock = testkit::readFrom(in);
  io.WriteBlock = [&](const uint8_t* data, int64_t count) {
    out.insert(out.end(), data, data + count);
    return true;
  };
  const DeflateOutcome o = deflate(context, io);
  stored = o.stored;
  return o.ok();
}

bool zlib6(const Bytes& in, Bytes& out, bool& stored) {
  stored = false;
  z_stream z{};
  if (deflateInit2(&z, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) return false;
  out.resize(deflateBound(&z, in.size()));
  z.next_in = const_cast<uint8_t*>(in.data());
  z.avail_in = static_cast<uInt>(in.size());
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  const int rc = deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return rc == Z_STREAM_END;
}

bool libdeflate6(const Bytes& in, Bytes& out, bool& stored) {
  stored = false;
  libdeflate_compressor* c = libdeflate_alloc_compressor(6);
  if (c == nullptr) return false;
  out.resize(libdeflate_deflate_compress_bound(c, in.size()));
  const size_t n = libdeflate_deflate_compress(c, in.data(), in.size(), out.data(), out.size());
  libdeflate_free_compressor(c);
  out.resize(n);
  return n != 0 || in.empty();
}

bool roundTrips(const Bytes& in, const Bytes& packed, bool stored) {
  if (stored) return packed == in;
  Bytes back(in.size() + 1);
  z_stream z{};
  if (inflateInit2(&z, -15) != Z_OK) return false;
  z.next_in = const_cast<uint8_t*>(packed.data());
  z.avail_in = static_cast<uInt>(packed.size());
  z.next_out = back.data();
  z.avail_out = static_cast<uInt>(back.size());
  const int rc = inflate(&z, Z_FINISH);
  const bool ok = rc == Z_STREAM_END && z.avail_in == 0 && z.total_out == in.size() &&
                  std::memcmp(back.data(), in.data(), in.size()) == 0;
  inflateEnd(&z);
  return ok;
}

// One class: either one input or many small ones, each a call of its own.
struct Subject {
  std::string name;
  std::vector<Bytes> pieces;
  size_t bytes() const {
    size_t n = 0;
    for (const auto& p : pieces) n += p.size();
    return n;
  }
};

// Input a sample covers at least (the class is compressed as many times as
// that takes).
constexpr size_t kSampleBytes = 24u << 20;

[[noreturn]] void usage(const char* why) {
  std::fprintf(stderr,
               "bench_deflate: %s\nusage: bench_deflate [--rounds N] [FILE...]\n"
               "       bench_deflate --write-classes DIR\n",
               why);
  std::exit(2);
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = 5;
  std::vector<Subject> subjects;
  std::vector<Subject> files;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--rounds") {
      char* end = nullptr;
      const long v = i + 1 < argc ? std::strtol(argv[++i], &end, 10) : 0;
      if (end == nullptr || *end != '\0' || v < 1 || v > 1000) usage("--rounds takes a count of 1 to 1000");
      rounds = int(v);
    } else if (arg == "--write-classes") {
      if (i + 1 != argc - 1 || argc != 3) usage("--write-classes takes a folder and nothing else");
      const std::string dir = argv[++i];
      for (const auto& in : zapaslon::bench::builtInInputs()) {
        const std::string path = dir + "/" + in.name;
        std::FILE* f = std::fopen(path.c_str(), "wb");
        const bool written = f != nullptr && std::fwrite(in.bytes.data(), 1, in.bytes.size(), f) == in.bytes.size();
        if (f == nullptr || std::fclose(f) != 0 || !written) usage(("cannot write " + path).c_str());
        std::printf("%s\n", path.c_str());
      }
      return 0;
    } else if (!arg.empty() && arg[0] == '-') {
      usage(("unknown option " + arg).c_str());
    } else {
      Bytes b = zapaslon::bench::readFile(arg);
      if (b.empty()) usage(("cannot read " + arg + " (or it is empty)").c_str());
      files.push_back({arg, {std::move(b)}});
    }
  }
  for (auto& in : zapaslon::bench::builtInInputs()) subjects.push_back({in.name, {std::move(in.bytes)}});
  {
    Subject small{"3000 small", {}};
    testkit::Rng rng(6);
    for (int i = 0; i < 3000; ++i) small.pieces.push_back(testkit::englishText(200 + rng.below(8000), 100 + i));
    subjects.push_back(std::move(small));
  }
  for (auto& f : files) subjects.push_back(std::move(f));

  const std::vector<std::pair<const char*, Compress>> engines = {
      {"ours", ours}, {"zlib-6", zlib6}, {"libdeflate-6", libdeflate6}};
  std::printf("Deflate: thread CPU time, %d rounds interleaved (ours, zlib -6, libdeflate -6); MB/s of input, "
              "median of the rounds; ratio = anchor time / our time, median [range]\n",
              rounds);
  std::printf("%-11s %9s | %9s %9s %9s | %6s %6s %6s | %-19s %-19s | %s\n", "class", "bytes", "ours", "zlib-6",
              "ldefl-6", "ours", "zlib", "ldefl", "ours/zlib-6", "ours/libdeflate-6", "our output: size crc-32");
  bool allOk = true;
  for (const Subject& subject : subjects) {
    std::vector<std::vector<Bytes>> out(engines.size(), std::vector<Bytes>(subject.pieces.size()));
    std::vector<std::vector<bool>> stored(engines.size(), std::vector<bool>(subject.pieces.size()));
    std::vector<std::vector<double>> times(engines.size());
    bool ok = true;
    // A sample covers the class several times when it is small, at least
    // kSampleBytes of input, so that a sample of a few milliseconds does
    // not carry the scheduler's noise; every engine gets the same count.
    const size_t passes = std::max<size_t>(1, (kSampleBytes + subject.bytes() - 1) / std::max<size_t>(1, subject.bytes()));
    for (int r = 0; r < rounds; ++r) {
      for (size_t k = 0; k < engines.size(); ++k) {
        const double t0 = cpuSeconds();
        for (size_t pass = 0; pass < passes; ++pass) {
          for (size_t i = 0; i < subject.pieces.size(); ++i) {
            bool s = false;
            ok = engines[k].second(subject.pieces[i], out[k][i], s) && ok;
            stored[k][i] = s;
          }
        }
        times[k].push_back((cpuSeconds() - t0) / double(passes));
      }
    }
    std::vector<size_t> sizes(engines.size(), 0);
    uint32_t ourCrc = kCrcPreset;
    for (size_t k = 0; k < engines.size(); ++k)
      for (size_t i = 0; i < subject.pieces.size(); ++i) {
        ok = ok && roundTrips(subject.pieces[i], out[k][i], stored[k][i]);
        sizes[k] += out[k][i].size();
        if (k == 0) ourCrc = UpdateCrcFast(ourCrc, out[k][i].data(), int64_t(out[k][i].size()));
      }
    const double mb = double(subject.bytes()) / 1e6;
    std::printf("%-11s %9zu |", subject.name.c_str(), subject.bytes());
    for (size_t k = 0; k < engines.size(); ++k) std::printf(" %9zu", sizes[k]);
    std::printf(" |");
    for (size_t k = 0; k < engines.size(); ++k) std::printf(" %6.1f", mb / zapaslon::bench::spreadOf(times[k]).median);
    std::printf(" |");
    zapaslon::bench::printRatios(times);
    std::printf(" | %zu %08x%s\n", sizes[0], ~ourCrc, ok ? "" : "  ROUND TRIP FAILED");
    allOk = allOk && ok;
  }
  return allOk ? 0 : 1;
}
