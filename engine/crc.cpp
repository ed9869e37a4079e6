// CRC-32, reflected polynomial 0xEDB88320, in four formulations that give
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
// 4. The same folding on 64-byte registers where the processor has AVX-512
//    and VPCLMULQDQ: every 128-bit lane folds as in 3, so four registers
//    carry sixteen blocks 256 bytes at a time. The Inflate output is fed
//    here in 32 KiB chunks; at 13 GB/s the CRC took a third of the time of
//    a stream of long runs and 5 % of a text.
//
// Measured with bench_crc (64 MiB of random bytes, RelWithDebInfo, one x86-64
// machine): table 0.43 GB/s, slicing by eight 2.1 GB/s, folding 13.2 GB/s;
// zlib's crc32 5.8 GB/s and libdeflate's 13.5 GB/s in the same run. Later
// (release build, an AMD EPYC with AVX-512): 128-bit folding 12.6 GB/s,
// 512-bit folding 27 GB/s from memory and 40 to 57 GB/s over 32 KiB chunks
// in cache; libdeflate 1.14 13 GB/s.
#include "engine/crc.h"

#include <array>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "engine/byte_order.h"
#include "engine/context.h"
#include "engine/formulations.h"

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
  uint64_t by2048[2];  // {x^2111 mod P, x^2047 mod P}: one 256-byte step of the wide loop
  uint64_t by512[2];   // {x^575 mod P, x^511 mod P}
  uint64_t by384[2];   // {x^447 mod P, x^383 mod P}
  uint64_t by256[2];   // {x^319 mod P, x^255 mod P}
  uint64_t by128[2];   // {x^191 mod P, x^127 mod P}
};

const FoldConstants& foldConstants() {
  auto pair = [](int bits) { return std::array<uint64_t, 2>{reflectedPowerMod(bits + 63), reflectedPowerMod(bits - 1)}; };
  static const FoldConstants k = [&] {
    FoldConstants c{};
    auto set = [](uint64_t* to, std::array<uint64_t, 2> v) { to[0] = v[0], to[1] = v[1]; };
    set(c.by2048, pair(2048));
    set(c.by512, pair(512));
    set(c.by384, pair(384));
    set(c.by256, pair(256));
    set(c.by128, pair(128));
    return c;
  }();
  return k;
}

__attribute__((target("pclmul,sse2"))) inline __m128i constantPair(const uint64_t* c) {
  return _mm_set_epi64x(int64_t(c[1]), int64_t(c[0]));
}

__attribute__((target("pclmul,sse2"))) inline __m128i fold(__m128i x, __m128i k, __m128i data) {
  return _mm_xor_si128(_mm_xor_si128(_mm_clmulepi64_si128(x, k, 0x00), _mm_clmulepi64_si128(x, k, 0x11)), data);
}

