// The writer's other operations: dropping entries (swDelete, with the
// password check of encrypted entries), the second pass of swMove that
// deletes the sources, the search among the entries added in this run, and
// the listings through OnRead with the details of each entry.
//
// The delete walk goes over the central directory of the existing archive
// in its order; the first FileSpec pattern that matches an entry's name
// (IsMatch, engine/filespec.h) decides that the entry goes. An entry that
// stays is copied to the image as it is. An encrypted entry goes only when
// a password fits its 12-byte encryption header: the one that fitted last,
// then each of Passwords, then up to three answers of OnGetPassword. If none
// fits the walk stops and the archive stays as it was, so that nobody can
// drop an encrypted entry without knowing its password.
#include "engine/zip.h"

#include <vector>

#include "engine/crypt.h"
#include "engine/filespec.h"
#include "engine/messages.h"
#include "engine/routines.h"
#include "engine/zip_records.h"

namespace zapaslon::engine {

bool TZip::DeleteWalk() {
  EngineContext& ctx = Context();
  // The central directory as the run read it (ZIP64 values applied).
  for (const auto& kept : Run_->KeptEntries) {
    CallPump();
    if (Cancel_) return false;
    const std::string& name = kept.Name;
    const TZipObject& object = kept.Object;

    int64_t matched = -1;
    for (size_t i = 0; i < FileSpecList_.size(); ++i)
      if (IsMatch(name, FileSpecList_[i], Style_)) {
        matched = static_cast<int64_t>(i);
        break;
      }
    if (matched < 0) {
      CopyEntry(object);
      ++ctx.EntryCount;
      continue;
    }
    // An entry to be dropped whose local header cannot be read: the
    // archive is damaged, as when a kept entry cannot be copied.
    bool fits = false;
    try {
      fits = EntryPasswordFits(name, object);
    } catch (const EInOutError&) {
      RaiseError(ArchiveFile_, "0", kStreamError);
    }
    if (!fits) return false;
    const std::string& item = FileSpecList_[static_cast<size_t>(matched)];
    bool extract = true;
    if (OnBegin) OnBegin(*this, item, matched, extract);
    if (OnEnd) OnEnd(*this, item, true);
    ++Run_->DeletedEntries;
  }
  return true;
}

bool TZip::EntryPasswordFits(const std::string& name, const TZipObject& object) {
  EngineContext& ctx = Context();
  // The local header decides whether the entry is encrypted and gives the
  // values the check byte is compared with.
  platform::File& archive = *Run_->ArchiveStream;
  std::string& carried = Run_->CarriedPassword;
  constexpr int64_t kLocal = int64_t(LocalFileHeader::kSize);
  if (!archive.seek(object.LocalHeaderOffset) || archive.read(ctx.LocalHeader.data(), kLocal) != kLocal)
    throw EInOutError("Error reading the archive");
  auto local = LocalFileHeader::Parse(ctx.LocalHeader);
  if (!local->HasSignature()) throw EInOutError("Bad local header");
  if (!(local->flags & 0x0001)) return true;

  EncryptionHeader header;
  if (!archive.seek(object.LocalHeaderOffset + kLocal + local->nameLength + local->extraLength) ||
      archive.read(header.data(), kEncryptionHeaderSize) != kEncryptionHeaderSize)
    throw EInOutError("Error reading the archive");
  // With a data descriptor the local header may hold no CRC-32; the central
  // header's is the entry's.
  const uint32_t crc = (local->flags & 0x0008) ? object.Crc : local->crc32;
  auto fits = [&](const std::string& password) {
    CryptKeys keys;
    return CheckPassword(keys, header, password, local->flags, local->DosDateTime(), crc);
  };

  if (fits(carried)) return true;
  for (const auto& p : Passwords_)
    if (fits(p)) {
      carried = p;
      return true;
    }
  carried.clear();
  if (!OnGetPassword) {
    ReportError(name, "0", kEventNotAssigned);
    return false;
  }
  for (int attempt = 0; attempt < 3; ++attempt) {
    // As with the extractor: the handler gets TryAgain True and leaves it
    // False to stop the asking.
    std::string password;
    bool tryAgain = true;
    OnGetPassword(*this, name, password, tryAgain);
    if (!tryAgain) break;
    if (fits(password)) {
      Passwords_.insert(Passwords_.begin(), password);
      carried = password;
      return true;
    }
    ReportError(name, "0", kInvalidPassword);
  }
  return false;
}

bool TZip::FindNewEntry(const std::string& S) {
  if (!Run_) return false;
  for (const auto& e : Run_->Entries)
    if (e.Offset >= Run_->NewStart && NamesEqual(e.Name, S)) return true;
  return false;
}

void TZip::ListArchive() {
  ListCount_ = 0;
  if (!OnRead) return;
  auto stream = platform::fs().openRead(ArchiveFile_);
  if (!stream) {
    ReportError(ArchiveFile_, "0", kErrorReading);
    return;
  }
  // The walk goes over the central directory, which holds the true sizes
  // and CRC-32 of every entry (a local header may have ZIP64 placeholders
  // or, with a data descriptor, zeros); each entry's local header gives the
  // rest of its details.
  EngineContext& ctx = Context();
  auto readAt = [&](int64_t at, uint8_t* buffer, int64_t count) {
    return at >= 0 && stream->seek(at) && stream->read(buffer, count) == count;
  };
  constexpr int64_t kCentral = int64_t(CentralDirectoryHeader::kSize);
  constexpr int64_t kLocal = int64_t(LocalFileHeader::kSize);
  auto found = FindCentralDirectory(readAt, stream->size());
  if (!found) {
    ReportError(ArchiveFile_, "0", kUnknownFileType);
    return;
  }
  int64_t position = found->offset;
  // The walk ends at the first record that is not a central header.
  for (;;) {
    if (!readAt(position, ctx.CentralHeader.data(), kCentral)) break;
    auto central = *CentralDirectoryHeader::Parse(ctx.CentralHeader);
    if (!central.HasSignature()) break;
    std::string name(static_cast<size_t>(central.nameLength), '\0');
    std::vector<uint8_t> extra(static_cast<size_t>(central.extraLength));
    if (!readAt(position + kCentral, reinterpret_cast<uint8_t*>(name.data()), central.nameLength) ||
        !readAt(position + kCentral + central.nameLength, extra.data(), central.extraLength) ||
        !ApplyZip64(central, extra)) {
      ReportError(ArchiveFile_, "0", kErrorReading);
      return;
    }
    position += kCentral + central.nameLength + central.extraLength + central.commentLength;
    if (!readAt(central.localHeaderOffset, ctx.LocalHeader.data(), kLocal)) {
      ReportError(ArchiveFile_, "0", kErrorReading);
      return;
    }
    auto local = *LocalFileHeader::Parse(ctx.LocalHeader);
    if (!local.HasSignature()) {
      ReportError(ArchiveFile_, "0", kErrorReading);
      return;
    }
    if (!(central.flags & kFlagUtf8))
      if (auto unicode = UnicodePathName(extra, name)) name = *unicode;
    local.compressedSize = central.compressedSize;
    local.uncompressedSize = central.uncompressedSize;
    local.crc32 = central.crc32;
    LoadEntryDetails(name, local, ExtendedTimestampMtime(extra));
    ++ListCount_;
    OnRead(*this, central.localHeaderOffset + kLocal + local.nameLength, ListCount_);
  }
}

void TZip::ListNewEntries() {
  if (!(Switch_ == swAdd || Switch_ == swMove)) return;
  // Filenum counts the entries of this run's listing, from 1.
  ListCount_ = 0;
  if (!OnRead || !Run_->Image) return;
  EngineContext& ctx = Context();
  for (const auto& e : Run_->Entries) {
    if (e.Offset < Run_->NewStart) continue;
    if (auto bytes = e.Header.Serialize()) std::copy(bytes->begin(), bytes->end(), ctx.LocalHeader.begin());
    LoadEntryDetails(e.Name, e.Header, ExtendedTimestampMtime(e.CentralExtra));
    ++ListCount_;
    OnRead(*this, Run_->ArchiveStream ? Run_->ArchiveStream->position() : 0, ListCount_);
  }
}

void TZip::LoadEntryDetails(const std::string& Name, const LocalFileHeader& h, std::optional<int64_t> mtime) {
  CurrentFile_ = SlashToBackslash(Name, Style_);
  VersionNeeded_ = h.versionNeeded;
  // Each entry its own date: the exact time when the entry records one,
  // else its DOS stamp; none (0) when that is out of range.
  Date_ = 0;
  if (mtime)
    Date_ = *mtime;
  else if (auto t = platform::fromDosStamp(h.DosDateTime()))
    Date_ = *t;
  PackedSize_ = h.compressedSize;
  UnpackedSize_ = h.uncompressedSize;
  CRC_ = h.crc32;
  Encrypted_ = (h.flags & kFlagEncrypted) != 0;
  Method_ = h.method;
  MethodName_ = ZipMethodName(h.method, h.flags);
  Ratio_ = CompressionRatio(PackedSize_, UnpackedSize_);
}

}  // namespace zapaslon::engine
