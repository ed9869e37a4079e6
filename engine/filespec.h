// FileSpec lists and the engine's wildcard matcher.
//
// IsMatch compares two file names of which either or both may hold the
// wildcards "*" (any run, possibly empty) and "?" (any one character). Only
// the file-name parts count; a trailing "." is ignored on either side; a
// name without a dot is widened by ".*" when the other side holds ".*", so
// "readme" matches "*.*"; ASCII letters compare without regard to case and
// no other character is folded. A side that is a path ending in a separator
// matches nothing.
//
// The matcher follows its recursive definition: on a star it looks for the
// smallest split at which the rest of both names matches, each rest being
// matched anew by the whole procedure (dot rules included). The results of
// rests already tried are kept for the call, so names full of stars on both
// sides cost polynomial, not exponential, time; the rests are worked through
// on an explicit stack and never copied, so a name of any length (a ZIP
// entry name may have 65535 bytes) needs neither deep recursion nor memory
// in proportion to the square of its length.
//
// The FileSpec setters (members of TZipCommon and TCompBase) are defined in
// filespec.cpp on top of the two normalisers here.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "engine/routines.h"

namespace zapaslon::engine {

bool IsMatch(std::string_view A, std::string_view B, PathStyle style = PathStyle::Posix);

// The string form: the file-name part of SlashToBackslash(value); in the
// design state an empty value gives "*.*".
std::string NormalizeFileSpec(std::string_view value, bool designing, PathStyle style = PathStyle::Posix);
// The list form, in place: empty items are dropped, the others replaced by
// their file-name part after SlashToBackslash.
void NormalizeFileSpecList(std::vector<std::string>& list, PathStyle style = PathStyle::Posix);

}  // namespace zapaslon::engine
