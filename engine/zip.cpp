// The ZIP writer's run: finding the files, writing their entries, keeping
// the entries of the existing archive, building the central directory and
// putting the finished image in place of the archive. The format is
// PKWARE's APPNOTE, the subset of engine/zip_records.h: local headers with
// the extended timestamp (and ZIP64 sizes for a source of nearly 4 GiB or
// more), no data descriptors, central headers written anew from the
// entries as they went into the image (ZIP64 where a value needs it), an
// end record without comment (after a ZIP64 end record and locator when
// the counts or positions need them).
//
// The existing archive is read through its central directory, found by
// the end-record search the reader and type detection use too
// (engine/zip_records.h). Its entries must be where that directory says:
// otherwise (a damaged archive, a self-extractor whose offsets were not
// adjusted to its program) the run refuses it (25209) and leaves it as it
// is, instead of rebuilding it without its entries. A file without an end
// record is no archive, and gives way to the new one, unless it begins
// with a local header (a damaged archive: refused). The bytes in front of
// the first entry (a self-extractor's program) are kept in front of the
// new image, so its offsets still count from the file's start.
//
// The order of the image. Kept entries come first, so they are copied
// before the sources are read, and every new entry is then written once,
// at the end of the image. What a caller can observe of a run stays in its
// old order: a failure met while copying the kept entries is raised only
// after the files were added (their events fired), where the copy used to
// come. Each entry's local header goes in before its data, with the size
// of the source, and is patched in place after the data, complete with
// method, CRC-32 and compressed size; for all but big files the header is
// still in the image's buffer then, so the patch costs no write of its own.
//
// Rejected: assembling the new entries in a second temporary file and the
// image in a third (the bytes were written three times, in 1 KiB pieces,
// and read back twice; on the 10 000-file tree of bench/store.sh that cost
// more than the compression itself).
#include "engine/zip.h"

#include <sys/stat.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "engine/crc.h"
#include "engine/deflate.h"
#include "engine/errors.h"
#include "engine/messages.h"
#include "engine/routines.h"
#include "engine/zip_records.h"

