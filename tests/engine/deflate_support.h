// Running the compressor over a byte vector, for the tests.
#pragma once

#include <algorithm>
#include <cstring>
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

// Compresses input, reading it in pieces of at most maxPiece bytes.
inline Compressed compress(const std::vector<uint8_t>& input, size_t maxPiece = SIZE_MAX) {
  Compressed result;
  EngineContext context;
  context.BytesLeft = static_cast<int64_t>(input.size());
  size_t position = 0;
  DeflateIo io;
  io.ReadBlock = [&](uint8_t* buffer, int64_t count) -> int64_t {
    const size_t n = std::min({static_cast<size_t>(count), input.size() - position, maxPiece});
    if (n > 0) std::memcpy(buffer, input.data() + position, n);
    position += n;
    return static_cast<int64_t>(n);
  };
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
