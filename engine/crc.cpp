// CRC-32, reflected polynomial 0xEDB88320, in three formulations that give
// the same register values:
//
// 1. Table, one lookup per byte. This is the run table the components build
//    at the start of every run.
// 2. Slicing by eight: eight derived tables T[k][n] = the register after n
//    followed by k zero bytes, so eight input bytes cost eight independent
//    lookups and one dependent step instead of eight dependent ones.
// 3. Folding with carry-less multiplication (x86 PCLMULQDQ). A 16-byte
//    block loaded little-endian is, in the reflected order, a polynomial
//    whose bit t has degree 127 - t. Four such blocks are kept 64 bytes
//    apart; a block X is carried past 512 more bits by splitting it into the
//    high half H (low 64 bits in memory) and the low half L and replacing
//    X * x^512 = H * x^576 + L * x^512 by H * (x^575 mod P) + L * (x^511
//    mod P): PCLMULQDQ of two reflected 64-bit values yields the reflected
//    product shifted by one degree, hence the exponent one lower. The four
//    blocks are folded into one with the 128-bit pair (x^191, x^127); the
//    last 16 bytes of state, fed through the table with register 0, give the
//    CRC of everything folded (the register was XORed into the first four
//    data bytes, which is what a table update of the register does).
//    The constants are computed at start-up from the polynomial.
//
// Measured with bench_crc (64 MiB of random bytes, RelWithDebInfo, one x86-64
// machine): table 0.43 GB/s, slicing by eight 2.1 GB/s, folding 13.2 GB/s;
// zlib's crc32 5.8 GB/s and libdeflate's 13.5 GB/s in the same run.
#include "engine/crc.h"

#include <cstring>

#include "engine/byte_order.h"
#include "engine/context.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define ZAPASLON_CRC_X86 1
#endif

namespace zapaslon::engine {

void BuildCrcTable(CrcTableType& table) {
  for (uint32_t n = 0; n < 256; ++n) {
    uint32_t c = n;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? (c >> 1) ^ kCrcPolynomial : c >> 1;
    table[n] = c;
  }
}

void BuildCrcTable(EngineContext& context) {
  if (!context.CrcTable) context.CrcTable = std::make_unique<CrcTableType>();
  BuildCrcTable(*context.CrcTable);
}

void ReleaseCrcTable(EngineContext& context) { context.CrcTable.reset(); }

void UpdateCrcBufferTable(const CrcTableType& table, const void* buffer, int64_t length, uint32_t& r) {
  const auto* p = static_cast<const uint8_t*>(buffer);
  uint32_t c = r;
  for (int64_t i = 0; i < length; ++i) c = UpdateCrc(table, p[i], c);
  r = c;
}

namespace {

struct SlicingTables {
  uint32_t t[8][256];
  SlicingTables() {
    CrcTableType base;
    BuildCrcTable(base);
    for (int n = 0; n < 256; ++n) t[0][n] = base[n];
    for (int k = 1; k < 8; ++k)
      for (int n = 0; n < 256; ++n) t[k][n] = (t[k - 1][n] >> 8) ^ t[0][t[k - 1][n] & 0xFF];
  }
};

const SlicingTables& slicingTables() {
  static const SlicingTables tables;
  return tables;
}

uint32_t slicing8(uint32_t r, const uint8_t* p, size_t n) {
  const auto& T = slicingTables().t;
  while (n >= 8) {
    uint32_t lo = r ^ load32(p);
    uint32_t hi = load32(p + 4);
    r = T[7][lo & 0xFF] ^ T[6][(lo >> 8) & 0xFF] ^ T[5][(lo >> 16) & 0xFF] ^ T[4][lo >> 24] ^
        T[3][hi & 0xFF] ^ T[2][(hi >> 8) & 0xFF] ^ T[1][(hi >> 16) & 0xFF] ^ T[0][hi >> 24];
    p += 8;
    n -= 8;
  }
  while (n--) r = T[0][(r ^ *p++) & 0xFF] ^ (r >> 8);
  return r;
}

using CrcFunction = uint32_t (*)(uint32_t, const uint8_t*, size_t);

#ifdef ZAPASLON_CRC_X86

// x^n mod P, stored reflected in 64 bits: the coefficient of x^d at bit 63 - d.
uint64_t reflectedPowerMod(int n) {
  uint32_t r = 1;  // normal order: bit d is the coefficient of x^d
  for (int i = 0; i < n; ++i) {
    uint32_t carry = r >> 31;
    r <<= 1;
    if (carry) r ^= 0x04C11DB7u;
  }
  uint64_t c = 0;
  for (int d = 0; d < 32; ++d)
    if ((r >> d) & 1) c |= uint64_t(1) << (63 - d);
  return c;
}

struct FoldConstants {
  uint64_t by512[2];  // {x^575 mod P, x^511 mod P}
  uint64_t by128[2];  // {x^191 mod P, x^127 mod P}
};

const FoldConstants& foldConstants() {
  static const FoldConstants k{{reflectedPowerMod(575), reflectedPowerMod(511)},
                               {reflectedPowerMod(191), reflectedPowerMod(127)}};
  return k;
}

__attribute__((target("pclmul,sse2"))) inline __m128i fold(__m128i x, __m128i k, __m128i data) {
  return _mm_xor_si128(_mm_xor_si128(_mm_clmulepi64_si128(x, k, 0x00), _mm_clmulepi64_si128(x, k, 0x11)), data);
}

__attribute__((target("pclmul,sse2"))) uint32_t foldPclmul(uint32_t r, const uint8_t* p, size_t n) {
  if (n < 64) return slicing8(r, p, n);
  const FoldConstants& c = foldConstants();
  const __m128i k512 = _mm_set_epi64x(int64_t(c.by512[1]), int64_t(c.by512[0]));
  const __m128i k128 = _mm_set_epi64x(int64_t(c.by128[1]), int64_t(c.by128[0]));
  auto load = [](const uint8_t* q) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(q)); };

