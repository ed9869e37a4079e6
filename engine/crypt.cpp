// Key schedule and check byte of the traditional ZIP encryption; the essay
// is in crypt.h. The key update takes one CRC-32 step per key with the
// engine's CRC table; this file keeps its own copy, built once, so the keys
// never depend on whether a run has built the run's table yet.
#include "engine/crypt.h"

#include <mutex>
#include <random>

#include "engine/crc.h"

namespace zapaslon::engine {
namespace {

const CrcTableType& keyTable() {
  static const CrcTableType table = [] {
    CrcTableType t;
    BuildCrcTable(t);
    return t;
  }();
  return table;
}

inline uint32_t crcStep(const CrcTableType& table, uint32_t reg, uint8_t b) { return UpdateCrc(table, b, reg); }

}  // namespace

void InitKeys(CryptKeys& keys, std::string_view password) {
  keys = CryptKeys{};
  for (char c : password) UpdateKeys(keys, static_cast<uint8_t>(c));
}

void UpdateKeys(CryptKeys& keys, uint8_t b) {
  const CrcTableType& table = keyTable();
  keys.key0 = crcStep(table, keys.key0, b);
  keys.key1 = (keys.key1 + (keys.key0 & 0xFF)) * 134775813u + 1;
  keys.key2 = crcStep(table, keys.key2, static_cast<uint8_t>(keys.key1 >> 24));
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
