// Enumerations shared by the archive components, type detection and the
// command line. Ordinals count from 0 in the order listed; code may rely on
// them (the progress step is (ProgressNotify + 1) * 5).
#pragma once

#include <cstdint>

namespace zapaslon::engine {

enum TArcType : uint8_t {
  atNA, atUnsupported, atFileError, atUnknown, atBH, atBHExe, atZIP, atZipExe,
  atZip250, atZip250Exe, atARJ, atArjExe, atARC, atArcExe, atCAB, atGZip,
  atLHA, atLhaExe, atLZH, atLzhExe, atTAR, atZOO, atHA, atPAK, atPakExe,
  atRAR, atRarExe
};

// The name of an archive type as written in the code ("atZIP").
const char* ArcTypeName(TArcType type);

enum TSwitch : uint8_t { swAdd, swMove, swDelete, swRead };
enum TSetDate : uint8_t { OrigDate, CurDate };
enum TProgressNotify : uint8_t { Five, Ten, Fifteen, Twenty, TwentyFive };
enum TCompressMethod : uint8_t { mtStore, mtDeflate, mtFuse, mtFrozen, mtFastest };

}  // namespace zapaslon::engine
