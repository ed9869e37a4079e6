// The two text files of the store (BackUp.ini and the catalogues BackUp.bak)
// share one line format, taken over from MS-DOS text files:
//
//  - a line ends at a CR; an LF right after the CR belongs to that line end;
//  - an LF without a CR before it is part of the line's text;
//  - a byte 26 (Ctrl-Z) ends the file, whatever follows;
//  - the CR LF after the last line does not make an empty line, but an empty
//    line in the middle (CR LF CR LF) is a line of its own;
//  - a missing or unreadable file reads as no lines.
//
// Writing puts CR LF after every line, the last one included. The file is
// replaced atomically (temporary file in the same directory, flushed, renamed
// over the old one), so a crash or a full disk leaves the old or the new
// content, never a torn one.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zapaslon::core {

// Splits text into lines by the rules above. The callback gets views into
// text; it runs once per line, in order.
void forEachTextLine(std::string_view text, const std::function<void(std::string_view line)>& onLine);
std::vector<std::string> splitTextLines(std::string_view text);

// Every line followed by CR LF.
std::string joinTextLines(const std::vector<std::string>& lines);

// Reads a text file's lines; no lines when it is missing or unreadable.
std::vector<std::string> readTextFile(const std::string& path);
// Reads the lines of a text file that is about to be rewritten: no lines
// when it is missing, nullopt when it exists but cannot be read (an I/O
// error, no permission), since rewriting it from nothing would lose every
// line it holds.
std::optional<std::vector<std::string>> readTextFileForRewrite(const std::string& path);
// Writes the lines atomically; false (and the old file untouched) on failure.
bool writeTextFile(const std::string& path, const std::vector<std::string>& lines);

}  // namespace zapaslon::core
