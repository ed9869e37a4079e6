// What the windows need from the backup core, in one small interface.
//
// The main window drives every operation through BackendPort and hears back
// through PortObserver: status texts, the counters of the check page and of
// the shutdown window, the progress bar, the change list, the list of
// registered directories, plain message boxes and the pump that keeps the
// window responsive while a long loop runs. The windows see no core type but
// the plain settings record, so they can be driven by an in-memory port in
// tests and in the screenshot mode, and by the real core in the program.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/settings.h"

namespace zapaslon::app {

// The eight switches and the two window rectangles, with their defaults:
// the core's settings record itself, so the defaults stand in one place.
using AppSettings = core::TSettings;

// The action a listed change carries; the values are those of the core.
enum class ChangeAction : uint8_t { Nothing = 0, Replace = 1, Restore = 2, Add = 3, Separate = 4 };

// Everything the core reports while it works. All calls come on the GUI
// thread, from inside a BackendPort call.
class PortObserver {
 public:
  virtual ~PortObserver() = default;
  virtual void statusText(const std::string& text) = 0;
  // lbDir and lbFiles of the check page.
  virtual void counters(int64_t dirCount, int64_t fileCount) = 0;
  // lbChangeFiles and lbFileList of the shutdown window; the core calls them
  // only while the warning counters are switched on.
  virtual void warningWalkCounter(int64_t value) = 0;
  virtual void warningCompareCounter(int64_t value) = 0;
  virtual void progressMaximum(int64_t maximum) = 0;
  virtual void progressPosition(int64_t position) = 0;
  // The change list was rebuilt (changeListLines() has its new content).
  virtual void changeListChanged() = 0;
  // The registered directories changed (backUpDirs() has the new list).
  virtual void backUpDirsChanged() = 0;
  // A message box with one OK button.
  virtual void message(const std::string& text) = 0;
  // A question with OK and Cancel; true for OK.
  virtual bool ask(const std::string& text) = 0;
  // Pending window events are processed (throttled by the GUI).
  virtual void pump() = 0;
};

// The two file dialogs of the selective restore; each returns the path
// chosen, or nothing when the user cancels.
class RestoreDialogs {
 public:
  virtual ~RestoreDialogs() = default;
  virtual std::optional<std::string> chooseStoreFile(const std::string& title, const std::string& filter,
                                                     const std::string& initialDir) = 0;
  virtual std::optional<std::string> chooseTarget(const std::string& title, const std::string& proposedName) = 0;
};

class BackendPort {
 public:
  virtual ~BackendPort() = default;

  virtual void setObserver(PortObserver* observer) = 0;

  // The settings record in memory, and its persistent store.
  virtual AppSettings settings() const = 0;
  virtual void setSettings(const AppSettings& settings) = 0;
  virtual void loadSettings() = 0;
  virtual void saveSettings() = 0;
  virtual void setAutoRun() = 0;
  virtual void removeAutoRun() = 0;

  // The store: its folder (with a trailing "/"), the store root, the list of
  // registered directories.
  virtual std::string programFolder() const = 0;
  virtual void createStoreRoot() = 0;
  virtual bool backUpListExists() const = 0;
  virtual void loadBackUpDirs() = 0;
  virtual std::vector<std::string> backUpDirs() const = 0;

  // The working flags.
  virtual void setStopRequested(bool value) = 0;
  virtual bool stopRequested() const = 0;
  virtual void setWarningCounters(bool value) = 0;
  virtual bool noChanges() const = 0;
  virtual void setNoChanges(bool value) = 0;

  // The last check: the lines of the change list box (the unavailable
  // directories first, then "no changes" or one line per record), how many
  // of them are unavailable lines, and how many records there are.
  virtual std::vector<std::string> changeListLines() const = 0;
  virtual size_t unavailableCount() const = 0;
  virtual size_t changeCount() const = 0;
  virtual void setAction(size_t record, ChangeAction action) = 0;
  // Rebuilds the change list lines from the records (after setAction).
  virtual void showChangeList() = 0;

  // The operations. Each sets the status texts it ends with.
  virtual void checkChanges() = 0;
  // The action run; automatic carries out only what the switches allow.
  virtual void applyActions(bool automatic) = 0;
  // "Выполнить": the manual action run and its closing status.
  virtual void executeCommand() = 0;
  // "Добавить": refuses a root (and the store's own folder) with a
  // message, otherwise stores the tree and registers it.
  virtual void addDirectoryCommand(const std::string& dir) = 0;
  virtual void removeBackUpDir(size_t index) = 0;
  // "Выборочное восстановление", with the window's two dialogs.
  virtual void selectiveRestore(RestoreDialogs& dialogs) = 0;
};

}  // namespace zapaslon::app
