// Test-only reading of a ZIP container, so the decoder tests can reach the
// members of real archives before the extractor exists: the end record is
// found from the back, the central directory walked, and each member's data
// located behind its local header. Then a member is decoded from memory
// through UnpackEntryFrom with a recording context.
#pragma once

#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/context.h"
#include "engine/unpack.h"
#include "tests/support/little_endian.h"

namespace zapaslon::testing_zip {

struct Member {
  std::string name;
  uint16_t flags = 0;
  uint16_t method = 0;
  uint32_t dosDateTime = 0;  // date in the high 16 bits, time in the low
  uint32_t crc = 0;
  int64_t compressedSize = 0;
  int64_t uncompressedSize = 0;
  int64_t dataOffset = 0;  // first byte after the local header's name and extra field
};

using testsupport::le16;
using testsupport::le32;

inline std::vector<Member> walkZip(const std::vector<uint8_t>& zip) {
  std::size_t end = std::string::npos;
  for (std::size_t p = zip.size() < 22 ? 0 : zip.size() - 22 + 1; p-- > 0;)
    if (le32(zip, p) == 0x06054b50) {
      end = p;
      break;
    }
  if (end == std::string::npos) throw std::runtime_error("no end record");
  std::size_t at = le32(zip, end + 16);
  std::vector<Member> members;
  while (at + 46 <= zip.size() && le32(zip, at) == 0x02014b50) {
    Member m;
    m.flags = le16(zip, at + 8);
    m.method = le16(zip, at + 10);
    m.dosDateTime = le32(zip, at + 12);  // time, then date
    m.crc = le32(zip, at + 16);
    m.compressedSize = le32(zip, at + 20);
    m.uncompressedSize = le32(zip, at + 24);
    std::size_t nameLen = le16(zip, at + 28), extraLen = le16(zip, at + 30), commentLen = le16(zip, at + 32);
    m.name.assign(reinterpret_cast<const char*>(zip.data() + at + 46), nameLen);
    std::size_t local = le32(zip, at + 42);
    if (le32(zip, local) != 0x04034b50) throw std::runtime_error("bad local header of " + m.name);
    m.dataOffset = static_cast<int64_t>(local + 30 + le16(zip, local + 26) + le16(zip, local + 28));
    members.push_back(m);
    at += 46 + nameLen + extraLen + commentLen;
  }
  return members;
}

// What one decoding run recorded.
struct Decoded {
  std::vector<uint8_t> bytes;
  uint32_t crc = 0;  // complement of CrcValue: the value the records hold
  engine::UnpackResult result;
  std::vector<int32_t> shown;
  std::vector<uint8_t> progress;
};

// Decodes compressed bytes (data, size) as one entry.
inline Decoded decodeEntry(const uint8_t* data, std::size_t size, const engine::EntryInfo& entry,
                           engine::CryptKeys* keys = nullptr, uint8_t step = 10) {
  Decoded d;
  engine::EngineContext ctx;
  ctx.NotifyStep = step;
  ctx.WriteOutput = [&d](const uint8_t* p, int64_t n) {
    d.bytes.insert(d.bytes.end(), p, p + n);
    return true;
  };
  ctx.ProgressSink = [&d](uint8_t percent) { d.progress.push_back(percent); };
  std::size_t offset = 0;
  engine::ReadFunction read = [&](uint8_t* buffer, int64_t count) -> int64_t {
    int64_t n = std::min<int64_t>(count, static_cast<int64_t>(size - offset));
    std::memcpy(buffer, data + offset, static_cast<std::size_t>(n));
    offset += static_cast<std::size_t>(n);
    return n;
  };
  engine::UnpackEvents events;
  events.ShowMessage = [&d](int32_t code) { d.shown.push_back(code); };
  d.result = engine::UnpackEntryFrom(ctx, entry, keys, read, events);
  d.crc = ~ctx.CrcValue;
  return d;
}

inline Decoded decodeMember(const std::vector<uint8_t>& zip, const Member& m, engine::CryptKeys* keys = nullptr,
                            int64_t skip = 0) {
  engine::EntryInfo entry{m.method, m.flags, m.compressedSize, m.uncompressedSize};
  std::size_t start = static_cast<std::size_t>(m.dataOffset + skip);
  std::size_t avail = std::min<std::size_t>(zip.size() - start, static_cast<std::size_t>(m.compressedSize - skip));
  return decodeEntry(zip.data() + start, avail, entry, keys);
}

}  // namespace zapaslon::testing_zip
