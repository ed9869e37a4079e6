// The three ZIP records: field layout, round trips, refusal of values that do
// not fit, and the headers of an archive written by Info-ZIP zip.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <vector>

#include "engine/crc.h"
#include "engine/zip_records.h"

using namespace zapaslon::engine;

namespace {
// A file that can't be opened gives an empty vector rather than an error, so a caller has to check
// the size before it slices the result. Binary mode keeps the bytes as they are on every platform.
std::vector<uint8_t> readFixture(const std::string& name) {
  std::ifstream in(std::string(ZAPASLON_FIXTURES) + "/base/" + name, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}
}  // namespace

// The values are picked so that a swapped byte order or a shifted field shows up in the expected
// bytes: 0x01020304 must come out as 04 03 02 01. The two 0xFF... lengths are the largest their
// fields hold.
TEST(ZipRecords, LocalHeaderLayoutAndRoundTrip) {
  LocalFileHeader h;
  h.versionNeeded = 0x0014;
  h.flags = 0x0001;
  h.method = 8;
  // The date is the high half and the time the low half, so 0x5D930EA3 splits into 0x5D93 and
  // 0x0EA3. In the record the time comes first, at byte 10, and the date follows at byte 12.
  h.SetDosDateTime(0x5D930EA3u);
  h.crc32 = 0xB6081B1Bu;
  h.compressedSize = 0x01020304;
  h.uncompressedSize = 0xFFFFFFFFll;
  h.nameLength = 8;
  h.extraLength = 0xFFFF;
  auto bytes = h.Serialize();
  ASSERT_TRUE(bytes);
  const std::vector<uint8_t> expect = {0x50, 0x4B, 0x03, 0x04, 0x14, 0x00, 0x01, 0x00, 0x08, 0x00,
                                       0xA3, 0x0E, 0x93, 0x5D, 0x1B, 0x1B, 0x08, 0xB6, 0x04, 0x03,
                                       0x02, 0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0x08, 0x00, 0xFF, 0xFF};
  EXPECT_EQ(std::vector<uint8_t>(bytes->begin(), bytes->end()), expect);
  // Parse is content with the 30 fixed bytes, although the lengths in them announce 8 bytes of
  // name and 65535 of extra field. Whoever goes on to read those has to check that they are there.
  auto back = LocalFileHeader::Parse(*bytes);
  ASSERT_TRUE(back);
  EXPECT_TRUE(back->HasSignature());
  EXPECT_EQ(back->lastModTime, 0x0EA3);
  EXPECT_EQ(back->lastModDate, 0x5D93);
  EXPECT_EQ(back->DosDateTime(), 0x5D930EA3u);
  EXPECT_EQ(back->uncompressedSize, 0xFFFFFFFFll);
  EXPECT_EQ(back->Serialize(), bytes);
}

// The structs hold sizes and offsets in types wider than the fields on disk, so a value that is
// too large reaches Serialize intact and is refused there instead of being cut down. Negative
// values are refused as well, where a plain cast of -1 would give 65535 or 0xFFFFFFFF.
TEST(ZipRecords, ValuesThatDoNotFitAreRefused) {
  EXPECT_EQ(CheckedU16(65535), 65535);
  EXPECT_FALSE(CheckedU16(65536));
  EXPECT_FALSE(CheckedU16(-1));
  EXPECT_EQ(CheckedU32(0xFFFFFFFFll), 0xFFFFFFFFu);
  EXPECT_FALSE(CheckedU32(0x100000000ll));
  EXPECT_FALSE(CheckedU32(-1));

  LocalFileHeader local;
  // The low 32 bits of this value are all zero, so a truncating writer would record an empty
  // entry.
  local.compressedSize = int64_t(1) << 32;
  EXPECT_FALSE(local.Serialize());
  // Back to a size that fits, so that the next refusal can come from the name length alone. The
  // same reset is made between the checks on the other two records.
  local.compressedSize = 0;
  local.nameLength = 70000;
  EXPECT_FALSE(local.Serialize());

  CentralDirectoryHeader central;
  // This is 0x280000000; cut to 32 bits it would be 0x80000000, an offset that looks perfectly
  // valid.
  central.localHeaderOffset = int64_t(5) << 31;
  EXPECT_FALSE(central.Serialize());
  central.localHeaderOffset = 0;
  central.commentLength = -3;
  EXPECT_FALSE(central.Serialize());

  EndOfCentralDirectory end;
  end.totalEntries = 65536;
  EXPECT_FALSE(end.Serialize());
  // 65535 still fits the 16-bit count of this plain record, so the refusal below is due to the
  // offset. The choice to go over to ZIP64 at 65535 entries is made in SerializeEndRecords, not
  // here.
  end.totalEntries = 65535;
  end.centralDirectoryOffset = 0x1'0000'0000ll;
  EXPECT_FALSE(end.Serialize());
}

TEST(ZipRecords, ShortInputAndForeignSignatures) {
  // Each buffer is one byte short of its record: 30 bytes for the local header, 46 for the central
  // one and 22 for the end record.
  std::vector<uint8_t> shortBuffer(29, 0);
  EXPECT_FALSE(LocalFileHeader::Parse(shortBuffer));
  EXPECT_FALSE(CentralDirectoryHeader::Parse(std::vector<uint8_t>(45, 0)));
  EXPECT_FALSE(EndOfCentralDirectory::Parse(std::vector<uint8_t>(21, 0)));
  // With enough bytes Parse succeeds whatever they hold, and the signature is kept as read. A
  // caller must therefore ask HasSignature before relying on the other fields.
  std::vector<uint8_t> zeros(46, 0);
  auto h = CentralDirectoryHeader::Parse(zeros);
  ASSERT_TRUE(h);
  EXPECT_FALSE(h->HasSignature());
  EXPECT_EQ(h->signature, 0u);
}

TEST(ZipRecords, EmptyArchiveAndOneEntryLayout) {
  // An archive without entries is the end record alone.
  EndOfCentralDirectory empty;
  auto e = empty.Serialize();
  ASSERT_TRUE(e);
  EXPECT_EQ(std::vector<uint8_t>(e->begin(), e->end()),
            (std::vector<uint8_t>{0x50, 0x4B, 0x05, 0x06, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));

  // One entry, a 5-byte name and 100 bytes of data: the central directory
  // starts at 135 and is 51 bytes long.
  LocalFileHeader local;
  local.nameLength = 5;
  local.compressedSize = 100;
  // 30 bytes of header, 5 of name and 100 of data make 135.
  const int64_t cdOffset = int64_t(LocalFileHeader::kSize) + local.nameLength + local.compressedSize;
  CentralDirectoryHeader central;
  central.nameLength = local.nameLength;
  // 46 bytes of header and 5 of name make 51; the extra field and the comment keep their default
  // length of 0.
  const int64_t cdSize = int64_t(CentralDirectoryHeader::kSize) + central.nameLength;
  EndOfCentralDirectory end;
  end.entriesOnDisk = end.totalEntries = 1;
  end.centralDirectorySize = cdSize;
  end.centralDirectoryOffset = cdOffset;
  auto bytes = end.Serialize();
  ASSERT_TRUE(bytes);
  auto back = EndOfCentralDirectory::Parse(*bytes);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->centralDirectoryOffset, 135);
  EXPECT_EQ(back->centralDirectorySize, 51);
}

// sample.zip, made by Info-ZIP zip 3.0; the expected values are those that
// Python's zipfile module reports for it.
TEST(ZipRecords, ParsesTheHeadersOfAnInfoZipArchive) {
  auto zip = readFixture("sample.zip");
  // This has to stop the test, as the subspan calls below would be out of range on an empty or
  // short buffer.
  ASSERT_EQ(zip.size(), 4366u);

  // Taking the last 22 bytes works only because this archive has no comment. The record then
  // starts at 4344, which is also 4290 + 54, the end of the central directory.
  auto end = EndOfCentralDirectory::Parse(std::span(zip).subspan(zip.size() - EndOfCentralDirectory::kSize));
  ASSERT_TRUE(end);
  EXPECT_TRUE(end->HasSignature());
  EXPECT_EQ(end->totalEntries, 1);
  EXPECT_EQ(end->entriesOnDisk, 1);
  EXPECT_EQ(end->centralDirectoryOffset, 4290);
  EXPECT_EQ(end->centralDirectorySize, 54);
  EXPECT_EQ(end->commentLength, 0);

  auto central = CentralDirectoryHeader::Parse(std::span(zip).subspan(size_t(end->centralDirectoryOffset)));
  ASSERT_TRUE(central);
  EXPECT_TRUE(central->HasSignature());
  // The high byte of versionMadeBy names the host system, the low byte the version times ten, so
  // 30 stands for 3.0.
  EXPECT_EQ(central->Host(), 3);  // Unix
  EXPECT_EQ(central->versionMadeBy & 0xFF, 30);
  EXPECT_EQ(central->versionNeeded, 20);
  EXPECT_EQ(central->method, 8);
  EXPECT_EQ(central->crc32, 0xB6081B1Bu);
  EXPECT_EQ(central->compressedSize, 4252);
  EXPECT_EQ(central->uncompressedSize, 24643);
  // On Unix the high 16 bits hold the file mode: 0x81A4 is octal 100644, a regular file with
  // permissions rw-r--r--.
  EXPECT_EQ(central->externalAttributes, 0x81A40000u);
  EXPECT_EQ(central->localHeaderOffset, 0);
  ASSERT_EQ(central->nameLength, 8);
  // The name follows the fixed part directly: it starts at 4290 + 46 = 4336, and its 8 bytes end
  // at 4344, where the end record begins.
  const auto* name = zip.data() + end->centralDirectoryOffset + CentralDirectoryHeader::kSize;
  EXPECT_EQ(std::string(name, name + 8), "text.txt");

  auto local = LocalFileHeader::Parse(zip);
  ASSERT_TRUE(local);
  EXPECT_TRUE(local->HasSignature());
  EXPECT_EQ(local->method, central->method);
  EXPECT_EQ(local->DosDateTime(), central->DosDateTime());
  EXPECT_EQ(local->crc32, central->crc32);
  EXPECT_EQ(local->compressedSize, central->compressedSize);
  EXPECT_EQ(local->uncompressedSize, central->uncompressedSize);
  EXPECT_EQ(local->nameLength, 8);
  EXPECT_EQ(local->extraLength, 0);
  // 2026-12-19 01:53:06 in MS-DOS form.
  EXPECT_EQ(local->lastModDate, ((2026 - 1980) << 9) | (12 << 5) | 19);
  // DOS time counts in steps of two seconds, hence 6 / 2. The sum is 2048 + 1696 + 3 = 3747, or
  // 0x0EA3.
  EXPECT_EQ(local->lastModTime, (1 << 11) | (53 << 5) | (6 / 2));
  // The entry's data ends where the central directory begins.
  EXPECT_EQ(int64_t(LocalFileHeader::kSize) + local->nameLength + local->compressedSize, end->centralDirectoryOffset);

  // Serialising what was parsed gives the same bytes back.
  auto localBytes = local->Serialize();
  ASSERT_TRUE(localBytes);
  EXPECT_TRUE(std::equal(localBytes->begin(), localBytes->end(), zip.begin()));
  auto centralBytes = central->Serialize();
  ASSERT_TRUE(centralBytes);
  EXPECT_TRUE(std::equal(centralBytes->begin(), centralBytes->end(), zip.begin() + end->centralDirectoryOffset));
  auto endBytes = end->Serialize();
  ASSERT_TRUE(endBytes);
  EXPECT_TRUE(std::equal(endBytes->begin(), endBytes->end(), zip.end() - 22));
}

namespace {
std::vector<uint8_t> bytesOf(const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); }
// Joins two little-endian 32-bit halves, the low one first. The vector must hold at least 8 bytes
// from the given position.
int64_t u64At(const std::vector<uint8_t>& b, size_t at) {
  return int64_t(GetU32(&b[at])) | (int64_t(GetU32(&b[at + 4])) << 32);
}
}  // namespace

