// Traditional PKWARE encryption of ZIP entries ("ZipCrypto").
//
// Three 32-bit keys are seeded with fixed constants and stirred with every
// byte of the password; from then on each plain byte of the entry advances
// them once, and the low 16 bits of the third key give the keystream byte
// that is XORed with the data. The first twelve bytes of an encrypted entry
// are an encryption header: ten random bytes and two check bytes. After
// decrypting the header with a candidate password only its last byte can be
// tested: it must equal the high byte of the entry's CRC-32, or, when the
// entry was written with a data descriptor (flag bit 3, so the CRC was not
// known when the header was made), the high byte of its DOS time. A wrong
// password therefore passes about once in 256 tries; the entry then decrypts
// to garbage and the CRC check of the extractor catches it.
//
// The keys are one plain value type; whoever runs an entry holds the set
// (one per run: the extractor checks a password, then hands the keys that
// the check left to the decompressor, which decrypts every compressed byte
// as it reads it).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>

namespace zapaslon::engine {

struct CryptKeys {
  uint32_t key0 = 0x12345678;
  uint32_t key1 = 0x23456789;
  uint32_t key2 = 0x34567890;
};

inline constexpr int kEncryptionHeaderSize = 12;
using EncryptionHeader = std::array<uint8_t, kEncryptionHeaderSize>;

// Keys := the three start constants, then UpdateKeys with every password byte.
void InitKeys(CryptKeys& keys, std::string_view password);
// Advances the keys with one plain byte.
void UpdateKeys(CryptKeys& keys, uint8_t b);
// The keystream byte for the current keys (the keys do not change).
uint8_t DecryptByte(const CryptKeys& keys);
// Encrypts one plain byte and advances the keys with it.
uint8_t EncryptByte(CryptKeys& keys, uint8_t b);
// Decrypts one byte and advances the keys with the plain result.
inline uint8_t decryptOne(CryptKeys& keys, uint8_t c) {
  uint8_t plain = static_cast<uint8_t>(c ^ DecryptByte(keys));
  UpdateKeys(keys, plain);
  return plain;
}
// Decrypts count bytes in place, in order.
void decryptBuffer(CryptKeys& keys, uint8_t* data, std::size_t count);

// A source of values 0..32766 for the ten random header bytes.
using RandomSource = std::function<int()>;
// The default source: a generator seeded once per process from the
// operating system's entropy, so every header differs.
int defaultRandom();

// Builds the 12-byte header for an entry with the given CRC-32: InitKeys,
// ten random bytes and the CRC's bits 16..23 and 24..31, all encrypted. The
// keys are left ready to encrypt the entry's compressed data.
EncryptionHeader MakeEncryptionHeader(CryptKeys& keys, std::string_view password, uint32_t crc,
                                      const RandomSource& random = defaultRandom);

// Tests a password against a header read from the archive (the caller keeps
// its own copy; this one is not changed). An empty password fails at once.
// The last decrypted byte is compared with bits 8..15 of the DOS time (the
// low 16 bits of dosDateTime) when flag bit 3 is set, else with bits 24..31
// of crc. On success the keys are ready to decrypt the entry's data.
bool CheckPassword(CryptKeys& keys, const EncryptionHeader& header, std::string_view password,
                   uint16_t flags, uint32_t dosDateTime, uint32_t crc);

}  // namespace zapaslon::engine
