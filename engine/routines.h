// Small routines the whole engine shares: the progress rule, the octal
// reader of the TAR test, the compression ratio, the engine's input and
// output files with the routine that writes decoded data, temporary files,
// and the path text rules.
//
// Paths come in two styles. The program runs with PathStyle::Posix: "/" is
// the only separator, there is no drive, and "\" and ":" are ordinary
// characters of a name; SlashToBackslash changes nothing and AddBackslash
// appends "/". PathStyle::Windows keeps the MS-DOS rules: "\" and ":" both
// end a directory, "/" is turned into "\", a drive root such as "C:\" keeps
// its backslash.
//
// Two terms are used throughout: the file-name part of a path is the text
// after its last separator (all of it when there is none); the directory
// part is the text up to and including the last separator, after which a
// final "\" ("/") is dropped unless it is the first character or follows
// ":" or another separator, so a root keeps its separator and a bare name
// has an empty directory part.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace zapaslon::engine {

struct EngineContext;

enum class PathStyle : uint8_t { Windows, Posix };

// ---- Progress ----

// Decides whether a progress event is due. Done of 0 or Total of 0 gives
// false and leaves last alone. Otherwise P := Done * 100 / Total (truncated,
// no overflow for any 64-bit sizes, kept in 0..100), last := P, and the
// result is true exactly when (force or P is a multiple of step) and P
// differs from the previous last. A step of 0 reports only forced calls.
bool ProgressDue(bool force, uint8_t step, uint8_t& last, int64_t done, int64_t total);

// ---- Texts ----

// text without the spaces and control characters (every byte up to 0x20)
// at either end: the one rule by which a blank property value is told.
inline std::string Trim(std::string_view text) {
  size_t b = 0, e = text.size();
  while (b < e && static_cast<unsigned char>(text[b]) <= ' ') ++b;
  while (e > b && static_cast<unsigned char>(text[e - 1]) <= ' ') --e;
  return std::string(text.substr(b, e - b));
}

// ---- Numbers ----

// Every "0".."7" is a digit (V := V * 8 + digit, from 0); every other
// character is skipped without ending the number. 32-bit, wrapping.
int32_t OctalToInt(std::string_view text);
inline int64_t MinInt(int64_t a, int64_t b) { return a < b ? a : b; }
// Percentage saved, 0 when either size is 0 or nothing was saved; 1..100
// otherwise (a saving below one percent reads as 1).
uint8_t CompressionRatio(int64_t packed, int64_t unpacked);

// ---- Engine files ----

// Opens the existing file name read-only as the context's InFile.
bool OpenInputFile(EngineContext& context, const std::string& name);
// Creates (or truncates) name as the context's OutFile.
bool OpenOutputFile(EngineContext& context, const std::string& name);
// Writes count bytes to OutFile at its position; false when fewer were
// written (a full disk). A write the file layer reports as failed, or no
// OutFile at all, throws EInOutError.
bool WriteOutput(EngineContext& context, const uint8_t* buffer, int64_t count);

// ---- Temporary files ----

// The system's directory for temporary files, with a trailing "/".
std::string TempDirectory();
// Creates a new empty file with the prefix "BH" in TempDirectory() and
// returns its path. Throws EFOpenError with the text of 25134 on failure.
std::string MakeTempFileName();

// ---- Path text ----

// The separator a path of the style is built with: "\" or "/".
constexpr char PathSeparator(PathStyle style) { return style == PathStyle::Windows ? '\\' : '/'; }
bool IsPathSeparator(char c, PathStyle style);
// "" stays ""; otherwise the separator is appended unless already last.
std::string AddBackslash(std::string_view s, PathStyle style = PathStyle::Posix);
// Windows: every "/" becomes "\". Posix: unchanged.
std::string SlashToBackslash(std::string_view s, PathStyle style = PathStyle::Posix);
std::string FileNamePart(std::string_view path, PathStyle style = PathStyle::Posix);
std::string DirectoryPart(std::string_view path, PathStyle style = PathStyle::Posix);
// True when the pattern (wildcards "*" and "?" allowed in its last
// component) names at least one existing object, directories included.
bool PathExists(const std::string& pattern);

}  // namespace zapaslon::engine
