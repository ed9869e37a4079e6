// Fuzzes the parsers that read names and records out of untrusted archives:
// the three ZIP records (a parsed record must serialise back to the same
// bytes) and the wildcard matcher, which sees entry names and patterns.
// The first input byte picks the path style and splits pattern from name.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>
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

  if (size < 2) return 0;
  PathStyle style = (data[0] & 1) ? PathStyle::Windows : PathStyle::Posix;
  size_t split = 1 + data[1] % (size - 1);
  std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  std::string_view pattern = text.substr(0, split - 1), name = text.substr(split - 1);
  IsMatch(pattern, name, style);
  IsMatch(name, pattern, style);
  return 0;
}
