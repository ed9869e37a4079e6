// CRC-32: the published check value, the table, and agreement of the three
// formulations on every length and alignment that exercises their seams.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "engine/context.h"
#include "engine/crc.h"
#include "tests/support/random_data.h"

using namespace zapaslon::engine;

namespace {

// Serves as the reference result: a fresh table, the register started at kCrcPreset, one pass of
// UpdateCrcBufferTable, then the final inversion. The update functions work on the raw, uninverted
// register, so a caller has to preset it and invert it itself; Crc32 returns the finished value.
uint32_t tableCrc(const void* data, int64_t length) {
  CrcTableType table;
  BuildCrcTable(table);
  uint32_t r = kCrcPreset;
  UpdateCrcBufferTable(table, data, length, r);
  return ~r;
}

std::vector<uint8_t> randomBytes(size_t n, uint32_t seed) {
  const std::string s = zapaslon::testsupport::randomBytes(n, seed);
  return {s.begin(), s.end()};
}

}  // namespace

TEST(Crc, TableHasTheReflectedPolynomialEntries) {
  CrcTableType t;
  BuildCrcTable(t);
  // Entries quoted with the polynomial in the ZIP and PNG documentation.
  EXPECT_EQ(t[0], 0x00000000u);
  EXPECT_EQ(t[1], 0x77073096u);
  // Index 128 has only its top bit set: seven shifts bring that bit down to bit 0 without touching
  // the polynomial, and the eighth shifts it out and leaves the bare polynomial.
  EXPECT_EQ(t[128], kCrcPolynomial);
  EXPECT_EQ(t[255], 0x2D02EF8Du);
}

TEST(Crc, CheckValueAndEmptyInputInEveryFormulation) {
  const std::string digits = "123456789";
  CrcTableType table;
  BuildCrcTable(table);
  uint32_t viaBuffer = kCrcPreset;
  UpdateCrcBuffer(table, digits.data(), int64_t(digits.size()), viaBuffer);
  uint32_t viaBytes = kCrcPreset;
  for (char c : digits) viaBytes = UpdateCrc(table, uint8_t(c), viaBytes);

  EXPECT_EQ(tableCrc(digits.data(), 9), 0xCBF43926u);
  EXPECT_EQ(~viaBuffer, 0xCBF43926u);
  EXPECT_EQ(~viaBytes, 0xCBF43926u);
  EXPECT_EQ(~UpdateCrcSlicing(kCrcPreset, digits.data(), 9), 0xCBF43926u);
  EXPECT_EQ(Crc32(digits.data(), 9), 0xCBF43926u);
  // With no bytes the register keeps its preset, and the inverted preset is 0.
  EXPECT_EQ(Crc32(nullptr, 0), 0u);
  EXPECT_EQ(tableCrc(nullptr, 0), 0u);
}

TEST(Crc, NonPositiveLengthLeavesTheRegister) {
  CrcTableType table;
  BuildCrcTable(table);
  const uint8_t byte = 0x41;
  for (int64_t length : {int64_t(0), int64_t(-1), int64_t(-1000)}) {
    // Neither the preset nor zero, so a function that restarted the register instead of returning
    // it untouched would be noticed.
    uint32_t r = 0x12345678u;
    UpdateCrcBuffer(table, &byte, length, r);
    EXPECT_EQ(r, 0x12345678u);
    UpdateCrcBufferTable(table, &byte, length, r);
    EXPECT_EQ(r, 0x12345678u);
    EXPECT_EQ(UpdateCrcFast(0x12345678u, &byte, length), 0x12345678u);
    EXPECT_EQ(UpdateCrcSlicing(0x12345678u, &byte, length), 0x12345678u);
  }
}