// A central header gets placeholders and a ZIP64 extra field for exactly
// the values that do not fit; the extra field's values round-trip through
// ApplyZip64, and other extra fields follow it unchanged.
TEST(ZipRecords, CentralRecordUsesZip64ExactlyWhereNeeded) {
  const std::vector<uint8_t> ut = MakeExtendedTimestamp(1700000001);
  struct Case {
    int64_t uncompressed, compressed, offset;
    size_t zip64Bytes;  // data bytes of the ZIP64 field (0: none)
  };
  // The limit lies at 0xFFFFFFFF, not above it: that value would fit in 32 bits, but it is the
  // placeholder itself and so has to move to the ZIP64 field. Each moved value takes 8 bytes,
  // which gives 8, 16 or 24.
  const Case cases[] = {
      {100, 50, 0, 0},
      {0xFFFFFFFEll, 0xFFFFFFFEll, 0xFFFFFFFEll, 0},
      {0xFFFFFFFFll, 10, 0, 8},
      {5ll << 30, 5ll << 30, 0, 16},
      {10, 10, 6ll << 30, 8},
      {5ll << 30, 1ll << 20, 9ll << 30, 16},
      {5ll << 30, 5ll << 30, 9ll << 30, 24},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.uncompressed);
    CentralDirectoryHeader h;
    h.versionNeeded = 20;
    h.uncompressedSize = c.uncompressed;
    h.compressedSize = c.compressed;
    h.localHeaderOffset = c.offset;
    auto record = SerializeCentralRecord(h, "name", ut);
    ASSERT_TRUE(record);
    auto back = *CentralDirectoryHeader::Parse(*record);
    // The extra field starts after the 46 fixed bytes and the 4 of "name". The span points into
    // the record, so the record must outlive it.
    const std::span<const uint8_t> extra(record->data() + 46 + 4, size_t(back.extraLength));
    EXPECT_EQ(back.versionNeeded, c.zip64Bytes ? 45 : 20);
    const auto field = FindExtraField(extra, kZip64ExtraId);
    // A missing field counts as 0 bytes, which is what the rows without ZIP64 expect.
    EXPECT_EQ(field ? field->size() : 0u, c.zip64Bytes);
    // This must come before ApplyZip64, which overwrites the placeholders in the header with the
    // real values.
    EXPECT_EQ(back.uncompressedSize == kZip64Placeholder32, c.uncompressed >= 0xFFFFFFFFll);
    // The field carries only the values whose header fields hold placeholders, so its meaning
    // depends on the header. In the row with 6ll << 30 its single 8-byte value is the offset, not
    // a size. Without placeholders and without a field the call still succeeds.
    EXPECT_TRUE(ApplyZip64(back, extra));
    EXPECT_EQ(back.uncompressedSize, c.uncompressed);
    EXPECT_EQ(back.compressedSize, c.compressed);
    EXPECT_EQ(back.localHeaderOffset, c.offset);
    // An odd second shows that the time comes from the extended timestamp, as DOS time could not
    // hold it.
    EXPECT_EQ(ExtendedTimestampMtime(extra), 1700000001);
    EXPECT_EQ(WithoutZip64Field(extra), ut);
  }
  // A placeholder without its value.
  CentralDirectoryHeader h;
  h.compressedSize = kZip64Placeholder32;
  EXPECT_FALSE(ApplyZip64(h, {}));
}

