// The three ZIP records: field layout, round trips, refusal of values that do
// not fit, and the headers of an archive written by Info-ZIP zip.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <vector>

#include "engine/zip_records.h"

using namespace zapaslon::engine;

namespace {
std::vector<uint8_t> readFixture(const std::string& name) {
  std::ifstream in(std::string(ZAPASLON_FIXTURES) + "/base/" + name, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}
}  // namespace

TEST(ZipRecords, LocalHeaderLayoutAndRoundTrip) {
  LocalFileHeader h;
  h.versionNeeded = 0x0014;
  h.flags = 0x0001;
  h.method = 8;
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
  auto back = LocalFileHeader::Parse(*bytes);
  ASSERT_TRUE(back);
  EXPECT_TRUE(back->HasSignature());
  EXPECT_EQ(back->lastModTime, 0x0EA3);
  EXPECT_EQ(back->lastModDate, 0x5D93);
  EXPECT_EQ(back->DosDateTime(), 0x5D930EA3u);
  EXPECT_EQ(back->uncompressedSize, 0xFFFFFFFFll);
  EXPECT_EQ(back->Serialize(), bytes);
}

TEST(ZipRecords, ValuesThatDoNotFitAreRefused) {
  EXPECT_EQ(CheckedU16(65535), 65535);
  EXPECT_FALSE(CheckedU16(65536));
  EXPECT_FALSE(CheckedU16(-1));
  EXPECT_EQ(CheckedU32(0xFFFFFFFFll), 0xFFFFFFFFu);
  EXPECT_FALSE(CheckedU32(0x100000000ll));
  EXPECT_FALSE(CheckedU32(-1));

  LocalFileHeader local;
  local.compressedSize = int64_t(1) << 32;
  EXPECT_FALSE(local.Serialize());
  local.compressedSize = 0;
  local.nameLength = 70000;
  EXPECT_FALSE(local.Serialize());

  CentralDirectoryHeader central;
  central.localHeaderOffset = int64_t(5) << 31;
  EXPECT_FALSE(central.Serialize());
  central.localHeaderOffset = 0;
  central.commentLength = -3;
  EXPECT_FALSE(central.Serialize());

  EndOfCentralDirectory end;
  end.totalEntries = 65536;
  EXPECT_FALSE(end.Serialize());
  end.totalEntries = 65535;
  end.centralDirectoryOffset = 0x1'0000'0000ll;
  EXPECT_FALSE(end.Serialize());
}

TEST(ZipRecords, ShortInputAndForeignSignatures) {
  std::vector<uint8_t> shortBuffer(29, 0);
  EXPECT_FALSE(LocalFileHeader::Parse(shortBuffer));
  EXPECT_FALSE(CentralDirectoryHeader::Parse(std::vector<uint8_t>(45, 0)));
  EXPECT_FALSE(EndOfCentralDirectory::Parse(std::vector<uint8_t>(21, 0)));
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
  const int64_t cdOffset = int64_t(LocalFileHeader::kSize) + local.nameLength + local.compressedSize;
  CentralDirectoryHeader central;
  central.nameLength = local.nameLength;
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
  ASSERT_EQ(zip.size(), 4366u);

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
  EXPECT_EQ(central->Host(), 3);  // Unix
  EXPECT_EQ(central->versionMadeBy & 0xFF, 30);
  EXPECT_EQ(central->versionNeeded, 20);
  EXPECT_EQ(central->method, 8);
  EXPECT_EQ(central->crc32, 0xB6081B1Bu);
  EXPECT_EQ(central->compressedSize, 4252);
  EXPECT_EQ(central->uncompressedSize, 24643);
  EXPECT_EQ(central->externalAttributes, 0x81A40000u);
  EXPECT_EQ(central->localHeaderOffset, 0);
  ASSERT_EQ(central->nameLength, 8);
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
