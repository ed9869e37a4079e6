// The check for changes: every registered directory is walked breadth-first
// into ScanLines (path=stamp, the catalogue's own line format) and compared
// with its catalogue.
//
// The catalogue is read and indexed on a thread of its own while the walk
// lists the tree. The comparison indexes it by name in a hash table, so a
// check costs one lookup per scanned file whatever the order of the two
// lists; as a catalogue is mostly in the order of the walk that wrote it,
// the line after the last one matched is tried first.
// The records come out as a front-to-back search of the catalogue would
// give them: a scan line takes the first catalogue line of its name, the
// changed and created records follow the scan order, and the lines left over
// give the deleted records in catalogue order.
//
// The walk never enters the store root: a registered directory may hold
// the program folder (the home folder holds ~/.local/share/Zapaslon), and
// the store's own files would otherwise be found new by every check and
// stored again, the store growing with each run. The store root is known
// by its path and, for an entry of its name, by its identity on the device,
// so a tree registered through a symbolic link does not enter it either.
//
// A walk ended by Stop met only part of the tree, so the lines it did not
// reach tell nothing: a stopped check reports what it found changed or
// created, no deleted file, and says in the status line that it was stopped.
// In the same way a directory that exists but cannot be listed (no
// permission, an I/O error) is shown as not available, and the catalogue
// lines below it give no deleted record: separating them would drop the
// stored copies of files that are still there. A directory that is gone is
// walked as empty, so its files are reported deleted.
#include <algorithm>
#include <future>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <unordered_set>

#include "core/catalogue.h"
#include "core/report_texts.h"
#include "core/state.h"
#include "core/textfile.h"
#include "core/worker_pool.h"
#include "platform/fs.h"

