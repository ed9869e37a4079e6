// Serialising and parsing the three ZIP records; see zip_records.h.
#include "engine/zip_records.h"

#include <algorithm>

#include "engine/crc.h"

namespace zapaslon::engine {

// The top value 0xFFFF is accepted, so a ZIP64 placeholder can be written like a normal value;
// 0x10000 and negative numbers give nullopt.
std::optional<uint16_t> CheckedU16(int64_t value) {
  if (value < 0 || value > 0xFFFF) return std::nullopt;
  return static_cast<uint16_t>(value);
}

// As above for 32 bits: 0xFFFFFFFF passes, while 0x100000000 gives nullopt instead of being cut
// down to 0.
std::optional<uint32_t> CheckedU32(int64_t value) {
  if (value < 0 || value > 0xFFFFFFFFll) return std::nullopt;
  return static_cast<uint32_t>(value);
}

namespace {
// Writes value at p when it fits; clears ok otherwise.
void put16(uint8_t* p, int64_t value, bool& ok) {
  // ok is only ever cleared here, so one failure survives the calls that follow and a Serialize
  // needs a single test at its end.
  if (auto v = CheckedU16(value)) PutU16(p, *v);
  else ok = false;
}
void put32(uint8_t* p, int64_t value, bool& ok) {
  if (auto v = CheckedU32(value)) PutU32(p, *v);
  else ok = false;
}
// Every non-negative int64_t fits, so the sign is the only check. The low half goes first:
// 0x100000002 puts 2 at p and 1 at p + 4.
void put64(uint8_t* p, int64_t value, bool& ok) {
  if (value < 0) {
    ok = false;
    return;
  }
  PutU32(p, uint32_t(uint64_t(value)));
  PutU32(p + 4, uint32_t(uint64_t(value) >> 32));
}
// A 64-bit field read as a signed value; one above the signed range reads
// as -1, which every size and offset check refuses.
int64_t get64(const uint8_t* p) {
  const uint64_t v = uint64_t(GetU32(p)) | (uint64_t(GetU32(p + 4)) << 32);
  return v > uint64_t(INT64_MAX) ? -1 : int64_t(v);
}
// Low byte first, as the ZIP records want it: 0x1234 is appended as 34 12. The 32-bit and 64-bit
// versions build on this order.
void append16(std::vector<uint8_t>& out, uint16_t v) {
  out.push_back(uint8_t(v));
  out.push_back(uint8_t(v >> 8));
}
void append32(std::vector<uint8_t>& out, uint32_t v) {
  append16(out, uint16_t(v));
  append16(out, uint16_t(v >> 16));
}
void append64(std::vector<uint8_t>& out, int64_t v) {
  append32(out, uint32_t(uint64_t(v)));
  append32(out, uint32_t(uint64_t(v) >> 32));
}
}  // namespace

// Produces the fixed part alone. The name and the extra field must follow it in exactly the
// lengths stated here, which SerializeLocalRecord takes care of. A size above 32 bits makes the
// whole call fail, so ZIP64 placeholders have to be in the header beforehand.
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
  // Bytes beyond the fixed part are ignored. A value is returned for any input that is long
  // enough, whatever it holds, so the caller has to ask HasSignature before it believes the
  // fields.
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

// Fails as a whole when a size or the offset needs more than 32 bits; SerializeCentralRecord moves
// such values to the ZIP64 extra field first.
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

// The sizes and the offset come back raw and may still be placeholders. The extra field stands
// behind the name, outside these bytes, so the caller reads it separately and runs ApplyZip64
// before using them, as ListArchive does.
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

// Counts and sizes equal to their placeholders pass the range checks, which SerializeEndRecords
// relies on when the real values stand in the ZIP64 record.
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

// ---- ZIP64 records ----

std::optional<std::array<uint8_t, Zip64EndOfCentralDirectory::kSize>> Zip64EndOfCentralDirectory::Serialize() const {
  // The counts, size and offset are refused only when negative; the two disk numbers remain 32-bit
  // fields even in this record.
  std::array<uint8_t, kSize> b{};
  bool ok = true;
  PutU32(&b[0], signature);
  put64(&b[4], recordSize, ok);
  PutU16(&b[12], versionMadeBy);
  PutU16(&b[14], versionNeeded);
  put32(&b[16], diskNumber, ok);
  put32(&b[20], centralDirectoryDisk, ok);
  put64(&b[24], entriesOnDisk, ok);
  put64(&b[32], totalEntries, ok);
  put64(&b[40], centralDirectorySize, ok);
  put64(&b[48], centralDirectoryOffset, ok);
  if (!ok) return std::nullopt;
  return b;
}

// A 64-bit value above the signed range does not make the parse fail. It arrives as -1, so the
// caller must test the sign of what it uses, as FindCentralDirectory does.
std::optional<Zip64EndOfCentralDirectory> Zip64EndOfCentralDirectory::Parse(std::span<const uint8_t> bytes) {
  if (bytes.size() < kSize) return std::nullopt;
  const uint8_t* p = bytes.data();
  Zip64EndOfCentralDirectory e;
  e.signature = GetU32(p);
  e.recordSize = get64(p + 4);
  e.versionMadeBy = GetU16(p + 12);
  e.versionNeeded = GetU16(p + 14);
  e.diskNumber = GetU32(p + 16);
  e.centralDirectoryDisk = GetU32(p + 20);
  e.entriesOnDisk = get64(p + 24);
  e.totalEntries = get64(p + 32);
  e.centralDirectorySize = get64(p + 40);
  e.centralDirectoryOffset = get64(p + 48);
  return e;
}

std::optional<std::array<uint8_t, Zip64EndLocator::kSize>> Zip64EndLocator::Serialize() const {
  std::array<uint8_t, kSize> b{};
  bool ok = true;
  PutU32(&b[0], signature);
  // endRecordOffset is the position of the ZIP64 end record, not of the central directory.
  put32(&b[4], endRecordDisk, ok);
  put64(&b[8], endRecordOffset, ok);
  put32(&b[16], totalDisks, ok);
  if (!ok) return std::nullopt;
  return b;
}

std::optional<Zip64EndLocator> Zip64EndLocator::Parse(std::span<const uint8_t> bytes) {
  if (bytes.size() < kSize) return std::nullopt;
  const uint8_t* p = bytes.data();
  Zip64EndLocator l;
  l.signature = GetU32(p);
  l.endRecordDisk = GetU32(p + 4);
  l.endRecordOffset = get64(p + 8);
  l.totalDisks = GetU32(p + 16);
  return l;
}

// ---- Extra fields ----

std::optional<std::span<const uint8_t>> FindExtraField(std::span<const uint8_t> extra, uint16_t id) {
  // Each field is a 2-byte id, a 2-byte length and then the data. With a first field of length 5,
  // the second starts at 4 + 5 = 9. One to three bytes left at the end cannot hold a field header
  // and are ignored.
  size_t i = 0;
  while (i + 4 <= extra.size()) {
    const uint16_t fieldId = GetU16(&extra[i]);
    const size_t length = GetU16(&extra[i + 2]);
    // A field that claims more bytes than are left ends the search, even when it has the wanted
    // id, so a returned span never reaches past extra.
    if (i + 4 + length > extra.size()) return std::nullopt;
    // The first field with the id wins. The span points into the caller's bytes, which must
    // outlive it, and it may be shorter than the format asks, so the callers check its size before
    // reading.
    if (fieldId == id) return extra.subspan(i + 4, length);
    i += 4 + length;
  }
  return std::nullopt;
}

// The ZIP64 field holds only the values whose header field is a placeholder, so their positions
// depend on which ones are missing. If only the offset is a placeholder, it stands in bytes 0 to
// 7; if the uncompressed size is one too, the offset moves to bytes 8 to 15. On false the header
// may be partly updated and must not be used.
bool ApplyZip64(CentralDirectoryHeader& header, std::span<const uint8_t> extra) {
  const bool needU = header.uncompressedSize == kZip64Placeholder32;
  const bool needC = header.compressedSize == kZip64Placeholder32;
  const bool needO = header.localHeaderOffset == kZip64Placeholder32;
  const bool needD = header.diskNumberStart == kZip64Placeholder16;
  // Without a placeholder no ZIP64 field is required, and one that is present is ignored.
  if (!needU && !needC && !needO && !needD) return true;
  auto data = FindExtraField(extra, kZip64ExtraId);
  if (!data) return false;
  size_t at = 0;
  // Takes the next 8 bytes and moves at past them. Data that is too short, or a value get64 turned
  // into -1, is refused.
  auto take64 = [&](int64_t& field) {
    if (at + 8 > data->size()) return false;
    field = get64(&(*data)[at]);
    at += 8;
    return field >= 0;
  };
  // The order of these steps is the order of the values in the field. Since they share at,
  // swapping two of them would give each the other's number.
  if (needU && !take64(header.uncompressedSize)) return false;
  if (needC && !take64(header.compressedSize)) return false;
  if (needO && !take64(header.localHeaderOffset)) return false;
  if (needD) {
    // The disk number takes 4 bytes, not 8, and comes last.
    if (at + 4 > data->size()) return false;
    header.diskNumberStart = GetU32(&(*data)[at]);
  }
  return true;
}

// In a local header the field carries both sizes, uncompressed first, so one placeholder is enough
// to replace both and 16 bytes are required. SerializeLocalRecord writes the pair in the same way.
bool ApplyZip64(LocalFileHeader& header, std::span<const uint8_t> extra) {
  if (header.uncompressedSize != kZip64Placeholder32 && header.compressedSize != kZip64Placeholder32) return true;
  auto data = FindExtraField(extra, kZip64ExtraId);
  if (!data || data->size() < 16) return false;
  header.uncompressedSize = get64(data->data());
  header.compressedSize = get64(data->data() + 8);
  return header.uncompressedSize >= 0 && header.compressedSize >= 0;
}

std::optional<int64_t> ExtendedTimestampMtime(std::span<const uint8_t> extra) {
  auto data = FindExtraField(extra, kExtendedTimestampId);
  // Bit 0 of the first byte tells that a modification time follows in the next four; without it
  // those bytes may be another time or absent.
  if (!data || data->size() < 5 || !((*data)[0] & 1)) return std::nullopt;
  // A signed 32-bit count of seconds.
  return int64_t(int32_t(GetU32(data->data() + 1)));
}

// The field holds a version byte (1), the CRC-32 of the name in the header, then the UTF-8 name.
std::optional<std::string> UnicodePathName(std::span<const uint8_t> extra, const std::string& headerName) {
  auto data = FindExtraField(extra, kUnicodePathId);
  if (!data || data->size() < 5 || (*data)[0] != 1) return std::nullopt;
  // The checksum ties the field to the header's name. If a tool renamed the entry and left the
  // field alone, the two differ and the caller keeps the header's name. headerName must therefore
  // be the raw bytes of the header.
  if (GetU32(data->data() + 1) != Crc32(headerName.data(), int64_t(headerName.size()))) return std::nullopt;
  std::string name(reinterpret_cast<const char*>(data->data() + 5), data->size() - 5);
  if (name.empty()) return std::nullopt;
  return name;
}

std::optional<AesInfo> AesExtra(std::span<const uint8_t> extra) {
  auto data = FindExtraField(extra, kAesExtraId);
  // Seven bytes are needed: the first four are skipped, the strength is byte 4 and the compression
  // method bytes 5 and 6.
  if (!data || data->size() < 7) return std::nullopt;
  AesInfo info;
  info.strength = (*data)[4];
  info.actualMethod = GetU16(data->data() + 5);
  return info;
}

// True only for valid UTF-8 with at least one non-ASCII character. Plain ASCII needs no flag, and
// bytes in some other encoding must not be labelled UTF-8. For C3 A9 the lead byte gives 3, and (3
// << 6) | 0x29 is 0xE9, a valid character.
bool NeedsUtf8Flag(const std::string& name) {
  bool nonAscii = false;
  const auto* p = reinterpret_cast<const uint8_t*>(name.data());
  const size_t n = name.size();
  for (size_t i = 0; i < n;) {
    const uint8_t c = p[i];
    if (c < 0x80) {
      ++i;
      continue;
    }
    nonAscii = true;
    size_t length;
    uint32_t cp;
    // The lead byte gives the length. Stray continuation bytes (80 to BF), C0 and C1 (which could
    // only begin overlong forms of ASCII) and F5 and above fall through to the refusal.
    if (c >= 0xC2 && c <= 0xDF) {
      length = 2;
      cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
      length = 3;
      cp = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      length = 4;
      cp = c & 0x07;
    } else {
      return false;
    }
    // Must come before the loop below, which would otherwise read past the end of a name cut off
    // inside a character.
    if (i + length > n) return false;
    for (size_t k = 1; k < length; ++k) {
      if ((p[i + k] & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (p[i + k] & 0x3F);
    }
    // Refuses overlong forms and values beyond Unicode: E0 80 80 decodes to 0, below 0x800, and F4
    // 90 80 80 to 0x110000.
    if ((length == 3 && cp < 0x800) || (length == 4 && (cp < 0x10000 || cp > 0x10FFFF))) return false;
    // Surrogates are not characters in UTF-8; ED A0 80, for one, decodes to 0xD800.
    if (cp >= 0xD800 && cp <= 0xDFFF) return false;
    i += length;
  }
  return nonAscii;
}

std::vector<uint8_t> MakeExtendedTimestamp(int64_t mtime) {
  std::vector<uint8_t> out;
  append16(out, kExtendedTimestampId);
  // Five data bytes: the flag byte and the 32-bit time. The whole field is 9 bytes long.
  append16(out, 5);
  out.push_back(1);  // the modification time follows
  // A time outside 32 bits is held at the nearest limit. Wrapping would turn 2147483648, in 2038,
  // into a date in 1901.
  const int64_t clamped = std::clamp<int64_t>(mtime, INT32_MIN, INT32_MAX);
  append32(out, uint32_t(int32_t(clamped)));
  return out;
}

// The order of the values is the one ApplyZip64 reads. With no value given the result is empty,
// not a field of length 0, and SerializeCentralRecord takes that as a sign that no ZIP64 is
// needed.
std::vector<uint8_t> MakeZip64Extra(std::optional<int64_t> uncompressed, std::optional<int64_t> compressed,
                                    std::optional<int64_t> localOffset) {
  std::vector<uint8_t> data;
  if (uncompressed) append64(data, *uncompressed);
  if (compressed) append64(data, *compressed);
  if (localOffset) append64(data, *localOffset);
  if (data.empty()) return {};
  std::vector<uint8_t> out;
  append16(out, kZip64ExtraId);
  append16(out, uint16_t(data.size()));
  out.insert(out.end(), data.begin(), data.end());
  return out;
}

// ---- Records with ZIP64 where they need it ----

namespace {
void appendBytes(std::vector<uint8_t>& out, std::span<const uint8_t> bytes) {
  out.insert(out.end(), bytes.begin(), bytes.end());
}
// The placeholder itself does not fit: a real size of 0xFFFFFFFF written plainly would send a
// reader looking for a ZIP64 field.
bool fits32(int64_t v) { return v >= 0 && v < kZip64Placeholder32; }
}  // namespace

// The caller decides on zip64, not the sizes. A local header is written before its sizes are known
// and patched later, so the record must have the same length both times. The header is taken by
// value, and the caller's copy keeps the true sizes.
std::optional<std::vector<uint8_t>> SerializeLocalRecord(LocalFileHeader header, const std::string& name,
                                                         std::span<const uint8_t> extra, bool zip64) {
  std::vector<uint8_t> fullExtra;
  if (zip64) {
    // Has to run before the next line overwrites the sizes with placeholders.
    fullExtra = MakeZip64Extra(header.uncompressedSize, header.compressedSize, std::nullopt);
    header.uncompressedSize = header.compressedSize = kZip64Placeholder32;
    header.versionNeeded = std::max(header.versionNeeded, kZip64VersionNeeded);
  }
  appendBytes(fullExtra, extra);
  // The lengths are set only now, when the ZIP64 field is part of fullExtra. A name or extra field
  // longer than 65535 bytes makes Serialize fail, and nullopt is returned.
  header.nameLength = int64_t(name.size());
  header.extraLength = int64_t(fullExtra.size());
  auto fixed = header.Serialize();
  if (!fixed) return std::nullopt;
  std::vector<uint8_t> out(fixed->begin(), fixed->end());
  out.insert(out.end(), name.begin(), name.end());
  appendBytes(out, fullExtra);
  return out;
}

std::optional<std::vector<uint8_t>> SerializeCentralRecord(CentralDirectoryHeader header, const std::string& name,
                                                           std::span<const uint8_t> extra) {
  // Here each value is judged by itself. An entry of 5 GiB packed to 1 GiB at a low offset sets
  // only u, and its ZIP64 field is 4 + 8 = 12 bytes.
  std::optional<int64_t> u, c, o;
  if (!fits32(header.uncompressedSize)) u = header.uncompressedSize;
  if (!fits32(header.compressedSize)) c = header.compressedSize;
  if (!fits32(header.localHeaderOffset)) o = header.localHeaderOffset;
  std::vector<uint8_t> fullExtra = MakeZip64Extra(u, c, o);
  if (!fullExtra.empty()) {
    if (u) header.uncompressedSize = kZip64Placeholder32;
    if (c) header.compressedSize = kZip64Placeholder32;
    if (o) header.localHeaderOffset = kZip64Placeholder32;
    header.versionNeeded = std::max(header.versionNeeded, kZip64VersionNeeded);
  }
  // The ZIP64 field goes in front. extra should not hold one of its own, which is what
  // WithoutZip64Field is for, since FindExtraField stops at the first.
  appendBytes(fullExtra, extra);
  header.nameLength = int64_t(name.size());
  header.extraLength = int64_t(fullExtra.size());
  auto fixed = header.Serialize();
  if (!fixed) return std::nullopt;
  std::vector<uint8_t> out(fixed->begin(), fixed->end());
  out.insert(out.end(), name.begin(), name.end());
  appendBytes(out, fullExtra);
  return out;
}

// The result belongs directly behind the central directory, at offset + size, because the
// locator's position is worked out from that. The three numbers must not be negative.
std::vector<uint8_t> SerializeEndRecords(int64_t entries, int64_t size, int64_t offset, uint16_t versionMadeBy) {
  EndOfCentralDirectory end;
  // A count equal to the placeholder already needs ZIP64: 65534 entries get the plain end record,
  // 65535 the three records.
  const bool zip64 = entries >= kZip64Placeholder16 || !fits32(size) || !fits32(offset);
  // Laid out in a buffer of its final size (the records are fixed-size).
  const size_t head = zip64 ? Zip64EndOfCentralDirectory::kSize + Zip64EndLocator::kSize : 0;
  std::vector<uint8_t> out(head + EndOfCentralDirectory::kSize);
  if (zip64) {
    Zip64EndOfCentralDirectory end64;
    end64.versionMadeBy = versionMadeBy;
    end64.entriesOnDisk = end64.totalEntries = entries;
    end64.centralDirectorySize = size;
    end64.centralDirectoryOffset = offset;
    Zip64EndLocator locator;
    // The ZIP64 end record is the first thing after the directory.
    locator.endRecordOffset = offset + size;
    const auto a = *end64.Serialize();
    const auto b = *locator.Serialize();
    std::copy(a.begin(), a.end(), out.begin());
    std::copy(b.begin(), b.end(), out.begin() + Zip64EndOfCentralDirectory::kSize);
    // Each value is capped by itself, so those that fit stay readable in the old record: 70000
    // entries in a directory of 5000000 bytes give 0xFFFF and 5000000.
    end.entriesOnDisk = end.totalEntries = std::min<int64_t>(entries, kZip64Placeholder16);
    end.centralDirectorySize = std::min<int64_t>(size, kZip64Placeholder32);
    end.centralDirectoryOffset = std::min<int64_t>(offset, kZip64Placeholder32);
  } else {
    end.entriesOnDisk = end.totalEntries = entries;
    end.centralDirectorySize = size;
    end.centralDirectoryOffset = offset;
  }
  const auto c = *end.Serialize();
  std::copy(c.begin(), c.end(), out.begin() + head);
  return out;
}

// A kept entry may land at another offset, so its old ZIP64 values no longer hold and
// SerializeCentralRecord makes a new field where one is needed. The other fields are copied whole,
// in their order.
std::vector<uint8_t> WithoutZip64Field(std::span<const uint8_t> extra) {
  std::vector<uint8_t> out;
  size_t i = 0;
  while (i + 4 <= extra.size()) {
    const size_t length = GetU16(&extra[i + 2]);
    // Leaves i at the start of the broken field, so the copy after the loop takes it over
    // unchanged with the rest.
    if (i + 4 + length > extra.size()) break;
    if (GetU16(&extra[i]) != kZip64ExtraId) out.insert(out.end(), extra.begin() + i, extra.begin() + i + 4 + length);
    i += 4 + length;
  }
  // Bytes after the last whole field (padding some writers leave) stay.
  out.insert(out.end(), extra.begin() + i, extra.end());
  return out;
}

// ---- Finding the central directory ----

std::optional<CentralDirectoryLocation> FindCentralDirectory(const ReadAtFunction& readAt, int64_t fileSize,
                                                            int64_t maxComment) {
  constexpr int64_t kEnd = int64_t(EndOfCentralDirectory::kSize);
  if (fileSize < kEnd || maxComment < 0) return std::nullopt;
  // The end record can be followed by a comment, so the tail read is one record plus the longest
  // comment allowed, or the whole file if that is shorter. With maxComment 0, only a record that
  // ends the file exactly is found.
  const int64_t length = std::min(fileSize, kEnd + std::min(maxComment, kMaxCommentLength));
  const int64_t tailStart = fileSize - length;
  std::vector<uint8_t> tail(static_cast<size_t>(length));
  if (!readAt(tailStart, tail.data(), length)) return std::nullopt;
  // Goes backwards, so the signature nearest the end of the file wins. The start at length - kEnd
  // leaves room for a whole record at every p, which is why Parse cannot come back empty.
  for (int64_t p = length - kEnd; p >= 0; --p) {
    if (GetU32(&tail[size_t(p)]) != EndOfCentralDirectory::kSignature) continue;
    CentralDirectoryLocation found;
    found.endRecordOffset = tailStart + p;
    found.end = *EndOfCentralDirectory::Parse(std::span<const uint8_t>(&tail[size_t(p)], size_t(kEnd)));
    // These may be placeholders; the ZIP64 record below replaces all three together when it is
    // found.
    found.entries = found.end.totalEntries;
    found.size = found.end.centralDirectorySize;
    found.offset = found.end.centralDirectoryOffset;
    constexpr int64_t kLocator = int64_t(Zip64EndLocator::kSize);
    constexpr int64_t kEnd64 = int64_t(Zip64EndOfCentralDirectory::kSize);
    std::array<uint8_t, Zip64EndLocator::kSize> locatorBytes;
    std::array<uint8_t, Zip64EndOfCentralDirectory::kSize> endBytes;
    // A locator stands directly before the end record. It is looked for whatever the end record's
    // values are, and if a test on it or its record fails, the plain values above remain.
    if (found.endRecordOffset >= kLocator &&
        readAt(found.endRecordOffset - kLocator, locatorBytes.data(), kLocator)) {
      const auto locator = *Zip64EndLocator::Parse(locatorBytes);
      if (locator.HasSignature() && locator.endRecordOffset >= 0 &&
          locator.endRecordOffset + kEnd64 <= found.endRecordOffset - kLocator &&
          readAt(locator.endRecordOffset, endBytes.data(), kEnd64)) {
        const auto end64 = *Zip64EndOfCentralDirectory::Parse(endBytes);
        // Negative numbers here are get64's mark for values above the signed range; a record with
        // one is passed over.
        if (end64.HasSignature() && end64.totalEntries >= 0 && end64.centralDirectorySize >= 0 &&
            end64.centralDirectoryOffset >= 0) {
          found.zip64 = true;
          found.zip64EndOffset = locator.endRecordOffset;
          found.entries = end64.totalEntries;
          found.size = end64.centralDirectorySize;
          found.offset = end64.centralDirectoryOffset;
        }
      }
    }
    // The offset and size are handed back as recorded. Whether a central header really stands
    // there is for the caller to test, as ListArchive does with HasSignature.
    return found;
  }
  return std::nullopt;
}

}  // namespace zapaslon::engine
