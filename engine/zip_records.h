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
//
// Beyond the three records: the ZIP64 end record and its locator, the extra
// fields the engine writes or reads (ZIP64 extended information, the
// extended timestamp, the Info-ZIP Unicode path, the AES marker), and the
// one search for the end record that the writer, the reader and type
// detection share.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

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

// ---- ZIP64 ----

// The value a 16- or 32-bit field holds when the real one is in a ZIP64
// record or extra field.
inline constexpr int64_t kZip64Placeholder32 = 0xFFFFFFFFll;
inline constexpr int64_t kZip64Placeholder16 = 0xFFFF;
// "version needed to extract" of an entry or archive that uses ZIP64.
inline constexpr uint16_t kZip64VersionNeeded = 45;

struct Zip64EndOfCentralDirectory {
  static constexpr uint32_t kSignature = 0x06064B50;  // "PK\6\6"
  static constexpr size_t kSize = 56;                 // without the extensible data

  uint32_t signature = kSignature;  // 0
  int64_t recordSize = kSize - 12;  // 4 (8 bytes): the bytes after this field
  uint16_t versionMadeBy = 0;       // 12
  uint16_t versionNeeded = kZip64VersionNeeded;  // 14
  int64_t diskNumber = 0;           // 16 (4 bytes)
  int64_t centralDirectoryDisk = 0; // 20 (4 bytes)
  int64_t entriesOnDisk = 0;        // 24 (8 bytes)
  int64_t totalEntries = 0;         // 32 (8 bytes)
  int64_t centralDirectorySize = 0; // 40 (8 bytes)
  int64_t centralDirectoryOffset = 0;  // 48 (8 bytes)

  bool HasSignature() const { return signature == kSignature; }
  std::optional<std::array<uint8_t, kSize>> Serialize() const;
  static std::optional<Zip64EndOfCentralDirectory> Parse(std::span<const uint8_t> bytes);
};

struct Zip64EndLocator {
  static constexpr uint32_t kSignature = 0x07064B50;  // "PK\6\7"
  static constexpr size_t kSize = 20;

  uint32_t signature = kSignature;  // 0
  int64_t endRecordDisk = 0;        // 4 (4 bytes)
  int64_t endRecordOffset = 0;      // 8 (8 bytes): of the ZIP64 end record
  int64_t totalDisks = 1;           // 16 (4 bytes)

  bool HasSignature() const { return signature == kSignature; }
  std::optional<std::array<uint8_t, kSize>> Serialize() const;
  static std::optional<Zip64EndLocator> Parse(std::span<const uint8_t> bytes);
};

// ---- Extra fields ----

inline constexpr uint16_t kZip64ExtraId = 0x0001;
inline constexpr uint16_t kExtendedTimestampId = 0x5455;  // "UT"
inline constexpr uint16_t kUnicodePathId = 0x7075;        // "up"
inline constexpr uint16_t kAesExtraId = 0x9901;
// Compression method 99 marks an AES-encrypted entry (its real method is in
// the AES extra field).
inline constexpr uint16_t kAesMethod = 99;
// General purpose flags.
inline constexpr uint16_t kFlagEncrypted = 0x0001;
inline constexpr uint16_t kFlagDataDescriptor = 0x0008;
inline constexpr uint16_t kFlagStrongEncryption = 0x0040;
inline constexpr uint16_t kFlagUtf8 = 0x0800;

// The data of the first extra field with this id; nullopt when there is
// none or the extra block is malformed before it.
std::optional<std::span<const uint8_t>> FindExtraField(std::span<const uint8_t> extra, uint16_t id);

// Replaces the fields that hold the ZIP64 placeholder with the values of
// the ZIP64 extra field. In a central header the extra field holds exactly
// the placeholder fields in the order uncompressed size, compressed size,
// local header offset, disk; in a local header both sizes, whenever either
// is a placeholder. False when a placeholder has no value to replace it.
bool ApplyZip64(CentralDirectoryHeader& header, std::span<const uint8_t> extra);
bool ApplyZip64(LocalFileHeader& header, std::span<const uint8_t> extra);

