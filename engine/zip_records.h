// The three ZIP records the engine writes and reads (PKWARE APPNOTE): the
// local file header, the central directory file header and the end of
// central directory record, each followed in the file by its variable parts
// (name, extra field, comment), which are not part of these structs.
//
// All integers are unsigned little-endian in the file. Sizes, offsets,
// lengths and counts are 64-bit here; Serialize refuses (nullopt) a value
// that does not fit its 16- or 32-bit field instead of truncating it. Parse
// reads any bytes of sufficient length and keeps the signature found, so the
// caller decides what a wrong signature means.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "engine/byte_order.h"

namespace zapaslon::engine {

// ---- Checked narrowing: nullopt when the value is negative or too large ----
std::optional<uint16_t> CheckedU16(int64_t value);
std::optional<uint32_t> CheckedU32(int64_t value);

struct LocalFileHeader {
  static constexpr uint32_t kSignature = 0x04034B50;  // "PK\3\4"
  static constexpr size_t kSize = 30;

  uint32_t signature = kSignature;  // offset 0
  uint16_t versionNeeded = 0;       // 4: version needed to extract
  uint16_t flags = 0;               // 6: general purpose flags (bit 0: encrypted)
  uint16_t method = 0;              // 8: 0 stored, 8 Deflate
  uint16_t lastModTime = 0;         // 10: MS-DOS time
  uint16_t lastModDate = 0;         // 12: MS-DOS date
  uint32_t crc32 = 0;               // 14: CRC-32 of the uncompressed data
  int64_t compressedSize = 0;       // 18 (4 bytes): data bytes after the name, encryption header included
  int64_t uncompressedSize = 0;     // 22 (4 bytes)
  int64_t nameLength = 0;           // 26 (2 bytes)
  int64_t extraLength = 0;          // 28 (2 bytes)

  // Date in the high half, time in the low half.
  uint32_t DosDateTime() const { return (uint32_t(lastModDate) << 16) | lastModTime; }
  void SetDosDateTime(uint32_t stamp) {
    lastModTime = uint16_t(stamp);
    lastModDate = uint16_t(stamp >> 16);
  }
  bool HasSignature() const { return signature == kSignature; }

  std::optional<std::array<uint8_t, kSize>> Serialize() const;
  // nullopt when bytes is shorter than kSize.
  static std::optional<LocalFileHeader> Parse(std::span<const uint8_t> bytes);
};

struct CentralDirectoryHeader {
  static constexpr uint32_t kSignature = 0x02014B50;  // "PK\1\2"
  static constexpr size_t kSize = 46;

  uint32_t signature = kSignature;  // offset 0
  uint16_t versionMadeBy = 0;       // 4: high byte the host (0 MS-DOS, 3 Unix)
  uint16_t versionNeeded = 0;       // 6
  uint16_t flags = 0;               // 8
  uint16_t method = 0;              // 10
  uint16_t lastModTime = 0;         // 12
  uint16_t lastModDate = 0;         // 14
  uint32_t crc32 = 0;               // 16
  int64_t compressedSize = 0;       // 20 (4 bytes)
  int64_t uncompressedSize = 0;     // 24 (4 bytes)
  int64_t nameLength = 0;           // 28 (2 bytes)
  int64_t extraLength = 0;          // 30 (2 bytes)
  int64_t commentLength = 0;        // 32 (2 bytes)
  int64_t diskNumberStart = 0;      // 34 (2 bytes)
  uint16_t internalAttributes = 0;  // 36
  uint32_t externalAttributes = 0;  // 38: host-specific (Unix: mode in the high half)
  int64_t localHeaderOffset = 0;    // 42 (4 bytes): from the start of the archive

  uint32_t DosDateTime() const { return (uint32_t(lastModDate) << 16) | lastModTime; }
  void SetDosDateTime(uint32_t stamp) {
    lastModTime = uint16_t(stamp);
    lastModDate = uint16_t(stamp >> 16);
  }
  bool HasSignature() const { return signature == kSignature; }
  uint8_t Host() const { return uint8_t(versionMadeBy >> 8); }

  std::optional<std::array<uint8_t, kSize>> Serialize() const;
  static std::optional<CentralDirectoryHeader> Parse(std::span<const uint8_t> bytes);
};

struct EndOfCentralDirectory {
  static constexpr uint32_t kSignature = 0x06054B50;  // "PK\5\6"
  static constexpr size_t kSize = 22;

  uint32_t signature = kSignature;  // offset 0
  int64_t diskNumber = 0;           // 4 (2 bytes): number of this disk
  int64_t centralDirectoryDisk = 0; // 6 (2 bytes): disk where the central directory starts
  int64_t entriesOnDisk = 0;        // 8 (2 bytes)
  int64_t totalEntries = 0;         // 10 (2 bytes)
  int64_t centralDirectorySize = 0; // 12 (4 bytes)
  int64_t centralDirectoryOffset = 0;  // 16 (4 bytes): from the start of the archive
  int64_t commentLength = 0;        // 20 (2 bytes)

  bool HasSignature() const { return signature == kSignature; }

  std::optional<std::array<uint8_t, kSize>> Serialize() const;
  static std::optional<EndOfCentralDirectory> Parse(std::span<const uint8_t> bytes);
};

}  // namespace zapaslon::engine
