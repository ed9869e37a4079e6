#include "app/memory_port.h"

#include <algorithm>

#include "app/app_texts.h"

namespace zapaslon::app {

namespace {

const char* kindText(ChangeKind kind) {
  switch (kind) {
    case ChangeKind::Changed: return " : изменен!";
    case ChangeKind::Deleted: return " : удален!";
    case ChangeKind::Created: return " : создан!";
  }
  return "";
}

const char* actionText(ChangeAction action) {
  switch (action) {
    case ChangeAction::Nothing: return " - ничего не делать...";
    case ChangeAction::Replace: return " - заменить в архиве...";
    case ChangeAction::Restore: return " - восстановить из архива...";
    case ChangeAction::Add: return " - записать в архив...";
    case ChangeAction::Separate: return " - отделить от архива...";
  }
  return "";
}

}  // namespace

void MemoryPort::loadSettings() {
  if (storedSettings) {
    settings_ = *storedSettings;
    return;
  }
  settings_ = AppSettings{};
  saveSettings();
  setAutoRun();
}

std::vector<std::string> MemoryPort::changeListLines() const {
  std::vector<std::string> lines = unavailable_;
  if (changes_.empty()) lines.push_back("Изменений нет...");
  for (const Record& r : changes_) lines.push_back(r.fileName + kindText(r.kind) + actionText(r.action));
  return lines;
}

void MemoryPort::setAction(size_t record, ChangeAction action) {
  if (record < changes_.size()) changes_[record].action = action;
}

void MemoryPort::checkChanges() {
  ++checkCount;
  stop_ = false;
  unavailable_.clear();
  changes_.clear();
  if (observer_) {
    observer_->counters(1, 0);
    observer_->pump();
    observer_->changeListChanged();
    observer_->statusText("Проверяю архив...");
  }
  for (const std::string& dir : unavailableDirs) unavailable_.push_back("Директория \"" + dir + "\" не доступна ...");
  int64_t files = 0;
  for (const MemoryDifference& d : differences) {
    ChangeAction proposed = ChangeAction::Replace;
    if (d.kind == ChangeKind::Created) proposed = ChangeAction::Add;
    if (d.kind == ChangeKind::Deleted) proposed = settings_.AutoSeparate ? ChangeAction::Separate : ChangeAction::Restore;
    changes_.push_back({d.fileName, d.kind, proposed});
    ++files;
    if (observer_) {
      observer_->counters(1, files);
      if (warningCounters_) {
        observer_->warningWalkCounter(files);
        observer_->warningCompareCounter(files);
      }
      observer_->pump();
    }
  }
  if (duringCheck) duringCheck();
  noChanges_ = changes_.empty();
  if (observer_) {
    observer_->changeListChanged();
    observer_->progressPosition(0);
    observer_->statusText("Готово...");
  }
}

void MemoryPort::applyActions(bool automatic) {
  applyModes.push_back(automatic);
  std::vector<std::string> done;
  for (size_t i = 0; i < changes_.size(); ++i) {
    const Record& r = changes_[i];
    if (observer_ && warningCounters_) observer_->warningWalkCounter(static_cast<int64_t>(i));
    bool allowed = false;
    switch (r.action) {
      case ChangeAction::Nothing: allowed = false; break;
      case ChangeAction::Replace: allowed = !automatic || settings_.AutoReplace; break;
      case ChangeAction::Restore: allowed = !automatic || settings_.AutoRestore; break;
      case ChangeAction::Add: allowed = !automatic || settings_.AutoSave; break;
      case ChangeAction::Separate: allowed = !automatic || settings_.AutoSeparate; break;
    }
    if (allowed) done.push_back(r.fileName);
  }
  std::erase_if(differences, [&](const MemoryDifference& d) {
    return std::find(done.begin(), done.end(), d.fileName) != done.end();
  });
  checkChanges();
}

void MemoryPort::executeCommand() {
  applyActions(false);
  if (!observer_) return;
  observer_->statusText(changes_.empty() ? text::kHintCheck : text::kDone);
  observer_->progressPosition(0);
}

void MemoryPort::addDirectoryCommand(const std::string& dir) {
  stop_ = false;
  if (dir.empty() || dir.back() == '/') {
    if (observer_) observer_->message(text::kRootRefused);
    return;
  }
  addedDirs.push_back(dir);
  if (observer_) {
    observer_->counters(1, 0);
    observer_->pump();
  }
  if (!stop_ && std::find(loadedDirs_.begin(), loadedDirs_.end(), dir) == loadedDirs_.end()) {
    loadedDirs_.push_back(dir);
    dirs = loadedDirs_;
    listExists = true;
    if (observer_) observer_->backUpDirsChanged();
  }
  if (!observer_) return;
  if (stop_) {
    observer_->progressPosition(0);
    observer_->statusText(text::kStopped);
  } else {
    observer_->statusText(text::kDone);
  }
}

void MemoryPort::removeBackUpDir(size_t index) {
  removedIndices.push_back(index);
  if (index >= loadedDirs_.size()) return;
  loadedDirs_.erase(loadedDirs_.begin() + static_cast<std::ptrdiff_t>(index));
  dirs = loadedDirs_;
  if (observer_) observer_->backUpDirsChanged();
}

void MemoryPort::selectiveRestore(RestoreDialogs& dialogs) {
  const std::optional<std::string> chosen =
      dialogs.chooseStoreFile(text::kOpenTitle, "Файлы архива|*.zbak|Все файлы|*.*", folder + "BackUp/");
  if (!chosen) return;
  std::string name = chosen->substr(chosen->find_last_of('/') + 1);
  name.resize(name.size() > 5 ? name.size() - 5 : 0);
  if (observer_) observer_->statusText(text::kRestoringFrom + *chosen + text::kEllipsis);
  const std::optional<std::string> target = dialogs.chooseTarget(text::kSaveTitle, name);
  if (!target) return;
  restores.emplace_back(*chosen, *target);
  if (observer_) {
    observer_->statusText(text::kDone);
    observer_->progressPosition(0);
  }
}

}  // namespace zapaslon::app
