// The backend of the program: the backup core's working state with the Qt
// settings backend, behind the windows' port. The core's observer calls are
// passed on to the window.
#pragma once

#include <memory>

#include "app/backend/qt_settings.h"
#include "app/backend_port.h"
#include "core/observer.h"
#include "core/state.h"
#include "core/store_ops.h"

namespace zapaslon::app {

class CorePort final : public BackendPort, private core::Observer {
 public:
  // programPath: the executable the autostart entry starts.
  explicit CorePort(std::string programPath);
  // A port on a given store layout (tests: a store in a temporary folder).
  CorePort(std::string programPath, core::StoreLayout layout);
  // A port on the store of a location (only the default one is created
  // when it is missing).
  CorePort(std::string programPath, const core::StoreLocation& location);

  core::BackupState& state() { return state_; }

  void setObserver(PortObserver* observer) override { window_ = observer; }
  AppSettings settings() const override;
  void setSettings(const AppSettings& settings) override;
  void loadSettings() override;
  void saveSettings() override;
  void setAutoRun() override;
  void removeAutoRun() override;
  std::string programFolder() const override;
  void createStoreRoot() override;
  bool backUpListExists() const override;
  void loadBackUpDirs() override;
  std::vector<std::string> backUpDirs() const override { return state_.BackUpDirs; }
  void setStopRequested(bool value) override { state_.StopRequested = value; }
  bool stopRequested() const override { return state_.StopRequested; }
  void setWarningCounters(bool value) override { state_.WarningCounters = value; }
  bool noChanges() const override { return state_.NoChanges; }
  void setNoChanges(bool value) override { state_.NoChanges = value; }
  std::vector<std::string> changeListLines() const override { return lines_; }
  size_t unavailableCount() const override { return state_.Unavailable.size(); }
  size_t changeCount() const override { return state_.Changes.size(); }
  void setAction(size_t record, ChangeAction action) override;
  void showChangeList() override { state_.ShowChangeList(); }
  void checkChanges() override { state_.CheckChanges(); }
  void applyActions(bool automatic) override;
  void executeCommand() override;
  void addDirectoryCommand(const std::string& dir) override;
  void removeBackUpDir(size_t index) override;
  void selectiveRestore(RestoreDialogs& dialogs) override;

 private:
  // core::Observer
  void status(std::string_view text) override;
  void dirCount(int64_t count) override;
  void fileCount(int64_t count) override;
  void warningChangeFiles(int64_t count) override;
  void warningFileList(int64_t count) override;
  void progressMaximum(int64_t maximum) override;
  void progressPosition(int64_t position) override;
  void changeList(const std::vector<std::string>& lines) override;
  void backUpDirList(const std::vector<std::string>& dirs) override;
  core::MessageResult messageBox(std::string_view text, core::MessageButtons buttons) override;
  void pump() override;

  QtSettingsBackend backend_;
  core::BackupState state_;
  core::StoreEngine engine_{state_};
  PortObserver* window_ = nullptr;
  std::vector<std::string> lines_;
  int64_t dirs_ = 0;
  int64_t files_ = 0;
};

}  // namespace zapaslon::app
