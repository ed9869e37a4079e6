// The engine-wide state. Everything the archive components, type detection
// and the codecs share lives in one explicit object instead of globals: the
// CRC table and register, the progress state, the engine's input and output
// files, the header buffers, SfxOffset, the copy of SetDateTo, EntryCount and
// the two temporary-name slots. Components refer to one: the core's
// StoreEngine gives its two a context of their own, tests make fresh ones,
// and the process-wide instance (EngineContext::global()) serves callers
// that share one on purpose. The components sharing a context run one at a
// time (Execute is not re-entrant, LastPercent carries over from one run to
// the next); components with different contexts share nothing and may run
// in different threads at once.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "engine/types.h"
#include "engine/zip_records.h"
#include "platform/fs.h"

namespace zapaslon::engine {

struct EngineContext {
  // CRC-32: the table exists while a component runs (built at the start of
  // every run, released at its end); CrcValue is the register of the entry
  // in hand.
  std::unique_ptr<std::array<uint32_t, 256>> CrcTable;
  uint32_t CrcValue = 0;

  // Progress: the step of the run in hand, the last percentage computed
  // (never reset), the running component's progress routine, and the bytes
  // of the entry in hand not yet consumed.
  uint8_t NotifyStep = 10;
  uint8_t LastPercent = 0;
  std::function<void(uint8_t)> ProgressSink;
  // The component whose routine ProgressSink holds (cleared with it).
  const void* ProgressOwner = nullptr;
  int64_t BytesLeft = 0;

  // The archive read by type detection and the reader. OutFile and
  // WriteOutput serve the routines of engine/routines.h and callers that
  // decode into memory. An extracting component's run owns its output
  // file and hands its own write routine to the decoder with each entry
  // (UnpackEvents::Write, which stands in for WriteOutput during that call
  // only); no component registers anything here.
  std::unique_ptr<platform::File> InFile;
  std::unique_ptr<platform::File> OutFile;
  std::function<bool(const uint8_t* buffer, int64_t count)> WriteOutput;

  // Header buffers: local file header (fixed part), central directory file
  // header (fixed part), end of central directory record, TAR header block.
  std::array<uint8_t, LocalFileHeader::kSize> LocalHeader{};
  std::array<uint8_t, CentralDirectoryHeader::kSize> CentralHeader{};
  std::array<uint8_t, EndOfCentralDirectory::kSize> EndRecord{};
  std::array<uint8_t, 512> TarHeader{};

  // 0-based offset of the ZIP data inside a self-extracting file.
  int64_t SfxOffset = 0;
  // The value last read from or assigned to any extractor's SetDateTo.
  TSetDate SetDateTo = OrigDate;
  // Entries handled by the writer; reset when an archive path is assigned.
  int64_t EntryCount = 0;
  // The temporary-file name slots of TTempFileStream.
  std::string FirstTempName;
  std::string SecondTempName;

  // The process-wide instance the program uses.
  static EngineContext& global();
};

}  // namespace zapaslon::engine
