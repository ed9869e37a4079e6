// Serialising and parsing the three ZIP records; see zip_records.h.
#include "engine/zip_records.h"

namespace zapaslon::engine {

std::optional<uint16_t> CheckedU16(int64_t value) {
  if (value < 0 || value > 0xFFFF) return std::nullopt;
  return static_cast<uint16_t>(value);
}

std::optional<uint32_t> CheckedU32(int64_t value) {
  if (value < 0 || value > 0xFFFFFFFFll) return std::nullopt;
  return static_cast<uint32_t>(value);
}

namespace {
// Writes value at p when it fits; clears ok otherwise.
void put16(uint8_t* p, int64_t value, bool& ok) {
  if (auto v = CheckedU16(value)) PutU16(p, *v);
  else ok = false;
}
void put32(uint8_t* p, int64_t value, bool& ok) {
  if (auto v = CheckedU32(value)) PutU32(p, *v);
  else ok = false;
}
}  // namespace

std::optional<std::array<uint8_t, LocalFileHeader::kSize>> LocalFileHeader::Serialize() const {
  std::array<uint8_t, kSize> b{};
  bool ok = true;
  PutU32(&b[0], signature);
  PutU16(&b[4], versionNeeded);
  PutU16(&b[6], flags);
  PutU16(&b[8], method);
  PutU16(&b[10], lastModTime);
  PutU16(&b[12], lastModDate);
  PutU32(&b[14], crc32);
  put32(&b[18], compressedSize, ok);
  put32(&b[22], uncompressedSize, ok);
  put16(&b[26], nameLength, ok);
  put16(&b[28], extraLength, ok);
  if (!ok) return std::nullopt;
  return b;
}

std::optional<LocalFileHeader> LocalFileHeader::Parse(std::span<const uint8_t> bytes) {
  if (bytes.size() < kSize) return std::nullopt;
  const uint8_t* p = bytes.data();
  LocalFileHeader h;
  h.signature = GetU32(p);
  h.versionNeeded = GetU16(p + 4);
  h.flags = GetU16(p + 6);
  h.method = GetU16(p + 8);
  h.lastModTime = GetU16(p + 10);
  h.lastModDate = GetU16(p + 12);
  h.crc32 = GetU32(p + 14);
  h.compressedSize = GetU32(p + 18);
  h.uncompressedSize = GetU32(p + 22);
  h.nameLength = GetU16(p + 26);
  h.extraLength = GetU16(p + 28);
  return h;
}

std::optional<std::array<uint8_t, CentralDirectoryHeader::kSize>> CentralDirectoryHeader::Serialize() const {
  std::array<uint8_t, kSize> b{};
  bool ok = true;
  PutU32(&b[0], signature);
  PutU16(&b[4], versionMadeBy);
  PutU16(&b[6], versionNeeded);
  PutU16(&b[8], flags);
  PutU16(&b[10], method);
  PutU16(&b[12], lastModTime);
  PutU16(&b[14], lastModDate);
  PutU32(&b[16], crc32);
  put32(&b[20], compressedSize, ok);
  put32(&b[24], uncompressedSize, ok);
  put16(&b[28], nameLength, ok);
  put16(&b[30], extraLength, ok);
  put16(&b[32], commentLength, ok);
  put16(&b[34], diskNumberStart, ok);
  PutU16(&b[36], internalAttributes);
  PutU32(&b[38], externalAttributes);
  put32(&b[42], localHeaderOffset, ok);
  if (!ok) return std::nullopt;
  return b;
}

std::optional<CentralDirectoryHeader> CentralDirectoryHeader::Parse(std::span<const uint8_t> bytes) {
  if (bytes.size() < kSize) return std::nullopt;
  const uint8_t* p = bytes.data();
  CentralDirectoryHeader h;
  h.signature = GetU32(p);
  h.versionMadeBy = GetU16(p + 4);
  h.versionNeeded = GetU16(p + 6);
  h.flags = GetU16(p + 8);
  h.method = GetU16(p + 10);
  h.lastModTime = GetU16(p + 12);
  h.lastModDate = GetU16(p + 14);
  h.crc32 = GetU32(p + 16);
  h.compressedSize = GetU32(p + 20);
  h.uncompressedSize = GetU32(p + 24);
  h.nameLength = GetU16(p + 28);
  h.extraLength = GetU16(p + 30);
  h.commentLength = GetU16(p + 32);
  h.diskNumberStart = GetU16(p + 34);
  h.internalAttributes = GetU16(p + 36);
  h.externalAttributes = GetU32(p + 38);
  h.localHeaderOffset = GetU32(p + 42);
  return h;
}

std::optional<std::array<uint8_t, EndOfCentralDirectory::kSize>> EndOfCentralDirectory::Serialize() const {
  std::array<uint8_t, kSize> b{};
  bool ok = true;
  PutU32(&b[0], signature);
  put16(&b[4], diskNumber, ok);
  put16(&b[6], centralDirectoryDisk, ok);
  put16(&b[8], entriesOnDisk, ok);
  put16(&b[10], totalEntries, ok);
  put32(&b[12], centralDirectorySize, ok);
  put32(&b[16], centralDirectoryOffset, ok);
  put16(&b[20], commentLength, ok);
  if (!ok) return std::nullopt;
  return b;
}

std::optional<EndOfCentralDirectory> EndOfCentralDirectory::Parse(std::span<const uint8_t> bytes) {
  if (bytes.size() < kSize) return std::nullopt;
  const uint8_t* p = bytes.data();
  EndOfCentralDirectory e;
  e.signature = GetU32(p);
  e.diskNumber = GetU16(p + 4);
  e.centralDirectoryDisk = GetU16(p + 6);
  e.entriesOnDisk = GetU16(p + 8);
  e.totalEntries = GetU16(p + 10);
  e.centralDirectorySize = GetU32(p + 12);
  e.centralDirectoryOffset = GetU32(p + 16);
  e.commentLength = GetU16(p + 20);
  return e;
}

}  // namespace zapaslon::engine