// The modification time (seconds since the epoch, UTC) of an extended
// timestamp extra field, when the field holds one.
std::optional<int64_t> ExtendedTimestampMtime(std::span<const uint8_t> extra);

// The UTF-8 name of an Info-ZIP Unicode path extra field, when it is of
// version 1 and made for this header name (its CRC-32 matches).
std::optional<std::string> UnicodePathName(std::span<const uint8_t> extra, const std::string& headerName);

// The method an AES-encrypted entry was compressed with and the AES key
// strength (1: 128, 2: 192, 3: 256 bits), from its AES extra field.
struct AesInfo {
  uint16_t actualMethod = 0;
  uint8_t strength = 0;
};
std::optional<AesInfo> AesExtra(std::span<const uint8_t> extra);

// True when the bytes are well-formed UTF-8 (no overlong forms, no
// surrogates) and at least one of them is not ASCII: a name that needs the
// UTF-8 flag.
bool NeedsUtf8Flag(const std::string& name);

// Extra fields the writer puts into new entries.
// The extended timestamp with the modification time: 9 bytes in a local
// header (flags and time), the same in a central header.
std::vector<uint8_t> MakeExtendedTimestamp(int64_t mtime);
// A ZIP64 extra field with the given values, in the format's order; each
// optional is present when its header field holds the placeholder.
std::vector<uint8_t> MakeZip64Extra(std::optional<int64_t> uncompressed, std::optional<int64_t> compressed,
                                    std::optional<int64_t> localOffset);

// ---- Records with ZIP64 where they need it ----

// A local header, its name and its extra field. zip64: the sizes go into a
// ZIP64 extra field (first in the extra field) and the header's size fields
// hold placeholders; a writer decides this before the data, from the size
// of the source, and patches the same layout once the sizes are known.
// nullopt when the name or the extra field is too long for its field.
std::optional<std::vector<uint8_t>> SerializeLocalRecord(LocalFileHeader header, const std::string& name,
                                                         std::span<const uint8_t> extra, bool zip64);
// A central header, its name and its extra field, with a ZIP64 extra field
// (first) exactly when a size or the offset does not fit its field; then
// "version needed" is at least 45. nullopt as above.
std::optional<std::vector<uint8_t>> SerializeCentralRecord(CentralDirectoryHeader header, const std::string& name,
                                                           std::span<const uint8_t> extra);
// The end of the archive for a central directory of entries records, size
// bytes, at offset: the end record alone when every value fits it, else a
// ZIP64 end record, its locator and an end record of placeholders.
std::vector<uint8_t> SerializeEndRecords(int64_t entries, int64_t size, int64_t offset, uint16_t versionMadeBy);
// The extra field without its ZIP64 extended information (which a writer
// makes anew for the values it writes).
std::vector<uint8_t> WithoutZip64Field(std::span<const uint8_t> extra);

// ---- Finding the central directory ----

// The longest archive comment the format allows: the end record lies in the
// last 22 + 65535 bytes of an archive.
inline constexpr int64_t kMaxCommentLength = 0xFFFF;

struct CentralDirectoryLocation {
  int64_t endRecordOffset = 0;   // of the end of central directory record
  EndOfCentralDirectory end;     // as found
  bool zip64 = false;            // a ZIP64 end record gave the values below
  int64_t zip64EndOffset = -1;   // of the ZIP64 end record, when there is one
  int64_t entries = 0;           // total entries
  int64_t size = 0;              // bytes of the central directory
  int64_t offset = 0;            // of the first central header, as recorded
};

// Reads exactly count bytes at position; false when they are not there.
using ReadAtFunction = std::function<bool(int64_t position, uint8_t* buffer, int64_t count)>;

// Looks for the end of central directory record backwards from the end of
// a file of fileSize bytes, over at most maxComment bytes of comment after
// it, highest position first; a whole record must fit before the end. When
// a ZIP64 end locator stands right before the record and points at a ZIP64
// end record, the counts, size and offset come from that one. nullopt: no
// end record (or the tail cannot be read).
std::optional<CentralDirectoryLocation> FindCentralDirectory(const ReadAtFunction& readAt, int64_t fileSize,
                                                            int64_t maxComment = kMaxCommentLength);

}  // namespace zapaslon::engine
