// The few path rules the store layout needs, for both path styles of the
// engine (engine/routines.h).
//
// Windows form: "\" separates, a path begins with a drive letter and a colon
// ("D:\Work\Docs"). POSIX form: "/" is the only separator, there is no drive,
// and "\" and ":" are ordinary characters of a name. The store rules are
// written once over these helpers, so that the Windows-form names of the
// store can be checked on Linux and a Windows port needs no second copy.
//
// The store splits paths at its one separator only: the last name of
// D:\Work\Docs is what follows the last "\", and a store path is always
// built as directory + "\" + name. (The engine's file-name part also ends
// at ":", which the store's paths, made from whole directory paths, never
// need.)
#pragma once

#include <string>
#include <string_view>

#include "engine/routines.h"

namespace zapaslon::core {

using PathStyle = engine::PathStyle;

// The separator of a path style.
constexpr char separatorOf(PathStyle style) { return engine::PathSeparator(style); }

// Position of the last separator of path, or npos.
inline size_t lastSeparator(std::string_view path, PathStyle style) {
  return path.find_last_of(separatorOf(style));
}

// Everything before the last separator ("D:\Work\a.doc" -> "D:\Work",
// "/home/u/a" -> "/home/u"); empty when there is no separator.
inline std::string_view directoryOf(std::string_view path, PathStyle style) {
  size_t p = lastSeparator(path, style);
  return p == std::string_view::npos ? std::string_view{} : path.substr(0, p);
}

// Everything after the last separator; the whole path when there is none.
inline std::string_view nameOf(std::string_view path, PathStyle style) {
  size_t p = lastSeparator(path, style);
  return p == std::string_view::npos ? path : path.substr(p + 1);
}

// True when path is dir itself or lies below it ("/a/b" and "/a/b/c" are
// at or below "/a/b"; "/a/bc" is not). Compared byte for byte.
inline bool atOrBelow(std::string_view path, std::string_view dir, PathStyle style) {
  if (path.size() < dir.size() || path.compare(0, dir.size(), dir) != 0) return false;
  return path.size() == dir.size() || path[dir.size()] == separatorOf(style);
}

// The longest path the store keeps (PATH_MAX less its terminating NUL):
// a longer one cannot be opened by name anyway.
inline constexpr size_t kMaxPathBytes = 4095;

// True when a text holds a control character (0x00-0x1F or 0x7F): CR and
// LF end a line of the store's text files, Ctrl-Z ends the whole file, and
// a line with any other one reads as damaged (core/textfile.h). Such a
// name can be written as a line of neither BackUp.ini nor a catalogue.
inline bool hasControlCharacter(std::string_view text) {
  for (char c : text)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return true;
  return false;
}

// True when a path cannot be a line of BackUp.ini or the name of a
// catalogue line: it holds a control character or is longer than
// kMaxPathBytes. The walks list such files by a line of their own instead
// of storing them.
inline bool cannotBeCatalogued(std::string_view path) {
  return path.size() > kMaxPathBytes || hasControlCharacter(path);
}

}  // namespace zapaslon::core
