// The records the backup core works on: one detected change and its action.
// The numeric values are part of the program's behaviour (the action codes
// select the catalogue update) and must not change.
#pragma once

#include <cstdint>
#include <string>

namespace zapaslon::core {

enum TChangeKind : uint8_t {
  ckChanged = 1,  // the file has a catalogue line whose stamp differs
  ckDeleted = 2,  // a catalogue line has no file in the scan
  ckCreated = 3,  // a scanned file has no catalogue line
};

enum TChangeAction : uint8_t {
  caNothing = 0,
  caReplace = 1,
  caRestore = 2,
  caAdd = 3,
  caSeparate = 4,
};

struct TFileChange {
  std::string FileName;     // full path of the file, as in the scan or catalogue line
  std::string ArchiveName;  // store path without ".zbak": MirrorDir(directory) + separator + name
  TChangeKind Kind = ckChanged;
  TChangeAction Action = caNothing;
};

}  // namespace zapaslon::core
