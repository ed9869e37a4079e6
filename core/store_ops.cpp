// Storing and restoring one file; see store_ops.h for the two store forms
// and why every write goes through a temporary name.
#include "core/store_ops.h"
#include "engine/messages.h"

#include <vector>

#include "core/path_rules.h"
#include "platform/fs.h"

namespace zapaslon::core {

namespace {

// The directory part of a path for creating siblings in it: "/" for a file
// in the root, "." for a bare name.
std::string siblingDirectory(const std::string& path, PathStyle style) {
  std::string dir(directoryOf(path, style));
  if (dir.empty()) return path.size() > 0 && path[0] == separatorOf(style) ? std::string(1, separatorOf(style)) : ".";
  return dir;
}

std::string joined(const std::string& dir, std::string_view name, PathStyle style) {
  std::string out = dir;
  if (out.empty() || out.back() != separatorOf(style)) out.push_back(separatorOf(style));
  out.append(name);
  return out;
}

// Removes a temporary directory of the restore with everything the
// extractor left in it (files only: it writes no directories there).
void removeScratchDirectory(const std::string& dir, PathStyle style) {
  if (platform::fs().removeDirectory(dir)) return;  // the usual case: nothing left
  if (auto entries = platform::fs().list(dir))
    for (const auto& e : *entries) {
      const std::string path = joined(dir, e.name, style);
      if (e.attr & platform::kDirectory && !e.isSymlink)
        removeScratchDirectory(path, style);
      else
        platform::fs().remove(path);
    }
  platform::fs().removeDirectory(dir);
}

}  // namespace

StoreEngine::HeldStore::~HeldStore() {
  file_.reset();
  if (!placed_ && !temporary_.empty()) platform::fs().remove(temporary_);
}

StoreEngine::~StoreEngine() { ReleaseScratch(); }

StoreEngine::StoreEngine(BackupState& state)
    : StoreEngine(state, std::make_unique<engine::EngineContext>(), nullptr) {}

StoreEngine::StoreEngine(BackupState& state, engine::EngineContext& context) : StoreEngine(state, nullptr, &context) {}

StoreEngine::StoreEngine(BackupState& state, std::unique_ptr<engine::EngineContext> own, engine::EngineContext* shared)
    : ownContext_(std::move(own)),
      Zip1(shared ? *shared : *ownContext_, state.Layout().style()),
      UnZIP1(shared ? *shared : *ownContext_, state.Layout().style()),
      state_(state),
      renames_(&state.PendingRenames()),
      temporaries_(&state.TemporaryRecord()) {
  Zip1.SetCompressMethod(engine::mtDeflate);
  Zip1.SetStoreDirs(false);
  Zip1.SetRecurseDirs(false);
  Zip1.SetSwitch(engine::swAdd);
  Zip1.SetDefaultExt("ZIP");
  Zip1.OnProgress = [this](engine::TZipCommon&, const std::string&, uint8_t percent) {
    state_.observer().progressPosition(percent);
    state_.Pump();
  };
  Zip1.Pump = [this] { state_.Pump(); };
  // Every store file is an archive of one entry made anew: the old store
  // file (an archive, a plain copy) is replaced whole, in one rename, and
  // that rename is made durable with the others before a catalogue names
  // the file.
  Zip1.SetReplaceWhole(true);
  Zip1.DeferFolderSync = [this](const std::string& folder) { renames_->Add(folder); };

  UnZIP1.SetUseStoredDirs(false);
  UnZIP1.SetFileSpec("*.*");
  UnZIP1.SetZipCmntBufSize(0);
  UnZIP1.SetSetDateTo(engine::OrigDate);
  // A restored file is on the device before it is renamed over its target.
  UnZIP1.SetSyncOutput(true);
  UnZIP1.OnProgress = [this](engine::TZipCommon&, const std::string&, uint8_t percent) {
    state_.observer().progressPosition(percent);
    state_.Pump();
  };
  // The decompressor's own information box (an unsupported method, a
  // damaged stored entry): the message text and one OK button.
  UnZIP1.ShowMessage = [this](engine::TUnZIP&, int32_t ECode) {
    state_.observer().messageBox(engine::MessageText(ECode), MessageButtons::Ok);
  };
}

bool StoreEngine::BeginsWithLocalHeader(const std::string& path) {
  auto in = platform::fs().openRead(path);
  if (!in) return false;
  unsigned char head[4] = {};
  return in->read(head, 4) == 4 && head[0] == 'P' && head[1] == 'K' && head[2] == 3 && head[3] == 4;
}

std::string StoreEngine::freeName(const std::string& dir, const std::string& prefix) {
  // A name of the program's temporary form (the process id and a unique
  // suffix) that nothing else in the store's (or the restore target's)
  // folder uses; one that a killed run left behind is passed over, never
  // reused: the writer would take an existing file for an archive to extend.
  const PathStyle style = state_.Layout().style();
  for (int attempt = 0; attempt < 16; ++attempt) {
    std::string name = joined(dir, platform::temporaryName(prefix), style);
    if (!platform::fs().stat(name)) return name;
  }
  return {};
}

bool StoreEngine::sourceUnchanged(const std::string& Source, const platform::FindData& before) {
  auto after = platform::fs().stat(Source);
  return after && platform::isRegularFile(*after) && after->mtime == before.mtime && after->mtimeNsec == before.mtimeNsec &&
         after->size == before.size;
}

StoreEngine::CopyOutcome StoreEngine::copyInto(const std::string& from, const std::string& Target, bool plainOnly,
                                               const std::function<bool()>& beforeRename) {
  auto& fsys = platform::fs();
  const PathStyle style = state_.Layout().style();
  auto source = fsys.stat(from);
  if (!source || !platform::isRegularFile(*source)) return CopyOutcome::Failed;
  auto in = fsys.openRead(from);
  if (!in) return CopyOutcome::Failed;
  // Read whole first: a store copy is small, and one that turns out not to
  // be a plain copy any more (it grew past the limit, or now begins with
  // the ZIP signature) is never written.
  std::string bytes;
  std::vector<char> buffer(64 * 1024);
  for (;;) {
    const int64_t n = in->read(buffer.data(), static_cast<int64_t>(buffer.size()));
    if (n < 0) return CopyOutcome::Failed;
    if (n == 0) break;
    bytes.append(buffer.data(), static_cast<size_t>(n));
    if (plainOnly && static_cast<int64_t>(bytes.size()) > kPlainCopyLimit) return CopyOutcome::NotPlain;
  }
  in.reset();
  if (plainOnly && bytes.size() >= 4 && bytes.compare(0, 4, "PK\x03\x04", 4) == 0) return CopyOutcome::NotPlain;

  const std::string dir = siblingDirectory(Target, style);
  std::string temporary;
  auto out = fsys.createTemporary(dir, engine::TZip::kImagePrefix, 0600, temporary);
  if (!out) return CopyOutcome::Failed;
  const bool holding = holding_ && holdingSource_;
  bool ok = out->write(bytes.data(), static_cast<int64_t>(bytes.size())) == static_cast<int64_t>(bytes.size()) &&
            (holding || out->sync());
  if (!holding) out.reset();
  ok = ok && fsys.setMode(temporary, source->mode) && fsys.setModificationTime(temporary, source->mtime);
  if (holding && ok) {
    hold(std::move(out), temporary, Target, static_cast<int64_t>(bytes.size()));
    return CopyOutcome::Done;
  }
  out.reset();
  ok = ok && (!beforeRename || beforeRename()) && fsys.rename(temporary, Target);
  if (!ok) {
    fsys.remove(temporary);
    return CopyOutcome::Failed;
  }
  renames_->Add(dir);
  return CopyOutcome::Done;
}

bool StoreEngine::copyOver(const std::string& from, const std::string& Target) {
  return copyInto(from, Target, false, nullptr) == CopyOutcome::Done;
}

bool StoreEngine::StoreFile(const std::string& Source, const std::string& StorePath) {
  auto source = platform::fs().stat(Source);
  if (!source || !platform::isRegularFile(*source)) return false;
  return storeFrom(Source, StorePath, *source);
}

bool StoreEngine::storeFrom(const std::string& Source, const std::string& StorePath,
                            const platform::FindData& source) {
  const std::string target = StorePath + kStoreFileExtension;
  // A link where a store folder or the store file should be is refused.
  if (!state_.NoLinkInStore(target)) return false;
  // A source written to while it was read may have gone in half old, half
  // new: such a store file never replaces the old one. Checked once the new
  // one is complete and flushed, right before its rename (for a store held
  // back, by FinishHeld).
  auto unchanged = [&] { return sourceUnchanged(Source, source); };
  struct Holding {
    StoreEngine& engine;
    ~Holding() {
      engine.holdingSource_ = nullptr;
      engine.holdingBefore_ = nullptr;
    }
  } holding{*this};
  if (holding_) {
    holdingSource_ = &Source;
    holdingBefore_ = &source;
  }
  if (source.size <= kPlainCopyLimit) {
    // The file may have grown (or changed its first bytes) since it was
    // looked at: one that is no longer a valid plain copy goes in the ZIP
    // form.
    const CopyOutcome copied = copyInto(Source, target, true, unchanged);
    if (copied != CopyOutcome::NotPlain) return copied == CopyOutcome::Done;
  }
  return storeAsZip(Source, target, source, unchanged);
}

bool StoreEngine::storeAsZip(const std::string& Source, const std::string& target, const platform::FindData& source,
                             const std::function<bool()>& unchanged) {
  Zip1.FileSpec().clear();
  Zip1.FileSpec().push_back(Source);
  Zip1.SetArchiveFile("");
  Zip1.SetArchiveFile(target);
  Zip1.BeforeReplace = unchanged;
  if (holdingSource_)
    Zip1.HoldImage = [this](engine::TZip::HeldImage image) {
      hold(std::move(image.File), image.Path, image.Target, image.Size);
    };
  // Never wider than the source: its permission bits, without execute
  // (the image is private until then).
  Zip1.ArchiveMode = source.mode & 0666;
  const bool ok = Zip1.Execute();
  Zip1.ArchiveMode.reset();
  Zip1.BeforeReplace = nullptr;
  Zip1.HoldImage = nullptr;
  Zip1.SetArchiveFile("");
  return ok;
}

bool StoreEngine::StoreFileWithAttributes(const std::string& Source, const std::string& StorePath) {
  constexpr uint32_t kSkippedByWriter = platform::kHidden | platform::kSystem;
  auto source = platform::fs().stat(Source);
  if (!source) return false;
  if (!(source->attr & kSkippedByWriter)) return platform::isRegularFile(*source) && storeFrom(Source, StorePath, *source);
  platform::setAttributes(Source, platform::kArchive);
  bool ok = StoreFile(Source, StorePath);
  platform::setAttributes(Source, source->attr);
  return ok;
}

void StoreEngine::StoreFileThen(const std::string& Source, const std::string& StorePath, StoreOutcome outcome) {
  if (!holdBack_) {
    const bool ok = StoreFileWithAttributes(Source, StorePath);
    if (outcome) outcome(ok);
    return;
  }
  const size_t heldBefore = held_.size();
  holding_ = true;
  bool ok = false;
  try {
    ok = StoreFileWithAttributes(Source, StorePath);
  } catch (...) {
    holding_ = false;
    throw;
  }
  holding_ = false;
  if (held_.size() == heldBefore) {
    if (outcome) outcome(ok);
    return;
  }
  if (!ok) {
    held_.resize(heldBefore);  // its temporary file goes
    if (outcome) outcome(false);
    return;
  }
  held_.back()->outcome_ = std::move(outcome);
}

void StoreEngine::hold(std::unique_ptr<platform::File> file, const std::string& temporary, const std::string& target,
                       int64_t bytes) {
  // Its data may go to the device while the next files are compressed.
  file->startSync();
  auto h = std::make_unique<HeldStore>();
  h->file_ = std::move(file);
  h->temporary_ = temporary;
  h->target_ = target;
  h->folder_ = siblingDirectory(target, state_.Layout().style());
  h->source_ = *holdingSource_;
  h->before_ = *holdingBefore_;
  h->bytes_ = bytes;
  h->renames_ = renames_;
  held_.push_back(std::move(h));
}

int64_t StoreEngine::HeldBytes(const HeldStore& held) { return held.bytes_; }

void StoreEngine::FinishHeld(std::vector<std::unique_ptr<HeldStore>>& held) {
  // Every new file reaches the device before any is renamed: the flushes
  // follow one another, with no new file made between them.
  platform::FlushGroup group;
  for (auto& h : held) group.Add(std::move(h->file_));
  const std::vector<bool> flushed = group.Flush();
  for (size_t i = 0; i < held.size(); ++i) {
    HeldStore& h = *held[i];
    const bool done = flushed[i] && sourceUnchanged(h.source_, h.before_) && platform::fs().rename(h.temporary_, h.target_);
    if (done) {
      h.placed_ = true;
      h.renames_->Add(h.folder_);
    }
    if (h.outcome_) h.outcome_(done);
  }
  held.clear();  // the temporary files of the failed ones go
}

bool StoreEngine::RestoreFile(const std::string& StoreFilePath, const std::string& Target) {
  return RestoreTo(StoreFilePath, Target, std::string(nameOf(Target, state_.Layout().style())));
}

bool StoreEngine::RestoreTo(const std::string& StoreFilePath, const std::string& Target,
                            const std::string& preferredName) {
  auto& fsys = platform::fs();
  auto stored = fsys.stat(StoreFilePath);
  if (!stored || !platform::isRegularFile(*stored)) return false;
  // A store file that is a link (or lies behind a folder link) is never
  // read: its content would be a file from elsewhere.
  if (!state_.NoLinkInStore(StoreFilePath)) return false;
  if (auto existing = fsys.stat(Target); existing && (existing->attr & platform::kDirectory)) return false;
  NoteTemporariesBeside(Target);
  if (!BeginsWithLocalHeader(StoreFilePath)) {
    // A plain copy is never larger than the limit; a larger file without
    // the signature is still handed to the extractor, which finds an
    // archive behind a prefix or refuses it.
    if (stored->size <= kPlainCopyLimit) return copyOver(StoreFilePath, Target);
  }
  return extractAndMove(StoreFilePath, Target, preferredName);
}

void StoreEngine::NoteTemporariesBeside(const std::string& target) {
  if (state_.Layout().style() != PathStyle::Posix) return;
  std::string folder = siblingDirectory(target, PathStyle::Posix);
  if (folder[0] != '/') folder = platform::fs().currentDirectory() + (folder == "." ? "" : "/" + folder);
  if (!state_.Layout().insideStore(folder)) temporaries_->Note(folder);
}

std::string StoreEngine::scratchDirectory() {
  if (!scratch_.empty() && platform::directoryExists(scratch_)) return scratch_;
  scratch_.clear();
  const std::string root = state_.Layout().storeRoot();
  for (int attempt = 0; attempt < 4 && scratch_.empty(); ++attempt) {
    std::string name = freeName(root, kRestorePrefix);
    if (!name.empty() && platform::fs().makeDirectory(name) && platform::fs().setMode(name, 0700)) scratch_ = name;
  }
  return scratch_;
}

void StoreEngine::ReleaseScratch() {
  if (!scratch_.empty()) removeScratchDirectory(scratch_, state_.Layout().style());
  scratch_.clear();
}

bool StoreEngine::extractAndMove(const std::string& StoreFilePath, const std::string& Target,
                                 const std::string& preferredName) {
  auto& fsys = platform::fs();
  const PathStyle style = state_.Layout().style();
  std::string scratch = scratchDirectory();
  // A store that cannot be written (a read-only mount, a snapshot): the
  // entry is extracted into a private folder made beside the target for
  // this one file (mkdir never follows a link and fails on any existing
  // name) and renamed from there.
  std::string local;
  if (scratch.empty()) {
    const std::string dir = siblingDirectory(Target, style);
    for (int attempt = 0; attempt < 4 && local.empty(); ++attempt) {
      std::string name = freeName(dir, kLocalRestorePrefix);
      if (!name.empty() && fsys.makeDirectory(name) && fsys.setMode(name, 0700)) local = name;
    }
    if (local.empty()) return false;
    scratch = local;
  }
  struct LocalScratch {
    std::string dir;
    PathStyle style;
    ~LocalScratch() {
      if (!dir.empty()) removeScratchDirectory(dir, style);
    }
  } localScratch{local, style};

  std::vector<std::string> passed;  // entries written in full, CRC checked
  bool ok = false;
  {
    UnZIP1.SetArchiveFile(StoreFilePath);
    UnZIP1.SetCurrentFile(std::string(nameOf(Target, style)));
    UnZIP1.SetExtractDir(scratch);
    UnZIP1.OnEnd = [&passed](engine::TZipCommon&, const std::string& FN, bool CRC_PASS) {
      if (CRC_PASS) passed.push_back(FN);
    };
    try {
      UnZIP1.Execute();
      ok = true;
    } catch (...) {
      ok = false;  // a low-level failure that the extractor let through
    }
    UnZIP1.OnEnd = nullptr;
    UnZIP1.SetArchiveFile("");
  }

  std::string chosen;
  if (ok) {
    for (const auto& p : passed)
      if (nameOf(p, style) == preferredName) chosen = p;
    if (chosen.empty() && passed.size() == 1) chosen = passed.front();
  }
  // The target on another file system than the store: an atomic copy
  // (which keeps the date and the mode) instead of the rename.
  if (!chosen.empty() && fsys.rename(chosen, Target)) {
    renames_->Add(siblingDirectory(Target, style));
    ok = true;
  } else {
    ok = !chosen.empty() && copyOver(chosen, Target);
  }
  // Whatever the run left (the copied file, failed or other entries).
  if (!ok || passed.size() != 1 || UnZIP1.RecordCount() != 1 || fsys.stat(chosen)) {
    if (auto entries = fsys.list(scratch))
      for (const auto& e : *entries) {
        const std::string path = joined(scratch, e.name, style);
        if ((e.attr & platform::kDirectory) && !e.isSymlink)
          removeScratchDirectory(path, style);
        else
          fsys.remove(path);
      }
  }
  return ok;
}

}  // namespace zapaslon::core
