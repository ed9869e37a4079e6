// The input classes of the codec benchmarks, the same bytes on every run of
// one machine: English-like text, text of random words, source code (the
// system's C and C++ headers), binaries (the Qt libraries the program links),
// already compressed data and runs of bytes. Files named on a benchmark's
// command line come after them as classes of their own.
#pragma once

#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/engine/deflate_corpus.h"

namespace zapaslon::bench {

using Bytes = std::vector<uint8_t>;

struct Input {
  std::string name;
  Bytes bytes;
};

inline Bytes readFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), {}};
}

// Raw Deflate (no wrapper) by zlib at the given level.
inline Bytes zlibDeflateRaw(const Bytes& data, int level) {
  z_stream z{};
  deflateInit2(&z, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
  Bytes out(deflateBound(&z, data.size()) + 64);
  z.next_in = const_cast<Bytef*>(data.data());
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// Words of 2 to 10 letters, vocabulary words drawn uniformly, spaces and a
// line break after about 70 characters.
inline Bytes randomWords(size_t size, size_t vocabulary, uint64_t seed) {
  engine::testkit::Rng rng(seed);
  std::vector<std::string> words(vocabulary);
  for (auto& w : words) {
    const uint32_t n = 2 + rng.below(9);
    for (uint32_t i = 0; i < n; ++i) w += static_cast<char>('a' + rng.below(26));
  }
  std::string text;
  text.reserve(size + 16);
  size_t line = 0;
  while (text.size() < size) {
    const std::string& w = words[rng.below(static_cast<uint32_t>(vocabulary))];
    text += w;
    line += w.size() + 1;
    text += line > 70 ? '\n' : ' ';
    if (line > 70) line = 0;
  }
  text.resize(size);
  return {text.begin(), text.end()};
}

// The files below dir with one of the extensions, in path order, joined up
// to size bytes.
inline Bytes joinFiles(const std::string& dir, const std::vector<std::string>& extensions, size_t size) {
  namespace fs = std::filesystem;
  std::vector<fs::path> paths;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(dir, fs::directory_options::skip_permission_denied, ec), end;
       it != end; it.increment(ec)) {
    if (ec) break;
    if (!it->is_regular_file(ec) || it->is_symlink(ec)) continue;
    const std::string ext = it->path().extension().string();
    if (std::find(extensions.begin(), extensions.end(), ext) != extensions.end()) paths.push_back(it->path());
  }
  std::sort(paths.begin(), paths.end());
  Bytes out;
  for (const auto& p : paths) {
    if (out.size() >= size) break;
    const Bytes b = readFile(p.string());
    out.insert(out.end(), b.begin(), b.end());
  }
  if (out.size() > size) out.resize(size);
  return out;
}

// The built-in classes; a class whose files are missing on this machine is
// left out (the benchmark says so).
inline std::vector<Input> builtInInputs() {
  using namespace engine::testkit;
  std::vector<Input> inputs;
  inputs.push_back({"text", englishText(16 << 20, 1)});
  inputs.push_back({"words", randomWords(24 << 20, 4000, 7)});
  Bytes source = joinFiles("/usr/include", {".h", ".hpp", ".c", ".cc", ".cpp"}, 16 << 20);
  Bytes binaries;
  for (const char* lib : {"/usr/lib/x86_64-linux-gnu/libQt6Widgets.so.6", "/usr/lib/x86_64-linux-gnu/libQt6Core.so.6",
                          "/usr/lib/x86_64-linux-gnu/libQt6Gui.so.6"}) {
    const Bytes b = readFile(lib);
    binaries.insert(binaries.end(), b.begin(), b.end());
  }
  if (binaries.empty()) binaries = readFile("/proc/self/exe");
  Bytes compressed = zlibDeflateRaw(source.empty() ? inputs[0].bytes : source, 9);
  if (!source.empty()) inputs.push_back({"source", std::move(source)});
  inputs.push_back({"binaries", std::move(binaries)});
  inputs.push_back({"compressed", std::move(compressed)});
  inputs.push_back({"runs", byteRuns(8 << 20, 4)});
  return inputs;
}

// Median and range of a set of ratios.
struct Spread {
  double median = 0, low = 0, high = 0;
};
inline Spread spreadOf(std::vector<double> v) {
  Spread s;
  if (v.empty()) return s;
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  s.median = n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
  s.low = v.front();
  s.high = v.back();
  return s;
}

// Prints, for each anchor k >= 1 of times[k][round], the ratio of its time
// to ours (times[0]) per round as "median x [low-high]".
inline void printRatios(const std::vector<std::vector<double>>& times) {
  for (size_t k = 1; k < times.size(); ++k) {
    std::vector<double> ratio;
    for (size_t r = 0; r < times[0].size(); ++r) ratio.push_back(times[k][r] / times[0][r]);
    const Spread s = spreadOf(ratio);
    char cell[64];
    std::snprintf(cell, sizeof cell, "%.2fx [%.2f-%.2f]", s.median, s.low, s.high);
    std::printf(" %-19s", cell);
  }
}

}  // namespace zapaslon::bench