// The 16-byte blocks from p on folded into x (n at least 16 less what is
// left), then the last 16 bytes of state and the tail through the table.
__attribute__((target("pclmul,sse2"))) uint32_t finishFold(__m128i x, const uint8_t* p, size_t n) {
  const __m128i k128 = constantPair(foldConstants().by128);
  while (n >= 16) {
    x = fold(x, k128, _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
    p += 16;
    n -= 16;
  }
  alignas(16) uint8_t state[16];
  _mm_store_si128(reinterpret_cast<__m128i*>(state), x);
  return slicing8(slicing8(0, state, 16), p, n);
}

__attribute__((target("pclmul,sse2"))) uint32_t foldPclmul(uint32_t r, const uint8_t* p, size_t n) {
  if (n < 64) return slicing8(r, p, n);
  const FoldConstants& c = foldConstants();
  const __m128i k512 = constantPair(c.by512);
  const __m128i k128 = constantPair(c.by128);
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
  return finishFold(x3, p, n);
}

// The same folding on 64-byte registers (AVX-512 with VPCLMULQDQ): each
// register holds four 16-byte blocks that fold independently with the same
// constant pair in every lane. Four registers, 256 bytes apart, are carried
// through the data; they are folded into one by 512-bit steps, its four
// lanes into one 16-byte block (by 384, 256 and 128 bits), and the rest
// goes as above.
__attribute__((target("avx512f,vpclmulqdq,pclmul,sse2"))) inline __m512i fold512(__m512i x, __m512i k,
                                                                                  __m512i data) {
  // 0x96: the exclusive or of all three operands.
  return _mm512_ternarylogic_epi64(_mm512_clmulepi64_epi128(x, k, 0x00), _mm512_clmulepi64_epi128(x, k, 0x11),
                                   data, 0x96);
}

__attribute__((target("avx512f,vpclmulqdq,pclmul,sse2"))) uint32_t foldVpclmul512(uint32_t r, const uint8_t* p,
                                                                                   size_t n) {
  if (n < 256) return foldPclmul(r, p, n);
  const FoldConstants& c = foldConstants();
  const __m512i k2048 = _mm512_maskz_broadcast_i32x4(0xFFFF, constantPair(c.by2048));
  const __m512i k512 = _mm512_maskz_broadcast_i32x4(0xFFFF, constantPair(c.by512));
#define load(q) _mm512_loadu_si512(q)

  __m512i x0 = _mm512_xor_si512(load(p), _mm512_zextsi128_si512(_mm_cvtsi32_si128(int(r))));
  __m512i x1 = load(p + 64), x2 = load(p + 128), x3 = load(p + 192);
  p += 256;
  n -= 256;
  while (n >= 256) {
    x0 = fold512(x0, k2048, load(p));
    x1 = fold512(x1, k2048, load(p + 64));
    x2 = fold512(x2, k2048, load(p + 128));
    x3 = fold512(x3, k2048, load(p + 192));
    p += 256;
    n -= 256;
  }
  x1 = fold512(x0, k512, x1);
  x2 = fold512(x1, k512, x2);
  x3 = fold512(x2, k512, x3);
  while (n >= 64) {
    x3 = fold512(x3, k512, load(p));
    p += 64;
    n -= 64;
  }
  // Lane 0 is the earliest block. (The masked forms of broadcast and
  // extract stand in for the plain ones, whose GCC 12 definitions draw
  // uninitialised-value warnings.)
  const __m128i zero = _mm_setzero_si128();
  __m128i x = fold(_mm512_maskz_extracti32x4_epi32(0xF, x3, 0), constantPair(c.by384), zero);
  x = _mm_xor_si128(x, fold(_mm512_maskz_extracti32x4_epi32(0xF, x3, 1), constantPair(c.by256), zero));
  x = _mm_xor_si128(x, fold(_mm512_maskz_extracti32x4_epi32(0xF, x3, 2), constantPair(c.by128), zero));
  x = _mm_xor_si128(x, _mm512_maskz_extracti32x4_epi32(0xF, x3, 3));
  return finishFold(x, p, n);
#undef load
}

#endif

// The formulations this processor runs, portable first; the last is the
// fast path.
const Formulations<CrcFunction>& choices() {
  static const Formulations<CrcFunction> c([](Formulations<CrcFunction>& forms) {
    forms.add("slicing-8", slicing8);
#ifdef ZAPASLON_CRC_X86
    __builtin_cpu_init();
    if (__builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse2")) {
      foldConstants();
      forms.add("pclmul", foldPclmul);
      if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("vpclmulqdq"))
        forms.add("vpclmul-avx512", foldVpclmul512);
    }
#endif
  });
  return c;
}

}  // namespace

uint32_t UpdateCrcSlicing(uint32_t r, const void* buffer, int64_t length) {
  if (length <= 0) return r;
  return slicing8(r, static_cast<const uint8_t*>(buffer), size_t(length));
}

uint32_t UpdateCrcFast(uint32_t r, const void* buffer, int64_t length) {
  if (length <= 0) return r;
  static const CrcFunction fastFunction = choices().fastest().second;
  return fastFunction(r, static_cast<const uint8_t*>(buffer), size_t(length));
}

const char* CrcFastPathName() { return choices().fastest().first; }

std::vector<std::string> CrcFormulations() { return choices().names(); }

uint32_t UpdateCrcWith(const std::string& formulation, uint32_t r, const void* buffer, int64_t length) {
  const CrcFunction f = choices().find(formulation);
  return f && length > 0 ? f(r, static_cast<const uint8_t*>(buffer), size_t(length)) : r;
}

void UpdateCrcBuffer(const CrcTableType& table, const void* buffer, int64_t length, uint32_t& r) {
  if (length >= 32)
    r = UpdateCrcFast(r, buffer, length);
  else
    UpdateCrcBufferTable(table, buffer, length, r);
}

}  // namespace zapaslon::engine
