// Archive type detection.
//
// Given a path, decide what kind of archive the file holds from a few
// signature bytes, without ever scanning the whole file:
//
//   - a plain file is classified by its first four bytes; a file named
//     *.tar whose first four bytes say nothing is tested for a POSIX tar
//     header (its checksum field against the sum of the block);
//   - a DOS or Windows executable ("MZ") may carry an archive after its
//     program: its string resources 1 to 4 may name the decimal offset of
//     the archive data; failing that, the end of the DOS image (from the
//     page counts in the MZ header) may be where the archive starts; failing
//     that, an appended ZIP is found from its end of central directory
//     record in the last ZipCmntBufSize + 23 bytes.
//
// The outcome is the kind (TArcType), the file size, the 1-based position of
// the archive data (ArchiveStart) and, for self-extracting ZIPs located
// through a resource string, the 0-based SfxOffset in the engine context.
// The records read on the way land in the context's EndRecord,
// CentralHeader and TarHeader buffers, as the reader expects to find them.
//
// The input is untrusted: every read is bounded by the buffer it fills,
// every claimed offset is checked or simply fails to read, and a read
// failure ends detection with atFileError instead of escaping as an
// exception from a property assignment.
#pragma once

#include <cstdint>
#include <string>

#include "engine/context.h"
#include "engine/routines.h"
#include "engine/types.h"

namespace zapaslon::engine {

struct DetectOutcome {
  TArcType arcType = atNA;
  // The file was opened: archiveStart is valid (1 unless a step moved it).
  bool opened = false;
  // The size was read: archiveSize is valid. When false the component keeps
  // its former ArchiveSize.
  bool sizeKnown = false;
  // The platform's file layer failed a read; arcType is atFileError.
  bool readFailed = false;
  int64_t archiveSize = 0;
  int64_t archiveStart = 1;
};

// Maps four signature bytes (in file order) to an archive kind. insideExe:
// the bytes were found inside an executable, where only the self-extracting
// forms exist and the other kinds give atNA. start: the position the bytes
// were found at; the old ARC self-extractor signature moves it to 7717.
TArcType ClassifySignature(bool insideExe, const uint8_t sig[4], int32_t& start);

// Detects the kind of the file at path. Uses ctx.InFile for the open file
// (opened with OpenInputFile and released again before returning), and
// sets ctx.SfxOffset and the header buffers as described above.
// zipCmntBufSize: the longest archive comment the tail search looks past
// (0..32767; other values are clamped). style: how the file-name part of
// path is found for the ".tar" test.
DetectOutcome DetectArchive(EngineContext& ctx, const std::string& path, int32_t zipCmntBufSize,
                            PathStyle style = PathStyle::Posix);

class TZipCommon;
// Runs detection on the component's ArchiveFile with its ZipCmntBufSize and
// its context, and stores ArcType, ArchiveStart (when the file opened) and
// ArchiveSize (when its size was read; otherwise the former value stays).
// Called by SetArchiveFile and by the ArcType write.
void DetectArcType(TZipCommon& component);

}  // namespace zapaslon::engine