namespace zapaslon::core {

namespace {

// Threads that list directories ahead of a walk, at most. A check of
// 100 000 files in 1 000 folders (warm cache, ext4) took 0.25 s with one,
// 0.16-0.21 s with two or three, 0.22 s with four and 0.31-0.36 s with
// eight on one machine; on a shared 15-processor one, with the catalogue
// read beside the walk, the whole command took 0.10 s with three, 0.08-0.09
// with four and 0.06-0.07 with six or eight (medians of seven runs): past
// six the readers gain nothing more.
constexpr int kMaxReaders = 6;

// A registered directory the check can walk: an absolute path (a drive
// letter and a colon in the Windows form), not ending in a separator, with
// no control character and no "." or ".." component. A line of BackUp.ini that is
// none of this (an empty line or a relative path of a hand-edited file,
// say) is reported as not available: it is never walked relative to the
// current directory, and its store paths never climb out of its store
// folder.
bool walkable(std::string_view dir, PathStyle style) {
  const char sep = separatorOf(style);
  if (dir.empty() || cannotBeCatalogued(dir) || dir.back() == sep) return false;
  if (style == PathStyle::Posix ? dir[0] != '/' : !(dir.size() >= 3 && dir[1] == ':' && dir[2] == '\\'))
    return false;
  for (size_t start = 0; start <= dir.size();) {
    size_t end = dir.find(sep, start);
    if (end == std::string_view::npos) end = dir.size();
    std::string_view part = dir.substr(start, end - start);
    if (part == "." || part == "..") return false;
    start = end + 1;
  }
  return true;
}


// True when a catalogue line's name is a file path below root: root, the
// separator, and then names that are neither empty nor "." nor "..". Any
// other line (a damaged one, one naming a file elsewhere) could make a
// restore create files and folders outside the tree, or separate what
// belongs to another directory.
bool namesFileBelow(std::string_view name, std::string_view root, char sep) {
  if (name.size() <= root.size() + 1 || name.compare(0, root.size(), root) != 0 || name[root.size()] != sep)
    return false;
  for (size_t start = root.size() + 1; start <= name.size();) {
    size_t end = name.find(sep, start);
    if (end == std::string_view::npos) end = name.size();
    std::string_view part = name.substr(start, end - start);
    if (part.empty() || part == "." || part == "..") return false;
    start = end + 1;
  }
  return true;
}

std::string quoted(std::string_view before, std::string_view path, std::string_view after) {
  std::string out(before);
  out.push_back('"');
  out.append(path);
  out.push_back('"');
  out.append(after);
  return out;
}

// The good lines of a catalogue below root, gathered in one block of text
// (a view per line would point into a string that grows), and the index of
// them by name.
struct LoadedCatalogue {
  struct View {
    std::string_view name, value;
    bool taken;
    bool first;  // the first line of its name, the one the index gives
  };
  TextFileRead read;
  int64_t foreign = 0;  // well-formed lines that name no file below root
  std::string text;
  std::vector<View> lines;
  // name -> the first line of that name.
  std::unordered_map<std::string_view, uint32_t> index;
};

void loadCatalogue(LoadedCatalogue& out, const std::string& path, const std::string& root, char sep,
                   const std::function<void()>& pump, bool throughLink) {
  if (throughLink) {
    // Reached through a link planted in the store: a file from elsewhere,
    // never taken for the catalogue.
    out.read.state = TextFileState::Unreadable;
    return;
  }
  struct Span {
    size_t nameAt, nameSize, valueAt, valueSize;
  };
  std::vector<Span> spans;
  out.read = readTextLines(path, kMaxCatalogueLine, [&](std::string_view l) {
    if (pump) pump();
    auto e = splitCatalogueLine(l);
    if (!e) {
      if (!l.empty()) ++out.foreign;  // an empty line holds nothing, damaged or not
      return;
    }
    if (!namesFileBelow(e->name, root, sep)) {
      ++out.foreign;
      return;
    }
    spans.push_back({out.text.size(), e->name.size(), out.text.size() + e->name.size() + 1, e->value.size()});
    out.text.append(l);
  });
  if (out.read.state == TextFileState::Unreadable) return;
  out.lines.reserve(spans.size());
  const std::string_view text(out.text);
  for (const auto& sp : spans)
    out.lines.push_back({text.substr(sp.nameAt, sp.nameSize), text.substr(sp.valueAt, sp.valueSize), false, false});
  spans.clear();
  spans.shrink_to_fit();
  // Scan names are unique (one walk meets every path once), so each is
  // looked up once; a later line of the same name in a damaged catalogue is
  // never taken and is left over, as a front-to-back search would leave it.
  out.index.reserve(out.lines.size());
  for (uint32_t i = 0; i < out.lines.size(); ++i) out.lines[i].first = out.index.try_emplace(out.lines[i].name, i).second;
}

// True when a and b show the same unchanged file, or both no file: a
// catalogue is written to a new file and renamed over the old one.
bool sameFile(const std::optional<platform::FindData>& a, const std::optional<platform::FindData>& b) {
  if (!a || !b) return !a && !b;
  return a->device == b->device && a->inode == b->inode && a->size == b->size && a->mtime == b->mtime &&
         a->mtimeNsec == b->mtimeNsec;
}

}  // namespace

// A catalogue read on a thread of its own while the walk lists the tree:
// the check holds the store lock, so nothing writes it meanwhile.
struct CatalogueLoad {
  std::string path;
  std::optional<platform::FindData> before;  // the file as the thread found it
  LoadedCatalogue catalogue;
  std::promise<void> done;
  std::future<void> ready = done.get_future();
  std::thread thread;
  ~CatalogueLoad() {
    if (thread.joinable()) thread.join();
  }
};

void BackupState::CheckChanges() {
  if (batching_) FlushCatalogues();  // the check reads the catalogues from disk
  StopRequested = false;
  CheckStopped = false;
  LockScope locked(*this);
  if (!locked.ok()) {
    // Another process works on the store: nothing was compared, and the
    // list says so instead of "Изменений нет...".
    Unavailable.clear();
    Changes.clear();
    Checked.clear();
    ChangeListLines = {texts::kStoreBusy};
    observer_->changeList(ChangeListLines);
    NoChanges = false;
    CheckStopped = LastLock == LockOutcome::Stopped;
    Status(texts::kStoreBusy);
    return;
  }
  Unavailable.clear();
  DirCount = 1;
  FileCount = 0;
  ShowCounters();
  Pump();
  Changes.clear();
  Checked.clear();
  ReadFailures = 0;
  UnreadableCatalogues.clear();
  ChangeListLines.clear();
  observer_->changeList(ChangeListLines);
  Status(texts::kCheckingStore);
  // The list itself first: one that cannot be read names no directory, and
  // that is no "no changes".
  if (ListRead.state == TextFileState::Unreadable) {
    Unavailable.push_back(quoted(texts::kListBefore, layout_.listFile(), std::string(texts::kUnreadableAfter) + " ..."));
    ++ReadFailures;
  } else if (ListRead.damaged > 0) {
    Unavailable.push_back(
        quoted(texts::kListBefore, layout_.listFile(), texts::kDamagedAfter + std::to_string(ListRead.damaged)));
  }

  // A store that is not there has no catalogues to compare with, and the
  // walk would make store folders below an empty mount point: the check
  // says so on its first line and walks nothing.
  if (!StoreAvailable()) {
    Unavailable.push_back(StoreUnavailableText());
    ChangeListLines = Unavailable;
    observer_->changeList(ChangeListLines);
    NoChanges = true;
    observer_->changeListRed(true);
    observer_->progressPosition(0);
    Status(StoreUnavailableText());
    return;
  }

  const std::vector<std::string> dirs = BackUpDirs;  // the pump may not change the list under us
  namesFor_.reset();  // the store folder names are worked out afresh, once for the whole check
  for (const auto& root : dirs) {
    if (StopRequested) {
      CheckStopped = true;
      break;
    }
    // A registered directory in the store (only a hand-edited BackUp.ini
    // names one) is not walked.
    if (!walkable(root, layout_.style()) || layout_.insideStore(root) || !platform::directoryAvailable(root)) {
      Unavailable.push_back(std::string(texts::kUnavailableBefore) + '"' + root + '"' + texts::kUnavailableAfter);
      journal_->record("check", root, texts::kOutcomeUnavailable);
      continue;
    }
    bool complete = WalkTree(root, WalkMode::Check);
    const bool compared = CompareWithCatalogue(root, complete);
    if (!complete) CheckStopped = true;
    if (compared && complete && UnreadDirs.empty()) RecordFileSystem(root);
  }

  ShowChangeList();
  // The journal keeps the outcome of every check: the directories it could
  // not see (above), and the count of changes it left.
  journal_->record("check", "",
                  std::string(texts::kOutcomeChanges) + std::to_string(Changes.size()) +
                      (CheckStopped ? std::string(", ") + texts::kOutcomeStopped : std::string{}));
  journal_->flush();
  catalogueLoad_.reset();
  NoChanges = Changes.empty();
  observer_->changeListRed(!Changes.empty());
  observer_->progressPosition(0);
  Status(CheckStopped ? texts::kStopped : texts::kDone);
}

bool BackupState::WalkTree(const std::string& root, WalkMode mode) {
  walkRoot_.clear();
  walkFolderName_ = StoreFolderName(root);
  walkRoot_ = root;
  layout_.claimStoreFolder(walkFolderName_, root);

  catalogueLoad_.reset();
  if (mode == WalkMode::Check) {
    auto load = std::make_shared<CatalogueLoad>();
    load->path = layout_.catalogue(walkFolderName_, root);
    const bool throughLink = !NoLinkInStore(load->path);
    try {
      load->thread = std::thread([l = load.get(), root, sep = layout_.separator(), throughLink] {
        try {
          l->before = platform::fs().stat(l->path);
          loadCatalogue(l->catalogue, l->path, root, sep, {}, throughLink);
          l->done.set_value();
        } catch (...) {
          l->done.set_exception(std::current_exception());  // thrown again by the comparison
        }
      });
      catalogueLoad_ = std::move(load);
    } catch (const std::system_error&) {
      // No thread: CompareWithCatalogue reads it itself.
    }
  }

  exclusions_ = ExclusionList(Settings.Exclude);
  ScanLines.clear();
  ScanDirs.clear();
  UnreadDirs.clear();
  ScanDirs.push_back(root);
  auto scan = [&](const std::string& dir) {
    if (layout_.insideStore(dir)) return;  // whatever scan put it in ScanDirs
    if (mode == WalkMode::Check)
      CheckScanDir(dir);
    else if (ArchiveScanDir)
      ArchiveScanDir(dir);
  };
  // The directories are listed ahead of the walk, side by side; the walk
  // takes the listings in its own order.
  DirectoryReader reader(std::min(WorkerCount(Settings.Jobs), kMaxReaders));
  reader_ = &reader;
  struct Forget {
    DirectoryReader*& reader;
    ~Forget() { reader = nullptr; }
  } forget{reader_};
  scan(root);
  // ScanDirs grows while the loop runs: breadth-first, no recursion.
  size_t expected = 1;
  for (size_t i = 1; i < ScanDirs.size(); ++i) {
    for (; expected < ScanDirs.size(); ++expected) reader.Expect(ScanDirs[expected]);
    Pump();
    if (StopRequested) return false;
    std::string dir = ScanDirs[i];  // a copy: the scan appends to ScanDirs
    scan(dir);
  }
  return !StopRequested;
}

std::optional<std::vector<platform::FindData>> BackupState::ListScanDir(const std::string& dir) {
  if (!reader_) return platform::fs().list(dir);
  return reader_->List(dir, [this] { Pump(); });
}

void BackupState::CheckScanDir(const std::string& dir) {
  auto entries = ListScanDir(dir);
  if (!entries) {
    if (platform::directoryExists(dir)) {
      UnreadDirs.push_back(dir);
      Unavailable.push_back(std::string(texts::kUnavailableBefore) + '"' + dir + '"' + texts::kUnavailableAfter);
    }
    return;
  }
  const char sep = layout_.separator();
  for (const auto& e : *entries) {
    Pump();
    if (StopRequested) return;
    if (e.attr & platform::kSpecial) continue;  // FIFOs, sockets, devices are never stored
    if (PassOverTemporary(dir, e)) continue;  // the program's own, never catalogued
    if (!exclusions_.empty() && exclusions_.excludes(e.name)) continue;  // neither stored nor listed
    std::string path;
    path.reserve(dir.size() + 1 + e.name.size() + 12);
    path.append(dir).push_back(sep);
    path.append(e.name);
    if (IsDirectoryAttr(e.attr)) {
      if (e.isSymlink) continue;  // a link is never followed into a directory
      if (IsStoreRoot(path)) continue;  // the store's own files are never backed up
      if (cannotBeCatalogued(path)) {
        Unavailable.push_back(NotCataloguedLine(path, true));
        continue;
      }
      ScanDirs.push_back(std::move(path));
      ++DirCount;
      observer_->dirCount(DirCount);
    } else {
      if (cannotBeCatalogued(path)) {
        Unavailable.push_back(NotCataloguedLine(path, false));
        continue;
      }
      path.push_back('=');
      path += stampText(stampOf(e.mtime));
      ScanLines.push_back(std::move(path));
      ++FileCount;
      observer_->fileCount(FileCount);
      if (WarningCounters) observer_->warningChangeFiles(FileCount);
    }
  }
}

bool BackupState::CompareWithCatalogue(const std::string& root, bool complete) {
  const std::string folderName = StoreFolderName(root);
  const std::string cataloguePath = layout_.catalogue(folderName, root);
  const char sep = layout_.separator();

  std::shared_ptr<CatalogueLoad> load = std::move(catalogueLoad_);
  LoadedCatalogue own;
  LoadedCatalogue* loaded = &own;
  if (load && load->path == cataloguePath) {
    while (load->ready.wait_for(std::chrono::milliseconds(20)) != std::future_status::ready) Pump();
    load->ready.get();
  }
  if (load && load->path == cataloguePath && sameFile(load->before, platform::fs().stat(cataloguePath))) {
    loaded = &load->catalogue;
  } else {
    load.reset();
    loadCatalogue(own, cataloguePath, root, sep, [this] { Pump(); }, !NoLinkInStore(cataloguePath));
  }
  const TextFileRead& read = loaded->read;
  const int64_t foreign = loaded->foreign;
  auto& lines = loaded->lines;
  auto& index = loaded->index;
  if (read.state == TextFileState::Unreadable) {
    // Compared with nothing, every file would read as created, and a later
    // write of the catalogue would drop what it holds.
    Unavailable.push_back(quoted(texts::kCatalogueBefore, cataloguePath,
                                 quoted(std::string(texts::kUnreadableAfter) + texts::kNotCheckedBefore, root,
                                        texts::kNotCheckedAfter)));
    ++ReadFailures;
    UnreadableCatalogues.push_back(cataloguePath);
    return false;
  }
  if (read.damaged + foreign > 0)
    Unavailable.push_back(
        quoted(texts::kCatalogueBefore, cataloguePath, texts::kDamagedAfter + std::to_string(read.damaged + foreign)));

  // A directory whose catalogue names files but whose walk met nothing at
  // all, or that lies on another file system than at its last check, is
  // an empty mount folder (the medium or share is gone) or a folder the
  // files were taken out of, not a tree whose files were all deleted:
  // separating them would drop every stored copy, restoring them would
  // fill the mount folder on the wrong file system.
  if (!lines.empty()) {
    const bool empty = ScanLines.empty() && ScanDirs.size() == 1 && UnreadDirs.empty() && complete &&
                       platform::directoryExists(root);
    bool moved = false;
    if (!empty && layout_.style() == PathStyle::Posix && platform::directoryExists(root)) {
      const auto last = readTextFile(layout_.fileSystemFile(folderName, root), kMaxListLine);
      moved = last.size() == 1 && last[0] != MountRootOf(root);
    }
    if (empty || moved) {
      Unavailable.push_back(quoted(texts::kUnavailableBefore, root, texts::kUnavailableAfter));
      return false;
    }
  }

  CheckedDirectory checked;
  checked.root = root;
  checked.firstChange = Changes.size();
  checked.catalogued = static_cast<int64_t>(lines.size());

  observer_->progressMaximum(static_cast<int64_t>(ScanLines.size()));
  auto record = [&](std::string_view name, TChangeKind kind, TChangeAction action) {
    Changes.push_back({std::string(name), layout_.storePath(folderName, name), kind, action});
  };
  size_t next = 0;
  for (size_t k = 0; k < ScanLines.size(); ++k) {
    Pump();
    observer_->progressPosition(static_cast<int64_t>(k));
    if (WarningCounters) observer_->warningFileList(static_cast<int64_t>(k) + 1);
    const std::string_view scan = ScanLines[k];
    auto s = splitCatalogueLine(scan);
    if (!s) continue;  // every scan line holds "="; kept for safety
    // The catalogue was mostly written in the order of an earlier walk:
    // the line after the last one taken is tried before the index.
    size_t at;
    if (next < lines.size() && lines[next].first && lines[next].name == s->name) {
      at = next;
    } else {
      auto it = index.find(s->name);
      if (it == index.end()) {
        record(s->name, ckCreated, caAdd);
        continue;
      }
      at = it->second;
    }
    auto& c = lines[at];
    if (c.taken) {
      record(s->name, ckCreated, caAdd);
      continue;
    }
    next = at + 1;
    c.taken = true;
    if (c.value != s->value) record(s->name, ckChanged, caReplace);
  }

  if (complete) {
    // A line lies below an unread directory when one of its parent paths
    // is one (a lookup per separator of the name).
    const std::unordered_set<std::string_view> unread(UnreadDirs.begin(), UnreadDirs.end());
    auto belowUnread = [&](std::string_view name) {
      for (size_t p = name.rfind(sep); p != std::string_view::npos && p > 0; p = name.rfind(sep, p - 1))
        if (unread.count(name.substr(0, p))) return true;
      return false;
    };
    const TChangeAction deletedAction = Settings.AutoSeparate ? caSeparate : caRestore;
    // The line of a file that became excluded stays with its store file:
    // it was not looked for, so it is not reported deleted.
    for (const auto& c : lines)
      if (!c.taken && (unread.empty() || !belowUnread(c.name)) && !exclusions_.excludesBelow(c.name, root, sep)) {
        record(c.name, ckDeleted, deletedAction);
        ++checked.deleted;
      }
  }
  checked.endChange = Changes.size();
  Checked.push_back(std::move(checked));
  return true;
}

bool BackupState::IsStoreRoot(const std::string& path) const {
  const std::string root = layout_.storeRoot();
  if (path == root) return true;
  if (nameOf(path, layout_.style()) != kStoreRootName) return false;
  auto a = platform::fs().stat(path);
  auto b = platform::fs().stat(root);
  return a && b && (a->attr & platform::kDirectory) && a->device == b->device && a->inode == b->inode;
}

void BackupState::ShowChangeList() {
  std::vector<std::string> lines = Unavailable;
  // A stopped check has seen only part of the trees: no "no changes".
  if (Changes.empty() && ReadFailures == 0 && !CheckStopped) {
    lines.emplace_back(texts::kNoChanges);
  } else if (!Changes.empty()) {
    lines.reserve(lines.size() + Changes.size());
    for (const auto& c : Changes) lines.push_back(ChangeLine(c));
  }
  ChangeListLines = std::move(lines);
  observer_->changeList(ChangeListLines);
}

}  // namespace zapaslon::core
