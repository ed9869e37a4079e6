// Traditional ZIP encryption against archives made by the peers in a
// temporary folder: Info-ZIP's `zip -P` (it writes a data descriptor, flag
// bit 3, so the check byte is the high byte of the DOS time) and 7-Zip's
// ZipCrypto (no descriptor: the check byte is the CRC's high byte). Our own
// header and keystream are checked the other way round: an archive written
// with MakeEncryptionHeader and EncryptByte must pass `unzip -t`.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <random>

#include "engine/crc.h"
#include "engine/crypt.h"
#include "tests/support/files.h"
#include "tests/support/temp_dir.h"
#include "tests/support/zip_builder.h"
#include "zip_walker.h"

namespace zapaslon::engine {
namespace {

using testing_zip::Member;

using testsupport::TempDir;
using testsupport::writeBytes;

int sh(const std::string& cmd) { return std::system(cmd.c_str()); }

std::string sampleText() {
  std::string s;
  std::mt19937 gen(5);
  const char* words[] = {"archive ", "backup ", "copy ", "store ", "file ", "change ", "\n"};
  while (s.size() < 20000) s += words[gen() % 7];
  return s;
}

EncryptionHeader headerOf(const std::vector<uint8_t>& zip, const Member& m) {
  EncryptionHeader h;
  std::copy(zip.begin() + m.dataOffset, zip.begin() + m.dataOffset + 12, h.begin());
  return h;
}

void checkArchive(const std::string& path, const std::string& original, bool expectDescriptor) {
  SCOPED_TRACE(path);
  const auto zip = testsupport::readByteVector(path);
  const auto members = testing_zip::walkZip(zip);
  ASSERT_EQ(members.size(), 1u);
  const Member& m = members[0];
  ASSERT_TRUE(m.flags & 1);
  ASSERT_EQ((m.flags & 8) != 0, expectDescriptor);
  const EncryptionHeader header = headerOf(zip, m);

  CryptKeys keys;
  ASSERT_TRUE(CheckPassword(keys, header, "secret", m.flags, m.dosDateTime, m.crc));
  auto d = testing_zip::decodeMember(zip, m, &keys, 12);
  EXPECT_EQ(d.result.errorCode, 0);
  EXPECT_EQ(std::string(d.bytes.begin(), d.bytes.end()), original);
  EXPECT_EQ(d.crc, m.crc);

  // The rule picks the check byte by flag bit 3: where the time's and the
  // CRC's high bytes differ, the other rule rejects the right password.
  const uint8_t timeHigh = static_cast<uint8_t>(m.dosDateTime >> 8), crcHigh = static_cast<uint8_t>(m.crc >> 24);
  if (timeHigh != crcHigh) {
    EXPECT_FALSE(CheckPassword(keys, header, "secret", m.flags ^ 8, m.dosDateTime, m.crc));
  }

  EXPECT_FALSE(CheckPassword(keys, header, "", m.flags, m.dosDateTime, m.crc));
  // A wrong password passes the one-byte check about once in 256 tries; the
  // data then fails its CRC.
  int passed = 0;
  for (int i = 0; i < 200; ++i) {
    std::string wrong = "wrong" + std::to_string(i);
    if (!CheckPassword(keys, header, wrong, m.flags, m.dosDateTime, m.crc)) continue;
    ++passed;
    auto bad = testing_zip::decodeMember(zip, m, &keys, 12);
    EXPECT_NE(bad.crc, m.crc);
  }
  EXPECT_LE(passed, 6);
}

TEST(Crypt, PeerArchivesDecryptWithTheRightPasswordOnly) {
  TempDir dir;
  const std::string text = sampleText();
  writeBytes(dir / "f.txt", text);
  ASSERT_EQ(sh("cd '" + dir.str() + "' && zip -q -P secret iz.zip f.txt"), 0);
  ASSERT_EQ(sh("cd '" + dir.str() + "' && 7zz a -psecret -mem=ZipCrypto sz.zip f.txt >/dev/null"), 0);
  ASSERT_EQ(sh("cd '" + dir.str() + "' && 7zz a -psecret -mem=ZipCrypto -mx=0 st.zip f.txt >/dev/null"), 0);
  checkArchive(dir / "iz.zip", text, true);   // Deflate, check byte from the time
  checkArchive(dir / "sz.zip", text, false);  // Deflate, check byte from the CRC
  checkArchive(dir / "st.zip", text, false);  // stored: plain bytes XOR the keystream
}

TEST(Crypt, OurHeaderAndKeystreamPassUnzip) {
  TempDir dir;
  const std::string text = sampleText();
  const uint32_t crc = Crc32(text.data(), static_cast<int64_t>(text.size()));
  CryptKeys keys;
  EncryptionHeader header = MakeEncryptionHeader(keys, "secret", crc);
  std::string data(header.begin(), header.end());
  for (char c : text) data.push_back(static_cast<char>(EncryptByte(keys, static_cast<uint8_t>(c))));
  // Two headers for the same CRC differ (the ten random bytes).
  CryptKeys other;
  EXPECT_NE(MakeEncryptionHeader(other, "secret", crc), header);

  // One stored, encrypted entry "t.txt", dated 2020-01-01 12:00.
  const uint32_t time = 12 << 11, date = (40 << 9) | (1 << 5) | 1;
  testsupport::TestEntry entry;
  entry.name = "t.txt";
  entry.data = data;  // the header, then the encrypted text
  entry.flags = 1;
  entry.host = 0;
  entry.externalAttributes = 0;
  entry.dosDateTime = date << 16 | time;
  entry.uncompressedSize = static_cast<int64_t>(text.size());
  entry.crc = crc;
  writeBytes(dir / "ours.zip", testsupport::buildZip({entry}));
  EXPECT_EQ(sh("unzip -q -t -P secret '" + (dir / "ours.zip") + "' >/dev/null"), 0);
  EXPECT_NE(sh("unzip -q -t -P wrongpassword '" + (dir / "ours.zip") + "' >/dev/null 2>&1"), 0);
  // And our own reader: the check byte is the CRC's high byte.
  CryptKeys reader;
  EXPECT_TRUE(CheckPassword(reader, header, "secret", 1, date << 16 | time, crc));
}

}  // namespace
}  // namespace zapaslon::engine
