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
// then depends on where the short reads fall, so the writer reads files in
// full pieces.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "engine/context.h"
#include "engine/deflate_trees.h"

namespace zapaslon::engine {

enum class DeflateStatus : uint8_t {
  Ok,            // the whole input is in the output
  WriteFailed,   // WriteBlock did not take all bytes; the output is incomplete
  InvalidMatch,  // the check of a match found a difference (an internal fault)
  TooLarge,      // the input or the output does not fit an entry's 32-bit size fields
};

struct DeflateOutcome {
  DeflateStatus status = DeflateStatus::Ok;
  // The entry was written as its input unchanged: its method is 0 (stored)
  // instead of 8, and packedSize equals bytesRead.
  bool stored = false;
  int64_t bytesRead = 0;    // input bytes consumed
  int64_t packedSize = 0;   // bytes WriteBlock took
  // For InvalidMatch: "Start: %d, Match: %d, Length: %d", filled with the
  // window positions of the match and the source and the length.
  std::string message;

  uint16_t method() const { return stored ? 0 : 8; }
  bool ok() const { return status == DeflateStatus::Ok; }
};

struct DeflateIo {
  // Reads up to count bytes into buffer and returns how many it read; 0 or
  // -1 ends the input. Required.
  std::function<int64_t(uint8_t* buffer, int64_t count)> ReadBlock;
  // Takes count bytes of output; false when it could not write them all.
  // Pieces are at most 1024 bytes, except stored data, which comes in one
  // piece of up to 65535 bytes (32767 for a stored entry). Required.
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

// The largest input and output an entry can record.
inline constexpr int64_t kMaxEntrySize = 0xFFFFFFFF;

// Compresses the input until ReadBlock ends it. context.BytesLeft holds the
// input size on entry (the total of the progress ticks) and counts down by
// one per byte consumed. Only BytesLeft of the context is used. The input
// may be empty (a stored entry of no bytes results), and a source that
// grows while it is read is compressed to its end (bytesRead tells).
DeflateOutcome deflate(EngineContext& context, const DeflateIo& io);

}  // namespace zapaslon::engine
