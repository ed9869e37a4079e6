// Storing and restoring one file; see store_ops.h for the two store forms
// and why every write goes through a temporary name.
#include "core/store_ops.h"
#include "engine/messages.h"

#include <sys/resource.h>

#include <algorithm>
#include <vector>

#include "core/path_rules.h"
#include "core/temporaries.h"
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

}  // namespace

StoreEngine::HeldStore::~HeldStore() {
  file_.reset();
  if (!placed_ && !temporary_.empty()) platform::fs().remove(temporary_);
}

StoreEngine::~StoreEngine() = default;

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
  // A restored file is on the device before it is renamed over its target:
  // the group it belongs to flushes it (RestoreGroup), not the extractor.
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

size_t RestoreGroupFiles(int workers) {
  struct rlimit limit {};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return kRestoreGroupFiles;
  const uint64_t groups = 3 * static_cast<uint64_t>(std::max(workers, 1));
  const uint64_t each = static_cast<uint64_t>(limit.rlim_cur) / 2 / groups;
  return static_cast<size_t>(std::clamp<uint64_t>(each, 1, kRestoreGroupFiles));
}

bool StoreEngine::RestoreFile(const std::string& StoreFilePath, const std::string& Target) {
  return RestoreTo(StoreFilePath, Target, std::string(nameOf(Target, state_.Layout().style())));
}

bool StoreEngine::RestoreTo(const std::string& StoreFilePath, const std::string& Target,
                            const std::string& preferredName) {
  std::vector<RestoreItem> one(1);
  one[0].storeFile = StoreFilePath;
  one[0].target = Target;
  one[0].preferredName = preferredName;
  RestoreGroup(one);
  return one[0].outcome == RestoreItem::Outcome::Restored;
}

void StoreEngine::RestoreGroup(std::vector<RestoreItem>& items, const std::atomic<bool>* stop) {
  auto& fsys = platform::fs();
  const PathStyle style = state_.Layout().style();
  constexpr size_t kNone = static_cast<size_t>(-1);
  // Every file written first (its writeback started at once), then all
  // flushed (by one syncfs when that costs little, see platform::FlushGroup),
  // then each renamed over its target, in order.
  platform::FlushGroup group(platform::FlushGroup::Way::FileSystemWhenCheap);
  std::vector<std::string> temporaries(items.size());
  std::vector<size_t> places(items.size(), kNone);
  for (size_t i = 0; i < items.size(); ++i) {
    if (stop && stop->load(std::memory_order_relaxed)) break;  // the rest is not begun
    items[i].outcome = RestoreItem::Outcome::Failed;
    items[i].engineError = 0;
    if (auto file = prepareRestore(items[i], temporaries[i])) places[i] = group.Add(std::move(file));
  }
  const std::vector<bool> flushed = group.Flush();
  for (size_t i = 0; i < items.size(); ++i) {
    if (places[i] == kNone) continue;
    RestoreItem& item = items[i];
    bool renamed = false;
    if (!flushed[places[i]]) {
      if (item.engineError == 0) item.engineError = engine::kErrorWriting;
    } else if (item.beforeRename && !item.beforeRename()) {
      item.outcome = RestoreItem::Outcome::Declined;
    } else if (fsys.rename(temporaries[i], item.target)) {
      renamed = true;
      item.outcome = RestoreItem::Outcome::Restored;
      renames_->Add(siblingDirectory(item.target, style));
    } else if (item.engineError == 0) {
      item.engineError = engine::kCannotReplace;
    }
    if (!renamed) fsys.remove(temporaries[i]);
  }
}

void StoreEngine::NoteTemporariesBeside(const std::string& target) {
  if (state_.Layout().style() != PathStyle::Posix) return;
  std::string folder = siblingDirectory(target, PathStyle::Posix);
  if (folder[0] != '/') folder = platform::fs().currentDirectory() + (folder == "." ? "" : "/" + folder);
  if (!state_.Layout().insideStore(folder) && temporaries_->Note(folder) == TemporaryFolders::Noted::Unrecorded)
    RemoveStaleTemporariesIn(folder);
}

