// A small ZIP writer for hand-made archives in tests: any name, host,
// attributes, method, flags and CRC, so that malformed entries can be made
// on purpose. The records are laid out by the engine's record serializer;
// the peers (unzip -t, 7zz t) judge what comes out where it matters.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/crc.h"
#include "engine/zip_records.h"

namespace zapaslon::testsupport {

// One entry of a hand-made archive. data is what follows the local header
// (already compressed or encrypted when the method or flags say so).
struct TestEntry {
  std::string name;
  std::string data;
  uint16_t method = 0;
  uint16_t flags = 0;
  uint8_t host = 3;                 // "version made by" high byte
  uint32_t externalAttributes = 0100644u << 16;
  uint32_t dosDateTime = (uint32_t(44) << 25) | (5u << 21) | (6u << 16) | (7u << 11) | (8u << 5) | 5u;  // 2024-05-06 07:08:10
  int64_t uncompressedSize = -1;    // -1: data.size()
  int64_t crc = -1;                 // -1: CRC-32 of data
  std::string localExtra = {};      // extra fields of the local header
  std::string centralExtra = {};    // extra fields of the central header
  // Sizes and offset as ZIP64 placeholders with their values in ZIP64 extra
  // fields (put in front of the other extra fields), and the archive's end
  // as ZIP64 end record, locator and an end record of placeholders.
  bool zip64 = false;
};

// Writes entries as local headers with data, a central directory and an
// end record (with an optional comment).
inline std::string buildZip(const std::vector<TestEntry>& entries, const std::string& comment = {}) {
  using namespace engine;
  std::string out, central;
  bool anyZip64 = false;
  for (const auto& e : entries) {
    const int64_t offset = int64_t(out.size());
    const uint32_t crc = e.crc >= 0 ? uint32_t(e.crc) : Crc32(e.data.data(), int64_t(e.data.size()));
    const int64_t usize = e.uncompressedSize >= 0 ? e.uncompressedSize : int64_t(e.data.size());
    LocalFileHeader lh;
    lh.versionNeeded = 20;
    lh.flags = e.flags;
    lh.method = e.method;
    lh.SetDosDateTime(e.dosDateTime);
    lh.crc32 = crc;
    lh.compressedSize = int64_t(e.data.size());
    lh.uncompressedSize = usize;
    lh.nameLength = int64_t(e.name.size());
    std::string localExtra = e.localExtra, centralExtra = e.centralExtra;
    if (e.zip64) {
      auto bytes = [](const std::vector<uint8_t>& v) { return std::string(v.begin(), v.end()); };
      localExtra = bytes(MakeZip64Extra(usize, int64_t(e.data.size()), std::nullopt)) + localExtra;
      centralExtra = bytes(MakeZip64Extra(usize, int64_t(e.data.size()), offset)) + centralExtra;
      lh.compressedSize = lh.uncompressedSize = kZip64Placeholder32;
      lh.versionNeeded = kZip64VersionNeeded;
    }
    lh.extraLength = int64_t(localExtra.size());
    auto l = *lh.Serialize();
    out.append(reinterpret_cast<const char*>(l.data()), l.size());
    out += e.name;
    out += localExtra;
    out += e.data;
    CentralDirectoryHeader ch;
    ch.versionMadeBy = uint16_t((e.host << 8) | 20);
    ch.versionNeeded = 20;
    ch.flags = e.flags;
    ch.method = e.method;
    ch.SetDosDateTime(e.dosDateTime);
    ch.crc32 = crc;
    ch.compressedSize = int64_t(e.data.size());
    ch.uncompressedSize = usize;
    ch.nameLength = int64_t(e.name.size());
    ch.externalAttributes = e.externalAttributes;
    ch.localHeaderOffset = offset;
    if (e.zip64) {
      ch.compressedSize = ch.uncompressedSize = ch.localHeaderOffset = kZip64Placeholder32;
      ch.versionNeeded = kZip64VersionNeeded;
      anyZip64 = true;
    }
    ch.extraLength = int64_t(centralExtra.size());
    auto c = *ch.Serialize();
    central.append(reinterpret_cast<const char*>(c.data()), c.size());
    central += e.name;
    central += centralExtra;
  }
  if (anyZip64) {
    Zip64EndOfCentralDirectory end64;
    end64.versionMadeBy = 0x0300 | kZip64VersionNeeded;
    end64.entriesOnDisk = end64.totalEntries = int64_t(entries.size());
    end64.centralDirectorySize = int64_t(central.size());
    end64.centralDirectoryOffset = int64_t(out.size());
    Zip64EndLocator locator;
    locator.endRecordOffset = int64_t(out.size() + central.size());
    auto r64 = *end64.Serialize();
    auto loc = *locator.Serialize();
    EndOfCentralDirectory end;
    end.entriesOnDisk = end.totalEntries = kZip64Placeholder16;
    end.centralDirectorySize = end.centralDirectoryOffset = kZip64Placeholder32;
    end.commentLength = int64_t(comment.size());
    auto r = *end.Serialize();
    out += central;
    out.append(reinterpret_cast<const char*>(r64.data()), r64.size());
    out.append(reinterpret_cast<const char*>(loc.data()), loc.size());
    out.append(reinterpret_cast<const char*>(r.data()), r.size());
    out += comment;
    return out;
  }
  EndOfCentralDirectory end;
  end.entriesOnDisk = end.totalEntries = int64_t(entries.size());
  end.centralDirectorySize = int64_t(central.size());
  end.centralDirectoryOffset = int64_t(out.size());
  end.commentLength = int64_t(comment.size());
  auto r = *end.Serialize();
  out += central;
  out.append(reinterpret_cast<const char*>(r.data()), r.size());
  out += comment;
  return out;
}

}  // namespace zapaslon::testsupport