// The end: the 22-byte record alone while everything fits; ZIP64 end
// record, locator and placeholders from 65535 entries or a 32-bit
// overflow on; the search finds the ZIP64 values through the locator.
TEST(ZipRecords, EndRecordsAndTheirSearch) {
  struct Case {
    int64_t entries, size, offset;
    bool zip64;
  };
  // As with the sizes, the largest 16-bit count is its own placeholder: 65534 entries stay in the
  // plain record and 65535 already need ZIP64.
  const Case cases[] = {
      {3, 150, 1000, false},
      {65534, 0xFFFFFFFEll, 0xFFFFFFFEll, false},
      {65535, 100, 100, true},
      {70000, 100, 100, true},
      {1, 0xFFFFFFFFll, 0, true},
      {1, 46, 5ll << 30, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.entries);
    // A file of offset + size bytes of anything, then the records.
    const auto end = SerializeEndRecords(c.entries, c.size, c.offset, 0x031E);
    EXPECT_EQ(end.size(), c.zip64 ? 56u + 20u + 22u : 22u);
    const int64_t fileSize = c.offset + c.size + int64_t(end.size());
    // Stands in for a file of several gigabytes without storing it: positions before the records
    // read as zero, later ones come from the serialised bytes. A read that runs past the end
    // fails, though part of the buffer may have been filled by then.
    auto readAt = [&](int64_t at, uint8_t* buffer, int64_t count) {
      for (int64_t i = 0; i < count; ++i) {
        const int64_t from = at + i - (c.offset + c.size);
        if (at + i >= fileSize) return false;
        buffer[i] = from >= 0 ? end[size_t(from)] : 0;
      }
      return true;
    };
    auto found = FindCentralDirectory(readAt, fileSize);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->zip64, c.zip64);
    EXPECT_EQ(found->entries, c.entries);
    EXPECT_EQ(found->size, c.size);
    EXPECT_EQ(found->offset, c.offset);
    // Even in a ZIP64 archive this is the position of the classic 22-byte record at the very end,
    // not that of the ZIP64 end record.
    EXPECT_EQ(found->endRecordOffset, fileSize - 22);
    if (c.zip64) {
      EXPECT_EQ(u64At(end, 48), c.offset);            // ZIP64 end record: offset
      EXPECT_EQ(u64At(end, 56 + 8), c.offset + c.size);  // locator: where that record is
    }
  }
  // A comment after the record; nothing found past the comment limit.
  std::vector<uint8_t> file = SerializeEndRecords(0, 0, 0, 0);
  // Byte 20 is the low byte of the comment length. It has to agree with the resize below: 22 bytes
  // of record and 10 of comment make 32.
  file[20] = 10;
  file.resize(32, 'c');
  auto readFile = [&](int64_t at, uint8_t* buffer, int64_t count) {
    if (at < 0 || at + count > int64_t(file.size())) return false;
    std::copy(file.begin() + at, file.begin() + at + count, buffer);
    return true;
  };
  EXPECT_TRUE(FindCentralDirectory(readFile, int64_t(file.size())));
  // The third argument limits how long a comment the search allows for. The record lies 10 bytes
  // further back than it would without a comment, so a limit of 10 just reaches it and 9 does not.
  EXPECT_TRUE(FindCentralDirectory(readFile, int64_t(file.size()), 10));
  EXPECT_FALSE(FindCentralDirectory(readFile, int64_t(file.size()), 9));
}

