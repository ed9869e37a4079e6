// The Deflate compressor of the ZIP writer: one entry's content in, one raw
// Deflate stream (RFC 1951, no zlib or gzip wrapper) out, or the content
// unchanged when compressing does not pay. The method is in deflate.cpp
// (match finding) and deflate_trees.h (Huffman trees and blocks).
//
// The compressor works with one fixed set of parameters and its output is a
// function of the input bytes alone: block boundaries, block forms, code
// lengths and matches are always the same for the same input.
//
// The caller supplies the input through ReadBlock and takes the output
// through WriteBlock; both stay the caller's, so that the writer can keep
// its CRC-32 over exactly the bytes read and count the bytes written. The
// compressor asks ReadBlock for 32768 bytes first and afterwards for as much
// as fits its window; a reader that returns fewer bytes than asked before
// the end of its input is allowed (it is simply asked again), but the output
// may then depend on where the short reads fall, so the writer reads files
// in full pieces (ReadBlockWithCrc does). ProgressTicks turns the ticks into
// the engine's progress events.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "engine/context.h"
#include "engine/deflate_trees.h"
#include "platform/fs.h"

namespace zapaslon::engine {

enum class DeflateStatus : uint8_t {
  Ok,            // the whole input is in the output
  ReadFailed,    // ReadBlock reported an error (-1); the output is incomplete
  WriteFailed,   // WriteBlock did not take all bytes; the output is incomplete
  InvalidMatch,  // the check of a match found a difference (an internal fault)
  TooLarge,      // the input or the output is beyond kMaxEntrySize
};

struct DeflateOutcome {
  DeflateStatus status = DeflateStatus::Ok;
  // The entry was written as its input unchanged: its method is 0 (stored)
  // instead of 8, and packedSize equals bytesRead.
  bool stored = false;
  int64_t bytesRead = 0;    // input bytes consumed
  int64_t packedSize = 0;   // bytes WriteBlock took
  // For InvalidMatch: the window positions of the match and of its source
  // and the length, and the text of EInvalidMatch made of them ("Start: %d,
  // Match: %d, Length: %d"); the writer raises EInvalidMatch(matchStart,
  // matchSource, matchLength).
  int64_t matchStart = 0;
  int64_t matchSource = 0;
  int64_t matchLength = 0;
  std::string message;

  uint16_t method() const { return stored ? 0 : 8; }
  bool ok() const { return status == DeflateStatus::Ok; }
};

struct DeflateIo {
  // Reads up to count bytes into buffer and returns how many it read; 0
  // ends the input, -1 reports a read error, which ends the entry with
  // ReadFailed (a backup that silently lost the rest of its file would pass
  // for a good one). Required.
  std::function<int64_t(uint8_t* buffer, int64_t count)> ReadBlock;
  // Takes count bytes of output; false when it could not write them all.
  // Pieces are at most 1024 bytes, except stored data (a stored block or a
  // stored entry), which comes straight from the window in one piece of at
  // most 65535 bytes. Required.
  ByteSink WriteBlock;
  // Progress: done bytes of total consumed, the inputs of the engine's
  // progress rule (total is the size the caller gave in BytesLeft). Called
  // for the first byte and then for every byte whose done * 100 / total
  // differs from that of the byte before; the bytes in between would give
  // the rule the same percentage again, which it never reports twice.
  // BytesLeft of the context is total - done during the call. Optional.
  std::function<void(int64_t done, int64_t total)> OnTick;
  // Diagnostics: called after each block is written. Optional.
  std::function<void(const BlockReport& block)> OnBlock;
};

// The largest input and output an entry can record (ZIP64 sizes, kept well
// inside the signed 64-bit positions).
inline constexpr int64_t kMaxEntrySize = int64_t(1) << 62;

// A ReadBlock over a source file for a run of the writer: reads full pieces
// and advances context.CrcValue over every byte read (with the run's CRC
// table when it has one). source and context must outlive the reader.
std::function<int64_t(uint8_t* buffer, int64_t count)> ReadBlockWithCrc(EngineContext& context,
                                                                        platform::File& source);

// An OnTick for a run of the writer: the engine's progress rule with the
// context's NotifyStep and LastPercent, and ProgressSink(LastPercent) when
// an event is due.
std::function<void(int64_t done, int64_t total)> ProgressTicks(EngineContext& context);

// The formulations of the window slide's rebase this processor can run,
// the portable one first ("plain", then "avx2" where the processor has
// AVX2); the compressor uses the last. Tests pick one with
// UseRebaseFormulation (false for a name not in the list) to check that
// every one compresses alike. The choice holds for the whole process.
std::vector<std::string> RebaseFormulations();
bool UseRebaseFormulation(const std::string& name);

// Compresses the input until ReadBlock ends it. context.BytesLeft holds the
// input size on entry (the total of the progress ticks) and counts down by
// one per byte consumed. Only BytesLeft of the context is used. The input
// may be empty (a stored entry of no bytes results), and a source that
// grows while it is read is compressed to its end (bytesRead tells).
DeflateOutcome deflate(EngineContext& context, const DeflateIo& io);

}  // namespace zapaslon::engine
