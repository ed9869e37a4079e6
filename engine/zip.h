// TZip, the engine's ZIP writer.
//
// One call of Execute rebuilds the whole archive, and it is one run, an
// object of its own (Run, below) that lives for that call and owns
// everything of it: the existing archive's stream and its kept entries, the
// image of the new archive, the entries written so far, the counters. The
// image is written once, in the archive's folder, as a temporary file
// (".zapaslon-tmp-" and a unique suffix, see ImageFile): first the entries
// of the existing archive that stay, copied byte for byte, then each new
// entry, its compressed data straight from the compressor, its local header
// written first and patched in place once the sizes and the CRC-32 are
// known, then the central directory, built from the entries as they were
// written, and the end record. The image goes out in big writes (a buffer
// of 256 KiB), is flushed to the device and renamed over ArchiveFile: one
// temporary file, one rename. A run that fails or is killed at any moment
// leaves the old archive (or no archive) in place, never a torn one; what
// a killed run leaves is its temporary file, recognisable by its prefix.
// The rename is made durable by flushing the folder, at once, or by the
// caller that asked to do it for many renames at a time (DeferFolderSync).
//
// The operations (Switch):
//   swAdd    add the files FileSpec names; an entry already in the archive
//            under the same name is kept and the file is not read;
//   swMove   swAdd, then delete the sources that went into the archive;
//   swDelete drop the entries FileSpec's patterns match (encrypted ones
//            only with a password that fits); an archive left without
//            entries is deleted;
//   swRead   list the entries through OnRead.
//
// Finding files. Each FileSpec item is a path whose last component is a
// file name or a wildcard pattern ("*", "?"); an item without a directory
// is looked for in DefaultDir, a relative directory is taken from the
// current directory at the start of the run. An item whose last component
// names an existing file is that file alone, even when the name holds "*"
// or "?". Only regular files are found (a symbolic link counts as what it
// points to); FIFOs, sockets and devices are never opened, and the
// recursion into subdirectories (RecurseDirs) never follows a symbolic link
// and skips directories whose names begin with ".". The writer does not
// change the process's current directory: ScanDir names the directory being
// searched.
//
// Entries. A new entry is named by the bare file name, or with StoreDirs by
// its path without the root (StripDrive); a name that is UTF-8 and not
// plain ASCII has flag bit 11. Its local header has version needed 0 (45
// with ZIP64 sizes), flag 0 (bit 0 with NewEntryPassword, whose traditional
// encryption header comes from MakeEncryptionHeader), the extended
// timestamp in its extra field, and the method 8 (Deflate) or 0 (stored:
// mtStore, an empty file, or input the compressor gave up on). The central
// headers say version made by 2 on a Unix host (3), carry the file's mode in
// the high half of the external attributes, so that an extraction gives the
// file its permissions back, and the same timestamp; kept entries keep the
// host, attributes and extra fields their old central header recorded.
//
// Sizes. Positions are 64-bit; ZIP64 records and extra fields are written
// exactly where a value needs them (engine/zip_records.h), so files and
// archives of any size and any number of entries are written. A name too
// long for its 16-bit field is refused with 25207 for that file.
//
// Entry names compare exactly in the POSIX path style (a case-sensitive
// file system may hold a.txt beside A.txt) and with ASCII case folded in
// the Windows style.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "engine/component.h"
#include "engine/crypt.h"
#include "engine/zip_records.h"

namespace zapaslon::engine {

class TZip : public TCompBase {
 public:
  explicit TZip(EngineContext& context = EngineContext::global(), PathStyle style = PathStyle::Posix);
  ~TZip() override;

  // Accepted methods become {mtStore, mtDeflate}, CompressMethod mtDeflate.
  void Loaded() override;
  // Runs the operation of Switch. True when a new archive was written over
  // ArchiveFile with everything the run was asked to add (for swMove: and
  // the sources were deleted), and always for swRead; false otherwise. A
  // file passed over after an error (it could not be opened, it is too
  // large) is reported through OnError; the others are still written, but
  // the result is false, so that a caller never takes a missing file for a
  // stored one. An existing file is never replaced by an archive without
  // entries (nothing kept, every file named passed over). Never throws.
  bool Execute() override;

  // Read: a blank stored value becomes "ZIP" first. Write: trimmed; empty
  // gives "ZIP"; a text with a "." becomes the first 3 characters after
  // the first "."; one without stays whole. A non-empty ArchiveFile is
  // assigned again.
  const std::string& DefaultExt();
  void SetDefaultExt(const std::string& Value);

  // Lets the caller process pending window messages: once per FileSpec
  // item, once per file found, once per entry of the delete walk.
  std::function<void()> Pump;

