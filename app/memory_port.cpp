/*
 * Plays the core's part in memory: commands work on plain member lists, and the observer is told
 * of the results through status, counter, progress and list calls. The pending differences are the
 * source of what a check finds; checkChanges turns them into change records, and applyActions
 * erases the handled ones and checks again, so the shown list follows from what is left. Commands
 * also append their arguments to record vectors such as applyModes and treeRestores. A stop flag,
 * cleared when a check or an addition begins, is read after the observer's pump has run.
 */
#include "app/memory_port.h"

#include <algorithm>

#include "app/app_texts.h"
#include "core/state.h"
#include "core/texts.h"

namespace zapaslon::app {

// Without stored settings this acts as a first start: defaults are taken, saved, and the automatic
// start is set up.
void MemoryPort::loadSettings() {
  if (storedSettings) {
    settings_ = *storedSettings;
    return;
  }
  settings_ = core::TSettings{};
  saveSettings();
  setAutoRun();
}

void MemoryPort::setAction(size_t record, core::TChangeAction action) {
  if (record < changes_.size()) changes_[record].Action = action;
}

void MemoryPort::showChangeList() {
  std::vector<std::string> lines = unavailable_;
  if (changes_.empty() && !checkStopped_) lines.emplace_back(core::texts::kNoChanges);
  for (const core::TFileChange& c : changes_) lines.push_back(core::BackupState::ChangeLine(c));
  observer_->changeList(lines);
  observer_->changeListRed(!changes_.empty());
}

void MemoryPort::checkChanges() {
  ++checkCount;
  stop_ = false;
  checkStopped_ = false;
  unavailable_.clear();
  changes_.clear();
  observer_->dirCount(1);
  observer_->fileCount(0);
  observer_->pump();
  showChangeList();
  observer_->status(core::texts::kCheckingStore);
  for (const std::string& dir : unavailableDirs)
    unavailable_.push_back(core::texts::kUnavailableBefore + ('"' + dir + '"') + core::texts::kUnavailableAfter);
  int64_t files = 0;
  for (const MemoryDifference& d : differences) {
    // Tested before each difference, so records already found stay in the list after a stop.
    if (stop_) {
      checkStopped_ = true;
      break;
    }
    core::TChangeAction proposed = core::caReplace;
    if (d.kind == core::ckCreated) proposed = core::caAdd;
    if (d.kind == core::ckDeleted) proposed = settings_.AutoSeparate ? core::caSeparate : core::caRestore;
    changes_.push_back({d.fileName, folder + "BackUp" + d.fileName, d.kind, proposed});
    ++files;
    observer_->fileCount(files);
    if (warningCounters_) {
      observer_->warningChangeFiles(files);
      observer_->warningFileList(files);
    }
    observer_->pump();
    if (duringCheck && files == 1) duringCheck();
  }
  if (duringCheck && differences.empty()) duringCheck();
  // Catches a stop raised while the last difference was handled, which the loop does not test
  // again.
  if (stop_) checkStopped_ = true;
  noChanges_ = changes_.empty();
  showChangeList();
  observer_->progressPosition(0);
  observer_->status(checkStopped_ ? core::texts::kStopped : core::texts::kDone);
}

// An automatic run carries out an action only if its setting is on; otherwise everything but
// caNothing is done. With only AutoSave on, a created file set to caAdd goes and a changed one set
// to caReplace stays.
void MemoryPort::applyActions(bool automatic) {
  applyModes.push_back(automatic);
  std::vector<std::string> done;
  for (size_t i = 0; i < changes_.size(); ++i) {
    const core::TFileChange& r = changes_[i];
    if (warningCounters_) observer_->warningChangeFiles(static_cast<int64_t>(i));
    bool allowed = false;
    switch (r.Action) {
      case core::caNothing: allowed = false; break;
      case core::caReplace: allowed = !automatic || settings_.AutoReplace; break;
      case core::caRestore: allowed = !automatic || settings_.AutoRestore; break;
      case core::caAdd: allowed = !automatic || settings_.AutoSave; break;
      case core::caSeparate: allowed = !automatic || settings_.AutoSeparate; break;
    }
    if (allowed) done.push_back(r.FileName);
  }
  std::erase_if(differences, [&](const MemoryDifference& d) {
    return std::find(done.begin(), done.end(), d.fileName) != done.end();
  });
  // Rebuilds the records, so actions chosen for the remaining files return to the proposed ones.
  // It also ends with its own status, hence the failure text comes after it.
  checkChanges();
  // The failures of the run: said by the status line, then listed, as the
  // core does.
  if (!failOnApply.empty()) {
    observer_->status(std::string(text::kDone) + " (не удалось: " + std::to_string(failOnApply.size()) + ")");
    observer_->failures(failOnApply);
    failOnApply.clear();
  }
}

// Returns the newest lines: of five, a count of 2 gives the fourth and fifth.
std::vector<std::string> MemoryPort::journalLines(size_t count) const {
  if (journal.size() <= count) return journal;
  return std::vector<std::string>(journal.end() - static_cast<std::ptrdiff_t>(count), journal.end());
}

std::vector<std::string> MemoryPort::verifyStore() {
  std::vector<std::string> lines = verifyFaults;
  lines.push_back(verifyFaults.empty() ? "Архив цел..." : "Архив повреждён!");
  observer_->status(lines.back());
  return lines;
}

bool MemoryPort::moveStore(const core::TSettings& settings, std::string& reason) {
  movedTo.push_back(settings.StoreFolder);
  settings_ = settings;
  storedSettings = settings_;
  // The closing slash matters because "BackUp" is appended directly to the folder elsewhere.
  folder = settings.StoreFolder.empty() ? "/opt/zapaslon/" : settings.StoreFolder + "/";
  return true;
}

void MemoryPort::executeCommand() {
  applyActions(false);
  observer_->status(changes_.empty() ? text::kHintCheck : text::kDone);
  observer_->progressPosition(0);
}

void MemoryPort::addDirectoryCommand(const std::string& dir) {
  stop_ = false;
  if (dir.empty() || dir.back() == '/') {
    observer_->messageBox(text::kRootRefused, core::MessageButtons::Ok);
    return;
  }
  addedDirs.push_back(dir);
  observer_->dirCount(1);
  observer_->fileCount(0);
  observer_->pump();
  // A directory is registered once, and not at all if a stop arrived during the pump.
  if (!stop_ && std::find(loadedDirs_.begin(), loadedDirs_.end(), dir) == loadedDirs_.end()) {
    loadedDirs_.push_back(dir);
    dirs = loadedDirs_;
    listExists = true;
    observer_->backUpDirList(loadedDirs_);
  }
  if (stop_) {
    observer_->progressPosition(0);
    observer_->status(text::kStopped);
  } else {
    observer_->status(text::kDone);
  }
}

void MemoryPort::removeBackUpDir(size_t index) {
  // Recorded before the range check, so a request with a bad index is noted too.
  removedIndices.push_back(index);
  if (index >= loadedDirs_.size()) return;
  loadedDirs_.erase(loadedDirs_.begin() + static_cast<std::ptrdiff_t>(index));
  dirs = loadedDirs_;
  observer_->backUpDirList(loadedDirs_);
}

void MemoryPort::restoreDirectoryTo(const std::string& dir, const std::string& target) {
  treeRestores.emplace_back(dir, target);
  observer_->progressMaximum(1);
  observer_->progressPosition(1);
  observer_->status(text::kDone);
  observer_->progressPosition(0);
}

void MemoryPort::selectiveRestore(core::RestoreDialogs& dialogs) {
  const std::optional<std::string> chosen =
      dialogs.chooseStoreFile(text::kOpenTitle, "Файлы архива|*.zbak|Все файлы|*.*", folder + "BackUp/");
  if (!chosen) return;
  std::string name = chosen->substr(chosen->find_last_of('/') + 1);
  // Cuts five characters, the length of ".zbak": "notes.txt.zbak" is offered as "notes.txt". A
  // name of five characters or fewer becomes empty.
  name.resize(name.size() > 5 ? name.size() - 5 : 0);
  observer_->status(text::kRestoringFrom + *chosen + text::kEllipsis);
  const std::optional<std::string> target = dialogs.chooseTarget(text::kSaveTitle, name);
  if (!target) return;
  restores.emplace_back(*chosen, *target);
  observer_->status(text::kDone);
  observer_->progressPosition(0);
}

}  // namespace zapaslon::app
