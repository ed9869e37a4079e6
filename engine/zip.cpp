// The ZIP writer's run: finding the files, writing their entries, keeping
// the entries of the existing archive, rebuilding the central directory and
// putting the finished image in place of the archive. The format is
// PKWARE's APPNOTE, the subset of engine/zip_records.h: local headers
// without extra fields or data descriptors, central headers written anew
// from the local headers, an end record without comment.
//
// Header walks. A walk visits the local or the central headers of a stream
// in file order. WalkPos is where the next header starts; each header read
// moves it past the record's variable parts (name, extra field, and for a
// local header the data, by the compressed size the header states; for a
// central header the comment). A walk ends at the first record whose
// signature is not the kind's. The walks over an existing archive start
// from its end record, found by a backward search over the last 64 KiB.
//
// The image is the first temporary file; the new entries go to the second
// one while they are written, because every new entry follows the kept ones
// and the kept ones are copied only after all sources were read (a source
// passed over because the archive holds its name needs no kept-entry copy
// of its own). Each local header of a new entry is written twice: first
// with the size of the source, then, after the data, complete with method,
// CRC-32 and compressed size.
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
constexpr int64_t kMaxEntries = 0xFFFF;
constexpr int64_t kCopyPiece = 32768;
constexpr uint32_t kUnixRegularFile = 0100000;  // S_IFREG as ZIP tools on Unix record it
constexpr uint16_t kVersion = 2;                // "version made by" low byte and "version needed"
constexpr uint8_t kHostUnix = 3;
constexpr int32_t kErrorDeleting = 25128;       // "Error deleting file(s)"

std::string trimmed(const std::string& s) {
  size_t b = s.find_first_not_of(" \t\r\n");
  if (b == std::string::npos) return {};
  size_t e = s.find_last_not_of(" \t\r\n");
  return s.substr(b, e - b + 1);
}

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
  std::string text = trimmed(Value);
  if (text.empty()) return "ZIP";
  // Only a text with a dot is cut: to the first 3 characters after it.
  size_t dot = text.find('.');
  if (dot != std::string::npos) text = text.substr(dot + 1, 3);
  return text;
}

const std::string& TZip::DefaultExt() {
  if (trimmed(DefaultExt_).empty()) DefaultExt_ = "ZIP";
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
  for (const auto& e : KeptEntries_)
    if (NamesEqual(e.Name, name)) return true;
  return false;
}

uint32_t TZip::Fit32(int64_t value, const std::string& FN) {
  auto v = CheckedU32(value);
  if (!v) RaiseError(FN, "0", kErrorWriting);
  return *v;
}

// ---- Execute ----

bool TZip::Execute() {
  // 1-3: nothing to do.
  if (trimmed(ArchiveFile_).empty()) return false;
  if (Switch_ == swRead) {
    try {
      ListArchive();
    } catch (...) {
    }
    return true;
  }
  if (FileSpecList_.empty()) return false;

  bool result = false;
  try {
    result = RunAddOrDelete();
  } catch (...) {
    result = false;
  }
  ReleaseRun();
  KeptEntries_.clear();
  return result;
}

