// Fuzzes the parsers that read names and records out of untrusted archives:
// the three ZIP records (a parsed record must serialise back to the same
// bytes), the extra-field readers (ZIP64, extended timestamp, Unicode path,
// AES), the UTF-8 test of names, the end-record search over the input as a
// file, and the wildcard matcher, which sees entry names and patterns.
// The first input byte picks the path style and splits pattern from name.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>
#include <string>
#include <string_view>

#include "engine/filespec.h"
#include "engine/zip_records.h"

using namespace zapaslon::engine;

namespace {

template <typename Record>
void roundTrip(std::span<const uint8_t> bytes) {
  auto parsed = Record::Parse(bytes);
  if (!parsed) return;
  auto again = parsed->Serialize();
  if (!again) std::abort();  // every parsed field fits its own width
  if (std::memcmp(again->data(), bytes.data(), Record::kSize) != 0) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::span<const uint8_t> bytes(data, size);
  roundTrip<LocalFileHeader>(bytes);
  roundTrip<CentralDirectoryHeader>(bytes);
  roundTrip<EndOfCentralDirectory>(bytes);

  CentralDirectoryHeader central;
  central.uncompressedSize = central.compressedSize = central.localHeaderOffset = kZip64Placeholder32;
  central.diskNumberStart = kZip64Placeholder16;
  if (ApplyZip64(central, bytes) && (central.uncompressedSize < 0 || central.localHeaderOffset < 0)) std::abort();
  LocalFileHeader local;
  local.uncompressedSize = kZip64Placeholder32;
  ApplyZip64(local, bytes);
  ExtendedTimestampMtime(bytes);
  UnicodePathName(bytes, "name.txt");
  AesExtra(bytes);
  NeedsUtf8Flag(std::string(reinterpret_cast<const char*>(data), size));
  if (WithoutZip64Field(bytes).size() > size) std::abort();
  auto readAt = [&](int64_t at, uint8_t* buffer, int64_t count) {
    if (at < 0 || count < 0 || uint64_t(at) + uint64_t(count) > size) return false;
    std::memcpy(buffer, data + at, size_t(count));
    return true;
  };
  if (auto found = FindCentralDirectory(readAt, int64_t(size)))
    if (found->endRecordOffset < 0 || found->endRecordOffset + 22 > int64_t(size)) std::abort();

  if (size < 2) return 0;
  PathStyle style = (data[0] & 1) ? PathStyle::Windows : PathStyle::Posix;
  size_t split = 1 + data[1] % (size - 1);
  std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  std::string_view pattern = text.substr(0, split - 1), name = text.substr(split - 1);
  IsMatch(pattern, name, style);
  IsMatch(name, pattern, style);
  return 0;
}
