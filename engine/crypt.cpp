// Key schedule and check byte of the traditional ZIP encryption; the essay
// is in crypt.h. The key update takes one CRC-32 step per key, so this file
// carries the reflected CRC-32 table (polynomial 0xEDB88320) as a constant
// built at compile time: the keys never depend on whether a run has built
// the engine's table yet.
#include "engine/crypt.h"

#include <mutex>
#include <random>

namespace zapaslon::engine {
namespace {

constexpr std::array<uint32_t, 256> makeCrcTable() {
  std::array<uint32_t, 256> table{};
  for (uint32_t n = 0; n < 256; ++n) {
    uint32_t c = n;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
    table[n] = c;
  }
  return table;
}
constexpr std::array<uint32_t, 256> kCrcTable = makeCrcTable();

inline uint32_t crcStep(uint32_t reg, uint8_t b) { return kCrcTable[(reg ^ b) & 0xFF] ^ (reg >> 8); }

}  // namespace

void InitKeys(CryptKeys& keys, std::string_view password) {
  keys = CryptKeys{};
  for (char c : password) UpdateKeys(keys, static_cast<uint8_t>(c));
}

void UpdateKeys(CryptKeys& keys, uint8_t b) {
  keys.key0 = crcStep(keys.key0, b);
  keys.key1 = (keys.key1 + (keys.key0 & 0xFF)) * 134775813u + 1;
  keys.key2 = crcStep(keys.key2, static_cast<uint8_t>(keys.key1 >> 24));
}

uint8_t DecryptByte(const CryptKeys& keys) {
  uint32_t t = (keys.key2 & 0xFFFF) | 2;
  return static_cast<uint8_t>((t * (t ^ 1)) >> 8);
}

uint8_t EncryptByte(CryptKeys& keys, uint8_t b) {
  uint8_t c = static_cast<uint8_t>(b ^ DecryptByte(keys));
  UpdateKeys(keys, b);
  return c;
}

void decryptBuffer(CryptKeys& keys, uint8_t* data, std::size_t count) {
  CryptKeys k = keys;  // in locals: the loop is the hot path of encrypted entries
  for (std::size_t i = 0; i < count; ++i) data[i] = decryptOne(k, data[i]);
  keys = k;
}

int defaultRandom() {
  static std::mutex lock;
  static std::mt19937 generator{std::random_device{}()};
  std::lock_guard<std::mutex> guard(lock);
  return static_cast<int>(generator() % 32767u);
}

EncryptionHeader MakeEncryptionHeader(CryptKeys& keys, std::string_view password, uint32_t crc,
                                      const RandomSource& random) {
  EncryptionHeader header{};
  InitKeys(keys, password);
  for (int i = 0; i < 10; ++i)
    header[i] = EncryptByte(keys, static_cast<uint8_t>((random() & 0x7FFF) >> 7));
  header[10] = EncryptByte(keys, static_cast<uint8_t>(crc >> 16));
  header[11] = EncryptByte(keys, static_cast<uint8_t>(crc >> 24));
  return header;
}

bool CheckPassword(CryptKeys& keys, const EncryptionHeader& header, std::string_view password,
                   uint16_t flags, uint32_t dosDateTime, uint32_t crc) {
  if (password.empty()) return false;
  InitKeys(keys, password);
  uint8_t last = 0;
  for (uint8_t c : header) last = decryptOne(keys, c);
  uint8_t expected = (flags & 0x0008) ? static_cast<uint8_t>(dosDateTime >> 8)
                                      : static_cast<uint8_t>(crc >> 24);
  return last == expected;
}

}  // namespace zapaslon::engine
