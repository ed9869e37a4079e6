/*
 * Finds one string resource in a PE image by following file offsets, without mapping the image.
 * Opening parses the headers once and keeps the section list and the root of the resource tree,
 * which later lookups share. A lookup descends type, block and language through the same directory
 * search, then walks the block it reaches. Addresses taken from the resource tree are turned into
 * file offsets through the section list before the bounded read. A missing or inconsistent
 * structure ends the work with nullopt.
 */
#include "engine/pe_resources.h"

#include <algorithm>
#include <array>
#include <vector>

#include "engine/byte_order.h"

namespace zapaslon::engine {

namespace {

constexpr uint32_t kRtString = 6;
constexpr uint32_t kSubdirectoryBit = 0x80000000u;
constexpr uint16_t kPe32Magic = 0x10B;
constexpr uint16_t kPe32PlusMagic = 0x20B;
constexpr uint32_t kResourceDirectoryIndex = 2;
constexpr uint16_t kMaxSections = 96;
// A string block is 16 strings of at most 65535 UTF-16 units each.
constexpr uint32_t kMaxBlockBytes = 16u * (2u + 2u * 65535u);


}  // namespace

// The bound is tested as count > fileSize_ - offset because offset + count could overflow. A read
// may deliver fewer bytes than asked, so the loop goes on until count is reached; zero or a
// negative result before that is a failure.
bool PeResourceReader::readAt(int64_t offset, void* buffer, int64_t count) {
  if (offset < 0 || count < 0 || offset > fileSize_ || count > fileSize_ - offset) return false;
  if (!file_->seek(offset)) return false;
  auto* out = static_cast<uint8_t*>(buffer);
  int64_t done = 0;
  while (done < count) {
    int64_t got = file_->read(out + done, count - done);
    if (got <= 0) return false;
    done += got;
  }
  return true;
}

// With a section at RVA 0x3000, raw offset 0x1200 and raw size 0x800, RVA 0x3010 lies 0x10 into
// the section and maps to 0x1210. The sum is taken in 64 bits, so a large count cannot wrap past
// the size test. A section that cannot hold the whole range is passed over and the next one tried.
std::optional<int64_t> PeResourceReader::rvaToOffset(uint32_t rva, uint32_t count) const {
  for (const Section& s : sections_) {
    if (rva < s.virtualAddress) continue;
    uint64_t inSection = static_cast<uint64_t>(rva) - s.virtualAddress;
    if (inSection + count > s.rawSize) continue;
    int64_t offset = static_cast<int64_t>(s.rawOffset) + static_cast<int64_t>(inSection);
    if (offset + static_cast<int64_t>(count) > fileSize_) return std::nullopt;
    return offset;
  }
  return std::nullopt;
}

std::optional<PeResourceReader> PeResourceReader::open(platform::File& file) {
  PeResourceReader reader(file);
  reader.fileSize_ = file.size();
  if (reader.fileSize_ <= 0) return std::nullopt;

  std::array<uint8_t, 64> dos{};
  if (!reader.readAt(0, dos.data(), dos.size()) || dos[0] != 'M' || dos[1] != 'Z') return std::nullopt;
  // Widened to 64 bits, so adding header sizes to it below cannot wrap; an offset past the end
  // fails in readAt.
  const int64_t peOffset = GetU32(&dos[0x3C]);

  // Signature and COFF file header.
  std::array<uint8_t, 24> coff{};
  if (!reader.readAt(peOffset, coff.data(), coff.size())) return std::nullopt;
  if (coff[0] != 'P' || coff[1] != 'E' || coff[2] != 0 || coff[3] != 0) return std::nullopt;
  const uint16_t sectionCount = GetU16(&coff[6]);
  const uint16_t optionalSize = GetU16(&coff[20]);
  if (sectionCount == 0 || sectionCount > kMaxSections) return std::nullopt;

  // Optional header: where the data directories start depends on the width
  // of the image's addresses.
  std::vector<uint8_t> optional(optionalSize);
  if (optionalSize < 2 || !reader.readAt(peOffset + 24, optional.data(), optionalSize)) return std::nullopt;
  size_t countField = 0;
  size_t directories = 0;
  switch (GetU16(optional.data())) {
    case kPe32Magic: countField = 92; directories = 96; break;
    case kPe32PlusMagic: countField = 108; directories = 112; break;
    default: return std::nullopt;
  }
  // Each directory is 8 bytes, so entry is 112 for PE32 and 128 for PE32+. The length test comes
  // first because it also covers the read of countField, which lies before entry.
  const size_t entry = directories + 8 * kResourceDirectoryIndex;
  if (entry + 8 > optional.size() || GetU32(&optional[countField]) <= kResourceDirectoryIndex) return std::nullopt;
  reader.rootRva_ = GetU32(&optional[entry]);
  const uint32_t resourceSize = GetU32(&optional[entry + 4]);
  if (reader.rootRva_ == 0 || resourceSize < 16) return std::nullopt;

  // Section table.
  std::vector<uint8_t> table(static_cast<size_t>(sectionCount) * 40);
  // The table starts after the optional header's declared size, not after the part parsed here.
  if (!reader.readAt(peOffset + 24 + optionalSize, table.data(), static_cast<int64_t>(table.size())))
    return std::nullopt;
  for (uint16_t i = 0; i < sectionCount; ++i) {
    const uint8_t* s = &table[static_cast<size_t>(i) * 40];
    Section section;
    section.virtualSize = GetU32(s + 8);
    section.virtualAddress = GetU32(s + 12);
    section.rawSize = GetU32(s + 16);
    section.rawOffset = GetU32(s + 20);
    // Bytes beyond the virtual size are padding the loader does not map.
    if (section.virtualSize != 0) section.rawSize = std::min(section.rawSize, section.virtualSize);
    reader.sections_.push_back(section);
  }
  if (!reader.rvaToOffset(reader.rootRva_, 16)) return std::nullopt;
  return reader;
}

// Returns the entry's offset field with its top bit intact, so the caller can tell a subdirectory
// from a leaf.
std::optional<uint32_t> PeResourceReader::findEntry(uint32_t dirOffset, uint32_t id, bool anyId) {
  const uint64_t dirRva = static_cast<uint64_t>(rootRva_) + dirOffset;
  if (dirRva > UINT32_MAX) return std::nullopt;
  auto dir = rvaToOffset(static_cast<uint32_t>(dirRva), 16);
  if (!dir) return std::nullopt;
  std::array<uint8_t, 16> header{};
  if (!readAt(*dir, header.data(), header.size())) return std::nullopt;
  const uint32_t named = GetU16(&header[12]);
  const uint32_t numbered = GetU16(&header[14]);
  if (numbered == 0) return std::nullopt;
  // At most (65535 + 65535) * 8 = 1048560, so 32 bits suffice.
  const uint32_t bytes = (named + numbered) * 8;
  // Maps header and entries as one range, so both must lie in the same section; the entries then
  // start 16 bytes in.
  auto list = rvaToOffset(static_cast<uint32_t>(dirRva), 16 + bytes);
  if (!list) return std::nullopt;
  std::vector<uint8_t> entries(bytes);
  if (!readAt(*list + 16, entries.data(), bytes)) return std::nullopt;

  std::optional<uint32_t> first;
  for (uint32_t i = named; i < named + numbered; ++i) {
    const uint8_t* e = &entries[static_cast<size_t>(i) * 8];
    const uint32_t name = GetU32(e);
    if (name & kSubdirectoryBit) continue;  // a named entry among the numbered ones
    if (!anyId && name == id) return GetU32(e + 4);
    if (anyId) {
      if (name == 0) return GetU32(e + 4);
      if (!first) first = GetU32(e + 4);
    }
  }
  // Without anyId nothing was stored in first, so an id that was not found gives nullopt.
  return first;
}

// String 100 is in block 100 / 16 + 1 = 7 at index 100 % 16 = 4. The first two levels must lead to
// subdirectories and the third to a leaf.
std::optional<std::u16string> PeResourceReader::loadString(uint32_t id, size_t maxChars) {
  if (id > 0xFFFF) return std::nullopt;
  auto type = findEntry(0, kRtString, false);
  if (!type || !(*type & kSubdirectoryBit)) return std::nullopt;
  auto block = findEntry(*type & ~kSubdirectoryBit, id / 16 + 1, false);
  if (!block || !(*block & kSubdirectoryBit)) return std::nullopt;
  auto language = findEntry(*block & ~kSubdirectoryBit, 0, true);
  if (!language || (*language & kSubdirectoryBit)) return std::nullopt;

  const uint64_t leafRva = static_cast<uint64_t>(rootRva_) + *language;
  if (leafRva > UINT32_MAX) return std::nullopt;
  auto leaf = rvaToOffset(static_cast<uint32_t>(leafRva), 16);
  std::array<uint8_t, 16> dataEntry{};
  if (!leaf || !readAt(*leaf, dataEntry.data(), dataEntry.size())) return std::nullopt;
  // This address is relative to the image, unlike the directory offsets above, which count from
  // the tree's root.
  const uint32_t dataRva = GetU32(&dataEntry[0]);
  // The cap limits the allocation to 2097152 bytes, whatever size the leaf claims.
  const uint32_t dataSize = std::min(GetU32(&dataEntry[4]), kMaxBlockBytes);
  auto data = rvaToOffset(dataRva, dataSize);
  if (!data) return std::nullopt;
  std::vector<uint8_t> bytes(dataSize);
  if (!readAt(*data, bytes.data(), dataSize)) return std::nullopt;

  // Walk the 16 length-prefixed strings up to the one wanted.
  size_t pos = 0;
  for (uint32_t index = 0; index < 16; ++index) {
    if (pos + 2 > bytes.size()) return std::nullopt;
    const size_t length = GetU16(&bytes[pos]);
    pos += 2;
    if (index == id % 16) {
      // Cut before the bounds test, so only the units actually returned have to be present.
      const size_t take = std::min(length, maxChars);
      if (pos + 2 * take > bytes.size()) return std::nullopt;
      std::u16string text;
      for (size_t i = 0; i < take; ++i) text.push_back(static_cast<char16_t>(GetU16(&bytes[pos + 2 * i])));
      return text;
    }
    // May step past the end; the test at the top of the next round catches that.
    pos += 2 * length;
  }
  return std::nullopt;
}

}  // namespace zapaslon::engine