  // Beyond the published component, for a caller that replaces a file
  // whole (the store, which keeps one entry per archive):
  //
  // ReplaceWhole: the file at ArchiveFile is not read (it may be an old
  // archive, a plain copy, anything): the new archive holds this run's
  // files alone and takes its place as a new file would (the mode of a new
  // file; a symbolic link there is replaced, not followed). Nothing is
  // replaced when a file named in FileSpec was passed over after an error
  // or nothing went in.
  bool ReplaceWhole() const { return ReplaceWhole_; }
  void SetReplaceWhole(bool Value) { ReplaceWhole_ = Value; }
  // Asked once the image is complete and flushed, right before it is
  // renamed over ArchiveFile; false leaves ArchiveFile as it was and makes
  // the result false (nothing reported).
  std::function<bool()> BeforeReplace;
  // Set: the folder that received the rename is handed to it instead of
  // being flushed at once (a caller that flushes many renames of a folder
  // together, before it records them). Unset: the writer flushes it.
  std::function<void(const std::string& folder)> DeferFolderSync;

  // Set (with ReplaceWhole): the image is created private (0600) and gets
  // these permission bits right before it is renamed over ArchiveFile,
  // instead of those of a new file (the store, whose files are never
  // wider than their sources).
  std::optional<uint32_t> ArchiveMode;

  // A finished image that the run did not put in place itself (HoldImage):
  // complete and open, not yet flushed, under its temporary name beside
  // the archive.
  struct HeldImage {
    std::unique_ptr<platform::File> File;
    std::string Path;    // the temporary name
    std::string Target;  // the file it is to replace
    int64_t Size = 0;    // its bytes
  };
  // Set (with ReplaceWhole): the finished image, with its permission bits
  // (ArchiveMode), goes here instead of being flushed and renamed, and the
  // run counts as done. The taker owns it from then on: flushes it, asks
  // what BeforeReplace would, renames it and makes the rename durable, or
  // removes it (the store, which flushes many new files in a row before it
  // renames any of them).
  std::function<void(HeldImage image)> HoldImage;

  // The prefix of the temporary image beside the archive (its name is made
  // by platform::temporaryName).
  static constexpr const char* kImagePrefix = platform::kImageTemporaryPrefix;

  // The name under which Path would be stored with StoreDirs: the path
  // without its root or drive part.
  static std::string StripDrive(const std::string& Path, PathStyle style = PathStyle::Posix);

  // A normalised DefaultExt value (the write rule without the storing).
  static std::string NormalizeDefaultExt(const std::string& Value);

 private:
  // A kept entry, as the old central directory states it.
  struct TZipObject {
    int64_t LocalHeaderOffset = 0;
    int64_t CompressedSize = 0;
    int64_t UncompressedSize = 0;
    uint32_t Crc = 0;
    uint16_t Flags = 0;
    uint8_t Host = 0;          // host byte of "version made by"
    uint32_t ExternalAttr = 0;  // external attributes
    std::vector<uint8_t> CentralExtra;  // its central extra field without the ZIP64 part
  };
  struct KeptEntry {
    std::string Name;
    TZipObject Object;
  };
  enum class Pass { Add, Move };
  // An entry as it was put into the image: what its central header is
  // built from.
  struct WrittenEntry {
    LocalFileHeader Header;  // the local header as it stands in the image
    std::string Name;
    int64_t Offset = 0;      // of the local header in the image
    int64_t End = 0;         // just past the entry (its data, a data descriptor)
    uint8_t Host = 3;        // host byte of "version made by"
    uint32_t ExternalAttr = 0;
    std::vector<uint8_t> CentralExtra;  // extra fields of the central header (ZIP64 added as needed)
  };
  // The result of AddFile.
  enum class AddResult { Added, OpenFailed, NameTooLong };

  // The image of the new archive: a temporary file in the archive's folder
  // that only grows at its end, written through a buffer so that the small
  // pieces of the compressor leave in big writes; bytes already written can
  // be patched in place (in the buffer while they are still there). Reads
  // (the walks over the new entries) see everything written. The file is
  // removed when the object goes, unless it was renamed into place.
  class ImageFile final : public platform::File {
   public:
    static constexpr int64_t kBufferSize = 256 * 1024;
    // A new file in folder; nullptr when it cannot be made.
    static std::unique_ptr<ImageFile> Create(const std::string& folder, uint32_t mode);
    ~ImageFile() override;
    const std::string& Path() const { return Path_; }
    // Appends at the end (the read position plays no part); a short count
    // once a write to the file failed.
    int64_t write(const void* buffer, int64_t count) override;
    // Rewrites count bytes at offset (below size()); false on failure.
    bool Patch(int64_t offset, const void* data, int64_t count);
    int64_t read(void* buffer, int64_t count) override;
    bool seek(int64_t position) override;
    int64_t position() const override { return ReadPos_; }
    int64_t size() const override { return End_; }
    // Everything written goes to the device.
    bool sync() override;
    bool truncate(int64_t size) override;
    // Renames the file to target; it stays open (and readable) here.
    bool RenameTo(const std::string& target);
    // Everything written goes to the file, which is handed over with its
    // name: no longer removed here. nullptr when a write failed.
    std::unique_ptr<platform::File> Release();

