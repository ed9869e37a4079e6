// The ZIP extractor: the end record search, the walk over the central
// directory and the extraction of one entry (see unzip.h for the rules that
// keep an untrusted archive from writing outside its target).
#include "engine/unzip.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <span>

#include "engine/crc.h"
#include "engine/crypt.h"
#include "engine/filespec.h"
#include "engine/messages.h"
#include "engine/unpack.h"
#include "engine/zip_records.h"
#include "platform/fs.h"

namespace zapaslon::engine {

namespace {

constexpr uint32_t kCentralSignature = CentralDirectoryHeader::kSignature;
constexpr uint32_t kLocalSignature = LocalFileHeader::kSignature;
constexpr int64_t kCentralSize = int64_t(CentralDirectoryHeader::kSize);
constexpr int64_t kLocalSize = int64_t(LocalFileHeader::kSize);
// Accepted in place of a local header signature as well: the first four
// bytes of an old spanned archive whose first entry begins with "PK00".
constexpr uint32_t kLocalSignatureAlt = 0x50000000;
constexpr size_t kMaxPasswords = 255;
constexpr int kPasswordPrompts = 3;
const std::string kVolumeId = "0";

// Hosts of "version made by" on which "\" separates the parts of a name.
bool isDosHost(uint8_t host) { return host == 0 || host == 11 || host == 14; }
constexpr uint8_t kUnixHost = 3;

constexpr uint32_t kUnixTypeMask = 0170000;
constexpr uint32_t kUnixDirectory = 0040000;
constexpr uint32_t kUnixSymlink = 0120000;

bool isZipKind(TArcType t) { return t == atZIP || t == atZipExe || t == atZip250 || t == atZip250Exe; }

// Methods UnpackEntry decodes.
bool isDecodable(uint16_t method) { return method <= 6 || method == 8; }


}  // namespace

// The central record in hand with what the run needs of it.
struct TUnZIP::Entry {
  CentralDirectoryHeader central;  // ZIP64 values applied
  std::string name;        // stored name (or its Unicode path), up to its first NUL
  std::vector<uint8_t> extra;  // the central header's extra field
  int64_t localOffset = 0;  // of the local header in the file (SfxOffset applied)
};

TUnZIP::TUnZIP(EngineContext& context, PathStyle style) : TUnBase(context, style) {}

TUnZIP::~TUnZIP() = default;

bool TUnZIP::readAt(int64_t position, uint8_t* buffer, int64_t count, bool zeroFill) {
  auto& in = *Context().InFile;
  int64_t got = 0;
  if (position >= 0 && in.seek(position)) {
    while (got < count) {
      int64_t n = in.read(buffer + got, count - got);
      if (n <= 0) break;
      got += n;
    }
  }
  if (got < count && zeroFill) std::memset(buffer + got, 0, size_t(count - got));
  return got == count;
}

// Finds the end of central directory record (engine/zip_records.h; never
// at the archive's first byte, so a file that is nothing but an empty end
// record is not taken for an archive) and returns the file position of the
// central directory, SfxOffset applied when type detection located this
// archive through a resource string.
int64_t TUnZIP::findEndOfCentralDir(int64_t archiveSize) {
  EngineContext& ctx = Context();
  auto found = FindCentralDirectory(
      [this](int64_t at, uint8_t* buffer, int64_t count) { return readAt(at, buffer, count, false); }, archiveSize);
  if (!found || found->endRecordOffset == 0) RaiseError(ArchiveFile_, kVolumeId, kUnknownFileType);
  if (auto bytes = found->end.Serialize()) std::copy(bytes->begin(), bytes->end(), ctx.EndRecord.begin());
  int64_t offset = found->offset;
  if (ctx.SfxOffset > 0 && ctx.SfxOffset == ArchiveStart_ - 1) offset += ctx.SfxOffset;
  return offset;
}

void TUnZIP::Execute() {
  EngineContext& ctx = Context();
  RecordCount_ = 0;
  Completed_ = false;
  SetCurrentFile("");
  InstallProgress();
  LastPassword_.clear();
  Claimed_.clear();
  Kept_.clear();

  bool opened = false;
  auto cleanup = [&] {
    Output_.reset();
    ctx.InFile.reset();
    FinishRun(opened);
  };
  try {
    CatchEngineErrors([&] {
      if (ArchiveFile_.empty()) RaiseError(ArchiveFile_, kVolumeId, kInvalidFileName);
      if (!isZipKind(ArcType_)) RaiseError(ArchiveFile_, kVolumeId, kUnsupportedArchiveType);
      if (!OpenInputFile(ctx, ArchiveFile_)) RaiseError(ArchiveFile_, kVolumeId, kErrorOpening);
      opened = true;
      BuildRunCrcTable();
      int64_t decoded = 0;
      run(decoded);
      if (decoded == 0) RaiseError(ArchiveFile_, kVolumeId, kNothingToDo);
    });
  } catch (...) {
    cleanup();
    throw;
  }
  cleanup();
}

void TUnZIP::run(int64_t& decoded) {
  EngineContext& ctx = Context();

  // The target root: ExtractDir, else the archive's directory, else the
  // current directory; made absolute once, here, so that every entry's
  // path is resolved against the same root whatever the process does with
  // its current directory meanwhile.
  if (ExtractDir_.empty()) SetExtractDir("");
  std::string root = ExtractDir_.empty() ? CurrentDirectoryWithSeparator() : ExtractDir_;
  if (Style_ == PathStyle::Posix && root[0] != '/')
    root = (ExtractDirAnchor_.empty() ? CurrentDirectoryWithSeparator() : ExtractDirAnchor_) + root;
  ExtractDir_ = Root_ = root;
  ExtractDirAnchor_.clear();

  const int64_t archiveSize = ctx.InFile->size();
  int64_t position = findEndOfCentralDir(archiveSize);
  const int64_t sfxShift =
      (ctx.SfxOffset > 0 && ctx.SfxOffset == ArchiveStart_ - 1) ? ctx.SfxOffset : 0;

  readAt(position, ctx.CentralHeader.data(), kCentralSize, true);
  if (GetU32(ctx.CentralHeader.data()) != kCentralSignature) RaiseError(ArchiveFile_, kVolumeId, kHeaderIdError);

  FireActivate();
  Cancel_ = false;

  while (position < archiveSize) {
    if (GetU32(ctx.CentralHeader.data()) != kCentralSignature) break;
    if (Cancel_) return;

    Entry entry;
    entry.central = *CentralDirectoryHeader::Parse(ctx.CentralHeader);
    CentralDirectoryHeader& cr = entry.central;
    std::string raw(size_t(cr.nameLength), '\0');
    readAt(position + kCentralSize, reinterpret_cast<uint8_t*>(raw.data()), cr.nameLength, true);
    entry.extra.resize(size_t(cr.extraLength));
    readAt(position + kCentralSize + cr.nameLength, entry.extra.data(), cr.extraLength, true);
    const int64_t next = position + kCentralSize + cr.nameLength + cr.extraLength + cr.commentLength;
    // Sizes and offset in a ZIP64 extra field; a placeholder without its
    // value is a damaged record.
    if (!ApplyZip64(cr, entry.extra)) RaiseError(ArchiveFile_, kVolumeId, kDamagedSize);
    // A name marked UTF-8 is taken as it is, like any other: the file
    // system takes bytes. The Info-ZIP Unicode path, made for this very
    // name, replaces a name that is not marked.
    if (!(cr.flags & kFlagUtf8))
      if (auto unicode = UnicodePathName(entry.extra, raw)) raw = *unicode;
    entry.name = raw.substr(0, raw.find('\0'));
    entry.localOffset = cr.localHeaderOffset + sfxShift;

    bool directoryLike = false;
    std::string path = entry.name.empty() ? std::string() : safeEntryPath(entry.name, cr.Host(), directoryLike);
    const uint32_t attr = cr.externalAttributes;
    const bool unixDirectory =
        cr.Host() == kUnixHost && ((attr >> 16) & kUnixTypeMask) == kUnixDirectory;
    const bool passOver = (attr & 0x18) != 0 || unixDirectory;

    if (!entry.name.empty() && path.empty() && !directoryLike && !passOver) {
      // Nothing of the name is a file name below the root.
      SetCurrentFile("");
      ReportError(entry.name, kVolumeId, kInvalidFileName);
    } else {
      SetCurrentFile(directoryLike && !path.empty() ? path + (Style_ == PathStyle::Windows ? "\\" : "/") : path);
      if (passOver || directoryLike) {
        // A directory or volume label: nothing to write.
      } else if (CurrentFile_.empty()) {
        break;
      } else {
        std::string expected = Root_ + (UseStoredDirs_ ? path : FileNamePart(path, Style_));
        if (CurrentFile_ != expected || passesThroughLink(CurrentFile_))
          ReportError(CurrentFile_, kVolumeId, kInvalidFileName);
        else if (IsMatch(CurrentFile_, FileSpec_, Style_))
          extractEntry(entry, archiveSize, decoded);
      }
    }

    position = next;
    readAt(position, ctx.CentralHeader.data(), kCentralSize, true);
  }
  Completed_ = true;
}

void TUnZIP::extractEntry(const Entry& entry, int64_t archiveSize, int64_t& decoded) {
  EngineContext& ctx = Context();
  const CentralDirectoryHeader& cr = entry.central;

  readAt(entry.localOffset, ctx.LocalHeader.data(), kLocalSize, true);
  const uint32_t signature = GetU32(ctx.LocalHeader.data());
  if (signature != kLocalSignature && signature != kLocalSignatureAlt)
    RaiseError(CurrentFile_, kVolumeId, kInconsistentLocalHeader);
  const LocalFileHeader lh = *LocalFileHeader::Parse(ctx.LocalHeader);
  std::vector<uint8_t> localExtra(size_t(lh.extraLength));
  readAt(entry.localOffset + kLocalSize + lh.nameLength, localExtra.data(), lh.extraLength, true);

  // The entry's stretch of the archive must lie inside it and must not
  // overlap an entry already extracted in this run.
  const int64_t dataStart = entry.localOffset + kLocalSize + lh.nameLength + lh.extraLength;
  const int64_t dataEnd = dataStart + cr.compressedSize;
  if (entry.localOffset < 0 || cr.compressedSize < 0 || dataEnd > archiveSize)
    RaiseError(CurrentFile_, kVolumeId, kInconsistentLocalHeader);
  if (overlapsClaimed(entry.localOffset, dataEnd)) RaiseError(CurrentFile_, kVolumeId, kInconsistentLocalHeader);

  // The entry record, so that a handler (and a message about the method)
  // can tell what the entry is.
  Method_ = cr.method;
  Encrypted_ = (lh.flags & kFlagEncrypted) != 0;
  const auto aes = cr.method == kAesMethod ? AesExtra(entry.extra) : std::nullopt;
  if (aes) {
    static const char* const kStrength[] = {"AES", "AES-128", "AES-192", "AES-256"};
    MethodName_ = std::string(kStrength[aes->strength <= 3 ? aes->strength : 0]) + " (method 99), " +
                  MethodLabel(aes->actualMethod);
  } else {
    MethodName_ = MethodLabel(cr.method);
  }

  ++RecordCount_;
  bool extract = true;
  if (!TestOnly_ && OnFileExists && platform::fs().stat(CurrentFile_)) OnFileExists(*this, CurrentFile_, extract);
  if (extract && OnBegin) OnBegin(*this, CurrentFile_, RecordCount_, extract);

  bool crcPass = false;
  if (extract) {
    Claimed_.emplace(entry.localOffset, dataEnd);
    // What the engine cannot decode is refused before anything is written:
    // an existing file of the entry's name stays as it is.
    const bool strong = (lh.flags & kFlagStrongEncryption) != 0 || (cr.flags & kFlagStrongEncryption) != 0;
    // The information box of the decompressor says it as well.
    const int32_t refusal = (cr.method == kAesMethod || (Encrypted_ && strong)) ? kUnsupportedEncryption
                            : !isDecodable(cr.method)                          ? kUnsupportedMethod
                                                                               : 0;
    if (refusal != 0) {
      ReportError(CurrentFile_, kVolumeId, refusal);
      if (ShowMessage) ShowMessage(*this, refusal);
    } else {
      crcPass = decodeEntry(entry, localExtra, dataStart, decoded);
    }
  }
  if (OnEnd) OnEnd(*this, CurrentFile_, crcPass);
}

// Decodes the entry into a temporary file beside its target and renames it
// over the target only when all of it decoded with the recorded CRC-32; a
// failure removes the temporary file and leaves the target as it was.
bool TUnZIP::decodeEntry(const Entry& entry, const std::vector<uint8_t>& localExtra, int64_t dataStart,
                         int64_t& decoded) {
  EngineContext& ctx = Context();
  const CentralDirectoryHeader& cr = entry.central;
  const LocalFileHeader lh = *LocalFileHeader::Parse(ctx.LocalHeader);
  auto& fsys = platform::fs();

  const std::string dir = DirectoryPart(CurrentFile_, Style_);
  const bool keep = !KeepDir_.empty();
  if (!TestOnly_ && !keep && !dir.empty() && !platform::directoryExists(dir)) platform::createDirectories(dir);

  const bool encrypted = (lh.flags & kFlagEncrypted) != 0;
  CryptKeys keys;
  int64_t dataPosition = dataStart;
  if (encrypted) {
    uint8_t header[kEncryptionHeaderSize];
    readAt(dataStart, header, kEncryptionHeaderSize, true);
    obtainPassword(entry, header, keys);
    dataPosition += kEncryptionHeaderSize;
  }

  // The temporary file; removed again unless it became the target.
  struct Temporary {
    std::string path;
    std::unique_ptr<platform::File>& output;
    ~Temporary() {
      output.reset();
      if (!path.empty()) platform::fs().remove(path);
    }
  } temporary{{}, Output_};

  bool opened = true;
  std::optional<platform::FindData> existing;
  if (!TestOnly_) {
    if (!keep) existing = fsys.stat(CurrentFile_);
    // An existing file that may not be written (read-only) is not replaced,
    // nor is a directory.
    const bool blocked = existing && !existing->isSymlink &&
                         (existing->attr & (platform::kDirectory | platform::kReadOnly)) != 0;
    if (!blocked) {
      // A file kept for the caller whose permission bits the entry sets in
      // full is private until they are set.
      const uint32_t entryMode = cr.externalAttributes >> 16;
      const bool modeFromEntry =
          cr.Host() == kUnixHost && entryMode != 0 && (entryMode & kUnixTypeMask) != kUnixSymlink;
      Output_ = fsys.createTemporary(keep ? KeepDir_ : dir.empty() ? "." : dir, platform::kPartTemporaryPrefix,
                                     keep && modeFromEntry ? 0600 : 0666, temporary.path);
      opened = Output_ != nullptr;
    } else {
      opened = false;
    }
  }
  if (!opened) {
    // Not encrypted: the run ends. Encrypted: only this entry ends.
    if (!encrypted) RaiseError(CurrentFile_, kVolumeId, kErrorOpening);
    ReportError(CurrentFile_, kVolumeId, kErrorOpening);
    return false;
  }

  EntryInfo info;
  info.method = cr.method;
  info.flags = cr.flags;
  info.compressedSize = cr.compressedSize;
  info.uncompressedSize = cr.uncompressedSize;
  OutputLimit_ = cr.uncompressedSize;
  OutputCount_ = 0;
  UnpackEvents events;
  events.ShowMessage = [this](int32_t code) {
    if (ShowMessage) ShowMessage(*this, code);
  };
  events.Write = [this](const uint8_t* buffer, int64_t count) { return writeDecoded(buffer, count); };
  ctx.InFile->seek(dataPosition);
  UnpackResult result = UnpackEntry(ctx, info, encrypted ? &keys : nullptr, events);
  ++decoded;
  // A file that is to replace another is on the device before it does
  // (SyncOutput); a failed flush counts as a failed final write.
  if (!TestOnly_ && SyncOutput_ && !Output_->sync()) result.finalWriteFailed = true;

  if (result.finalWriteFailed) {
    if (!encrypted) RaiseError(CurrentFile_, kVolumeId, kErrorWriting);
    ReportError(CurrentFile_, kVolumeId, kErrorWriting);
    return false;
  }
  if (~ctx.CrcValue != cr.crc32 || OutputCount_ != cr.uncompressedSize) {
    ReportError(CurrentFile_, kVolumeId, kCrcFailed);
    return false;
  }
  if (TestOnly_) return true;

  if (!keep) Output_.reset();
  const std::string& written = temporary.path;
  // The file takes the place of the old one with the old one's mode (a new
  // one has that of any new file), then the entry's attributes.
  if (existing && !existing->isSymlink) fsys.setMode(written, existing->mode & 07777);
  applyAttributes(entry, written);
  if (SetDateTo_ == OrigDate) {
    // The extended timestamp gives the exact second; the DOS stamp has two.
    std::optional<int64_t> when = ExtendedTimestampMtime(entry.extra);
    if (!when) when = ExtendedTimestampMtime(localExtra);
    if (!when) when = platform::fromDosStamp(cr.DosDateTime());
    if (when) fsys.setModificationTime(written, *when);
  }
  if (keep) {
    Kept_.push_back(KeptFile{CurrentFile_, written, std::move(Output_)});
    temporary.path.clear();
    return true;
  }
  if (!fsys.rename(written, CurrentFile_)) {
    ReportError(CurrentFile_, kVolumeId, kCannotReplace);
    return false;
  }
  temporary.path.clear();
  return true;
}

// The decoder's output: the entry's file (nothing in a test run), never
// more than the entry's recorded size. Bytes past that size are damaged
// data, not a failed write: they are dropped but counted, so the entry
// fails its size and CRC check (25117) as any other damaged entry does.
// A short write (a full disk) is false; a write the file layer reports as
// failed throws, as the engine's WriteOutput does.
bool TUnZIP::writeDecoded(const uint8_t* buffer, int64_t count) {
  if (count <= 0) return true;
  const int64_t keep = std::clamp<int64_t>(OutputLimit_ - OutputCount_, 0, count);
  OutputCount_ += count;
  if (keep > 0 && !TestOnly_) {
    if (!Output_) throw EInOutError("File not open");
    const int64_t written = Output_->write(buffer, keep);
    if (written < 0) throw EInOutError("I/O error writing the output file");
    if (written != keep) return false;
  }
  return true;
}

// The claimed stretches are disjoint and kept by their start, so only the
// neighbours of a new stretch can overlap it.
bool TUnZIP::overlapsClaimed(int64_t from, int64_t to) const {
  auto next = Claimed_.lower_bound(from);
  if (next != Claimed_.end() && next->first < to) return true;
  if (next != Claimed_.begin() && std::prev(next)->second > from) return true;
  return false;
}

// Tries, in order: the password that opened the last encrypted entry of the
// run (checked with the central record's flags, date-time and CRC), each of
// Passwords (with the local header's), and up to three answers of
// OnGetPassword. Ends the run when none passes.
bool TUnZIP::obtainPassword(const Entry& entry, const uint8_t headerBytes[12], CryptKeys& keys) {
  EngineContext& ctx = Context();
  EncryptionHeader header;
  std::copy(headerBytes, headerBytes + kEncryptionHeaderSize, header.begin());
  const CentralDirectoryHeader& cr = entry.central;
  const LocalFileHeader lh = *LocalFileHeader::Parse(ctx.LocalHeader);

  if (!LastPassword_.empty() &&
      CheckPassword(keys, header, LastPassword_, cr.flags, cr.DosDateTime(), cr.crc32))
    return true;
  const size_t count = std::min(Passwords_.size(), kMaxPasswords);
  for (size_t i = 0; i < count; ++i) {
    if (CheckPassword(keys, header, Passwords_[i], lh.flags, lh.DosDateTime(), lh.crc32)) {
      LastPassword_ = Passwords_[i];
      return true;
    }
  }
  if (!OnGetPassword) RaiseError(CurrentFile_, kVolumeId, kEventNotAssigned);
  std::string password;
  for (int attempt = 0; attempt < kPasswordPrompts; ++attempt) {
    bool tryAgain = true;
    OnGetPassword(*this, CurrentFile_, password, tryAgain);
    if (!tryAgain) break;
    if (CheckPassword(keys, header, password, lh.flags, lh.DosDateTime(), lh.crc32)) {
      Passwords_.insert(Passwords_.begin(), password);
      LastPassword_ = password;
      return true;
    }
    ReportError(CurrentFile_, kVolumeId, kInvalidPassword);
    password.clear();
  }
  RaiseError(CurrentFile_, kVolumeId, kPasswordFailed);
}

std::string TUnZIP::safeEntryPath(const std::string& name, uint8_t host, bool& directoryLike) const {
  const bool backslashSeparates = isDosHost(host);
  auto isSep = [&](char c) { return c == '/' || (backslashSeparates && c == '\\'); };
  std::string rest = name;
  // A drive ("C:") in front of a name from an MS-DOS or Windows host.
  if (backslashSeparates && rest.size() >= 2 && rest[1] == ':' &&
      ((rest[0] >= 'A' && rest[0] <= 'Z') || (rest[0] >= 'a' && rest[0] <= 'z')))
    rest.erase(0, 2);
  directoryLike = !rest.empty() && isSep(rest.back());
  const char sep = PathSeparator(Style_);
  std::string out;
  size_t i = 0;
  while (i <= rest.size()) {
    size_t j = i;
    while (j < rest.size() && !isSep(rest[j])) ++j;
    std::string part = rest.substr(i, j - i);
    if (!part.empty() && part != "." && part != "..") {
      if (!out.empty()) out += sep;
      out += part;
    }
    i = j + 1;
  }
  return out;
}

// True when a directory between the root and the target is a symbolic
// link (it may lead anywhere).
bool TUnZIP::passesThroughLink(const std::string& target) const {
  const char sep = PathSeparator(Style_);
  for (size_t i = Root_.size(); i < target.size(); ++i) {
    if (target[i] != sep) continue;
    auto found = platform::fs().stat(target.substr(0, i));
    if (!found) return false;  // the rest does not exist yet
    if (found->isSymlink) return true;
  }
  return false;
}

void TUnZIP::applyAttributes(const Entry& entry, const std::string& path) {
  const CentralDirectoryHeader& cr = entry.central;
  const uint32_t attr = cr.externalAttributes;
  const uint32_t mode = attr >> 16;
  if (cr.Host() == kUnixHost && mode != 0) {
    if ((mode & kUnixTypeMask) == kUnixSymlink) return;  // written as a plain file; keep its default mode
    platform::fs().setMode(path, mode & 0777);
  } else {
    platform::setAttributes(path, attr & 0xFF);
  }
}

}  // namespace zapaslon::engine
