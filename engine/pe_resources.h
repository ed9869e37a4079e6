// Reading the string table of a Windows executable without the Windows
// loader.
//
// A self-extracting archive built as a Windows program may name the offset
// of its archive data in one of its string resources. On Windows such a
// string is fetched by loading the file as a data-only module and asking for
// the string by number; here the file is parsed directly:
//
//   MZ header --e_lfanew (0x3C)--> "PE\0\0", COFF file header, optional
//   header (PE32 or PE32+) whose data directory 2 gives the RVA and size of
//   the resource tree, section table (maps RVAs to file offsets).
//
//   The resource tree has three levels of IMAGE_RESOURCE_DIRECTORY
//   (16 bytes, then named entries, then numbered entries, 8 bytes each):
//   type (RT_STRING = 6) -> name (string block number = id / 16 + 1) ->
//   language. The leaf is an IMAGE_RESOURCE_DATA_ENTRY (data RVA, size).
//   A string block holds 16 strings, each a 16-bit length in UTF-16 units
//   followed by that many units; string id % 16 selects one.
//
// Language: the neutral language (0) is taken when the block has it,
// otherwise the first language listed, the choice the Windows lookup falls
// back to when the caller's own languages are absent.
//
// The file is untrusted. Every offset is checked against the file size and
// against the section it belongs to before it is read; a damaged or truncated
// image simply has no strings. Nothing is read in one piece larger than a
// string block entry list (at most 65535 * 2 entries of 8 bytes) or one
// string block (at most 16 strings of 65535 units).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/fs.h"

namespace zapaslon::engine {

class PeResourceReader {
 public:
  // Parses the headers of the image in file. Returns nullopt when the file
  // is not a PE image or has no resource directory inside its sections —
  // the case in which the Windows loader refuses to open it as a module.
  // The reader keeps a reference to file and moves its position freely.
  static std::optional<PeResourceReader> open(platform::File& file);

  // String resource id (RT_STRING), cut to at most maxChars UTF-16 units.
  // nullopt when the string does not exist; a present but empty string
  // gives an empty text.
  std::optional<std::u16string> loadString(uint32_t id, size_t maxChars);

 private:
  struct Section {
    uint32_t virtualAddress = 0;
    uint32_t virtualSize = 0;
    uint32_t rawOffset = 0;
    uint32_t rawSize = 0;
  };

  explicit PeResourceReader(platform::File& file) : file_(&file) {}

  // Maps a relative virtual address of count bytes to a file offset; nullopt
  // unless all of them lie in the raw data of one section and in the file.
  std::optional<int64_t> rvaToOffset(uint32_t rva, uint32_t count) const;
  // Reads exactly count bytes at offset; false on any shortfall.
  bool readAt(int64_t offset, void* buffer, int64_t count);
  // Looks up id in the directory at dirOffset (relative to the tree root).
  // For language lookups (anyId) the neutral entry or else the first one.
  std::optional<uint32_t> findEntry(uint32_t dirOffset, uint32_t id, bool anyId);

  platform::File* file_;
  int64_t fileSize_ = 0;
  std::vector<Section> sections_;  // at most 96, the loader's own limit
  uint32_t rootRva_ = 0;           // RVA of the root resource directory
};

}  // namespace zapaslon::engine
