// The store operations of the working state: the list of registered
// directories, the store folder of each, the paths derived from them, and
// the update of one catalogue line.
#include "core/state.h"

#include "engine/zip.h"

#include <algorithm>

#include "core/catalogue.h"
#include "core/report_texts.h"
#include "core/temporaries.h"
#include "core/textfile.h"
#include "platform/fs.h"

namespace zapaslon::core {

BackupState::BackupState(StoreLayout layout) : layout_(std::move(layout)), journal_(std::make_unique<Journal>(layout_.storeRoot())) {}

bool BackupState::StoreAvailable() const { return StoreThere(layout_.programFolder(), StoreMayBeCreated); }

std::string BackupState::StoreUnavailableText() const {
  std::string folder = layout_.programFolder();
  if (folder.size() > 1) folder.pop_back();
  return std::string(texts::kStoreUnavailableBefore) + '"' + folder + '"' + texts::kStoreUnavailableAfter;
}

BackupState::LockScope::LockScope(BackupState& state) : state_(state) {
  if (state_.lockDepth_ > 0) {
    ++state_.lockDepth_;
    ok_ = true;
    return;
  }
  state_.lock_.folders().NewTurn();
  const LockOutcome got = state_.lock_.acquire(
      state_.layout_.storeRoot(), state_.LockTimeout, [&] { state_.Status(texts::kWaitingForStore); },
      [&] {
        state_.Pump();
        return state_.StopRequested;
      });
  state_.LastLock = got;
  ok_ = got == LockOutcome::Taken || got == LockOutcome::ReadOnly;
  {
    // Folders found real are remembered for one turn of the lock only: a
    // link may have been planted in the store between two turns.
    std::lock_guard<std::mutex> lock(state_.realFolders_->mutex);
    state_.realFolders_->known.clear();
  }
  if (ok_)
    ++state_.lockDepth_;
  else
    state_.Status(texts::kStoreBusy);
  if (got == LockOutcome::Taken && state_.lock_.previousHolderDied()) state_.RemoveStaleTemporaries();
}

namespace {

// A temporary file's name: a prefix and a random suffix. A name that ends
// in ".zbak" is the store file of a source file that happens to carry such
// a name, and is never one.
bool isTemporaryName(std::string_view name) {
  const std::string_view ext = kStoreFileExtension;
  if (name.size() >= ext.size() && name.substr(name.size() - ext.size()) == ext) return false;
  for (const char* prefix : {engine::TZip::kImagePrefix, kPartPrefix})
    if (name.rfind(prefix, 0) == 0) return true;
  return false;
}

// A restores' folder of the store root: the prefix, the process id, "-"
// and a suffix of [0-9a-z] (a counter in older runs).
bool isScratchName(std::string_view name) {
  const std::string_view prefix = kScratchPrefix;
  if (name.rfind(prefix, 0) != 0) return false;
  std::string_view rest = name.substr(prefix.size());
  const size_t dash = rest.find('-');
  auto made = [](std::string_view d, const char* of) {
    return !d.empty() && d.find_first_not_of(of) == std::string_view::npos;
  };
  return dash != std::string_view::npos && made(rest.substr(0, dash), "0123456789") &&
         made(rest.substr(dash + 1), "0123456789abcdefghijklmnopqrstuvwxyz");
}

}  // namespace

bool BackupState::NoLinkInStore(const std::string& path) const {
  const std::string root = layout_.storeRoot() + layout_.separator();
  if (path.compare(0, root.size(), root) != 0) return true;
  const char sep = layout_.separator();
  for (size_t end = path.find(sep, root.size());; end = path.find(sep, end + 1)) {
    const bool last = end == std::string::npos;
    const std::string part = last ? path : path.substr(0, end);
    if (!last) {
      std::lock_guard<std::mutex> lock(realFolders_->mutex);
      if (realFolders_->known.count(part)) continue;
    }
    auto found = platform::fs().stat(part);
    if (!found) return true;  // not there yet: what the store makes there is real
    if (found->isSymlink) return false;
    if (last) return true;
    std::lock_guard<std::mutex> lock(realFolders_->mutex);
    realFolders_->known.insert(part);
  }
}

int64_t BackupState::RemoveStaleTemporaries() {
  int64_t removed = 0;
  const std::string root = layout_.storeRoot();
  // The list's own temporary beside BackUp.ini.
  std::string folder = layout_.programFolder();
  if (folder.size() > 1) folder.pop_back();
  if (auto entries = platform::fs().list(folder))
    for (const auto& e : *entries)
      if (!(e.attr & platform::kDirectory) && isTemporaryName(e.name) && platform::fs().remove(folder + "/" + e.name))
        ++removed;
  // The whole store, breadth-first, without entering a link.
  std::vector<std::string> dirs{root};
  for (size_t i = 0; i < dirs.size(); ++i) {
    auto entries = platform::fs().list(dirs[i]);
    if (!entries) continue;
    for (const auto& e : *entries) {
      const std::string path = dirs[i] + "/" + e.name;
      const bool folderEntry = (e.attr & platform::kDirectory) && !e.isSymlink;
      if (folderEntry && i == 0 && isScratchName(e.name)) {
        RemoveTree(path);
        ++removed;
      } else if (folderEntry) {
        dirs.push_back(path);
      } else if (!e.isSymlink && isTemporaryName(e.name) && platform::fs().remove(path)) {
        ++removed;
      }
    }
  }
  // The folders outside the store that the dead run's restores wrote into.
  for (const auto& dir : lock_.previousFolders())
    if (!layout_.insideStore(dir)) removed += RemoveStaleTemporariesIn(dir);
  return removed;
}

bool BackupState::PassOverTemporary(const std::string& dir, const platform::FindData& e) {
  if (!IsOurTemporary(e)) return false;
  std::string path = dir;
  if (path.empty() || path.back() != layout_.separator()) path.push_back(layout_.separator());
  path += e.name;
  RemoveIfStale(path, e);
  return true;
}

BackupState::LockScope::~LockScope() {
  if (!ok_) return;
  if (--state_.lockDepth_ == 0) state_.lock_.release();
}

bool BackupState::CreateStoreRoot() {
  std::string root = layout_.storeRoot();
  if (platform::directoryExists(root)) return true;
  // Private: the store holds copies of files only their owner may read.
  return StoreAvailable() && platform::createDirectories(root) && platform::fs().setMode(root, 0700);
}

void BackupState::BeginOperation(std::string_view name) {
  operation_ = std::string(name);
  std::lock_guard<std::mutex> lock(*failuresMutex_);
  Failures.clear();
}

void BackupState::RecordDone(std::string_view file, std::string_view outcome) {
  journal_->record(operation_, file, outcome);
}

void BackupState::RecordFailure(std::string_view file, std::string reason) {
  journal_->record(operation_, file, texts::kOutcomeFailed, reason);
  std::lock_guard<std::mutex> lock(*failuresMutex_);
  Failures.push_back({std::string(file), std::move(reason)});
}

void BackupState::EndOperation(std::string_view summary) {
  journal_->record(operation_, "", summary);
  journal_->flush();
  if (!Failures.empty()) observer_->failures(Failures);
}

void BackupState::LoadBackUpDirs() {
  TextFileLines read = readTextFileLines(layout_.listFile(), kMaxListLine);
  ListRead = read.read;
  BackUpDirs = std::move(read.lines);
  observer_->backUpDirList(BackUpDirs);
}

std::string BackupState::StoreFolderName(std::string_view dir) const {
  if (!walkRoot_.empty() && dir == walkRoot_) return walkFolderName_;
  if (!namesFor_ || *namesFor_ != BackUpDirs) {
    names_ = layout_.storeFolderNames(BackUpDirs);
    namesFor_ = BackUpDirs;
  }
  for (size_t i = 0; i < BackUpDirs.size(); ++i)
    if (BackUpDirs[i] == dir) return names_[i];
  return layout_.storeFolderName(dir, BackUpDirs);  // not registered (yet)
}

std::string BackupState::StoreFolder(std::string_view dir) const { return layout_.storeFolder(StoreFolderName(dir)); }

std::string BackupState::CataloguePath(std::string_view dir) const {
  return layout_.catalogue(StoreFolderName(dir), dir);
}

std::string BackupState::MirrorDir(std::string_view dir) const {
  std::string_view root = ScanDirs.empty() ? dir : std::string_view(ScanDirs[0]);
  return layout_.mirrorDir(StoreFolderName(root), dir);
}

std::string BackupState::ArchiveNameOf(std::string_view file) const {
  std::string out = MirrorDir(directoryOf(file, layout_.style()));
  out.push_back(layout_.separator());
  out.append(nameOf(file, layout_.style()));
  return out;
}

bool BackupState::RegisterBackUpDir(const std::string& dir) {
  if (cannotBeCatalogued(dir)) return false;
  LockScope locked(*this);
  if (!locked.ok()) return false;
  // The list is read afresh under the lock and rewritten whole: another
  // process may have changed it since it was loaded, and an old file that
  // does not end in CR LF (or ends in Ctrl-Z) must not swallow the new
  // line. One that exists but cannot be read is left as it is.
  auto lines = readTextFileForRewrite(layout_.listFile(), kMaxListLine);
  if (!lines) return false;
  bool listed = false;
  for (const auto& d : *lines) listed = listed || d == dir;
  bool written = listed;
  if (!listed) {
    lines->push_back(dir);
    written = writeTextFile(layout_.listFile(), *lines);
    if (!written) lines->pop_back();  // not registered: the list in memory says so too
  }
  BackUpDirs = std::move(*lines);
  ListRead = {TextFileState::Read, 0};
  observer_->backUpDirList(BackUpDirs);
  return written;
}

bool BackupState::RemoveBackUpDir(size_t index) {
  if (index >= BackUpDirs.size()) return false;
  LockScope locked(*this);
  if (!locked.ok()) return false;
  const std::string dir = BackUpDirs[index];
  walkRoot_.clear();  // the names of the others are worked out afresh
  // The entry goes from the list as it is on disk now (another process may
  // have changed it since it was loaded). A list file that exists but
  // cannot be read may hold directories that BackUpDirs never saw: it is
  // left as it is.
  auto lines = readTextFileForRewrite(layout_.listFile(), kMaxListLine);
  if (!lines) return false;
  auto it = std::find(lines->begin(), lines->end(), dir);
  bool written = true;
  if (it != lines->end()) {
    lines->erase(it);
    written = writeTextFile(layout_.listFile(), *lines);
  }
  if (written) {
    BackUpDirs = std::move(*lines);
    ListRead = {TextFileState::Read, 0};
    observer_->backUpDirList(BackUpDirs);
  }
  return written;
}

namespace {

constexpr std::chrono::seconds kBatchFlushInterval{2};

}  // namespace

bool BackupState::writeCatalogue(const std::string& path, const std::vector<std::string>& lines) {
  if (!NoLinkInStore(path) || !MakeStoreFilesDurable()) return false;
  std::string folder(directoryOf(path, layout_.style()));
  if (!folder.empty() && !platform::directoryExists(folder)) platform::createDirectories(folder);
  return writeTextFile(path, lines);
}

bool BackupState::UpdateCatalogue(const std::string& fileName, const std::string& storeFolder, TChangeAction what) {
  if (cannotBeCatalogued(fileName)) return false;
  if (what != caReplace && what != caAdd && what != caSeparate) return false;
  const std::string path = layout_.catalogueIn(storeFolder, fileName);
  std::string line;
  if (what != caSeparate) {
    // A file that is gone has no stamp: its line keeps what it held, so
    // the next check reports what is really there.
    auto found = platform::fs().stat(fileName);
    if (!found || (found->attr & platform::kDirectory) || !(found->attr & platform::kArchive)) return false;
    line = catalogueLine(fileName, stampOf(found->mtime));
  }
  if (batching_) {
    PendingCatalogue* found = batchCatalogue(path);
    if (!found) return false;  // never rewritten, see below
    PendingCatalogue& pending = *found;
    if (what == caSeparate) {
      if (pending.lines.remove(fileName)) ++pending.unwritten;
    } else {
      pending.lines.set(fileName, line);
      ++pending.unwritten;
    }
    if (std::chrono::steady_clock::now() - lastFlush_ >= kBatchFlushInterval) FlushCatalogues();
    return true;
  }
  // A catalogue that exists but cannot be read is never rewritten: the
  // lines it holds would be lost. One reached through a link planted in the
  // store is neither read nor written.
  if (!NoLinkInStore(path)) return false;
  auto read = readTextFileForRewrite(path);
  if (!read) return false;
  std::vector<std::string>& lines = *read;
  if (what == caSeparate) {
    // No line of that name: nothing to remove, nothing to write.
    return !removeCatalogueLine(lines, fileName) || writeTextFile(path, lines);
  }
  setCatalogueLine(lines, fileName, line, layout_.style());
  return writeCatalogue(path, lines);
}

BackupState::PendingCatalogue* BackupState::batchCatalogue(const std::string& path) {
  auto it = batch_.find(path);
  if (it == batch_.end()) {
    if (!NoLinkInStore(path)) return nullptr;
    auto read = readTextFileForRewrite(path);
    if (!read) return nullptr;
    it = batch_.emplace(path, PendingCatalogue{IndexedCatalogue(std::move(*read), layout_.style())}).first;
  }
  return &it->second;
}

std::optional<std::string> BackupState::MarkCatalogueLine(const std::string& fileName,
                                                          const std::string& storeFolder) {
  if (!batching_ || cannotBeCatalogued(fileName)) return std::nullopt;
  PendingCatalogue* pending = batchCatalogue(layout_.catalogueIn(storeFolder, fileName));
  if (!pending) return std::nullopt;
  auto old = pending->lines.find(fileName);
  if (old) {
    pending->lines.set(fileName, catalogueLine(fileName, kPendingStamp));
    ++pending->unwritten;
  }
  return old;
}

void BackupState::UnmarkCatalogueLine(const std::string& fileName, const std::string& storeFolder,
                                      const std::string& oldLine) {
  if (!batching_) return;
  if (PendingCatalogue* pending = batchCatalogue(layout_.catalogueIn(storeFolder, fileName))) {
    pending->lines.set(fileName, oldLine);
    ++pending->unwritten;
  }
}

void BackupState::BeginCatalogueBatch() {
  batching_ = true;
  lastFlush_ = std::chrono::steady_clock::now();
}

bool BackupState::FlushCatalogues() {
  bool all = true;
  for (auto& [path, pending] : batch_) {
    if (pending.unwritten > 0 && writeCatalogue(path, pending.lines.lines())) pending.unwritten = 0;
    all = all && pending.unwritten == 0;
  }
  lastFlush_ = std::chrono::steady_clock::now();
  return all;
}

int64_t BackupState::EndCatalogueBatch() {
  FlushCatalogues();
  int64_t lost = 0;
  for (const auto& [path, pending] : batch_) lost += pending.unwritten;
  batch_.clear();
  batching_ = false;
  return lost;
}

std::string BackupState::MountRootOf(const std::string& root) {
  auto here = platform::fs().stat(root);
  if (!here || root.empty() || root[0] != '/') return {};
  std::string path = root;
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  while (path != "/") {
    size_t slash = path.rfind('/');
    std::string parent = slash == 0 ? "/" : path.substr(0, slash);
    auto up = platform::fs().stat(parent);
    if (!up || up->device != here->device) break;
    path = std::move(parent);
  }
  return path;
}

void BackupState::RecordFileSystem(const std::string& root) {
  if (layout_.style() != PathStyle::Posix) return;
  const std::string mount = MountRootOf(root);
  if (mount.empty()) return;
  const std::string record = layout_.fileSystemFile(StoreFolderName(root), root);
  if (!NoLinkInStore(record)) return;
  const std::vector<std::string> old = readTextFile(record, kMaxListLine);
  if (old.size() == 1 && old[0] == mount) return;
  std::string folder(directoryOf(record, layout_.style()));
  if (!platform::directoryExists(folder)) platform::createDirectories(folder);
  writeTextFile(record, {mount});
}

bool BackupState::IsDirectoryAttr(uint32_t attr) { return (attr >= 16 && attr <= 23) || (attr >= 48 && attr <= 55); }

std::string BackupState::NotCataloguedLine(std::string_view path, bool isDirectory) {
  std::string shown;
  shown.reserve(path.size());
  for (char c : path) {
    const unsigned char u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7f) {
      // The Control Pictures block: U+2400 + the byte, U+2421 for DEL, in
      // UTF-8 E2 90 80+.
      const unsigned code = u == 0x7f ? 0x21 : u;
      shown += "\xE2\x90";
      shown.push_back(static_cast<char>(0x80 + code));
    } else {
      shown.push_back(c);
    }
  }
  const bool tooLong = !hasControlCharacter(path) && path.size() > kMaxPathBytes;
  return std::string(isDirectory ? texts::kNotCataloguedDir : texts::kNotCataloguedFile) + '"' + shown + '"' +
         (tooLong ? texts::kNotCataloguedLong : texts::kNotCataloguedAfter);
}

std::string BackupState::ChangeLine(const TFileChange& change) {
  const char* kind = change.Kind == ckChanged ? texts::kChanged : change.Kind == ckDeleted ? texts::kDeleted : texts::kCreated;
  const char* action = texts::kDoNothing;
  switch (change.Action) {
    case caNothing: action = texts::kDoNothing; break;
    case caReplace: action = texts::kReplace; break;
    case caRestore: action = texts::kRestore; break;
    case caAdd: action = texts::kAdd; break;
    case caSeparate: action = texts::kSeparate; break;
  }
  return change.FileName + kind + action;
}

void BackupState::ShowCounters() {
  observer_->dirCount(DirCount);
  observer_->fileCount(FileCount);
}

}  // namespace zapaslon::core
