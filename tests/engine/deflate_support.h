// Running the compressor over a byte vector, for the tests and benchmarks.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include "engine/context.h"
#include "engine/deflate.h"

namespace zapaslon::engine::testkit {

struct Compressed {
  DeflateOutcome outcome;
  std::vector<uint8_t> data;
  std::vector<BlockReport> blocks;
  int64_t largestWrite = 0;
};

// A ReadBlock that hands out input (which must outlive it) from the start,
// at most maxPiece bytes a call.
inline std::function<int64_t(uint8_t*, int64_t)> readFrom(const std::vector<uint8_t>& input,
                                                          size_t maxPiece = SIZE_MAX) {
  auto position = std::make_shared<size_t>(0);
  return [&input, position, maxPiece](uint8_t* buffer, int64_t count) -> int64_t {
    const size_t n = std::min({static_cast<size_t>(count), input.size() - *position, maxPiece});
    if (n > 0) std::memcpy(buffer, input.data() + *position, n);
    *position += n;
    return static_cast<int64_t>(n);
  };
}

// Compresses input, reading it in pieces of at most maxPiece bytes.
inline Compressed compress(const std::vector<uint8_t>& input, size_t maxPiece = SIZE_MAX) {
  Compressed result;
  EngineContext context;
  context.BytesLeft = static_cast<int64_t>(input.size());
  DeflateIo io;
  io.ReadBlock = readFrom(input, maxPiece);
  io.WriteBlock = [&](const uint8_t* data, int64_t count) {
    result.data.insert(result.data.end(), data, data + count);
    result.largestWrite = std::max(result.largestWrite, count);
    return true;
  };
  io.OnBlock = [&](const BlockReport& block) { result.blocks.push_back(block); };
  result.outcome = deflate(context, io);
  return result;
}

}  // namespace zapaslon::engine::testkit