bool TZip::RunAddOrDelete() {
  EngineContext& ctx = Context();
  auto& fsys = platform::fs();

  // 4: the archive must be a plain file we may write.
  auto archive = fsys.stat(ArchiveFile_);
  ArchiveMissing_ = !archive.has_value();
  if (archive && archive->attr != platform::kNormal && archive->attr != platform::kArchive) {
    ReportError(ArchiveFile_, "0", kErrorWriting);
    return false;
  }

  // 5.
  KeptEntries_.clear();
  if (ArchiveMissing_ && Switch_ == swDelete) {
    ReportError(ArchiveFile_, "0", kNothingToDo);
    return false;
  }

  // 6: the image, the existing archive and its entries.
  StartDirectory_ = fsys.currentDirectory();
  ArchivePath_ = Style_ == PathStyle::Posix ? normalizePosixPath(StartDirectory_, ArchiveFile_) : ArchiveFile_;
  KeptAttributes_.clear();
  NewAttributes_.clear();
  AddedSources_.clear();
  FailedFiles_ = 0;
  DeletedEntries_ = 0;
  CarriedPassword_.clear();
  ctx.FirstTempName.clear();
  ctx.SecondTempName.clear();
  try {
    ImageStream_ = std::make_unique<TTempFileStream>(ctx);
    ImageName_ = ImageStream_->FileName();
    if (!ArchiveMissing_) {
      ArchiveStream_ = fsys.openRead(ArchiveFile_);
      if (!ArchiveStream_) throw EInOutError("Cannot open the archive");
      ListKeptEntries();
    }
  } catch (...) {
    ReleaseRun();
    ReportError(ArchiveFile_, "0", kStreamError);
    return false;
  }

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
    if (Switch_ == swAdd || Switch_ == swMove) {
      NewEntriesStream_ = std::make_unique<TTempFileStream>(ctx);
      NewEntriesName_ = NewEntriesStream_->FileName();
      AddItems(Pass::Add);
      if (!ArchiveMissing_ && ArchiveStream_ && ArchiveStream_->size() > 0) CopyKeptEntries();
      NewEntriesStream_->seek(0);
      if (!ImageStream_->seek(ImageStream_->size())) throw EInOutError("Seek error");
      copyBytes(*NewEntriesStream_, *ImageStream_, NewEntriesStream_->size());
    } else {
      walkComplete = DeleteWalk();
    }

    if (!walkComplete) {
      result = false;
    } else if (ctx.EntryCount > 0 && !ArchiveMissing_ && KeptAttributes_.empty() && NewAttributes_.empty()) {
      // Nothing was kept and nothing went in (the files named could not be
      // read, and were reported): an existing file, perhaps a plain copy
      // that is the only copy of a file's last state, is not replaced by an
      // archive of nothing.
      result = false;
    } else if (ctx.EntryCount > 0) {
      // 10: central directory, then the image replaces the archive.
      RebuildCentralDirectory();
      ArchiveStream_.reset();
      if (ReplaceArchive()) {
        ArchiveStream_ = fsys.openRead(ArchiveFile_);
        result = true;
        if (Switch_ == swMove) {
          // The sources of what went in are deleted even when a Cancel
          // ended the adding early; a Cancel during this pass stops it.
          const bool cancelled = Cancel_;
          Cancel_ = false;
          AddItems(Pass::Move);
          if (Cancel_) result = false;
          Cancel_ = Cancel_ || cancelled;
        }
        // A file passed over after an error is not in the archive: the run
        // did not do all it was asked to.
        if (FailedFiles_ > 0) result = false;
      }
    } else {
      // 11.
      if (Switch_ == swDelete && DeletedEntries_ > 0 && ImageStream_->size() == 0) {
        ArchiveStream_.reset();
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
    if (ArchiveStream_) ListNewEntries();
  } catch (...) {
  }
  ReleaseRun();
  FinishRun(true);
  return result;
}

void TZip::ReleaseRun() {
  EngineContext& ctx = Context();
  ArchiveStream_.reset();
  SourceStream_.reset();
  ImageStream_.reset();
  NewEntriesStream_.reset();
  if (!ImageName_.empty()) platform::fs().remove(ImageName_);
  if (!NewEntriesName_.empty()) platform::fs().remove(NewEntriesName_);
  ImageName_.clear();
  NewEntriesName_.clear();
  ctx.FirstTempName.clear();
  ctx.SecondTempName.clear();
}

std::string TZip::ItemDirectory(const std::string& item) {
  std::string d = DirectoryPart(SlashToBackslash(item, Style_), Style_);
  if (d.empty()) {
    const std::string& def = DefaultDir();
    if (!platform::directoryExists(def)) return {};
    d = def;
  }
  if (Style_ == PathStyle::Posix) return normalizePosixPath(StartDirectory_, d);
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
    // Plain files only: no directories, FIFOs, sockets or devices.
    if (!(file.attr & platform::kArchive) || (file.attr & (platform::kDirectory | platform::kSpecial))) continue;
    CallPump();
    if (Cancel_) return;
    SetCurrentFile(file.name);
    const std::string path = joinPath(Dir, file.name);
    if (path == ArchivePath_) continue;  // the archive never goes into itself
    std::string stored = StoreDirs_ ? StripDrive(CurrentFile_, Style_) : CurrentFile_;

    if (pass == Pass::Move) {
      if (AddedSources_.count(path) && FindNewEntry(stored)) {
        if (!fsys.remove(path)) {
          ReportError(path, "0", kErrorDeleting);
          ++FailedFiles_;
        }
      }
      continue;
    }

    if (!ArchiveMissing_ && KeptEntriesHold(stored)) {
      ++ctx.EntryCount;  // the old entry stays; the file is not read
      continue;
    }
    bool extract = true;
    if (OnBegin) OnBegin(*this, CurrentFile_, ctx.EntryCount + 1, extract);
    AddResult outcome;
    try {
      outcome = AddFile(file, path);
    } catch (const std::bad_alloc&) {
      SourceStream_.reset();
      ++ctx.EntryCount;
      if (OnEnd) OnEnd(*this, CurrentFile_, false);
      RaiseError(CurrentFile_, "0", kTooManyNestedDirs);
    } catch (...) {
      SourceStream_.reset();
      ++ctx.EntryCount;
      if (OnEnd) OnEnd(*this, CurrentFile_, false);
      throw;
    }
    ++ctx.EntryCount;
    if (OnEnd) OnEnd(*this, CurrentFile_, outcome == AddResult::Added);
    if (outcome == AddResult::Added) {
      AddedSources_.insert(path);
    } else {
      ++FailedFiles_;
      ReportError(path, "0", outcome == AddResult::OpenFailed ? kErrorOpening : kErrorWriting);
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
  struct Release {
    std::unique_ptr<platform::File>& stream;
    ~Release() { stream.reset(); }
  } release{SourceStream_};

  SourceStream_ = platform::fs().openRead(path);
  if (!SourceStream_) return AddResult::OpenFailed;
  if (StoreDirs_) CurrentFile_ = StripDrive(CurrentFile_, Style_);

  const int64_t size = SourceStream_->size();
  if (size < 0) return AddResult::OpenFailed;
  if (size > kMax32) return AddResult::TooLarge;
  if (CurrentFile_.size() > 0xFFFF) return AddResult::TooLarge;

  LocalFileHeader header;
  header.versionNeeded = 0;
  header.flags = 0;
  header.method = 8;
  header.uncompressedSize = size;
  header.SetDosDateTime(platform::toDosStamp(file.mtime));
  header.nameLength = static_cast<int64_t>(CurrentFile_.size());
  header.extraLength = 0;

  NewEntriesStream_->seek(NewEntriesStream_->size());
  const int64_t start = NewEntriesStream_->position();
  auto writeHeader = [&]() {
    auto bytes = header.Serialize();
    if (!bytes) RaiseError(CurrentFile_, "0", kErrorWriting);
    std::copy(bytes->begin(), bytes->end(), ctx.LocalHeader.begin());
    if (NewEntriesStream_->write(bytes->data(), LocalFileHeader::kSize) != int64_t(LocalFileHeader::kSize))
      RaiseError(CurrentFile_, "0", kErrorWriting);
  };
  writeHeader();
  if (NewEntriesStream_->write(CurrentFile_.data(), header.nameLength) != header.nameLength)
    RaiseError(CurrentFile_, "0", kErrorWriting);

  ctx.CrcValue = kCrcPreset;
  BytesRead_ = 0;
  PackedTotal_ = 0;
  if (size == 0) {
    header.method = 0;
    header.compressedSize = 0;
  } else if (CompressMethod_ == mtStore) {
    if (ctx.ProgressSink) ctx.ProgressSink(0);
    header.method = 0;
    // One pass: the CRC-32 is taken over exactly the bytes written, so the
    // entry stays consistent even when the file changes meanwhile.
    std::vector<uint8_t> buffer(kCopyPiece);
    while (BytesRead_ < size) {
      int64_t piece = std::min<int64_t>(kCopyPiece, size - BytesRead_);
      int64_t n = SourceStream_->read(buffer.data(), piece);
      if (n < 0) RaiseError(CurrentFile_, "0", kErrorReading);
      if (n == 0) break;  // the file shrank since it was opened
      UpdateCrcBuffer(*ctx.CrcTable, buffer.data(), n, ctx.CrcValue);
      if (NewEntriesStream_->write(buffer.data(), n) != n) RaiseError(CurrentFile_, "0", kErrorWriting);
      BytesRead_ += n;
    }
    header.compressedSize = BytesRead_;
    header.uncompressedSize = BytesRead_;
    if (ctx.ProgressSink) ctx.ProgressSink(100);
  } else {
    bool storedWhole = false;
    DeflateSource(size, storedWhole);
    header.method = storedWhole ? 0 : 8;
    header.compressedSize = PackedTotal_;
    header.uncompressedSize = BytesRead_;
  }
  header.crc32 = ctx.CrcValue == kCrcPreset ? 0 : ~ctx.CrcValue;
  Fit32(header.compressedSize, CurrentFile_);

  const int64_t end = NewEntriesStream_->position();
  if (!NewEntriesStream_->seek(start)) RaiseError(CurrentFile_, "0", kErrorWriting);
  writeHeader();
  if (!NewEntriesStream_->seek(end)) RaiseError(CurrentFile_, "0", kErrorWriting);
  if (NewEntriesStream_->size() > kMax32) RaiseError(ArchiveFile_, "0", kErrorWriting);
  NewAttributes_.push_back({kHostUnix, (kUnixRegularFile | (file.mode & 07777)) << 16});
  return AddResult::Added;
}

void TZip::DeflateSource(int64_t size, bool& storedWhole) {
  EngineContext& ctx = Context();
  // The compressor pulls the source through ReadBlock, which keeps the
  // CRC-32 over exactly the bytes it hands out and stops at the size the
  // local header already states, and pushes its output through WriteBlock.
  bool readFailed = false;
  DeflateIo io;
  io.ReadBlock = [&](uint8_t* buffer, int64_t count) -> int64_t {
    const int64_t want = std::min<int64_t>(count, size - BytesRead_);
    if (want <= 0 || readFailed) return 0;
    const int64_t n = SourceStream_->read(buffer, want);
    if (n < 0) {
      readFailed = true;
      return 0;
    }
    UpdateCrcBuffer(*ctx.CrcTable, buffer, n, ctx.CrcValue);
    BytesRead_ += n;
    return n;
  };
  io.WriteBlock = [&](const uint8_t* data, int64_t count) {
    return NewEntriesStream_->write(data, count) == count;
  };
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
  PackedTotal_ = outcome.packedSize;
}

// ---- Header walks ----

bool TZip::LocateCentralDir(platform::File& stream) {
  EngineContext& ctx = Context();
  const int64_t size = stream.size();
  if (size <= 0) return false;
  // The end record is searched for over the last 22 + 65535 bytes, so that
  // an archive comment of any length the format allows (other programs
  // write them) does not hide it: a hidden end record would make the
  // archive's entries drop out of the rebuilt one.
  constexpr int64_t kTail = 22 + 0xFFFF;
  const int64_t L = size >= kTail ? kTail : size - 1;
  if (L < 22) return false;
  std::vector<uint8_t> tail(static_cast<size_t>(L));
  if (!stream.seek(size - L) || !readExact(stream, tail.data(), L)) return false;
  for (int64_t p = L - 22; p >= 1; --p) {
    if (GetU32(&tail[p]) != EndOfCentralDirectory::kSignature) continue;
    if (!stream.seek(size - L + p) || !readExact(stream, ctx.EndRecord.data(), 22)) return false;
    auto end = EndOfCentralDirectory::Parse(ctx.EndRecord);
    if (!stream.seek(end->centralDirectoryOffset) || !readExact(stream, ctx.CentralHeader.data(), 46))
      return false;
    auto central = CentralDirectoryHeader::Parse(ctx.CentralHeader);
    ArchivePos_ = central->localHeaderOffset;
    return true;
  }
  return false;
}

bool TZip::ReadNextHeader(platform::File& stream, HeaderKind kind, std::string& name) {
  EngineContext& ctx = Context();
  if (!stream.seek(WalkPos_)) return false;
  if (kind == HeaderKind::Local) {
    const int64_t at = WalkPos_;
    if (!readExact(stream, ctx.LocalHeader.data(), 30)) return false;
    auto h = LocalFileHeader::Parse(ctx.LocalHeader);
    if (!h->HasSignature()) return false;
    if (h->flags & 0x0008) {
      // The listing knows the central directory's values for entries with
      // a data descriptor; they replace what the local header holds.
      if (auto it = DescriptorEntries_.find(at); it != DescriptorEntries_.end()) {
        h->crc32 = it->second.Crc;
        h->compressedSize = it->second.CompressedSize;
        h->uncompressedSize = it->second.UncompressedSize;
        if (auto bytes = h->Serialize()) std::copy(bytes->begin(), bytes->end(), ctx.LocalHeader.begin());
      }
    }
    name.resize(static_cast<size_t>(h->nameLength));
    if (!readExact(stream, name.data(), h->nameLength)) return false;
    const int64_t afterName = WalkPos_ + 30 + h->nameLength;
    WalkPos_ = afterName + h->extraLength + h->compressedSize;
    if (h->flags & 0x0008) {
      WalkPos_ += DescriptorLength(stream, WalkPos_);
      // Callers read the stream position as the place just after the name.
      if (!stream.seek(afterName)) return false;
    }
  } else {
    if (!readExact(stream, ctx.CentralHeader.data(), 46)) return false;
    auto h = CentralDirectoryHeader::Parse(ctx.CentralHeader);
    if (!h->HasSignature()) return false;
    name.resize(static_cast<size_t>(h->nameLength));
    if (!readExact(stream, name.data(), h->nameLength)) return false;
    WalkPos_ += 46 + h->nameLength + h->extraLength + h->commentLength;
  }
  return true;
}

int64_t TZip::DescriptorLength(platform::File& stream, int64_t at) {
  // A data descriptor is CRC-32 and the two sizes, 12 bytes, optionally
  // preceded by its signature "PK\7\8".
  uint8_t sig[4];
  if (!stream.seek(at) || !readExact(stream, sig, 4)) return 12;
  return GetU32(sig) == 0x08074B50 ? 16 : 12;
}

bool TZip::FirstHeader(platform::File& stream, HeaderKind kind, std::string& name) {
  if (!LocateCentralDir(stream)) return false;
  if (kind == HeaderKind::Central)
    WalkPos_ = EndOfCentralDirectory::Parse(Context().EndRecord)->centralDirectoryOffset;
  else
    WalkPos_ = ArchivePos_;
  return ReadNextHeader(stream, kind, name);
}

bool TZip::NextHeader(platform::File& stream, HeaderKind kind, std::string& name) {
  if (WalkPos_ == 0) return false;
  return ReadNextHeader(stream, kind, name);
}

void TZip::ListKeptEntries() {
  std::string name;
  for (bool ok = FirstHeader(*ArchiveStream_, HeaderKind::Central, name); ok;
       ok = NextHeader(*ArchiveStream_, HeaderKind::Central, name)) {
    auto h = CentralDirectoryHeader::Parse(Context().CentralHeader);
    // ZIP64 placeholders: the real values are in an extra field this
    // writer does not read, so the entry cannot be carried over safely.
    if (h->compressedSize == kMax32 || h->uncompressedSize == kMax32 || h->localHeaderOffset == kMax32)
      throw EInOutError("ZIP64 entry");
    KeptEntry e;
    e.Name = name;
    e.Object.LocalHeaderOffset = h->localHeaderOffset;
    e.Object.CompressedSize = h->compressedSize;
    e.Object.UncompressedSize = h->uncompressedSize;
    e.Object.Crc = h->crc32;
    e.Object.Flags = h->flags;
    e.Object.Host = h->Host();
    e.Object.ExternalAttr = h->externalAttributes;
    KeptEntries_.push_back(std::move(e));
  }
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
  if (!ArchiveStream_->seek(object.LocalHeaderOffset) || !readExact(*ArchiveStream_, ctx.LocalHeader.data(), 30))
    throw EInOutError("Error reading the archive");
  auto h = LocalFileHeader::Parse(ctx.LocalHeader);
  if (!h->HasSignature()) throw EInOutError("Bad local header");
  if (!ImageStream_->seek(ImageStream_->size())) throw EInOutError("Seek error");
  // The entries must end where a 32-bit offset can still point (the
  // central directory follows them).
  if (ImageStream_->size() + 30 + h->nameLength + h->extraLength + object.CompressedSize + 16 > kMax32)
    RaiseError(ArchiveFile_, "0", kErrorWriting);
  if (h->flags & 0x0008) {
    // Written with a data descriptor: the local header may lack the sizes
    // and the CRC-32. The copy takes them from the central header, so that
    // the central directory rebuilt from the local headers is right, and
    // keeps the flag and the descriptor after the data (for an encrypted
    // entry the flag tells which value the password check byte was made
    // from).
    h->crc32 = object.Crc;
    h->compressedSize = object.CompressedSize;
    h->uncompressedSize = object.UncompressedSize;
    auto bytes = h->Serialize();
    if (!bytes) throw EInOutError("Bad local header");
    writeExact(*ImageStream_, bytes->data(), 30);
    const int64_t dataEnd = object.LocalHeaderOffset + 30 + h->nameLength + h->extraLength + object.CompressedSize;
    const int64_t descriptor = DescriptorLength(*ArchiveStream_, dataEnd);
    if (!ArchiveStream_->seek(object.LocalHeaderOffset + 30)) throw EInOutError("Seek error");
    copyBytes(*ArchiveStream_, *ImageStream_, h->nameLength + h->extraLength + object.CompressedSize + descriptor);
  } else {
    if (!ArchiveStream_->seek(object.LocalHeaderOffset)) throw EInOutError("Seek error");
    copyBytes(*ArchiveStream_, *ImageStream_, 30 + h->nameLength + h->extraLength + object.CompressedSize);
  }
  KeptAttributes_.push_back({object.Host, object.ExternalAttr});
}

void TZip::CopyKeptEntries() {
  // What the old directory promises must fit below a 32-bit offset, or the
  // new archive could not point at its entries; checked before anything is
  // copied, so that a damaged directory naming huge entries cannot fill the
  // disk first.
  int64_t total = NewEntriesStream_ ? NewEntriesStream_->size() : 0;
  for (const auto& e : KeptEntries_) total += 30 + static_cast<int64_t>(e.Name.size()) + e.Object.CompressedSize;
  if (total > kMax32) RaiseError(ArchiveFile_, "0", kErrorWriting);
  for (const auto& e : KeptEntries_) CopyEntry(e.Object);
}

void TZip::RebuildCentralDirectory() {
  EngineContext& ctx = Context();
  const int64_t O = ImageStream_->size();
  struct Found {
    LocalFileHeader header;
    std::string name;
    int64_t offset;
  };
  std::vector<Found> entries;
  WalkPos_ = 0;
  int64_t Q = 0;
  std::string name;
  while (WalkPos_ < O && ReadNextHeader(*ImageStream_, HeaderKind::Local, name)) {
    entries.push_back({*LocalFileHeader::Parse(ctx.LocalHeader), name, Q});
    Q = WalkPos_;
  }
  if (static_cast<int64_t>(entries.size()) > kMaxEntries) RaiseError(ArchiveFile_, "0", kErrorWriting);
  // Every entry put into the image must be found again by the walk; a kept
  // entry whose local header disagrees with the old central directory
  // would otherwise drop out of the new archive unnoticed.
  std::vector<EntryAttributes> attributes = KeptAttributes_;
  attributes.insert(attributes.end(), NewAttributes_.begin(), NewAttributes_.end());
  if (entries.size() != attributes.size() || (!entries.empty() && Q != O)) RaiseError(ArchiveFile_, "0", kStreamError);
  Fit32(O, ArchiveFile_);

  if (!ImageStream_->seek(O)) throw EInOutError("Seek error");
  int64_t Z = 0;
  for (size_t i = 0; i < entries.size(); ++i) {
    const auto& e = entries[i];
    CentralDirectoryHeader c;
    const EntryAttributes attr = attributes[i];
    c.versionMadeBy = uint16_t((attr.Host << 8) | kVersion);
    c.versionNeeded = kVersion;
    c.flags = e.header.flags;
    c.method = e.header.method;
    c.lastModTime = e.header.lastModTime;
    c.lastModDate = e.header.lastModDate;
    c.crc32 = e.header.crc32;
    c.compressedSize = e.header.compressedSize;
    c.uncompressedSize = e.header.uncompressedSize;
    c.nameLength = e.header.nameLength;
    c.externalAttributes = attr.ExternalAttr;
    c.localHeaderOffset = e.offset;
    Fit32(e.offset, ArchiveFile_);
    auto bytes = c.Serialize();
    if (!bytes) RaiseError(ArchiveFile_, "0", kErrorWriting);
    std::copy(bytes->begin(), bytes->end(), ctx.CentralHeader.begin());
    if (ImageStream_->write(bytes->data(), 46) != 46 ||
        ImageStream_->write(e.name.data(), e.header.nameLength) != e.header.nameLength)
      RaiseError(ArchiveFile_, "0", kErrorWriting);
    Z += 46 + e.header.nameLength;
  }
  EndOfCentralDirectory end;
  end.entriesOnDisk = static_cast<int64_t>(entries.size());
  end.totalEntries = end.entriesOnDisk;
  end.centralDirectorySize = Fit32(Z, ArchiveFile_);
  end.centralDirectoryOffset = O;
  auto bytes = end.Serialize();
  if (!bytes) RaiseError(ArchiveFile_, "0", kErrorWriting);
  std::copy(bytes->begin(), bytes->end(), ctx.EndRecord.begin());
  if (ImageStream_->write(bytes->data(), 22) != 22) RaiseError(ArchiveFile_, "0", kErrorWriting);
}

// The finished image goes to a temporary sibling of the archive, is flushed,
// takes the old archive's permission bits (a new archive those of a newly
// created file) and is renamed over ArchiveFile. A failure at any step
// removes the sibling and leaves the archive as it was.
bool TZip::ReplaceArchive() {
  auto& fsys = platform::fs();
  // An archive reached through a symbolic link: the file it points to is
  // replaced, the link stays.
  std::string target = ArchiveFile_;
  if (auto object = fsys.stat(target); object && object->isSymlink) {
    if (char* real = ::realpath(target.c_str(), nullptr)) {
      target = real;
      ::free(real);
    }
  }
  std::string dir = DirectoryPart(target, Style_);
  if (dir.empty()) dir = ".";
  auto old = fsys.stat(target);

  const int64_t size = ImageStream_->size();
  std::string sibling;
  bool ok = false;
  {
    // A new archive gets the mode of any new file (0666 less the umask,
    // applied by the system when the file is created).
    auto out = fsys.createTemporary(dir, ".zapaslon-tmp-", 0666, sibling);
    if (!out) return false;
    if (ImageStream_->seek(0)) {
      try {
        copyBytes(*ImageStream_, *out, size);
        ok = out->sync();
      } catch (const EInOutError&) {
        ok = false;
      }
    }
  }
  if (old) ok = ok && fsys.setMode(sibling, old->mode);
  ok = ok && fsys.rename(sibling, target);
  if (!ok) {
    fsys.remove(sibling);
    return false;
  }
  platform::fs().syncDirectory(dir);  // best effort: makes the rename durable
  return true;
}

}  // namespace zapaslon::engine