TEST(ZipRecords, NamesThatNeedTheUtf8Flag) {
  struct Case {
    std::string name;
    bool flag;
  };
  // The flag needs two things at once: a byte outside ASCII, and a name that is valid UTF-8 from
  // start to end. Names that fail the second test stay unflagged, since a reader would otherwise
  // decode them wrongly.
  const Case cases[] = {
      {"plain ascii.txt", false},
      {"\xD0\xB4\xD0\xB0.txt", true},           // Cyrillic
      {"\xCE\xB1\xCE\xB2", true},                // Greek
      {"\xE6\x96\x87\xE4\xBB\xB6", true},        // CJK
      {"\xF0\x9F\x98\x80", true},                // outside the BMP
      {"\xE9t\xE9", false},                      // Latin-1 bytes, not UTF-8
      {"\xC0\xAF", false},                       // overlong
      {"\xED\xA0\x80", false},                   // a surrogate
      {"\xD0", false},                           // cut short
  };
  for (const auto& c : cases) EXPECT_EQ(NeedsUtf8Flag(c.name), c.flag) << c.name;
}

// The Info-ZIP Unicode path serves only the name it was made for.
TEST(ZipRecords, UnicodePathAndLocalZip64) {
  // Builds the field by hand: the two id bytes, a 16-bit size, version 1, the CRC-32 of the
  // header's name in little-endian order, then the UTF-8 name. For the name used here the size is
  // 1 + 4 + 6 = 11. The high size byte is fixed at 0, so the data must stay below 256 bytes.
  auto unicodeField = [](const std::string& forName, const std::string& utf8) {
    std::string data = "\x01";
    const uint32_t crc = Crc32(forName.data(), int64_t(forName.size()));
    for (int i = 0; i < 4; ++i) data += char(crc >> (8 * i));
    data += utf8;
    return bytesOf(std::string("\x75\x70", 2) + char(data.size()) + '\0' + data);
  };
  EXPECT_EQ(UnicodePathName(unicodeField("a.txt", "\xCE\xB1.txt"), "a.txt"), "\xCE\xB1.txt");
  // The stored CRC-32 belongs to "b.txt", so the field is ignored for "a.txt". This keeps a stale
  // Unicode name from being used after the plain name has changed.
  EXPECT_FALSE(UnicodePathName(unicodeField("b.txt", "\xCE\xB1.txt"), "a.txt"));

  LocalFileHeader h;
  h.uncompressedSize = 5ll << 30;
  // Exactly 2^32, whose low 32 bits are zero, so a lost high half would show as a size of 0.
  h.compressedSize = 4ll << 30;
  auto record = SerializeLocalRecord(h, "big", {}, true);
  ASSERT_TRUE(record);
  auto back = *LocalFileHeader::Parse(*record);
  EXPECT_EQ(back.uncompressedSize, kZip64Placeholder32);
  // 4 bytes of id and length, then 8 for each of the two sizes, the uncompressed one first.
  EXPECT_EQ(back.extraLength, 20);
  // The extra field starts at 33, after the 30 fixed bytes and the 3 of "big".
  EXPECT_TRUE(ApplyZip64(back, std::span<const uint8_t>(record->data() + 30 + 3, 20)));
  EXPECT_EQ(back.uncompressedSize, 5ll << 30);
  EXPECT_EQ(back.compressedSize, 4ll << 30);
}