   private:
    ImageFile(std::unique_ptr<platform::File> file, std::string path);
    bool Drain();  // the buffer to the file

    std::unique_ptr<platform::File> File_;
    std::string Path_;
    std::vector<uint8_t> Buffer_;  // bytes from BufferStart_ on, not yet in the file
    int64_t BufferStart_ = 0;      // file offset of Buffer_[0]
    int64_t End_ = 0;              // bytes written, buffered ones included
    int64_t ReadPos_ = 0;
    bool Failed_ = false;          // a write to the file failed: nothing more goes in
    bool Placed_ = false;          // renamed into place: not removed
  };

  // Everything of one Execute, released at its end.
  struct Run {
    bool ArchiveMissing = true;                     // nothing to read at ArchiveFile
    std::string Target;                             // what the image replaces (a link's target)
    std::string StartDirectory;                     // current directory when the run began
    std::string ArchivePath;                        // ArchiveFile as an absolute path
    std::string ImageAbsolute;                      // the image's path, absolute
    std::vector<KeptEntry> KeptEntries;             // central directory of the existing archive
    std::unique_ptr<platform::File> ArchiveStream;  // the existing (later: the new) archive
    std::unique_ptr<ImageFile> Image;               // the new archive
    std::unique_ptr<platform::File> SourceStream;   // the file being added
    std::vector<WrittenEntry> Entries;              // in image order: kept ones, then new ones
    int64_t NewStart = 0;                           // image offset of the first new entry
    int64_t NewEnd = 0;                             // and just past the last one
    int32_t KeptFailure = 0;                        // error that copying the kept entries met
    bool Replaced = false;                          // the image is in place of the archive
    std::set<std::string> AddedSources;             // full paths of the files added in full
    int64_t FailedFiles = 0;                        // files passed over after an error
    int64_t DeletedEntries = 0;                     // entries the delete walk left out
    std::string CarriedPassword;                    // last password that fitted in the delete walk
    int64_t BytesRead = 0;                          // bytes read from the source in hand
    int64_t PackedTotal = 0;                        // bytes the compressor wrote for it
    int64_t PrefixLength = 0;                       // bytes before the first entry (a self-extractor's program)
    std::optional<CryptKeys> Keys;                  // NewEntryPassword's keys for the entry in hand
  };

  // ---- The run (zip.cpp) ----
  bool RunAddOrDelete();
  // Opens the image beside the archive and the existing archive with its
  // entries; false after reporting 25197, or the code of an archive whose
  // entries cannot be read as its end record says (25208, 25209).
  bool OpenRun();
  // The data before the first kept entry, copied to the image's start.
  void CopyPrefix();
  // Appends entry data to the image, encrypted when the entry is.
  bool EmitData(const uint8_t* data, int64_t count);
  void AddItems(Pass pass);
  void WalkSpec(const std::string& Item, Pass pass, const std::string& Dir, bool literal);
  AddResult AddFile(const platform::FindData& file, const std::string& path);
  // Compresses the source into the image; storedWhole tells that the
  // compressor wrote the input unchanged (method 0).
  void DeflateSource(int64_t size, bool& storedWhole);
  // Copies every kept entry; returns the error code met (0: none), which
  // the caller raises once the files were added.
  int32_t CopyKeptEntries();
  void CopyEntry(const TZipObject& object);
  void CopyEntryData(const TZipObject& object);
  void RebuildCentralDirectory();
  bool ReplaceArchive();

  // ---- The existing archive (zip.cpp) ----
  int64_t DescriptorLength(platform::File& stream, int64_t at, bool zip64);
  // The entries of the existing archive as its central directory says;
  // 0, or the code that refuses the archive.
  int32_t ListKeptEntries();
  bool KeptEntriesHold(const std::string& name) const;
  bool NamesEqual(const std::string& a, const std::string& b) const;

  // ---- Delete, move and listing (zip_ops.cpp) ----
  // False when the walk stopped early (Cancel, or no password fits).
  bool DeleteWalk();
  bool EntryPasswordFits(const std::string& name, const TZipObject& object);
  bool FindNewEntry(const std::string& S);
  void ListArchive();
  void ListNewEntries();
  void LoadEntryDetails(const std::string& Name, const LocalFileHeader& h, std::optional<int64_t> mtime);

  void CallPump() {
    if (Pump) Pump();
  }
  std::string ItemDirectory(const std::string& item);

  std::string DefaultExt_ = "ZIP";  // normalised archive extension
  bool ReplaceWhole_ = false;       // the archive is made anew and replaces whatever is there
  std::unique_ptr<Run> Run_;        // the run in hand; null between runs
};

}  // namespace zapaslon::engine
