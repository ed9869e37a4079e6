// The component base: construction with defaults, the property rules, the
// extraction target-path rule, the temporary file and the run frame.
#include "engine/component.h"

#include "engine/crc.h"

namespace zapaslon::engine {

namespace {

constexpr const char* kAboutText = "Zapaslon archive engine";

// Drops "." and ".." directory components of a stored name (the last
// component stays as it is), so that a name taken from an archive cannot
// climb out of the directory it is extracted to. A leading separator and a
// drive prefix are kept; runs of separators collapse to one.
std::string dropDotDirectories(const std::string& name, PathStyle style) {
  const char sep = PathSeparator(style);
  size_t lastSep = name.find_last_of(sep);
  if (lastSep == std::string::npos) return name;
  std::string out;
  size_t i = 0;
  if (name[0] == sep) {
    out += sep;
    i = 1;
  }
  while (i <= lastSep) {
    size_t next = name.find(sep, i);
    std::string part = name.substr(i, next - i);
    if (!part.empty() && part != "." && part != "..") {
      out += part;
      out += sep;
    }
    i = next + 1;
  }
  out += name.substr(lastSep + 1);
  return out;
}

}  // namespace

// ---- TZipCommon ----

TZipCommon::TZipCommon(EngineContext& context, PathStyle style) : Context_(&context), Style_(style) {
  About_ = kAboutText;
  Cancel_ = false;
  TZipCommon::Loaded();
}

TZipCommon::~TZipCommon() {
  if (Context_->ProgressOwner == this) {
    Context_->ProgressSink = nullptr;
    Context_->ProgressOwner = nullptr;
  }
}

// Nothing to register: where an extraction writes its decoded data is a
// property of that run (see TUnZIP::Execute), not of the shared context.
void TZipCommon::Loaded() {}

void TZipCommon::SetArchiveFile(const std::string& Value) {
  std::string value = Value;
  if (!value.empty()) {
    ArchivePos_ = 1;
    Context_->EntryCount = 0;
    value = SlashToBackslash(value, Style_);
  }
  ArchiveFile_ = value;
  ArchiveFileAnchor_ = AnchorOf(ArchiveFile_);
  if (!ArchiveFile_.empty())
    DetectArcType(*this);
  else
    ArcType_ = atNA;
}

void TZipCommon::SetArcType(TArcType) { DetectArcType(*this); }

void TZipCommon::SetZipCmntBufSize(int64_t Value) {
  ZipCmntBufSize_ = static_cast<int32_t>(Value < 0 ? 0 : Value > 32767 ? 32767 : Value);
}

void TZipCommon::SetExtractDir(const std::string& Value) {
  if (!Value.empty()) {
    ExtractDir_ = AddBackslash(SlashToBackslash(Value, Style_), Style_);
    ExtractDirAnchor_ = AnchorOf(ExtractDir_);
  } else if (!ArchiveFile_.empty()) {
    // The archive's directory counts from where the archive was named.
    ExtractDir_ = AddBackslash(DirectoryPart(ArchiveFile_, Style_), Style_);
    ExtractDirAnchor_ = ArchiveFileAnchor_;
  } else {
    ExtractDir_.clear();
    ExtractDirAnchor_.clear();
  }
}

std::string TZipCommon::AnchorOf(const std::string& path) const {
  if (Style_ != PathStyle::Posix || path.empty() || path[0] == '/') return {};
  return CurrentDirectoryWithSeparator();
}

void TZipCommon::SetCompressMethod(TCompressMethod Value) {
  if (SupportedMethods_.Contains(Value)) CompressMethod_ = Value;
}

std::string TZipCommon::CurrentDirectoryWithSeparator() const {
  return AddBackslash(platform::fs().currentDirectory(), Style_);
}

void TZipCommon::SetCurrentFile(const std::string& Name) {
  if (Name.empty()) {
    CurrentFile_.clear();
    return;
  }
  const bool windows = Style_ == PathStyle::Windows;
  const char sep = windows ? '\\' : '/';

  std::string n = Name;
  if (n.size() > ExtractDir_.size() && n.compare(0, ExtractDir_.size(), ExtractDir_) == 0)
    n.erase(0, ExtractDir_.size());
  n = dropDotDirectories(SlashToBackslash(n, Style_), Style_);

  std::string nameDir = DirectoryPart(n, Style_);
  if (ExtractDir_.empty() && !nameDir.empty()) SetExtractDir(nameDir);

  std::string base;
  const std::string* anchor = &ExtractDirAnchor_;  // where a relative base counts from
  if (!ExtractDir_.empty()) {
    if (UseStoredDirs_) {
      std::string stored = n;
      if (windows && stored.find(':') != std::string::npos)
        stored.erase(0, std::min<size_t>(3, stored.size()));
      else if (windows && !stored.empty() && stored[0] == sep)
        stored.erase(0, 1);
      else if (!windows)
        stored.erase(0, std::min(stored.find_first_not_of(sep), stored.size()));
      base = ExtractDir_ + AddBackslash(DirectoryPart(stored, Style_), Style_);
    } else {
      base = ExtractDir_;
    }
  } else {
    std::string archiveDir = DirectoryPart(ArchiveFile_, Style_);
    base = archiveDir.empty() ? CurrentDirectoryWithSeparator() : AddBackslash(archiveDir, Style_);
    anchor = &ArchiveFileAnchor_;
  }

  if (windows) {
    if (base.find(':') == std::string::npos && (base.empty() || base[0] != sep)) base = sep + base;
  } else if (base.empty() || base[0] != sep) {
    // A relative target is taken from the directory that was current when
    // its path was assigned, not from the root of the file system, and not
    // from the current directory, which the entry before moved.
    base = (anchor->empty() ? CurrentDirectoryWithSeparator() : *anchor) + base;
  }

  CurrentFile_ = base + FileNamePart(n, Style_);
}

void TZipCommon::DoProgress(uint8_t Percent) {
  if (OnProgress) OnProgress(*this, CurrentFile_, Percent);
}

void TZipCommon::InstallProgress() {
  Context_->ProgressSink = [this](uint8_t percent) { DoProgress(percent); };
  Context_->ProgressOwner = this;
  Context_->NotifyStep = static_cast<uint8_t>((ProgressNotify_ + 1) * 5);
}

void TZipCommon::BeginRun() {
  InstallProgress();
  BuildRunCrcTable();
  Cancel_ = false;
}

void TZipCommon::BuildRunCrcTable() { BuildCrcTable(*Context_); }

void TZipCommon::FireActivate() {
  if (OnActivate) OnActivate(*this);
}

void TZipCommon::FinishRun(bool deactivate) {
  ReleaseCrcTable(*Context_);
  if (Context_->ProgressOwner == this) {
    Context_->ProgressSink = nullptr;
    Context_->ProgressOwner = nullptr;
  }
  if (deactivate && OnDeactivate) OnDeactivate(*this);
}

// ---- TCompBase ----

TCompBase::TCompBase(EngineContext& context, PathStyle style) : TZipCommon(context, style) {
  Passwords_.clear();
  Switch_ = swAdd;
  ProgressNotify_ = Ten;
  FileSpecList_.clear();
  Cancel_ = false;
  TCompBase::Loaded();
}

TCompBase::~TCompBase() = default;

void TCompBase::Loaded() { TZipCommon::Loaded(); }

void TCompBase::SetCurrentFile(const std::string& Name) {
  if (StoreDirs_ && !Name.empty())
    CurrentFile_ = AddBackslash(ScanDir_, Style_) + Name;
  else
    CurrentFile_ = Name;
}

bool TCompBase::Execute() { return true; }

std::string TCompBase::DefaultDir() const {
  return Trim(DefaultDir_).empty() ? CurrentDirectoryWithSeparator() : DefaultDir_;
}

void TCompBase::SetDefaultDir(std::string Value) {
  std::string current = platform::fs().currentDirectory();
  if (Trim(Value).empty()) Value = current;
  DefaultDir_ = AddBackslash(platform::directoryExists(Value) ? Value : current, Style_);
}

// ---- TUnBase ----

TUnBase::TUnBase(EngineContext& context, PathStyle style) : TZipCommon(context, style) {
  Passwords_.clear();
  ProgressNotify_ = Ten;
  FileSpec_ = "*.*";
  SetSetDateTo(OrigDate);
  Cancel_ = false;
  TUnBase::Loaded();
}

TUnBase::~TUnBase() = default;

void TUnBase::Loaded() {
  TZipCommon::Loaded();
  if (FileSpec_.empty()) FileSpec_ = "*.*";
}

void TUnBase::Execute() {}

TSetDate TUnBase::SetDateTo() const { return SetDateTo_; }

void TUnBase::SetSetDateTo(TSetDate Value) {
  SetDateTo_ = Value;
  Context_->SetDateTo = Value;
}

// ---- TTempFileStream ----

TTempFileStream::TTempFileStream(EngineContext& context) : Context_(&context) {
  Name_ = MakeTempFileName();
  if (Context_->FirstTempName.empty())
    Context_->FirstTempName = Name_;
  else
    Context_->SecondTempName = Name_;
  File_ = platform::fs().create(Name_);
  if (!File_) throw EFOpenError("Cannot create file \"" + Name_ + "\"");
}

TTempFileStream::~TTempFileStream() {
  File_.reset();
  if (Context_->FirstTempName.empty() && !Context_->SecondTempName.empty())
    platform::fs().remove(Context_->SecondTempName);
}

}  // namespace zapaslon::engine
