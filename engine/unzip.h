// The ZIP extractor TUnZIP.
//
// Execute reads the archive from its end: the end of central directory
// record is looked for by the search the writer and type detection share
// (engine/zip_records.h: the last 22 + 65535 bytes, a ZIP64 end record
// through its locator; never at the file's first byte, so an archive that
// is nothing but an empty end record is not accepted), then the central
// directory is walked record by record, ZIP64 sizes and offsets taken from
// the extra field. For every record the entry name (the Info-ZIP Unicode
// path when the header's name is not marked UTF-8 and the path was made for
// it) is turned into a target path below ExtractDir, matched against
// FileSpec, checked against its local header, offered to OnFileExists and
// OnBegin, and then decoded by UnpackEntry. Directory and volume-label
// entries are passed over; directories are created as the files below them
// need them.
//
// An entry is decoded into a temporary file beside its target (prefix
// ".zapaslon-part-"), which gets the entry's time (the exact second of an
// extended timestamp, else the DOS date-time) and attributes and is renamed
// over the target only when the whole entry decoded to its recorded size
// and CRC-32. Any failure removes the temporary file: a file that was there
// is never truncated or replaced by a failed entry. An existing file that
// is read-only (or a directory) is not replaced: 25134, which ends the run.
// A method the engine does not decode (25200) and AES or strong encryption
// (25205) are refused before anything is written; MethodName then names the
// method and its number ("BZip2 (method 12)"). Each failed entry is
// reported once.
//
// The archive is untrusted input, so a few rules hold whatever it says:
//
//   - Nothing is written outside the target root (ExtractDir, made
//     absolute when the run starts; when it is empty, the archive's
//     directory, or the current directory). An entry name is split into
//     components at "/" (and at "\" when the archive was made on an MS-DOS
//     or Windows host); empty, "." and ".." components, a leading drive and
//     a leading separator are dropped, so the name becomes a path below the
//     root. A name that reduces to no file name, and a path that would pass
//     through a symbolic link below the root, are refused with 25140
//     "Invalid file name" (reported, the entry is passed over).
//   - No link, device or FIFO is ever made: a Unix symbolic-link entry is
//     written as a plain file holding its link text, and an existing link at
//     the target path is removed before the file is created, so the write
//     never follows it.
//   - Positions and sizes are 64-bit. An entry whose data would run past the
//     end of the archive, or whose stretch of the archive (local header to
//     end of data) overlaps one already extracted in this run, is invalid
//     data: 25145 "Inconsistant local header", which ends the run. That
//     stops overlapping-entry zip bombs before they write anything, and a
//     declared size is never used to size a buffer or a loop.
//   - The decoder's output goes through a writer that accepts no more than
//     the recorded uncompressed size, so a stream that decodes to more than
//     its entry says stops there as a write failure (and the CRC check
//     reports the entry).
//
// File modes: a Unix-made entry (host 3) with mode bits gets its
// permission bits (setuid, setgid and sticky dropped); any other gets the
// MS-DOS read-only bit mapped onto the owner's write permission.
//
// Beyond the published component, TestOnly makes Execute decode and check
// every matching entry without creating any file or directory (the
// command line's test), and ShowMessage receives the codes the decompressor
// would show in a message box.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/component.h"

namespace zapaslon::engine {

struct CryptKeys;

class TUnZIP : public TUnBase {
 public:
  explicit TUnZIP(EngineContext& context = EngineContext::global(), PathStyle style = PathStyle::Posix);
  ~TUnZIP() override;

  // Runs one extraction. Engine errors end the run quietly (after OnError);
  // any other exception reaches the caller after the archive was closed and
  // OnDeactivate fired.
  void Execute() override;

  // Decode and check the CRC of every matching entry, write nothing.
  bool TestOnly() const { return TestOnly_; }
  void SetTestOnly(bool Value) { TestOnly_ = Value; }
  // Flush every written file to the device before it is closed (for a
  // caller that renames it over another file next). Off by default.
  bool SyncOutput() const { return SyncOutput_; }
  void SetSyncOutput(bool Value) { SyncOutput_ = Value; }

  // Where the decoded files go instead, for a caller that flushes and
  // renames them itself (a group of restores): a folder in which each entry
  // that passes its CRC check is left under a temporary name
  // (".zapaslon-part-" and the process's unique suffix), with the entry's
  // date and attributes, still open, rather than renamed over its target.
  // Targets below ExtractDir are resolved, checked and matched as usual,
  // but nothing there is looked at or replaced, and no folder is made.
  // Empty (the default): beside the target, renamed over it.
  const std::string& KeepDir() const { return KeepDir_; }
  void SetKeepDir(const std::string& Value) { KeepDir_ = Value; }
  // An entry the last run left in KeepDir.
  struct KeptFile {
    std::string target;                  // where it was meant to go (below ExtractDir)
    std::string path;                    // the file in KeepDir
    std::unique_ptr<platform::File> file;  // open, written in full, not flushed (unless SyncOutput)
  };
  // The entries the last run left in KeepDir, in the order of the central
  // directory. The caller takes them and removes what it does not rename,
  // whether the run ended normally or not; the next run starts a new list.
  std::vector<KeptFile>& Kept() { return Kept_; }

  // True after a run that walked the whole central directory (it was not
  // ended by an error or by Cancel).
  bool Completed() const { return Completed_; }

  // The decompressor's information box (code of the message to show).
  std::function<void(TUnZIP& Sender, int32_t ECode)> ShowMessage;

 private:
  struct Entry;  // the central record in hand, decoded

  void run(int64_t& decoded);
  int64_t findEndOfCentralDir(int64_t archiveSize);
  bool readAt(int64_t position, uint8_t* buffer, int64_t count, bool zeroFill);
  void extractEntry(const Entry& entry, int64_t archiveSize, int64_t& decoded);
  bool decodeEntry(const Entry& entry, const std::vector<uint8_t>& localExtra, int64_t dataStart, int64_t& decoded);
  bool obtainPassword(const Entry& entry, const uint8_t header[12], CryptKeys& keys);
  // The entry name as a relative path of the component's style, or "" when
  // nothing of it names a file below the root (refused).
  std::string safeEntryPath(const std::string& name, uint8_t host, bool& directoryLike) const;
  bool passesThroughLink(const std::string& target) const;
  bool overlapsClaimed(int64_t from, int64_t to) const;
  void applyAttributes(const Entry& entry, const std::string& path);
  bool writeDecoded(const uint8_t* buffer, int64_t count);

  bool TestOnly_ = false;
  bool Completed_ = false;
  bool SyncOutput_ = false;
  std::string KeepDir_;
  std::vector<KeptFile> Kept_;
  std::unique_ptr<platform::File> Output_;  // the file of the entry in hand, owned by the run
  std::string Root_;          // absolute target root of the run in hand
  std::string LastPassword_;  // the password that opened the last encrypted entry of the run
  std::map<int64_t, int64_t> Claimed_;  // archive stretches (start -> end) of the entries extracted
  int64_t OutputLimit_ = 0;   // the recorded uncompressed size of the entry in hand
  int64_t OutputCount_ = 0;   // bytes the decoder handed to the writer for it
};

}  // namespace zapaslon::engine