namespace zapaslon::engine {

namespace {

constexpr int64_t kMax32 = 0xFFFFFFFFll;
constexpr int64_t kLocalSize = int64_t(LocalFileHeader::kSize);
constexpr int64_t kCentralSize = int64_t(CentralDirectoryHeader::kSize);
constexpr int64_t kEndSize = int64_t(EndOfCentralDirectory::kSize);
// A source of this size or more gets ZIP64 sizes in its local header: the
// header goes in before the data, when the compressed size is not known,
// and Deflate may exceed the source by a little.
constexpr int64_t kZip64SourceSize = kMax32 - (16 << 20);
constexpr int64_t kCopyPiece = 32768;
constexpr uint32_t kUnixRegularFile = 0100000;  // S_IFREG as ZIP tools on Unix record it
constexpr uint16_t kVersion = 2;                // "version made by" low byte and "version needed"
constexpr uint8_t kHostUnix = 3;
constexpr int32_t kErrorDeleting = 25128;       // "Error deleting file(s)"

char foldAscii(char c) { return (c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : c; }

// A failure that ends the run without an engine error of its own (the
// failure table's "none" rows).
struct RunFailed {};

// Joins a directory and a relative path and removes ".", "..", and doubled
// separators lexically, so that names made from it with StoreDirs never hold
// a ".." component. The result is absolute (it starts at base when path is
// relative) and has no trailing separator except for the root.
std::string normalizePosixPath(const std::string& base, const std::string& path) {
  std::string full = (!path.empty() && path[0] == '/') ? path : base + "/" + path;
  std::vector<std::string> parts;
  size_t i = 0;
  while (i <= full.size()) {
    size_t j = full.find('/', i);
    if (j == std::string::npos) j = full.size();
    std::string part = full.substr(i, j - i);
    if (part.empty() || part == ".") {
    } else if (part == "..") {
      if (!parts.empty()) parts.pop_back();
    } else {
      parts.push_back(part);
    }
    i = j + 1;
  }
  std::string out;
  for (const auto& p : parts) out += "/" + p;
  return out.empty() ? "/" : out;
}

std::string joinPath(const std::string& dir, const std::string& name) {
  return (dir.empty() || dir.back() == '/') ? dir + name : dir + "/" + name;
}

// False when the stream ends first (a short record: the walk or the search
// ends there); a read error throws, so that a file that cannot be read is
// never taken for one that holds no entries.
bool readExact(platform::File& stream, void* buffer, int64_t count) {
  const int64_t n = stream.read(buffer, count);
  if (n < 0) throw EInOutError("Error reading a stream");
  return n == count;
}

void writeExact(platform::File& stream, const void* buffer, int64_t count) {
  if (stream.write(buffer, count) != count) throw EInOutError("Error writing a temporary file");
}

// Copies count bytes from the position of from to the position of to.
void copyBytes(platform::File& from, platform::File& to, int64_t count) {
  std::vector<uint8_t> buffer(static_cast<size_t>(std::min<int64_t>(std::max<int64_t>(count, 1), 1 << 20)));
  while (count > 0) {
    int64_t piece = std::min<int64_t>(count, static_cast<int64_t>(buffer.size()));
    if (!readExact(from, buffer.data(), piece)) throw EInOutError("Error reading the archive");
    writeExact(to, buffer.data(), piece);
    count -= piece;
  }
}

}  // namespace

// ---- Construction and properties ----

TZip::TZip(EngineContext& context, PathStyle style) : TCompBase(context, style) {
  // Components are made in code; the loading step of this class ends the
  // constructor (see engine/component.h).
  TZip::Loaded();
}

TZip::~TZip() = default;

void TZip::Loaded() {
  TCompBase::Loaded();
  SupportedMethods_ = TCompressMethods{mtStore, mtDeflate};
  CompressMethod_ = mtDeflate;
}

std::string TZip::NormalizeDefaultExt(const std::string& Value) {
  std::string text = Trim(Value);
  if (text.empty()) return "ZIP";
  // Only a text with a dot is cut: to the first 3 characters after it.
  size_t dot = text.find('.');
  if (dot != std::string::npos) text = text.substr(dot + 1, 3);
  return text;
}

const std::string& TZip::DefaultExt() {
  if (Trim(DefaultExt_).empty()) DefaultExt_ = "ZIP";
  return DefaultExt_;
}

void TZip::SetDefaultExt(const std::string& Value) {
  DefaultExt_ = NormalizeDefaultExt(Value);
  if (!ArchiveFile_.empty()) SetArchiveFile(ArchiveFile_);
}

std::string TZip::StripDrive(const std::string& Path, PathStyle style) {
  if (Path.empty()) return {};
  if (style == PathStyle::Posix) return Path[0] == '/' ? Path.substr(1) : Path;
  if (Path[0] == '\\') return Path.substr(1);
  size_t driveRoot = Path.find(":\\");
  if (driveRoot != std::string::npos) return Path.substr(driveRoot + 2);
  size_t colon = Path.find(':');
  if (colon != std::string::npos) return Path.substr(colon + 1);
  return Path;
}

bool TZip::NamesEqual(const std::string& a, const std::string& b) const {
  if (Style_ == PathStyle::Posix) return a == b;
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (foldAscii(a[i]) != foldAscii(b[i])) return false;
  return true;
}

bool TZip::KeptEntriesHold(const std::string& name) const {
  for (const auto& e : Run_->KeptEntries)
    if (NamesEqual(e.Name, name)) return true;
  return false;
}

// ---- The image ----

std::unique_ptr<TZip::ImageFile> TZip::ImageFile::Create(const std::string& folder, uint32_t mode) {
  std::string path;
  // 0666: a new archive gets the mode of any new file (less the umask, which
  // the system applies when it creates the file); 0600 when the caller
  // gives the archive its mode at the end (ArchiveMode).
  auto file = platform::fs().createTemporary(folder, kImagePrefix, mode, path);
  if (!file) return nullptr;
  return std::unique_ptr<ImageFile>(new ImageFile(std::move(file), std::move(path)));
}

TZip::ImageFile::ImageFile(std::unique_ptr<platform::File> file, std::string path)
    : File_(std::move(file)), Path_(std::move(path)) {
  Buffer_.reserve(static_cast<size_t>(kBufferSize));
}

TZip::ImageFile::~ImageFile() {
  File_.reset();
  if (!Placed_) platform::fs().remove(Path_);
}

bool TZip::ImageFile::Drain() {
  if (Buffer_.empty()) return !Failed_;
  if (Failed_ || !File_->seek(BufferStart_) ||
      File_->write(Buffer_.data(), static_cast<int64_t>(Buffer_.size())) != static_cast<int64_t>(Buffer_.size()))
    Failed_ = true;
  BufferStart_ += static_cast<int64_t>(Buffer_.size());
  Buffer_.clear();
  return !Failed_;
}

int64_t TZip::ImageFile::write(const void* buffer, int64_t count) {
  if (Failed_ || count < 0) return Failed_ ? 0 : -1;
  const auto* p = static_cast<const uint8_t*>(buffer);
  if (static_cast<int64_t>(Buffer_.size()) + count > kBufferSize && !Drain()) return 0;
  if (count >= kBufferSize) {
    // A big piece (a kept entry's data) goes straight to the file.
    if (!File_->seek(BufferStart_) || File_->write(p, count) != count) {
      Failed_ = true;
      return 0;
    }
    BufferStart_ += count;
  } else {
    Buffer_.insert(Buffer_.end(), p, p + count);
  }
  End_ += count;
  return count;
}

bool TZip::ImageFile::Patch(int64_t offset, const void* data, int64_t count) {
  if (Failed_ || offset < 0 || offset + count > End_) return false;
  const auto* p = static_cast<const uint8_t*>(data);
  if (offset >= BufferStart_) {
    std::copy(p, p + count, Buffer_.begin() + (offset - BufferStart_));
    return true;
  }
  if (offset + count > BufferStart_ && !Drain()) return false;
  if (!File_->seek(offset) || File_->write(p, count) != count) Failed_ = true;
  return !Failed_;
}

int64_t TZip::ImageFile::read(void* buffer, int64_t count) {
  if (!Drain() || !File_->seek(ReadPos_)) return -1;
  const int64_t n = File_->read(buffer, count);
  if (n > 0) ReadPos_ += n;
  return n;
}

bool TZip::ImageFile::seek(int64_t position) {
  if (position < 0) return false;
  ReadPos_ = position;
  return true;
}

bool TZip::ImageFile::sync() { return Drain() && File_->sync(); }

bool TZip::ImageFile::truncate(int64_t size) {
  if (!Drain() || !File_->truncate(size)) return false;
  End_ = BufferStart_ = size;
  return true;
}

std::unique_ptr<platform::File> TZip::ImageFile::Release() {
  if (!Drain()) return nullptr;
  Placed_ = true;
  return std::move(File_);
}

bool TZip::ImageFile::RenameTo(const std::string& target) {
  if (!Drain() || !platform::fs().rename(Path_, target)) return false;
  Placed_ = true;
  Path_ = target;
  return true;
}

// ---- Execute ----

bool TZip::Execute() {
  // 1-3: nothing to do.
  if (Trim(ArchiveFile_).empty()) return false;
  if (Switch_ == swRead) {
    try {
      ListArchive();
    } catch (...) {
    }
    return true;
  }
  if (FileSpecList_.empty()) return false;

  bool result = false;
  Run_ = std::make_unique<Run>();
  try {
    result = RunAddOrDelete();
  } catch (...) {
    result = false;
  }
  Run_.reset();  // streams closed, an image not put in place removed
  Context().FirstTempName.clear();
  Context().SecondTempName.clear();
  return result;
}

bool TZip::OpenRun() {
  Run& run = *Run_;
  auto& fsys = platform::fs();
  // The image replaces the file the archive's name leads to: through a
  // symbolic link, the link stays and its target is replaced (with
  // ReplaceWhole the link itself goes).
  run.Target = ArchiveFile_;
  if (!ReplaceWhole_)
    if (auto object = fsys.stat(run.Target); object && object->isSymlink)
      if (char* real = ::realpath(run.Target.c_str(), nullptr)) {
        run.Target = real;
        ::free(real);
      }
  std::string folder = DirectoryPart(run.Target, Style_);
  if (folder.empty()) folder = ".";
  int32_t refusal = 0;
  try {
    run.Image = ImageFile::Create(folder, ReplaceWhole_ && ArchiveMode ? 0600 : 0666);
    if (!run.Image) throw EInOutError("Cannot create the image");
    run.ImageAbsolute =
        Style_ == PathStyle::Posix ? normalizePosixPath(run.StartDirectory, run.Image->Path()) : run.Image->Path();
    if (!run.ArchiveMissing) {
      run.ArchiveStream = fsys.openRead(ArchiveFile_);
      if (!run.ArchiveStream) throw EInOutError("Cannot open the archive");
      refusal = ListKeptEntries();
      if (refusal != 0) throw EInOutError("The archive's entries are not where its directory says");
    }
  } catch (...) {
    run.ArchiveStream.reset();
    run.Image.reset();
    ReportError(ArchiveFile_, "0", refusal != 0 ? refusal : kStreamError);
    return false;
  }
  return true;
}

void TZip::CopyPrefix() {
  Run& run = *Run_;
  if (run.PrefixLength <= 0 || !run.ArchiveStream) return;
  try {
    if (!run.ArchiveStream->seek(0)) throw EInOutError("Seek error");
    copyBytes(*run.ArchiveStream, *run.Image, run.PrefixLength);
  } catch (const EInOutError&) {
    RaiseError(ArchiveFile_, "0", kStreamError);
  }
}

bool TZip::RunAddOrDelete() {
  EngineContext& ctx = Context();
  Run& run = *Run_;
  auto& fsys = platform::fs();

  // 4: the archive must be a plain file we may write (a file replaced
  // whole is never read, so it is as good as missing).
  auto archive = ReplaceWhole_ ? std::nullopt : fsys.stat(ArchiveFile_);
  run.ArchiveMissing = !archive.has_value();
  if (archive && archive->attr != platform::kNormal && archive->attr != platform::kArchive) {
    ReportError(ArchiveFile_, "0", kErrorWriting);
    return false;
  }

  // 5.
  if (run.ArchiveMissing && Switch_ == swDelete) {
    ReportError(ArchiveFile_, "0", kNothingToDo);
    return false;
  }

  // 6: the image, the existing archive and its entries. Names are resolved
  // against the current directory as it is now, once.
  run.StartDirectory = fsys.currentDirectory();
  run.ArchivePath =
      Style_ == PathStyle::Posix ? normalizePosixPath(run.StartDirectory, ArchiveFile_) : ArchiveFile_;
  ctx.FirstTempName.clear();
  ctx.SecondTempName.clear();
  if (!OpenRun()) return false;

  // 7-8: the run frame.
  InstallProgress();
  ctx.EntryCount = 0;
  Cancel_ = false;
  BuildRunCrcTable();

  bool result = false;
  try {
    FireActivate();
    // 9.
    bool walkComplete = true;
    CopyPrefix();
    if (Switch_ == swAdd || Switch_ == swMove) {
      int32_t keptFailure = 0;
      if (!run.ArchiveMissing && run.ArchiveStream && run.ArchiveStream->size() > 0) keptFailure = CopyKeptEntries();
      run.NewStart = run.Image->size();
      AddItems(Pass::Add);
      run.NewEnd = run.Image->size();
      if (keptFailure != 0) RaiseError(ArchiveFile_, "0", keptFailure);
    } else {
      walkComplete = DeleteWalk();
      run.NewStart = run.NewEnd = run.Image->size();
    }
    const bool addCancelled = Cancel_;

    if (!walkComplete) {
      result = false;
    } else if (ctx.EntryCount > 0 && run.Entries.empty()) {
      // Nothing was kept and nothing went in (the files named could not be
      // read, and were reported): an existing file, perhaps a plain copy
      // that is the only copy of a file's last state, is not replaced by an
      // archive of nothing, and no archive of nothing is made where there
      // was none.
      result = false;
    } else if (ReplaceWhole_ && (run.FailedFiles > 0 || run.Entries.empty())) {
      // The file replaced whole keeps its content unless all went in.
      result = false;
    } else if (ctx.EntryCount > 0) {
      // 10: central directory, then the image replaces the archive.
      RebuildCentralDirectory();
      run.ArchiveStream.reset();
      if (ReplaceArchive()) {
        run.Replaced = true;
        // The end-of-run listing reads the new archive.
        if (OnRead) run.ArchiveStream = fsys.openRead(ArchiveFile_);
        result = true;
        if (Switch_ == swMove) {
          // A cancelled move deletes nothing: what went in is in the
          // archive, and every source stays. A Cancel during the deleting
          // stops it.
          if (addCancelled) {
            result = false;
          } else {
            AddItems(Pass::Move);
            if (Cancel_) result = false;
          }
        }
        // A file passed over after an error is not in the archive: the run
        // did not do all it was asked to.
        if (run.FailedFiles > 0) result = false;
      }
    } else {
      // 11.
      if (Switch_ == swDelete && run.DeletedEntries > 0 && run.Image->size() == 0) {
        run.ArchiveStream.reset();
        if (fsys.remove(ArchiveFile_))
          ArchiveFile_.clear();
        else
          ReportError(ArchiveFile_, "0", kErrorDeleting);
      } else {
        ReportError(ArchiveFile_, "0", kNothingToDo);
      }
      result = false;
    }
  } catch (...) {
    result = false;
  }

  // 12: the listing of the new entries and the clean-up.
  try {
    if (run.ArchiveStream || run.Replaced) ListNewEntries();
  } catch (...) {
  }
  run.ArchiveStream.reset();
  run.SourceStream.reset();
  run.Image.reset();
  FinishRun(true);
  return result;
}

std::string TZip::ItemDirectory(const std::string& item) {
  std::string d = DirectoryPart(SlashToBackslash(item, Style_), Style_);
  if (d.empty()) {
    const std::string def = DefaultDir();
    if (!platform::directoryExists(def)) return {};
    d = def;
  }
  if (Style_ == PathStyle::Posix) return normalizePosixPath(Run_->StartDirectory, d);
  return d;
}

void TZip::AddItems(Pass pass) {
  for (const auto& item : FileSpecList_) {
    CallPump();
    if (Cancel_) break;
    std::string dir = ItemDirectory(item);
    if (dir.empty()) continue;  // no directory and no DefaultDir
    if (!platform::directoryExists(dir)) throw RunFailed{};
    std::string name = FileNamePart(SlashToBackslash(item, Style_), Style_);
    // An item that names an existing file is that file, wildcards or not.
    bool literal = name.find_first_of("*?") == std::string::npos;
    if (!literal) {
      auto object = platform::fs().stat(joinPath(dir, name));
      literal = object && !(object->attr & platform::kDirectory);
    }
    WalkSpec(item, pass, dir, literal);
  }
}

void TZip::WalkSpec(const std::string& Item, Pass pass, const std::string& Dir, bool literal) {
  auto& fsys = platform::fs();
  EngineContext& ctx = Context();
  Run& run = *Run_;
  ScanDir_ = Dir;
  std::string mask = FileNamePart(SlashToBackslash(Item, Style_), Style_);

  std::vector<platform::FindData> found;
  if (literal) {
    auto object = fsys.stat(joinPath(Dir, mask));
    if (object) found.push_back(*object);
  } else {
    auto all = platform::findFiles(Dir, mask);
    if (!all) throw RunFailed{};
    found = std::move(*all);
  }

  for (const auto& file : found) {
    if (!platform::isRegularFile(file)) continue;
    CallPump();
    if (Cancel_) return;
    SetCurrentFile(file.name);
    const std::string path = joinPath(Dir, file.name);
    // The archive never goes into itself, nor does its image.
    if (path == run.ArchivePath || path == run.ImageAbsolute) continue;
    std::string stored = StoreDirs_ ? StripDrive(CurrentFile_, Style_) : CurrentFile_;

    if (pass == Pass::Move) {
      if (run.AddedSources.count(path) && FindNewEntry(stored)) {
        if (!fsys.remove(path)) {
          ReportError(path, "0", kErrorDeleting);
          ++run.FailedFiles;
        }
      }
      continue;
    }

    if (!run.ArchiveMissing && KeptEntriesHold(stored)) {
      ++ctx.EntryCount;  // the old entry stays; the file is not read
      continue;
    }
    bool extract = true;
    if (OnBegin) OnBegin(*this, CurrentFile_, ctx.EntryCount + 1, extract);
    AddResult outcome;
    try {
      outcome = AddFile(file, path);
    } catch (const std::bad_alloc&) {
      run.SourceStream.reset();
      ++ctx.EntryCount;
      if (OnEnd) OnEnd(*this, CurrentFile_, false);
      RaiseError(CurrentFile_, "0", kTooManyNestedDirs);
    } catch (...) {
      run.SourceStream.reset();
      ++ctx.EntryCount;
      if (OnEnd) OnEnd(*this, CurrentFile_, false);
      throw;
    }
    ++ctx.EntryCount;
    if (OnEnd) OnEnd(*this, CurrentFile_, outcome == AddResult::Added);
    if (outcome == AddResult::Added) {
      run.AddedSources.insert(path);
    } else {
      ++run.FailedFiles;
      ReportError(path, "0", outcome == AddResult::OpenFailed ? kErrorOpening : kNameTooLong);
    }
  }

  if (RecurseDirs_ && !Cancel_) {
    auto entries = fsys.list(Dir);
    if (!entries) throw RunFailed{};
    for (const auto& sub : *entries) {
      if (!(sub.attr & platform::kDirectory) || sub.isSymlink) continue;
      if (!sub.name.empty() && sub.name[0] == '.') continue;
      if (Cancel_) break;
      std::string subDir = joinPath(Dir, sub.name);
      if (OnRecurseDir) OnRecurseDir(*this, subDir);
      WalkSpec(Item, pass, subDir, literal);
    }
  }
}

// ---- AddFile ----

TZip::AddResult TZip::AddFile(const platform::FindData& file, const std::string& path) {
  EngineContext& ctx = Context();
  Run& run = *Run_;
  ImageFile& image = *run.Image;
  struct Release {
    Run& run;
    ~Release() {
      run.SourceStream.reset();
      run.Keys.reset();
    }
  } release{run};

  run.SourceStream = platform::fs().openRead(path);
  if (!run.SourceStream) return AddResult::OpenFailed;
  if (StoreDirs_) CurrentFile_ = StripDrive(CurrentFile_, Style_);

  const int64_t size = run.SourceStream->size();
  if (size < 0) return AddResult::OpenFailed;
  if (CurrentFile_.size() > 0xFFFF) return AddResult::NameTooLong;

  LocalFileHeader header;
  header.versionNeeded = 0;
  // A name that is UTF-8 (and not plain ASCII) says so.
  header.flags = NeedsUtf8Flag(CurrentFile_) ? kFlagUtf8 : 0;
  header.method = 8;
  header.uncompressedSize = size;
  header.SetDosDateTime(platform::toDosStamp(file.mtime));
  const bool zip64 = size >= kZip64SourceSize;
  // The exact modification second, which the DOS stamp rounds to two.
  const std::vector<uint8_t> timestamp = MakeExtendedTimestamp(file.mtime);

  // Traditional encryption: the check bytes of the encryption header come
  // from the CRC-32, which is known only after the data, so the source is
  // read once for it first; the data read the second time must give the
  // same CRC-32 (a file written to meanwhile is a read error).
  const bool encrypt = !NewEntryPassword_.empty();
  uint32_t firstCrc = 0;
  if (encrypt) {
    header.flags |= kFlagEncrypted;
    uint32_t r = kCrcPreset;
    std::vector<uint8_t> buffer(static_cast<size_t>(kCopyPiece));
    for (int64_t done = 0; done < size;) {
      const int64_t n = run.SourceStream->read(buffer.data(), std::min<int64_t>(kCopyPiece, size - done));
      if (n < 0) RaiseError(CurrentFile_, "0", kErrorReading);
      if (n == 0) break;
      UpdateCrcBuffer(*ctx.CrcTable, buffer.data(), n, r);
      done += n;
    }
    firstCrc = r == kCrcPreset ? 0 : ~r;
    if (!run.SourceStream->seek(0)) RaiseError(CurrentFile_, "0", kErrorReading);
  }

  // The header goes in with the size of the source, the name and the
  // extra field after it.
  const int64_t start = image.size();
  auto serialized = [&]() {
    auto bytes = SerializeLocalRecord(header, CurrentFile_, timestamp, zip64);
    if (!bytes) RaiseError(CurrentFile_, "0", kNameTooLong);
    std::copy(bytes->begin(), bytes->begin() + kLocalSize, ctx.LocalHeader.begin());
    return *bytes;
  };
  const auto first = serialized();
  if (image.write(first.data(), int64_t(first.size())) != int64_t(first.size()))
    RaiseError(CurrentFile_, "0", kErrorWriting);
  if (encrypt) {
    run.Keys.emplace();
    const EncryptionHeader eh = MakeEncryptionHeader(*run.Keys, NewEntryPassword_, firstCrc);
    if (image.write(eh.data(), kEncryptionHeaderSize) != kEncryptionHeaderSize)
      RaiseError(CurrentFile_, "0", kErrorWriting);
  }

  ctx.CrcValue = kCrcPreset;
  run.BytesRead = 0;
  run.PackedTotal = 0;
  if (size == 0) {
    header.method = 0;
    header.compressedSize = 0;
  } else if (CompressMethod_ == mtStore) {
    if (ctx.ProgressSink) ctx.ProgressSink(0);
    header.method = 0;
    // One pass: the CRC-32 is taken over exactly the bytes written, so the
    // entry stays consistent even when the file changes meanwhile.
    std::vector<uint8_t> buffer(kCopyPiece);
    while (run.BytesRead < size) {
      int64_t piece = std::min<int64_t>(kCopyPiece, size - run.BytesRead);
      int64_t n = run.SourceStream->read(buffer.data(), piece);
      if (n < 0) RaiseError(CurrentFile_, "0", kErrorReading);
      if (n == 0) break;  // the file shrank since it was opened
      UpdateCrcBuffer(*ctx.CrcTable, buffer.data(), n, ctx.CrcValue);
      if (!EmitData(buffer.data(), n)) RaiseError(CurrentFile_, "0", kErrorWriting);
      run.BytesRead += n;
    }
    header.compressedSize = run.BytesRead;
    header.uncompressedSize = run.BytesRead;
    if (ctx.ProgressSink) ctx.ProgressSink(100);
  } else {
    bool storedWhole = false;
    DeflateSource(size, storedWhole);
    header.method = storedWhole ? 0 : 8;
    header.compressedSize = run.PackedTotal;
    header.uncompressedSize = run.BytesRead;
  }
  header.crc32 = ctx.CrcValue == kCrcPreset ? 0 : ~ctx.CrcValue;
  if (encrypt) {
    if (header.crc32 != firstCrc) RaiseError(CurrentFile_, "0", kErrorReading);
    header.compressedSize += kEncryptionHeaderSize;
  }
  // Below the ZIP64 size the data always fits the 32-bit fields; a size
  // that does not is a fault, never truncated.
  if (!zip64 && (header.compressedSize >= kMax32 || header.uncompressedSize >= kMax32))
    RaiseError(CurrentFile_, "0", kDamagedSize);

  // Now complete: patched in place (the same length: only values change).
  const auto complete = serialized();
  if (complete.size() != first.size() || !image.Patch(start, complete.data(), int64_t(complete.size())))
    RaiseError(CurrentFile_, "0", kErrorWriting);
  WrittenEntry entry;
  entry.Header = header;
  entry.Header.nameLength = int64_t(CurrentFile_.size());
  entry.Header.extraLength = int64_t(complete.size()) - kLocalSize - entry.Header.nameLength;
  entry.Name = CurrentFile_;
  entry.Offset = start;
  entry.End = image.size();
  entry.Host = kHostUnix;
  entry.ExternalAttr = (kUnixRegularFile | (file.mode & 07777)) << 16;
  entry.CentralExtra = timestamp;
  run.Entries.push_back(std::move(entry));
  return AddResult::Added;
}

bool TZip::EmitData(const uint8_t* data, int64_t count) {
  Run& run = *Run_;
  if (!run.Keys) return run.Image->write(data, count) == count;
  std::vector<uint8_t> sealed(data, data + count);
  for (auto& b : sealed) b = EncryptByte(*run.Keys, b);
  return run.Image->write(sealed.data(), count) == count;
}

void TZip::DeflateSource(int64_t size, bool& storedWhole) {
  EngineContext& ctx = Context();
  Run& run = *Run_;
  // The compressor pulls the source through ReadBlock, which keeps the
  // CRC-32 over exactly the bytes it hands out and stops at the size the
  // local header already states, and pushes its output through WriteBlock,
  // straight into the image.
  bool readFailed = false;
  DeflateIo io;
  io.ReadBlock = [&](uint8_t* buffer, int64_t count) -> int64_t {
    const int64_t want = std::min<int64_t>(count, size - run.BytesRead);
    if (want <= 0 || readFailed) return 0;
    const int64_t n = run.SourceStream->read(buffer, want);
    if (n < 0) {
      readFailed = true;
      return 0;
    }
    UpdateCrcBuffer(*ctx.CrcTable, buffer, n, ctx.CrcValue);
    run.BytesRead += n;
    return n;
  };
  io.WriteBlock = [&](const uint8_t* data, int64_t count) { return EmitData(data, count); };
  io.OnTick = ProgressTicks(ctx);
  ctx.BytesLeft = size;
  const DeflateOutcome outcome = deflate(ctx, io);
  if (readFailed) RaiseError(CurrentFile_, "0", kErrorReading);
  switch (outcome.status) {
    case DeflateStatus::Ok:
      break;
    case DeflateStatus::ReadFailed:  // the reader above never reports one
      RaiseError(CurrentFile_, "0", kErrorReading);
    case DeflateStatus::WriteFailed:
    case DeflateStatus::TooLarge:
      RaiseError(CurrentFile_, "0", kErrorWriting);
    case DeflateStatus::InvalidMatch:
      throw Exception(outcome.message);
  }
  storedWhole = outcome.stored;
  run.PackedTotal = outcome.packedSize;
}

// ---- The existing archive ----

int64_t TZip::DescriptorLength(platform::File& stream, int64_t at, bool zip64) {
  // A data descriptor is CRC-32 and the two sizes, 12 bytes (20 with the
  // 8-byte sizes of a ZIP64 entry), optionally preceded by its signature
  // "PK\7\8".
  const int64_t plain = zip64 ? 20 : 12;
  uint8_t sig[4];
  if (!stream.seek(at) || !readExact(stream, sig, 4)) return plain;
  return GetU32(sig) == 0x08074B50 ? plain + 4 : plain;
}

int32_t TZip::ListKeptEntries() {
  EngineContext& ctx = Context();
  Run& run = *Run_;
  platform::File& archive = *run.ArchiveStream;
  const int64_t size = archive.size();
  if (size <= 0) return 0;  // an empty file holds nothing to keep
  auto readAt = [&](int64_t at, uint8_t* buffer, int64_t count) {
    return at >= 0 && archive.seek(at) && readExact(archive, buffer, count);
  };
  auto found = FindCentralDirectory(readAt, size);
  if (!found) {
    // No end record: no archive (a plain copy gives way to one), unless the
    // file begins like one, which then lost its end.
    uint8_t sig[4];
    return readAt(0, sig, 4) && GetU32(sig) == LocalFileHeader::kSignature ? kEntriesNotFound : 0;
  }
  if (auto bytes = found->end.Serialize()) std::copy(bytes->begin(), bytes->end(), ctx.EndRecord.begin());

  // Every entry the end record counts must be in the directory where it
  // says, and each must point at a local header inside the file.
  int64_t position = found->offset;
  int64_t firstEntry = -1;
  for (int64_t i = 0; i < found->entries; ++i) {
    if (!readAt(position, ctx.CentralHeader.data(), kCentralSize)) return kEntriesNotFound;
    auto h = *CentralDirectoryHeader::Parse(ctx.CentralHeader);
    if (!h.HasSignature()) return kEntriesNotFound;
    std::string name(static_cast<size_t>(h.nameLength), '\0');
    std::vector<uint8_t> extra(static_cast<size_t>(h.extraLength));
    if (!readAt(position + kCentralSize, reinterpret_cast<uint8_t*>(name.data()), h.nameLength) ||
        !readAt(position + kCentralSize + h.nameLength, extra.data(), h.extraLength))
      return kEntriesNotFound;
    if (!ApplyZip64(h, extra)) return kDamagedSize;
    uint8_t sig[4];
    if (!readAt(h.localHeaderOffset, sig, 4) || GetU32(sig) != LocalFileHeader::kSignature) return kEntriesNotFound;
    if (h.compressedSize > size - h.localHeaderOffset) return kDamagedSize;
    position += kCentralSize + h.nameLength + h.extraLength + h.commentLength;
    if (firstEntry < 0 || h.localHeaderOffset < firstEntry) firstEntry = h.localHeaderOffset;
    KeptEntry e;
    e.Name = std::move(name);
    e.Object.LocalHeaderOffset = h.localHeaderOffset;
    e.Object.CompressedSize = h.compressedSize;
    e.Object.UncompressedSize = h.uncompressedSize;
    e.Object.Crc = h.crc32;
    e.Object.Flags = h.flags;
    e.Object.Host = h.Host();
    e.Object.ExternalAttr = h.externalAttributes;
    e.Object.CentralExtra = WithoutZip64Field(extra);
    run.KeptEntries.push_back(std::move(e));
  }
  // What stands before the first entry (a self-extractor's program) stays
  // in front of the new image.
  run.PrefixLength = firstEntry > 0 ? firstEntry : 0;
  ArchivePos_ = run.PrefixLength;
  return 0;
}

void TZip::CopyEntry(const TZipObject& object) {
  // A kept entry that cannot be read (a damaged archive) or written (a full
  // disk) ends the run with a stream error for the archive.
  try {
    CopyEntryData(object);
  } catch (const EInOutError&) {
    RaiseError(ArchiveFile_, "0", kStreamError);
  }
}

void TZip::CopyEntryData(const TZipObject& object) {
  EngineContext& ctx = Context();
  Run& run = *Run_;
  platform::File& archive = *run.ArchiveStream;
  ImageFile& image = *run.Image;
  if (!archive.seek(object.LocalHeaderOffset) || !readExact(archive, ctx.LocalHeader.data(), kLocalSize))
    throw EInOutError("Error reading the archive");
  auto h = LocalFileHeader::Parse(ctx.LocalHeader);
  if (!h->HasSignature()) throw EInOutError("Bad local header");
  std::vector<uint8_t> localExtra(static_cast<size_t>(h->extraLength));
  if (!archive.seek(object.LocalHeaderOffset + kLocalSize + h->nameLength) ||
      !readExact(archive, localExtra.data(), h->extraLength))
    throw EInOutError("Error reading the archive");
  LocalFileHeader sizes = *h;
  const bool localZip64 = !ApplyZip64(sizes, localExtra) ||
                          h->compressedSize == kZip64Placeholder32 || h->uncompressedSize == kZip64Placeholder32;
  WrittenEntry entry;
  entry.Offset = image.size();
  const int64_t span = h->nameLength + h->extraLength + object.CompressedSize;
  if ((h->flags & kFlagDataDescriptor) && !localZip64 && object.CompressedSize < kMax32 &&
      object.UncompressedSize < kMax32) {
    // Written with a data descriptor: the local header may lack the sizes
    // and the CRC-32. The copy takes them from the central header and
    // keeps the flag and the descriptor after the data (for an encrypted
    // entry the flag tells which value the password check byte was made
    // from).
    h->crc32 = object.Crc;
    h->compressedSize = object.CompressedSize;
    h->uncompressedSize = object.UncompressedSize;
    auto bytes = h->Serialize();
    if (!bytes) throw EInOutError("Bad local header");
    writeExact(image, bytes->data(), kLocalSize);
    const int64_t descriptor = DescriptorLength(archive, object.LocalHeaderOffset + kLocalSize + span, false);
    if (!archive.seek(object.LocalHeaderOffset + kLocalSize)) throw EInOutError("Seek error");
    copyBytes(archive, image, span + descriptor);
  } else if (h->flags & kFlagDataDescriptor) {
    // A ZIP64 entry with a data descriptor: copied as it stands (its
    // sizes are in the central directory, which is written anew).
    const int64_t descriptor = DescriptorLength(archive, object.LocalHeaderOffset + kLocalSize + span, true);
    if (!archive.seek(object.LocalHeaderOffset)) throw EInOutError("Seek error");
    copyBytes(archive, image, kLocalSize + span + descriptor);
  } else {
    // The entry's end comes from the old central header: the local one
    // must agree, or the new archive would point into the middle of an
    // entry.
    if (sizes.compressedSize != object.CompressedSize) throw EInOutError("Local header disagrees with the directory");
    if (!archive.seek(object.LocalHeaderOffset)) throw EInOutError("Seek error");
    copyBytes(archive, image, kLocalSize + span);
  }
  // The name as the local header holds it (the central directory names
  // the entry after it): read back from the image.
  entry.Header = *h;
  entry.Header.crc32 = object.Crc;
  entry.Header.compressedSize = object.CompressedSize;
  entry.Header.uncompressedSize = object.UncompressedSize;
  entry.Name.resize(static_cast<size_t>(h->nameLength));
  if (!image.seek(entry.Offset + kLocalSize) || !readExact(image, entry.Name.data(), h->nameLength))
    throw EInOutError("Error reading the image");
  entry.End = image.size();
  entry.Host = object.Host;
  entry.ExternalAttr = object.ExternalAttr;
  entry.CentralExtra = object.CentralExtra;
  run.Entries.push_back(std::move(entry));
}

int32_t TZip::CopyKeptEntries() {
  Run& run = *Run_;
  try {
    for (const auto& e : run.KeptEntries) CopyEntryData(e.Object);
  } catch (const EInOutError&) {
    return kStreamError;
  }
  return 0;
}

void TZip::RebuildCentralDirectory() {
  EngineContext& ctx = Context();
  Run& run = *Run_;
  ImageFile& image = *run.Image;
  const int64_t O = image.size();
  // The entries must lie end to end from the end of the kept prefix to
  // where the directory begins: anything else is a fault of the
  // bookkeeping, and an archive that pointed past it would lose entries
  // unnoticed.
  int64_t Q = run.PrefixLength;
  for (const auto& e : run.Entries) {
    if (e.Offset != Q) RaiseError(ArchiveFile_, "0", kStreamError);
    Q = e.End;
  }
  if (Q != O) RaiseError(ArchiveFile_, "0", kStreamError);

  int64_t Z = 0;
  bool zip64 = false;
  for (const auto& e : run.Entries) {
    CentralDirectoryHeader c;
    c.versionMadeBy = uint16_t((e.Host << 8) | kVersion);
    c.versionNeeded = kVersion;
    c.flags = e.Header.flags;
    c.method = e.Header.method;
    c.lastModTime = e.Header.lastModTime;
    c.lastModDate = e.Header.lastModDate;
    c.crc32 = e.Header.crc32;
    c.compressedSize = e.Header.compressedSize;
    c.uncompressedSize = e.Header.uncompressedSize;
    c.externalAttributes = e.ExternalAttr;
    c.localHeaderOffset = e.Offset;
    auto record = SerializeCentralRecord(c, e.Name, e.CentralExtra);
    if (!record) RaiseError(ArchiveFile_, "0", kNameTooLong);
    zip64 = zip64 || CentralDirectoryHeader::Parse(*record)->versionNeeded >= kZip64VersionNeeded;
    std::copy(record->begin(), record->begin() + kCentralSize, ctx.CentralHeader.begin());
    if (image.write(record->data(), int64_t(record->size())) != int64_t(record->size()))
      RaiseError(ArchiveFile_, "0", kErrorWriting);
    Z += int64_t(record->size());
  }
  const uint16_t madeBy = uint16_t((kHostUnix << 8) | (zip64 ? kZip64VersionNeeded : kVersion));
  const auto end = SerializeEndRecords(static_cast<int64_t>(run.Entries.size()), Z, O, madeBy);
  std::copy(end.end() - kEndSize, end.end(), ctx.EndRecord.begin());
  if (image.write(end.data(), int64_t(end.size())) != int64_t(end.size())) RaiseError(ArchiveFile_, "0", kErrorWriting);
}

// The finished image is flushed to the device, takes the old archive's
// permission bits (a new archive has those of a newly created file since
// the image was created) and is renamed over the archive (the file a link
// there points to). A failure at any step leaves the archive as it was and
// the image is removed with the run. The folder is flushed after the
// rename, here or by the caller (DeferFolderSync). With HoldImage all but
// the permission bits is the caller's.
bool TZip::ReplaceArchive() {
  Run& run = *Run_;
  auto& fsys = platform::fs();
  ImageFile& image = *run.Image;
  if (ReplaceWhole_ && HoldImage) {
    if (ArchiveMode && !fsys.setMode(image.Path(), *ArchiveMode)) return false;
    std::string path = image.Path();
    const int64_t size = image.size();
    auto file = image.Release();
    if (!file) return false;
    HoldImage(HeldImage{std::move(file), std::move(path), run.Target, size});
    return true;
  }
  if (!image.sync()) return false;
  if (!ReplaceWhole_) {
    if (auto old = fsys.stat(run.Target); old && !fsys.setMode(image.Path(), old->mode)) return false;
  } else if (ArchiveMode && !fsys.setMode(image.Path(), *ArchiveMode)) {
    return false;
  }
  if (BeforeReplace && !BeforeReplace()) return false;
  if (!image.RenameTo(run.Target)) return false;
  std::string folder = DirectoryPart(run.Target, Style_);
  if (folder.empty()) folder = ".";
  if (DeferFolderSync)
    DeferFolderSync(folder);
  else
    fsys.syncDirectory(folder);  // best effort: makes the rename durable
  return true;
}

}  // namespace zapaslon::engine
