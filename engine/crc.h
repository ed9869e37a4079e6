// CRC-32 of the ZIP format (PKWARE APPNOTE; the same as ISO-HDLC and
// IEEE 802.3): reflected polynomial 0xEDB88320.
//
// The register is neither preset nor complemented here. A user starts the
// register at 0xFFFFFFFF for each entry and takes its one's complement at the
// end; that complement is the value the ZIP records hold. Crc32() does both
// for a whole buffer.
//
// Two formulations give identical values:
// - the table of 256 entries, one lookup per byte (BuildCrcTable, UpdateCrc,
//   UpdateCrcBufferTable); the components build it at the start of every run;
// - the bulk path UpdateCrcFast, which needs no run table: carry-less
//   multiplication folding (PCLMULQDQ) where the processor has it, slicing by
//   eight bytes with eight private tables otherwise. The choice is made once,
//   at the first call.
// UpdateCrcBuffer takes the bulk path for buffers long enough to gain from it
// and the table for short ones.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace zapaslon::engine {

struct EngineContext;

using CrcTableType = std::array<uint32_t, 256>;

inline constexpr uint32_t kCrcPolynomial = 0xEDB88320u;
inline constexpr uint32_t kCrcPreset = 0xFFFFFFFFu;

// Fills table: for each n, c := n, eight times c := c odd ? (c >> 1) ^ poly : c >> 1.
void BuildCrcTable(CrcTableType& table);
// Allocates the run's table in the context (when absent) and fills it.
void BuildCrcTable(EngineContext& context);
// Releases the run's table.
void ReleaseCrcTable(EngineContext& context);

// One byte: table[(r ^ b) & 0xFF] ^ (r >> 8).
inline uint32_t UpdateCrc(const CrcTableType& table, uint8_t b, uint32_t r) {
  return table[(r ^ b) & 0xFFu] ^ (r >> 8);
}

// UpdateCrc over length bytes in order, result in r; length <= 0 leaves r.
void UpdateCrcBufferTable(const CrcTableType& table, const void* buffer, int64_t length, uint32_t& r);
// The same values; long buffers go through UpdateCrcFast.
void UpdateCrcBuffer(const CrcTableType& table, const void* buffer, int64_t length, uint32_t& r);

// Bulk update without the run table: returns the register after length
// bytes (length <= 0 returns r).
uint32_t UpdateCrcFast(uint32_t r, const void* buffer, int64_t length);
// The portable slicing-by-8 formulation (the fallback of UpdateCrcFast).
uint32_t UpdateCrcSlicing(uint32_t r, const void* buffer, int64_t length);
// Name of the formulation UpdateCrcFast chose ("vpclmul-avx512", "pclmul" or
// "slicing-8").
const char* CrcFastPathName();
// The formulations this processor can run, the portable one first and the
// fast path last, and an update through the one named (for tests and
// benchmarks; an unknown name leaves r).
std::vector<std::string> CrcFormulations();
uint32_t UpdateCrcWith(const std::string& formulation, uint32_t r, const void* buffer, int64_t length);

// The CRC-32 of a whole buffer: preset, update, complement.
inline uint32_t Crc32(const void* data, int64_t length) {
  return ~UpdateCrcFast(kCrcPreset, data, length);
}

}  // namespace zapaslon::engine
