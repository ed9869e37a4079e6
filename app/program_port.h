// The port the program runs on: the backup core's working state and store
// engine with the Qt settings backend. The window is the core's observer
// itself; this class only forwards the commands. Moving the store makes a
// new working state on the new location.
#pragma once

#include <memory>
#include <string>

#include "app/backend/qt_settings.h"
#include "app/core_port.h"
#include "core/state.h"
#include "core/store_location.h"
#include "core/store_ops.h"

namespace zapaslon::app {

class ProgramPort final : public CorePort {
 public:
  // programPath: the executable the autostart entry starts.
  explicit ProgramPort(std::string programPath);
  // A port on a given store layout (tests: a store in a temporary folder).
  ProgramPort(std::string programPath, core::StoreLayout layout);
  // A port on the store of a location (only the default one is created
  // when it is missing).
  ProgramPort(std::string programPath, const core::StoreLocation& location);

  core::BackupState& state() { return *state_; }

  void setObserver(core::Observer* observer) override {
    observer_ = observer;
    state_->setObserver(observer);
  }
  core::TSettings settings() const override { return state_->Settings; }
  void setSettings(const core::TSettings& settings) override { state_->Settings = settings; }
  void loadSettings() override;
  void saveSettings() override;
  void setAutoRun() override;
  void removeAutoRun() override;
  std::string programFolder() const override { return state_->Layout().programFolder(); }
  void createStoreRoot() override { state_->CreateStoreRoot(); }
  bool backUpListExists() const override;
  void loadBackUpDirs() override { state_->LoadBackUpDirs(); }
  std::vector<std::string> backUpDirs() const override { return state_->BackUpDirs; }
  void setStopRequested(bool value) override { state_->StopRequested = value; }
  bool stopRequested() const override { return state_->StopRequested; }
  void setWarningCounters(bool value) override { state_->WarningCounters = value; }
  bool noChanges() const override { return state_->NoChanges; }
  void setNoChanges(bool value) override { state_->NoChanges = value; }
  bool checkStopped() const override { return state_->CheckStopped; }
  size_t unavailableCount() const override { return state_->Unavailable.size(); }
  size_t changeCount() const override { return state_->Changes.size(); }
  void setAction(size_t record, core::TChangeAction action) override;
  void showChangeList() override { state_->ShowChangeList(); }
  void checkChanges() override { state_->CheckChanges(); }
  void applyActions(bool automatic) override;
  void executeCommand() override;
  void addDirectoryCommand(const std::string& dir) override;
  void removeBackUpDir(size_t index) override { state_->RemoveBackUpDir(index); }
  void selectiveRestore(core::RestoreDialogs& dialogs) override;
  void restoreDirectoryTo(const std::string& dir, const std::string& target) override;
  bool storeAvailable() const override { return state_->StoreAvailable(); }
  std::vector<std::string> journalLines(size_t count) const override;
  std::vector<std::string> verifyStore() override;
  bool moveStore(const core::TSettings& settings, std::string& reason) override;

 private:
  // A working state on layout, with the settings, the registered
  // directories and the observer of the one before.
  void rebuild(core::StoreLayout layout, bool mayCreate);

  QtSettingsBackend backend_;
  std::unique_ptr<core::BackupState> state_;
  std::unique_ptr<core::StoreEngine> engine_;
  core::Observer* observer_ = nullptr;
};

// The program's port, on the store the location rule names.
std::unique_ptr<CorePort> makeProgramPort();

}  // namespace zapaslon::app