  __m128i x0 = _mm_xor_si128(load(p), _mm_cvtsi32_si128(int(r)));
  __m128i x1 = load(p + 16), x2 = load(p + 32), x3 = load(p + 48);
  p += 64;
  n -= 64;
  while (n >= 64) {
    x0 = fold(x0, k512, load(p));
    x1 = fold(x1, k512, load(p + 16));
    x2 = fold(x2, k512, load(p + 32));
    x3 = fold(x3, k512, load(p + 48));
    p += 64;
    n -= 64;
  }
  x1 = fold(x0, k128, x1);
  x2 = fold(x1, k128, x2);
  x3 = fold(x2, k128, x3);
  while (n >= 16) {
    x3 = fold(x3, k128, load(p));
    p += 16;
    n -= 16;
  }
  alignas(16) uint8_t state[16];
  _mm_store_si128(reinterpret_cast<__m128i*>(state), x3);
  return slicing8(slicing8(0, state, 16), p, n);
}

#endif

struct FastChoice {
  CrcFunction function = slicing8;
  const char* name = "slicing-8";
  FastChoice() {
#ifdef ZAPASLON_CRC_X86
    __builtin_cpu_init();
    if (__builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse2")) {
      foldConstants();
      function = foldPclmul;
      name = "pclmul";
    }
#endif
  }
};

const FastChoice& fastChoice() {
  static const FastChoice choice;
  return choice;
}

}  // namespace

uint32_t UpdateCrcSlicing(uint32_t r, const void* buffer, int64_t length) {
  if (length <= 0) return r;
  return slicing8(r, static_cast<const uint8_t*>(buffer), size_t(length));
}

uint32_t UpdateCrcFast(uint32_t r, const void* buffer, int64_t length) {
  if (length <= 0) return r;
  return fastChoice().function(r, static_cast<const uint8_t*>(buffer), size_t(length));
}

const char* CrcFastPathName() { return fastChoice().name; }

void UpdateCrcBuffer(const CrcTableType& table, const void* buffer, int64_t length, uint32_t& r) {
  if (length >= 32)
    r = UpdateCrcFast(r, buffer, length);
  else
    UpdateCrcBufferTable(table, buffer, length, r);
}

}  // namespace zapaslon::engine
