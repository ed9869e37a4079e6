// The decompressor's entry point: one ZIP entry from the archive into the
// output file.
//
// UnpackEntry owns the input buffer (compressed bytes read from the archive
// in chunks of up to 32768 bytes, decrypted in place when the entry is
// encrypted), the output window (decoded bytes, written out through the
// context's WriteOutput in chunks of 32768 bytes, with CrcValue updated over
// every written chunk) and the progress reports (ProgressDue over the
// compressed bytes handed to the decoder). It dispatches on the method:
// stored data is copied here straight from the input buffer, Deflate goes to
// InflateData (engine/inflate.h), Shrink, Reduce and Implode to the older
// decoders (engine/legacy.h).
//
// Errors of the decoders do not leave UnpackEntry: a Deflate error ends the
// entry silently, any other error (and 25200 for a method we cannot decode)
// is shown through the ShowMessage callback, the information box with one OK
// button; in every case the bytes decoded so far stay in the file and the
// caller's CRC check reports the entry. Only a failed final write is handed
// back, as finalWriteFailed, for the caller to raise 25114.
//
// The decoder never trusts the entry: a compressed or uncompressed size that
// is negative is invalid data, input that ends inside a Deflate block is a
// data error, and no buffer is sized from a declared size.
#pragma once

#include <cstdint>
#include <functional>

#include "engine/context.h"
#include "engine/crypt.h"

namespace zapaslon::engine {

// What the central directory record says about the entry.
struct EntryInfo {
  uint16_t method = 0;           // compression method
  uint16_t flags = 0;            // general purpose flags (Implode reads bits 1 and 2)
  int64_t compressedSize = 0;    // as recorded, encryption header included
  int64_t uncompressedSize = 0;  // as recorded (Reduce and Implode stop there)
};

struct UnpackEvents {
  // Shows the message of an engine error code in an information box with
  // one OK button. Unassigned: nothing is shown.
  std::function<void(int32_t code)> ShowMessage;
  // Where the decoded bytes of this entry go (false: fewer were written).
  // Unassigned: the context's WriteOutput.
  std::function<bool(const uint8_t* buffer, int64_t count)> Write;
};

struct UnpackResult {
  // The code that ended decoding early (0: none), whether shown or silent.
  int32_t errorCode = 0;
  // True when errorCode went to ShowMessage.
  bool shown = false;
  // The last write of buffered output failed: the caller raises 25114.
  bool finalWriteFailed = false;
  // Bytes written to the output file.
  int64_t bytesWritten = 0;
};

// Decodes one entry. The archive (ctx.InFile) is positioned at the entry's
// data; for an encrypted entry (keys not null) after the 12-byte header,
// with the keys left by CheckPassword. Output goes through events.Write, or
// ctx.WriteOutput when that is unassigned (one of them must be set; the
// context's routine is back as it was afterwards), ctx.CrcValue is started at 0xFFFFFFFF and left as
// the register over all written bytes, ctx.BytesLeft counts down the
// compressed bytes handed to the decoder, progress uses ctx.NotifyStep,
// ctx.LastPercent and ctx.ProgressSink. InFile's position afterwards is
// unspecified (the input is read ahead in chunks).
UnpackResult UnpackEntry(EngineContext& ctx, const EntryInfo& entry, CryptKeys* keys,
                         const UnpackEvents& events = {});

// The same over compressed bytes supplied by a reader instead of InFile:
// read(buffer, count) returns the bytes read (0 at the end, negative on an
// error, which counts as 0).
using ReadFunction = std::function<int64_t(uint8_t* buffer, int64_t count)>;
UnpackResult UnpackEntryFrom(EngineContext& ctx, const EntryInfo& entry, CryptKeys* keys,
                             const ReadFunction& read, const UnpackEvents& events = {});

}  // namespace zapaslon::engine
