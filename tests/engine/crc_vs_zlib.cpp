// Our CRC-32 against zlib's crc32 on random data of many lengths.
#include <gtest/gtest.h>
#include <zlib.h>

#include <random>
#include <vector>

#include "engine/crc.h"

using namespace zapaslon::engine;

// Checks both CRC routines against zlib on 400 random slices of one 3 MiB buffer, the first 200 of
// them shorter than 2048 bytes.
TEST(CrcVsZlib, SameValuesOnRandomLengthsAndOffsets) {
  std::mt19937 gen(2024);
  std::vector<uint8_t> data(3 << 20);
  for (auto& b : data) b = uint8_t(gen());
  CrcTableType table;
  BuildCrcTable(table);
  for (int round = 0; round < 400; ++round) {
    size_t offset = gen() % 64;
    size_t length = round < 200 ? gen() % 2048 : gen() % (data.size() - 64);
    const uint8_t* p = data.data() + offset;
    uLong expect = crc32(crc32(0L, Z_NULL, 0), p, uInt(length));
    ASSERT_EQ(Crc32(p, int64_t(length)), expect) << length;
    uint32_t r = kCrcPreset;
    UpdateCrcBufferTable(table, p, int64_t(length), r);
    // UpdateCrcBufferTable leaves the register uninverted, so it is complemented here; Crc32
    // already returns the finished value.
    ASSERT_EQ(~r, expect) << length;
  }
}