TEST(Crc, FastAndSlicingEqualTableOnAllLengthsAndAlignments) {
  // The spare 64 bytes leave room for the shifted starts: the furthest read ends at 15 + 4096 =
  // 4111, inside the 4160 bytes.
  auto data = randomBytes(4096 + 64, 7);
  CrcTableType table;
  BuildCrcTable(table);
  // Lengths around the 8-, 16- and 64-byte seams of the fast paths, every
  // start alignment within a 16-byte block, and several register values.
  std::vector<size_t> lengths;
  for (size_t n = 0; n <= 300; ++n) lengths.push_back(n);
  for (size_t n : {319u, 320u, 511u, 512u, 513u, 575u, 767u, 768u, 1023u, 1024u, 4095u, 4096u}) lengths.push_back(n);
  const auto formulations = CrcFormulations();
  for (size_t offset = 0; offset < 16; ++offset)
    for (size_t n : lengths)
      for (uint32_t seed : {kCrcPreset, 0u, 0xDEADBEEFu}) {
        // Raw registers are compared here, without the final inversion, so each formulation must
        // also continue correctly from a register that is not the preset. The assertions stop at
        // the first mismatch, as the loops make 16 * 313 * 3 = 15024 combinations.
        uint32_t expect = seed;
        UpdateCrcBufferTable(table, data.data() + offset, int64_t(n), expect);
        ASSERT_EQ(UpdateCrcFast(seed, data.data() + offset, int64_t(n)), expect) << "n=" << n << " off=" << offset;
        ASSERT_EQ(UpdateCrcSlicing(seed, data.data() + offset, int64_t(n)), expect) << "n=" << n;
        for (const auto& name : formulations)
          ASSERT_EQ(UpdateCrcWith(name, seed, data.data() + offset, int64_t(n)), expect) << name << " n=" << n;
        uint32_t viaBuffer = seed;
        UpdateCrcBuffer(table, data.data() + offset, int64_t(n), viaBuffer);
        ASSERT_EQ(viaBuffer, expect) << "n=" << n;
      }
}

TEST(Crc, PiecewiseUpdatesEqualOneShot) {
  auto data = randomBytes(1 << 20, 11);
  const uint32_t whole = Crc32(data.data(), int64_t(data.size()));
  EXPECT_EQ(whole, tableCrc(data.data(), int64_t(data.size())));
  std::mt19937 gen(3);
  uint32_t r = kCrcPreset;
  size_t at = 0;
  while (at < data.size()) {
    // A piece is 0 to 4999 bytes, cut to what is left. A zero piece does not advance the position,
    // but it checks that an empty update between two others keeps the register.
    size_t piece = std::min<size_t>(data.size() - at, gen() % 5000);
    r = UpdateCrcFast(r, data.data() + at, int64_t(piece));
    at += piece;
  }
  EXPECT_EQ(~r, whole);
}

TEST(Crc, RunTableLivesInTheContext) {
  EngineContext context;
  EXPECT_EQ(context.CrcTable, nullptr);
  BuildCrcTable(context);
  // Must stop the test on failure, because the next line dereferences the pointer.
  ASSERT_NE(context.CrcTable, nullptr);
  EXPECT_EQ((*context.CrcTable)[1], 0x77073096u);
  ReleaseCrcTable(context);
  EXPECT_EQ(context.CrcTable, nullptr);
}

TEST(Crc, FastPathFollowsTheProcessor) {
  // Folding is chosen exactly when the processor has carry-less
  // multiplication, on 64-byte registers when it has AVX-512 with the wide
  // multiplication; without it the portable slicing path must serve.
  const std::string name = CrcFastPathName();
  // The order matters: the list runs from the portable path to the preferred one, and its last
  // name must be the one CrcFastPathName reports. With pclmul but no AVX-512, for example, it is
  // slicing-8, pclmul, and the fast path is pclmul.
  std::vector<std::string> expect = {"slicing-8"};
#if defined(__x86_64__) || defined(__i386__)
  __builtin_cpu_init();
  if (__builtin_cpu_supports("pclmul")) {
    expect.push_back("pclmul");
    if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("vpclmulqdq")) expect.push_back("vpclmul-avx512");
  }
#endif
  EXPECT_EQ(CrcFormulations(), expect);
  EXPECT_EQ(name, expect.back());
  // An unknown name returns the register unchanged, even though the data is not empty.
  EXPECT_EQ(UpdateCrcWith("no such formulation", 0x1234u, name.data(), int64_t(name.size())), 0x1234u);
}
