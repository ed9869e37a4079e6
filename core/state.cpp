// The store operations of the working state: the list of registered
// directories, the store folder of each, the paths derived from them, and
// the update of one catalogue line.
#include "core/state.h"

#include "core/catalogue.h"
#include "core/textfile.h"
#include "platform/fs.h"

namespace zapaslon::core {

BackupState::BackupState(StoreLayout layout) : layout_(std::move(layout)) {}

bool BackupState::CreateStoreRoot() {
  std::string root = layout_.storeRoot();
  return platform::directoryExists(root) || platform::createDirectories(root);
}

void BackupState::LoadBackUpDirs() {
  BackUpDirs = readTextFile(layout_.listFile());
  observer_->backUpDirList(BackUpDirs);
}

std::string BackupState::StoreFolderName(std::string_view dir) const {
  if (!walkRoot_.empty() && dir == walkRoot_) return walkFolderName_;
  return layout_.storeFolderName(dir, BackUpDirs);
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
  for (const auto& d : BackUpDirs)
    if (d == dir) return true;
  if (hasLineBreak(dir)) return false;
  // The file is read afresh and rewritten whole, so that an old file that
  // does not end in CR LF (or ends in Ctrl-Z) cannot swallow the new line.
  auto lines = readTextFile(layout_.listFile());
  lines.push_back(dir);
  bool written = writeTextFile(layout_.listFile(), lines);
  BackUpDirs.push_back(dir);
  observer_->backUpDirList(BackUpDirs);
  return written;
}

bool BackupState::RemoveBackUpDir(size_t index) {
  if (index >= BackUpDirs.size()) return false;
  BackUpDirs.erase(BackUpDirs.begin() + static_cast<std::ptrdiff_t>(index));
  walkRoot_.clear();  // the names of the others are worked out afresh
  bool written = writeTextFile(layout_.listFile(), BackUpDirs);
  observer_->backUpDirList(BackUpDirs);
  return written;
}

bool BackupState::UpdateCatalogue(const std::string& fileName, const std::string& storeFolder, TChangeAction what) {
  if (hasLineBreak(fileName)) return false;
  const std::string path = layout_.catalogueIn(storeFolder, fileName);
  auto lines = readTextFile(path);
  if (what == caSeparate) {
    // No line of that name: nothing to remove, nothing to write.
    return !removeCatalogueLine(lines, fileName) || writeTextFile(path, lines);
  }
  if (what != caReplace && what != caAdd) return false;
  // A file that is gone has no stamp: its line keeps what it held, so the
  // next check reports what is really there.
  auto found = platform::fs().stat(fileName);
  if (!found || (found->attr & platform::kDirectory) || !(found->attr & platform::kArchive)) return false;
  setCatalogueLine(lines, fileName, catalogueLine(fileName, stampOf(found->mtime)), layout_.style());
  std::string folder(directoryOf(path, layout_.style()));
  if (!platform::directoryExists(folder)) platform::createDirectories(folder);
  return writeTextFile(path, lines);
}

bool BackupState::IsDirectoryAttr(uint32_t attr) { return (attr >= 16 && attr <= 23) || (attr >= 48 && attr <= 55); }

std::string BackupState::NotCataloguedLine(std::string_view path, bool isDirectory) {
  std::string shown;
  for (char c : path) {
    if (c == '\r')
      shown += texts::kShownCr;
    else if (c == '\n')
      shown += texts::kShownLf;
    else
      shown.push_back(c);
  }
  return std::string(isDirectory ? texts::kNotCataloguedDir : texts::kNotCataloguedFile) + '"' + shown + '"' +
         texts::kNotCataloguedAfter;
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
