// CRC-32 throughput on one 64 MiB buffer of random bytes: the run table (one
// lookup per byte), slicing by eight, the dispatched fast path, zlib's crc32
// and libdeflate's, in the same run. Every value is checked against zlib's.
#include <zlib.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "engine/crc.h"

// Fills a buffer from a fixed seed, takes zlib's CRC of it as the reference, then runs a list of
// engines over the same bytes. Each engine is a name and a callable returning the finished CRC, so
// one loop can time, compare and print them all. The exit code is 1 if any engine disagrees.
extern "C" uint32_t libdeflate_crc32(uint32_t crc, const void* buffer, size_t len);

using namespace zapaslon::engine;

int main() {
  const size_t size = size_t(64) << 20;
  std::vector<uint8_t> data(size);
  std::mt19937_64 gen(1);
  // The size is a multiple of 8, so 8388608 draws fill the buffer exactly; storing the low byte
  // first gives the same data on any byte order.
  for (size_t i = 0; i + 8 <= size; i += 8) {
    uint64_t v = gen();
    for (int k = 0; k < 8; ++k) data[i + k] = uint8_t(v >> (8 * k));
  }
  CrcTableType table;
  BuildCrcTable(table);
  const uint32_t reference = uint32_t(crc32(crc32(0L, Z_NULL, 0), data.data(), uInt(size)));

  struct Engine {
    const char* name;
    std::function<uint32_t()> run;
  };
  const std::vector<std::string> formulations = CrcFormulations();
  // The engines keep bare pointers into these strings, so the list must be complete before the
  // first c_str() and stay unchanged while they run.
  std::vector<std::string> names;
  for (const auto& f : formulations) names.push_back("ours: " + f);
  std::vector<Engine> engines = {
      {"ours: table", [&] { uint32_t r = kCrcPreset; UpdateCrcBufferTable(table, data.data(), int64_t(size), r); return ~r; }}};
  // The index is captured by value because the callables run after this loop has ended.
  for (size_t i = 0; i < formulations.size(); ++i)
    engines.push_back({names[i].c_str(), [&, i] { return ~UpdateCrcWith(formulations[i], kCrcPreset, data.data(), int64_t(size)); }});
  engines.insert(engines.end(), {
      {"ours: fast", [&] { return Crc32(data.data(), int64_t(size)); }},
      {"zlib crc32", [&] { return uint32_t(crc32(crc32(0L, Z_NULL, 0), data.data(), uInt(size))); }},
      {"libdeflate_crc32", [&] { return libdeflate_crc32(0, data.data(), size); }},
  });

  std::printf("CRC-32 of %zu MiB random data (fast path: %s)\n", size >> 20, CrcFastPathName());
  std::printf("%-20s %12s %10s  %s\n", "engine", "crc", "MB/s", "check");
  bool allOk = true;
  for (auto& e : engines) {
    double best = 1e9;
    uint32_t value = 0;
    for (int rep = 0; rep < 3; ++rep) {
      auto t0 = std::chrono::steady_clock::now();
      value = e.run();
      double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
      // The fastest of three runs counts, which drops runs slowed by other work.
      if (s < best) best = s;
    }
    bool ok = value == reference;
    allOk = allOk && ok;
    // MB here means 10^6 bytes: 67108864 bytes in 0.01 s print as 6711.
    std::printf("%-20s     %08x %10.0f  %s\n", e.name, value, double(size) / 1e6 / best, ok ? "ok" : "MISMATCH");
  }
  return allOk ? 0 : 1;
}
