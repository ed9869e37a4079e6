// Stand-in for archive type detection while engine/detect.cpp is absent
// from the tree (tests/engine/base.cmake adds this file only then). It opens
// the file as detection does and records what the base's tests rely on:
// atFileError when the path cannot be opened or holds fewer than 6 bytes,
// the size and a start of 1 otherwise, atUnknown for the kind.
#include "engine/component.h"

namespace zapaslon::engine {

void DetectArcType(TZipCommon& component) {
  EngineContext& context = component.Context();
  component.SetDetectedArcType(atNA);
  if (!OpenInputFile(context, component.ArchiveFile())) {
    component.SetDetectedArcType(atFileError);
    return;
  }
  component.SetArchiveStart(1);
  component.SetArchiveSize(context.InFile->size());
  component.SetDetectedArcType(component.ArchiveSize() < 6 ? atFileError : atUnknown);
  context.InFile.reset();
}

}  // namespace zapaslon::engine
