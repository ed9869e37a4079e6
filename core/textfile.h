// The two text files of the store (BackUp.ini and the catalogues BackUp.bak)
// share one line format, taken over from MS-DOS text files and read
// defensively, since these files pass through editors, sync tools and
// failing disks:
//
//  - a line ends at a CR, at an LF, or at the CR LF pair (no valid name
//    holds either byte, so a file whose CR LF became LF, or the other way,
//    reads as it was meant);
//  - a byte 26 (Ctrl-Z) ends the file, whatever follows;
//  - the line end after the last line does not make an empty line, but an
//    empty line in the middle (CR LF CR LF) is a line of its own;
//  - a line that holds any other control character (0x00-0x1F, 0x7F) or is
//    longer than the reader's limit is damaged: it is counted and passed
//    over, never handed on, so it cannot name a file or a folder. Its bytes
//    are not kept while it is read, so memory stays bounded by the good
//    lines whatever a file holds (a 64 MiB line of garbage costs nothing);
//  - a missing file reads as no lines; one that exists but cannot be read
//    (a directory in its place, an I/O error, no permission) is reported as
//    unreadable, never taken for an empty one.
//
// Writing puts CR LF after every line, the last one included. The file is
// replaced atomically (temporary file in the same directory, flushed, renamed
// over the old one), so a crash or a full disk leaves the old or the new
// content, never a torn one.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/path_rules.h"

namespace zapaslon::core {

// The longest line of BackUp.ini (a directory path) and of a catalogue (a
// file path, "=", a stamp of at most 11 characters).
inline constexpr size_t kMaxListLine = kMaxPathBytes;
inline constexpr size_t kMaxCatalogueLine = kMaxPathBytes + 1 + 11;

enum class TextFileState { Read, Missing, Unreadable };

// How reading one text file went.
struct TextFileRead {
  TextFileState state = TextFileState::Missing;
  int64_t damaged = 0;  // lines passed over as damaged
};

// Splits a stream of bytes into lines by the rules above, fed in pieces of
// any size. onLine gets every good line, in order; the view lives until the
// callback returns.
class TextLineSplitter {
 public:
  TextLineSplitter(size_t maxLine, std::function<void(std::string_view line)> onLine);
  // Takes the next bytes; false once a Ctrl-Z has ended the text (what
  // follows is ignored).
  bool feed(std::string_view bytes);
  // Ends the text: a last line without a line end is handed on.
  void finish();
  int64_t damaged() const { return damaged_; }

 private:
  void endLine();

  size_t maxLine_;
  std::function<void(std::string_view)> onLine_;
  std::string line_;
  bool lineDamaged_ = false;
  bool lineOpen_ = false;  // bytes were met since the last line end
  bool afterCr_ = false;
  bool ended_ = false;
  int64_t damaged_ = 0;
};

// The good lines of a text (damaged ones passed over).
std::vector<std::string> splitTextLines(std::string_view text, size_t maxLine = kMaxCatalogueLine);

// Every line followed by CR LF.
std::string joinTextLines(const std::vector<std::string>& lines);

// Reads a text file as a stream and hands every good line to onLine as it
// is read. When the result is Unreadable (a read error halfway), the lines
// handed on so far are only part of the file and must be dropped.
TextFileRead readTextLines(const std::string& path, size_t maxLine,
                           const std::function<void(std::string_view line)>& onLine);

// A text file's good lines with the way the reading went.
struct TextFileLines {
  TextFileRead read;
  std::vector<std::string> lines;
};
TextFileLines readTextFileLines(const std::string& path, size_t maxLine);

// A text file's good lines; no lines when it is missing or unreadable.
std::vector<std::string> readTextFile(const std::string& path, size_t maxLine = kMaxCatalogueLine);
// Reads the lines of a text file that is about to be rewritten: no lines
// when it is missing, nullopt when it exists but cannot be read (a
// directory, an I/O error, no permission), since rewriting it from nothing
// would lose every line it holds. Damaged lines are not carried over.
std::optional<std::vector<std::string>> readTextFileForRewrite(const std::string& path,
                                                               size_t maxLine = kMaxCatalogueLine);
// The permission bits of the store's text files: the lists of what a user
// backs up are the user's alone.
inline constexpr uint32_t kTextFileMode = 0600;

// Writes the lines atomically, with the mode kTextFileMode; false (and the
// old file untouched) on failure.
bool writeTextFile(const std::string& path, const std::vector<std::string>& lines);

}  // namespace zapaslon::core
