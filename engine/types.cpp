/*
 * Maps an archive type to its enumerator's spelling through a table indexed by ordinal. The
 * assertion checks only the count, so names must follow the enum's order; values past the end give
 * "".
 */
#include "engine/types.h"

namespace zapaslon::engine {

const char* ArcTypeName(TArcType type) {
  static const char* const kNames[] = {
      "atNA",     "atUnsupported", "atFileError", "atUnknown", "atBH",     "atBHExe",  "atZIP",
      "atZipExe", "atZip250",      "atZip250Exe", "atARJ",     "atArjExe", "atARC",    "atArcExe",
      "atCAB",    "atGZip",        "atLHA",       "atLhaExe",  "atLZH",    "atLzhExe", "atTAR",
      "atZOO",    "atHA",          "atPAK",       "atPakExe",  "atRAR",    "atRarExe"};
  static_assert(sizeof kNames / sizeof kNames[0] == atRarExe + 1);
  return type <= atRarExe ? kNames[type] : "";
}

}  // namespace zapaslon::engine