std::unique_ptr<platform::File> StoreEngine::prepareRestore(RestoreItem& item, std::string& temporary) {
  auto& fsys = platform::fs();
  const PathStyle style = state_.Layout().style();
  auto stored = fsys.stat(item.storeFile);
  if (!stored || !platform::isRegularFile(*stored)) return nullptr;
  // A store file that is a link (or lies behind a folder link) is never
  // read: its content would be a file from elsewhere.
  if (!state_.NoLinkInStore(item.storeFile)) return nullptr;
  if (auto existing = fsys.stat(item.target); existing && (existing->attr & platform::kDirectory)) return nullptr;
  const std::string folder = siblingDirectory(item.target, style);
  // The temporary goes beside the target.
  NoteTemporariesBeside(item.target);
  // A plain copy is never larger than the limit; a larger file without the
  // signature is still handed to the extractor, which finds an archive
  // behind a prefix or refuses it.
  if (stored->size <= kPlainCopyLimit && !BeginsWithLocalHeader(item.storeFile))
    return preparePlainCopy(item.storeFile, *stored, folder, temporary);
  return prepareExtraction(item, folder, temporary);
}

std::unique_ptr<platform::File> StoreEngine::preparePlainCopy(const std::string& from, const platform::FindData& stored,
                                                               const std::string& folder, std::string& temporary) {
  auto& fsys = platform::fs();
  auto in = fsys.openRead(from);
  if (!in) return nullptr;
  char bytes[kPlainCopyLimit + 1];
  const int64_t n = in->read(bytes, sizeof bytes);
  in.reset();
  if (n < 0 || n > kPlainCopyLimit) return nullptr;
  auto out = fsys.createTemporary(folder, engine::TZip::kImagePrefix, 0600, temporary);
  if (!out) return nullptr;
  if (out->write(bytes, n) == n && fsys.setMode(temporary, stored.mode) &&
      fsys.setModificationTime(temporary, stored.mtime))
    return out;
  out.reset();
  fsys.remove(temporary);
  return nullptr;
}

std::unique_ptr<platform::File> StoreEngine::prepareExtraction(RestoreItem& item, const std::string& folder,
                                                                std::string& temporary) {
  const PathStyle style = state_.Layout().style();
  const std::string preferred =
      item.preferredName.empty() ? std::string(nameOf(item.target, style)) : item.preferredName;
  // The entry is decoded straight into a temporary file beside the target
  // (the extractor's KeepDir), with its date and attributes; a failed
  // entry leaves nothing there.
  auto savedOnError = UnZIP1.OnError;
  UnZIP1.OnError = [&item, &savedOnError](engine::TZipCommon& sender, const std::string& file,
                                          const std::string& volume, int32_t code) {
    if (item.engineError == 0) item.engineError = code;
    if (savedOnError) savedOnError(sender, file, volume, code);
  };
  bool ran = true;
  UnZIP1.SetArchiveFile(item.storeFile);
  UnZIP1.SetCurrentFile(std::string(nameOf(item.target, style)));
  UnZIP1.SetExtractDir(folder);
  UnZIP1.SetKeepDir(folder);
  try {
    UnZIP1.Execute();
  } catch (...) {
    ran = false;  // a low-level failure that the extractor let through
  }
  UnZIP1.SetKeepDir("");
  UnZIP1.SetArchiveFile("");
  UnZIP1.OnError = savedOnError;

  // The entry of the preferred name, else the only one; every other one
  // that was written goes.
  std::vector<engine::TUnZIP::KeptFile> kept = std::move(UnZIP1.Kept());
  UnZIP1.Kept().clear();
  size_t chosen = kept.size();
  if (ran) {
    for (size_t i = 0; i < kept.size(); ++i)
      if (nameOf(kept[i].target, style) == preferred) chosen = i;
    if (chosen == kept.size() && kept.size() == 1) chosen = 0;
  }
  std::unique_ptr<platform::File> out;
  for (size_t i = 0; i < kept.size(); ++i) {
    if (i == chosen) {
      out = std::move(kept[i].file);
      temporary = kept[i].path;
    } else {
      kept[i].file.reset();
      platform::fs().remove(kept[i].path);
    }
  }
  return out;
}

}  // namespace zapaslon::core
