// A port that keeps its whole world in memory: the registered directories,
// the differences the next check will find, the settings store and the
// autostart entry. It behaves like the core as far as the windows can tell
// (a check lists the differences with their proposed actions in the core's
// own lines, an action run takes away what it carried out and checks again,
// the status line ends on "Готово..."), and it records what it was asked to
// do. The screenshot mode shows its example data; the window tests drive the
// windows with it.
#pragma once

#include <functional>
#include <optional>

#include "app/core_port.h"

namespace zapaslon::app {

struct MemoryDifference {
  std::string fileName;
  core::TChangeKind kind = core::ckChanged;
};

class MemoryPort : public CorePort {
 public:
  // ---- The world the next check sees ----
  std::vector<std::string> dirs;                   // registered directories
  bool listExists = false;                         // BackUp.ini is there
  std::vector<std::string> unavailableDirs;        // registered but unreachable
  std::vector<MemoryDifference> differences;       // what differs from the store
  std::optional<core::TSettings> storedSettings;   // nothing stored yet when empty
  bool autoRunEntry = false;
  std::string folder = "/opt/zapaslon/";
  bool storeThere = true;                          // the store is available
  std::vector<std::string> journal;                // the journal's lines, oldest first
  std::vector<std::string> verifyFaults;           // what the next verification finds
  std::vector<core::FailedFile> failOnApply;       // what the next action run fails on

  // ---- What was asked ----
  int checkCount = 0;
  std::vector<bool> applyModes;                    // one entry per run: automatic?
  std::vector<std::string> addedDirs;
  std::vector<size_t> removedIndices;
  std::vector<std::pair<std::string, std::string>> restores;
  std::vector<std::pair<std::string, std::string>> treeRestores;  // (directory, target folder)
  std::vector<std::string> movedTo;                // every store folder moved to
  int storeRootCreated = 0;
  std::function<void()> duringCheck;               // called in the middle of every check
                                                   // (with "Стоп" pressed there, the check ends
                                                   // after the differences listed so far)

  // ---- CorePort ----
  void setObserver(core::Observer* observer) override { observer_ = observer ? observer : &silent_; }
  core::TSettings settings() const override { return settings_; }
  void setSettings(const core::TSettings& settings) override { settings_ = settings; }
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
  bool checkStopped() const override { return checkStopped_; }
  size_t unavailableCount() const override { return unavailable_.size(); }
  size_t changeCount() const override { return changes_.size(); }
  void setAction(size_t record, core::TChangeAction action) override;
  void showChangeList() override;
  void checkChanges() override;
  void applyActions(bool automatic) override;
  void executeCommand() override;
  void addDirectoryCommand(const std::string& dir) override;
  void removeBackUpDir(size_t index) override;
  void selectiveRestore(core::RestoreDialogs& dialogs) override;
  void restoreDirectoryTo(const std::string& dir, const std::string& target) override;
  bool storeAvailable() const override { return storeThere; }
  std::vector<std::string> journalLines(size_t count) const override;
  std::vector<std::string> verifyStore() override;
  bool moveStore(const core::TSettings& settings, std::string& reason) override;

  // The records of the last check, as the core keeps them.
  const std::vector<core::TFileChange>& records() const { return changes_; }

 private:
  core::Observer silent_;
  core::Observer* observer_ = &silent_;
  core::TSettings settings_;
  std::vector<std::string> loadedDirs_;
  std::vector<std::string> unavailable_;
  std::vector<core::TFileChange> changes_;
  bool stop_ = false;
  bool warningCounters_ = false;
  bool noChanges_ = false;
  bool checkStopped_ = false;
};

}  // namespace zapaslon::app
