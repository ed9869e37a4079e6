// TZip, the engine's ZIP writer.
//
// One call of Execute rebuilds the whole archive. The new image is
// assembled in a temporary file ("BH" prefix, in the system's temporary
// directory): first the entries of the existing archive that stay, copied
// byte for byte, then the entries added in this run (collected in a second
// temporary file while the sources are read), then a central directory
// built afresh from the local headers as they stand in the image, and the
// end record. Only a finished image reaches ArchiveFile, and it does so
// atomically: it is copied to a temporary sibling of the archive, flushed
// to the device, given the archive's permission bits and renamed over it.
// A run that fails or is killed at any moment leaves the old archive (or no
// archive) in place, never a torn one.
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
// its path without the root (StripDrive). Its local header has version
// needed 0 and flag 0; the method is 8 (Deflate) or 0 (stored: mtStore, an
// empty file, or input the compressor gave up on). The central headers say
// version made by 2 on a Unix host (3) and carry the file's mode in the
// high half of the external attributes, so that an extraction gives the
// file its permissions back; kept entries keep the host and attributes
// their old central header recorded.
//
// Sizes. Positions are 64-bit; every value that goes into a 16- or 32-bit
// field is checked. A source larger than 4 GiB - 1 is refused (error 25114
// for that file, passed over); an image whose offsets or sizes outgrow the
// fields, or with more than 65535 entries, ends the run with 25114 and the
// archive untouched.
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
  };
  struct KeptEntry {
    std::string Name;
    TZipObject Object;
  };
  enum class HeaderKind { Local, Central };
  enum class Pass { Add, Move };
  // Host byte and external attributes of each entry in image order.
  struct EntryAttributes {
    uint8_t Host = 3;
    uint32_t ExternalAttr = 0;
  };
  // The result of AddFile.
  enum class AddResult { Added, OpenFailed, TooLarge };

  // ---- The run (zip.cpp) ----
  bool RunAddOrDelete();
  void AddItems(Pass pass);
  void WalkSpec(const std::string& Item, Pass pass, const std::string& Dir, bool literal);
  AddResult AddFile(const platform::FindData& file, const std::string& path);
  // Compresses the source into NewEntriesStream; storedWhole tells that the
  // compressor wrote the input unchanged (method 0).
  void DeflateSource(int64_t size, bool& storedWhole);
  void CopyKeptEntries();
  void CopyEntry(const TZipObject& object);
  void CopyEntryData(const TZipObject& object);
  void RebuildCentralDirectory();
  bool ReplaceArchive();
  void ReleaseRun();

  // ---- Header walks (zip.cpp) ----
  bool LocateCentralDir(platform::File& stream);
  bool ReadNextHeader(platform::File& stream, HeaderKind kind, std::string& name);
  int64_t DescriptorLength(platform::File& stream, int64_t at);
  bool FirstHeader(platform::File& stream, HeaderKind kind, std::string& name);
  bool NextHeader(platform::File& stream, HeaderKind kind, std::string& name);
  void ListKeptEntries();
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

  // Raises error 25114 for FN when value does not fit 32 bits.
  uint32_t Fit32(int64_t value, const std::string& FN);
  void CallPump() {
    if (Pump) Pump();
  }
  std::string ItemDirectory(const std::string& item);

  std::string DefaultExt_ = "ZIP";  // normalised archive extension

  // ---- Working state of one run ----
  bool ArchiveMissing_ = true;                         // nothing at ArchiveFile when the run began
  std::vector<KeptEntry> KeptEntries_;                 // central directory of the existing archive
  std::unique_ptr<platform::File> ArchiveStream_;      // the existing (later: the new) archive
  std::unique_ptr<TTempFileStream> ImageStream_;       // the whole new archive
  std::unique_ptr<TTempFileStream> NewEntriesStream_;  // entries added in this run
  std::unique_ptr<platform::File> SourceStream_;       // the file being added
  std::string ImageName_;                              // path of ImageStream's file
  std::string NewEntriesName_;                         // path of NewEntriesStream's file
  std::string StartDirectory_;                         // current directory when the run began
  std::string ArchivePath_;                            // ArchiveFile as an absolute path
  std::vector<EntryAttributes> KeptAttributes_;        // per entry copied to the image
  std::vector<EntryAttributes> NewAttributes_;         // per entry added to NewEntriesStream
  std::set<std::string> AddedSources_;                 // full paths of the files added in full
  int64_t FailedFiles_ = 0;                            // files passed over after an error
  int64_t DeletedEntries_ = 0;                         // entries the delete walk left out
  std::string CarriedPassword_;                        // last password that fitted in the delete walk
  std::map<int64_t, TZipObject> DescriptorEntries_;    // listing: central values of entries with a data descriptor, by local header offset
  int64_t ReadLimit_ = 0;                              // bytes the compressor may still read
  int64_t BytesRead_ = 0;                              // bytes read from the source
  int64_t PackedTotal_ = 0;                            // bytes the compressor wrote
};

}  // namespace zapaslon::engine
