// Catalogue lines and stamps.
//
// A catalogue (BackUp.bak) holds one line per stored file: the file's full
// path, "=", and its stamp. The stamp is the packed MS-DOS date-time of the
// file's last write in local time (date in the high 16 bits, time in the
// low 16), held as a signed 32-bit integer and written as its decimal text:
// a file dated 2044 or later has a negative stamp with a leading "-", and a
// time the format cannot hold (before 1980, after 2107) is 0xFFFFFFFF,
// written -1.
//
// A line is split at its last "=": a stamp never holds one, so a path that
// contains "=" stays whole and is compared whole. A line without "=", or
// with nothing before it (only a damaged catalogue holds one), names no file
// and is passed over.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/path_rules.h"

namespace zapaslon::core {

struct CatalogueEntry {
  std::string_view name;   // the file's path
  std::string_view value;  // the stamp text
};

// The name and value of a line; nullopt for a line that names no file.
std::optional<CatalogueEntry> splitCatalogueLine(std::string_view line);

// The stamp of a last-write time (seconds since the epoch, UTC).
int32_t stampOf(int64_t unixTime);
// The decimal text of a stamp.
std::string stampText(int32_t stamp);
// The catalogue line of a file: path + "=" + stamp text.
std::string catalogueLine(std::string_view path, int32_t stamp);
// The stamp of a line whose store file is being replaced: no file has it
// (the packed date of a real time never has day 0).
inline constexpr int32_t kPendingStamp = 0;

// Names compared without regard to letter case, as the Windows form of the
// store looks a file's line up: ASCII letters and the Cyrillic letters of
// the Cyrillic code page in UTF-8 (А-Я, Ё, Ђ-Џ, Ґ and their lower-case
// forms) fold; every other byte compares exactly.
bool sameNameIgnoringCase(std::string_view a, std::string_view b);

// Sets the line of fileName to line (fileName=stamp): the first line whose
// name is fileName (without regard to letter case in the Windows form,
// exactly in the POSIX form) is replaced in place; without one, line is
// appended.
void setCatalogueLine(std::vector<std::string>& lines, std::string_view fileName, const std::string& line,
                      PathStyle style);
// Removes the first line whose name is exactly fileName; false when there
// is none.
bool removeCatalogueLine(std::vector<std::string>& lines, std::string_view fileName);

// The key under which a name is looked up without regard to letter case:
// equal for two names exactly when sameNameIgnoringCase holds.
std::string foldedName(std::string_view name);

// The lines of one catalogue with an index by name, for many updates in a
// row: set and remove find their line in constant time (where the two
// functions above search the list) and leave exactly the lines those two
// would leave. Lines that name no file are kept and never found.
class IndexedCatalogue {
 public:
  IndexedCatalogue(std::vector<std::string> lines, PathStyle style);
  // As setCatalogueLine.
  void set(std::string_view fileName, const std::string& line);
  // As removeCatalogueLine.
  bool remove(std::string_view fileName);
  // The line set would replace for fileName; nullopt when it would append.
  std::optional<std::string> find(std::string_view fileName) const;
  // The lines left, in order.
  std::vector<std::string> lines() const;

 private:
  using Index = std::unordered_map<std::string, std::vector<size_t>>;  // key -> live lines, ascending
  void indexLine(size_t i);
  void unindexLine(size_t i);

  std::vector<std::string> lines_;
  std::vector<bool> live_;
  PathStyle style_;
  Index exact_;   // by the name as written (separating, and the POSIX form)
  Index folded_;  // by foldedName (replacing and adding in the Windows form)
};

}  // namespace zapaslon::core
