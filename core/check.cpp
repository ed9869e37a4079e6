// The check for changes: every registered directory is walked breadth-first
// into ScanLines (path=stamp, the catalogue's own line format) and compared
// with its catalogue.
//
// The comparison indexes the catalogue by name in a hash table, so a check
// costs one lookup per scanned file whatever the order of the two lists.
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
#include <unordered_map>
#include <unordered_set>

#include "core/catalogue.h"
#include "core/report_texts.h"
#include "core/state.h"
#include "core/textfile.h"
#include "platform/fs.h"

namespace zapaslon::core {

namespace {

// A registered directory the check can walk: an absolute path (a drive
// letter and a colon in the Windows form), not ending in a separator, with
// no line break and no "." or ".." component. A line of BackUp.ini that is
// none of this (an empty line or a relative path of a hand-edited file,
// say) is reported as not available: it is never walked relative to the
// current directory, and its store paths never climb out of its store
// folder.
bool walkable(std::string_view dir, PathStyle style) {
  const char sep = separatorOf(style);
  if (dir.empty() || hasLineBreak(dir) || dir.back() == sep) return false;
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

// True for the store root and everything in it: a registered directory
// there (only a hand-edited BackUp.ini names one) is not walked.
bool insideStore(std::string_view dir, const StoreLayout& layout) {
  const std::string root = layout.storeRoot();
  return dir.substr(0, root.size()) == root && (dir.size() == root.size() || dir[root.size()] == layout.separator());
}

}  // namespace

void BackupState::CheckChanges() {
  if (batching_) FlushCatalogues();  // the check reads the catalogues from disk
  StopRequested = false;
  CheckStopped = false;
  Unavailable.clear();
  DirCount = 1;
  FileCount = 0;
  ShowCounters();
  Pump();
  Changes.clear();
  ChangeListLines.clear();
  observer_->changeList(ChangeListLines);
  Status(texts::kCheckingStore);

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
    if (!walkable(root, layout_.style()) || insideStore(root, layout_) || !platform::directoryAvailable(root)) {
      Unavailable.push_back(std::string(texts::kUnavailableBefore) + '"' + root + '"' + texts::kUnavailableAfter);
      journal_->record("check", root, texts::kOutcomeUnavailable);
      continue;
    }
    bool complete = WalkTree(root, WalkMode::Check);
    CompareWithCatalogue(root, complete);
    if (!complete) CheckStopped = true;
  }

  ShowChangeList();
  // The journal keeps the outcome of every check: the directories it could
  // not see (above), and the count of changes it left.
  journal_->record("check", "",
                  std::string(texts::kOutcomeChanges) + std::to_string(Changes.size()) +
                      (CheckStopped ? std::string(", ") + texts::kOutcomeStopped : std::string{}));
  journal_->flush();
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

  exclusions_ = ExclusionList(Settings.Exclude);
  ScanLines.clear();
  ScanDirs.clear();
  UnreadDirs.clear();
  ScanDirs.push_back(root);
  auto scan = [&](const std::string& dir) {
    if (insideStore(dir, layout_)) return;  // whatever scan put it in ScanDirs
    if (mode == WalkMode::Check)
      CheckScanDir(dir);
    else if (ArchiveScanDir)
      ArchiveScanDir(dir);
  };
  scan(root);
  // ScanDirs grows while the loop runs: breadth-first, no recursion.
  for (size_t i = 1; i < ScanDirs.size(); ++i) {
    Pump();
    if (StopRequested) return false;
    std::string dir = ScanDirs[i];  // a copy: the scan appends to ScanDirs
    scan(dir);
  }
  return !StopRequested;
}

void BackupState::CheckScanDir(const std::string& dir) {
  auto entries = platform::fs().list(dir);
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
    if (!exclusions_.empty() && exclusions_.excludes(e.name)) continue;  // neither stored nor listed
    std::string path;
    path.reserve(dir.size() + 1 + e.name.size() + 12);
    path.append(dir).push_back(sep);
    path.append(e.name);
    if (IsDirectoryAttr(e.attr)) {
      if (e.isSymlink) continue;  // a link is never followed into a directory
      if (IsStoreRoot(path)) continue;  // the store's own files are never backed up
      if (hasLineBreak(e.name)) {
        Unavailable.push_back(NotCataloguedLine(path, true));
        continue;
      }
      ScanDirs.push_back(std::move(path));
      ++DirCount;
      observer_->dirCount(DirCount);
    } else {
      if (hasLineBreak(e.name)) {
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

void BackupState::CompareWithCatalogue(const std::string& root, bool complete) {
  const std::string folderName = StoreFolderName(root);
  const std::string text = platform::readFile(layout_.catalogue(folderName, root)).value_or(std::string{});

  struct Line {
    std::string_view name, value;
    bool taken;
  };
  std::vector<Line> lines;
  forEachTextLine(text, [&](std::string_view l) {
    if (auto e = splitCatalogueLine(l)) lines.push_back({e->name, e->value, false});
    Pump();
  });

  // name -> the first line of that name. Scan names are unique (one walk
  // meets every path once), so each is looked up once; a later line of the
  // same name in a damaged catalogue is never taken and is left over, as a
  // front-to-back search would leave it.
  std::unordered_map<std::string_view, uint32_t> index;
  index.reserve(lines.size());
  for (uint32_t i = 0; i < lines.size(); ++i) index.try_emplace(lines[i].name, i);

  observer_->progressMaximum(static_cast<int64_t>(ScanLines.size()));
  auto record = [&](std::string_view name, TChangeKind kind, TChangeAction action) {
    Changes.push_back({std::string(name), layout_.storePath(folderName, name), kind, action});
  };
  for (size_t k = 0; k < ScanLines.size(); ++k) {
    Pump();
    observer_->progressPosition(static_cast<int64_t>(k));
    if (WarningCounters) observer_->warningFileList(static_cast<int64_t>(k) + 1);
    const std::string_view scan = ScanLines[k];
    auto s = splitCatalogueLine(scan);
    if (!s) continue;  // every scan line holds "="; kept for safety
    auto it = index.find(s->name);
    if (it == index.end() || lines[it->second].taken) {
      record(s->name, ckCreated, caAdd);
      continue;
    }
    Line& c = lines[it->second];
    c.taken = true;
    if (c.value != s->value) record(s->name, ckChanged, caReplace);
  }

  if (!complete) return;
  // A line lies below an unread directory when one of its parent paths is
  // one (a lookup per separator of the name).
  const std::unordered_set<std::string_view> unread(UnreadDirs.begin(), UnreadDirs.end());
  const char sep = layout_.separator();
  auto belowUnread = [&](std::string_view name) {
    for (size_t p = name.rfind(sep); p != std::string_view::npos && p > 0; p = name.rfind(sep, p - 1))
      if (unread.count(name.substr(0, p))) return true;
    return false;
  };
  const TChangeAction deletedAction = Settings.AutoSeparate ? caSeparate : caRestore;
  // The line of a file that became excluded stays with its store file: it
  // was not looked for, so it is not reported deleted.
  for (const auto& c : lines)
    if (!c.taken && (unread.empty() || !belowUnread(c.name)) && !exclusions_.excludesBelow(c.name, root, sep))
      record(c.name, ckDeleted, deletedAction);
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
  if (Changes.empty()) {
    lines.emplace_back(texts::kNoChanges);
  } else {
    lines.reserve(lines.size() + Changes.size());
    for (const auto& c : Changes) lines.push_back(ChangeLine(c));
  }
  ChangeListLines = std::move(lines);
  observer_->changeList(ChangeListLines);
}

}  // namespace zapaslon::core
