// The one interface between the windows and the backup core.
//
// The windows drive every operation through CorePort and hear back through
// the core's own observer (core::Observer): status texts, the counters of
// the check page and of the shutdown window, the progress bar, the change
// list and its colour, the list of registered directories, message boxes
// and the pump that keeps the window responsive while a long loop runs. The
// types are the core's (the settings record, the actions of a change, the
// restore dialogs), so nothing is translated on the way. Two classes
// implement it: ProgramPort, the real core with the Qt settings backend,
// and MemoryPort, an in-memory world for the window tests and the
// screenshot mode.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "core/observer.h"
#include "core/selective_restore.h"
#include "core/settings.h"
#include "core/types.h"

namespace zapaslon::app {

class CorePort {
 public:
  virtual ~CorePort() = default;

  // The window that shows what the core reports; it stays owned by the
  // caller, nullptr shows nothing. Every call comes on the GUI thread, from
  // inside a call of this port.
  virtual void setObserver(core::Observer* observer) = 0;

  // The settings record in memory, and its persistent store.
  virtual core::TSettings settings() const = 0;
  virtual void setSettings(const core::TSettings& settings) = 0;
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
  // The last check was ended by "Стоп": its list is partial.
  virtual bool checkStopped() const = 0;

  // The last check: how many lines of the change list are unavailable
  // lines (they come first and show no record), and how many records there
  // are.
  virtual size_t unavailableCount() const = 0;
  virtual size_t changeCount() const = 0;
  virtual void setAction(size_t record, core::TChangeAction action) = 0;
  // Sends the change list, rebuilt from the records, to the observer
  // (after setAction).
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
  virtual void selectiveRestore(core::RestoreDialogs& dialogs) = 0;
  // "Восстановить в…": every stored file of the registered directory dir
  // into the folder target (nothing there is replaced), with the status
  // line and the progress bar moving and the summary status at the end.
  virtual void restoreDirectoryTo(const std::string& dir, const std::string& target) = 0;

  // ---- The store itself ----
  // True when the store is there (its folder, or the disk it lies on, may
  // be missing: then nothing may be written to it).
  virtual bool storeAvailable() const = 0;
  // The latest count lines of the journal, oldest first.
  virtual std::vector<std::string> journalLines(size_t count) const = 0;
  // Decodes every store file: the fault lines, then the summary (also the
  // status text). Failures reach the observer as the other operations'.
  virtual std::vector<std::string> verifyStore() = 0;
  // Moves the store to the location of settings.StoreFolder (copied,
  // compared, the settings saved, the old one removed) and works on it
  // from then on; nothing moves when the new folder holds a store already
  // or the old one holds none. False with reason when nothing changed.
  virtual bool moveStore(const core::TSettings& settings, std::string& reason) = 0;
};

}  // namespace zapaslon::app
