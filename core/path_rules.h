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

// True when a name holds a byte that breaks a line of a text file of the
// store: CR or LF, which end the line, or Ctrl-Z (26), which ends the whole
// file when it is read back. Such a name cannot be written as a line of
// BackUp.ini or of a catalogue.
inline bool hasLineBreak(std::string_view text) {
  return text.find_first_of("\r\n\x1a") != std::string_view::npos;
}

}  // namespace zapaslon::core
