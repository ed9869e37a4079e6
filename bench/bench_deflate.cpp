// Deflate compression: ours beside zlib (raw deflate, level 6) and
// libdeflate (level 6) on the same inputs in the same run. Prints the
// compressed size, the ratio and the throughput (input MB per second, best
// of several runs) of each, and round-trips every result through zlib's
// inflate. Files named on the command line are added to the built-in
// corpus. Usage: bench_deflate [--runs N] [FILE...]
#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "engine/context.h"
#include "engine/deflate.h"
#include "tests/engine/deflate_corpus.h"
#include "tests/engine/deflate_support.h"

using namespace zapaslon::engine;

namespace {

using Bytes = std::vector<uint8_t>;

struct Engine {
  const char* name;
  // Compresses in into out; returns false on failure. stored: the result is
  // the input itself (our stored entry), not a Deflate stream.
  std::function<bool(const Bytes& in, Bytes& out, bool& stored)> compress;
};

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

struct Input {
  std::string name;
  Bytes bytes;
};

Bytes readFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), {}};
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 5;
  std::vector<Input> inputs;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--runs") == 0 && i + 1 < argc) {
      runs = std::max(1, std::atoi(argv[++i]));
    } else {
      inputs.push_back({argv[i], readFile(argv[i])});
    }
  }
  {
    using namespace zapaslon::engine::testkit;
    Bytes mixed = englishText(6 << 20, 2);
    const Bytes noise = randomBytes(2 << 20, 3);
    mixed.insert(mixed.begin() + (3 << 20), noise.begin(), noise.end());
    std::vector<Input> builtIn = {
        {"text 16 MiB", englishText(16 << 20, 1)},
        {"text+noise 8 MiB", mixed},
        {"runs 8 MiB", byteRuns(8 << 20, 4)},
        {"random 4 MiB", randomBytes(4 << 20, 5)},
        {"this program", readFile("/proc/self/exe")},
    };
    inputs.insert(inputs.begin(), builtIn.begin(), builtIn.end());
  }

  // Many small files, one call each, as the backup stores them: the setup
  // of every call counts. Measured as one input made of 3000 pieces.
  std::vector<Bytes> smallFiles;
  {
    using namespace zapaslon::engine::testkit;
    Rng rng(6);
    for (int i = 0; i < 3000; ++i) smallFiles.push_back(englishText(200 + rng.below(8000), 100 + i));
  }
  // The results of the last run of each engine, checked after the timing.
  std::vector<std::vector<Bytes>> smallOut(3, std::vector<Bytes>(smallFiles.size()));
  std::vector<std::vector<bool>> smallStored(3, std::vector<bool>(smallFiles.size()));
  auto eachSmall = [&](auto compress, size_t engine) {
    return [&, compress, engine](const Bytes&, Bytes& out, bool& stored) {
      bool ok = true;
      size_t total = 0;
      for (size_t i = 0; i < smallFiles.size(); ++i) {
        bool s = false;
        ok = compress(smallFiles[i], smallOut[engine][i], s) && ok;
        smallStored[engine][i] = s;
        total += smallOut[engine][i].size();
      }
      out.assign(total, 0);  // only the size is reported
      stored = false;
      return ok;
    };
  };
  auto smallRoundTrips = [&](size_t engine) {
    for (size_t i = 0; i < smallFiles.size(); ++i) {
      if (!roundTrips(smallFiles[i], smallOut[engine][i], smallStored[engine][i])) return false;
    }
    return true;
  };
  Bytes smallJoined;
  for (const Bytes& f : smallFiles) smallJoined.insert(smallJoined.end(), f.begin(), f.end());

  const std::vector<Engine> engines = {{"ours", ours}, {"zlib-6", zlib6}, {"libdeflate-6", libdeflate6}};
  const std::vector<Engine> smallEngines = {
      {"ours", eachSmall(ours, 0)}, {"zlib-6", eachSmall(zlib6, 1)}, {"libdeflate-6", eachSmall(libdeflate6, 2)}};
  struct Totals {
    double bytesIn = 0, bytesOut = 0, seconds = 0;
  };
  std::vector<Totals> totals(engines.size());
  bool allOk = true;

  std::printf("%-18s %10s", "input", "bytes");
  for (const Engine& e : engines) std::printf(" | %-12s %10s %6s %7s", e.name, "size", "ratio", "MB/s");
  std::printf("\n");
  inputs.push_back({"3000 small files", smallJoined});
  for (const Input& in : inputs) {
    const bool small = &in == &inputs.back();
    std::printf("%-18s %10zu", in.name.c_str(), in.bytes.size());
    for (size_t k = 0; k < engines.size(); ++k) {
      const Engine& engine = small ? smallEngines[k] : engines[k];
      Bytes out;
      bool stored = false;
      double best = 1e30;
      bool ok = true;
      for (int r = 0; r < runs; ++r) {
        const auto t0 = std::chrono::steady_clock::now();
        ok = engine.compress(in.bytes, out, stored) && ok;
        const auto t1 = std::chrono::steady_clock::now();
        best = std::min(best, std::chrono::duration<double>(t1 - t0).count());
      }
      const bool back = ok && (small ? smallRoundTrips(k) : roundTrips(in.bytes, out, stored));
      allOk = allOk && back;
      totals[k].bytesIn += static_cast<double>(in.bytes.size());
      totals[k].bytesOut += static_cast<double>(out.size());
      totals[k].seconds += best;
      std::printf(" | %-12s %10zu %6.3f %7.1f", back ? "ok" : "ROUND TRIP FAILED", out.size(),
                  static_cast<double>(out.size()) / static_cast<double>(std::max<size_t>(1, in.bytes.size())),
                  static_cast<double>(in.bytes.size()) / 1e6 / best);
    }
    std::printf("\n");
  }
  std::printf("%-18s %10.0f", "all", totals[0].bytesIn);
  for (size_t k = 0; k < engines.size(); ++k) {
    std::printf(" | %-12s %10.0f %6.3f %7.1f", "", totals[k].bytesOut, totals[k].bytesOut / totals[k].bytesIn,
                totals[k].bytesIn / 1e6 / totals[k].seconds);
  }
  std::printf("\nthroughput ours / zlib-6: %.2f, ours / libdeflate-6: %.2f (best of %d runs each)\n",
              totals[1].seconds / totals[0].seconds, totals[2].seconds / totals[0].seconds, runs);
  return allOk ? 0 : 1;
}
