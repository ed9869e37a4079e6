// A backend that keeps its whole world in memory: the registered
// directories, the differences the next check will find, the settings
// store and the autostart entry. It behaves like the core as far as the
// windows can tell (a check lists the differences with their proposed
// actions, an action run takes away what it carried out and checks again,
// the status line ends on "Готово..."), and it records what it was asked to
// do. The screenshot mode shows its example data; the window tests drive the
// windows with it.
#pragma once

#include <functional>
#include <optional>

#include "app/backend_port.h"

namespace zapaslon::app {

enum class ChangeKind : uint8_t { Changed = 1, Deleted = 2, Created = 3 };

struct MemoryDifference {
  std::string fileName;
  ChangeKind kind = ChangeKind::Changed;
};

class MemoryPort : public BackendPort {
 public:
  // ---- The world the next check sees ----
  std::vector<std::string> dirs;                   // registered directories
  bool listExists = false;                         // BackUp.ini is there
  std::vector<std::string> unavailableDirs;        // registered but unreachable
  std::vector<MemoryDifference> differences;       // what differs from the store
  std::optional<AppSettings> storedSettings;       // nothing stored yet when empty
  bool autoRunEntry = false;
  std::string folder = "/opt/zapaslon/";

  // ---- What was asked ----
  int checkCount = 0;
  std::vector<bool> applyModes;                    // one entry per run: automatic?
  std::vector<std::string> addedDirs;
  std::vector<size_t> removedIndices;
  std::vector<std::pair<std::string, std::string>> restores;
  int storeRootCreated = 0;
  std::function<void()> duringCheck;               // called in the middle of every check

  // ---- BackendPort ----
  void setObserver(PortObserver* observer) override { observer_ = observer; }
  AppSettings settings() const override { return settings_; }
  void setSettings(const AppSettings& settings) override { settings_ = settings; }
  void loadSettings() override;
  void saveSettings() override { storedSettings = settings_; }
  void setAutoRun() override { autoRunEntry = true; }
  void removeAutoRun() override { autoRunEntry = false; }
  std::string programFolder() const override { return folder; }
  void createStoreRoot() override { ++storeRootCreated; }
  bool backUpListExists() const override { return listExists; }
  void loadBackUpDirs() override { loadedDirs_ = dirs; }
  std::vector<std::string> backUpDirs() const override { return loadedDirs_; }
  void setStopRequested(bool value) override { stop_ = value; }
  bool stopRequested() const override { return stop_; }
  void setWarningCounters(bool value) override { warningCounters_ = value; }
  bool warningCounters() const { return warningCounters_; }
  bool noChanges() const override { return noChanges_; }
  void setNoChanges(bool value) override { noChanges_ = value; }
  std::vector<std::string> changeListLines() const override;
  size_t unavailableCount() const override { return unavailable_.size(); }
  size_t changeCount() const override { return changes_.size(); }
  void setAction(size_t record, ChangeAction action) override;
  void showChangeList() override {
    if (observer_) observer_->changeListChanged();
  }
  void checkChanges() override;
  void applyActions(bool automatic) override;
  void executeCommand() override;
  void addDirectoryCommand(const std::string& dir) override;
  void removeBackUpDir(size_t index) override;
  void selectiveRestore(RestoreDialogs& dialogs) override;

  struct Record {
    std::string fileName;
    ChangeKind kind;
    ChangeAction action;
  };
  const std::vector<Record>& records() const { return changes_; }

 private:
  PortObserver* observer_ = nullptr;
  AppSettings settings_;
  std::vector<std::string> loadedDirs_;
  std::vector<std::string> unavailable_;
  std::vector<Record> changes_;
  bool stop_ = false;
  bool warningCounters_ = false;
  bool noChanges_ = false;
};

}  // namespace zapaslon::app
