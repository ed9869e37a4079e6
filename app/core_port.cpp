/*
 * Stands between a window and the core: operations pass state_ and engine_ to core functions, and
 * the core's reports come back through the observer methods, since the constructor registers this
 * object with the state. Reports are forwarded while window_ is set and otherwise go no further,
 * except that a message box still gets an answer. The last counters and change lines are kept here
 * between reports.
 */
#include "app/core_port.h"

#include "core/actions.h"
#include "core/adding.h"
#include "core/selective_restore.h"
#include "core/settings.h"
#include "platform/fs.h"

namespace zapaslon::app {

namespace {

// The store by the location rule, for the StoreFolder the settings hold
// now (read without writing anything).
core::StoreLocation locateStore(const std::string& programPath) {
  // A short-lived backend of its own: the store location must be known before the constructors
  // below build backend_ and state_.
  QtSettingsBackend backend(programPath);
  core::TSettings settings;
  core::ReadSettings(backend, settings);
  return core::LocateStore(settings.StoreFolder);
}

}  // namespace

// The path is copied, not moved, because the order in which the two arguments are evaluated is not
// fixed and locateStore still needs it.
CorePort::CorePort(std::string programPath) : CorePort(programPath, locateStore(programPath)) {}

CorePort::CorePort(std::string programPath, const core::StoreLocation& location)
    : CorePort(std::move(programPath), core::StoreLayout(location.folder, core::PathStyle::Posix)) {
  // Runs after the delegated constructor has built state_; a port made directly from a layout
  // keeps the state's own value.
  state_.StoreMayBeCreated = location.mayCreate();
}

CorePort::CorePort(std::string programPath, core::StoreLayout layout)
    : backend_(std::move(programPath)), state_(std::move(layout)) {
  state_.setObserver(this);
  lines_ = state_.ChangeListLines;
}

AppSettings CorePort::settings() const { return state_.Settings; }
void CorePort::setSettings(const AppSettings& settings) { state_.Settings = settings; }
void CorePort::loadSettings() { core::LoadSettings(backend_, state_.Settings); }
void CorePort::saveSettings() { core::SaveSettings(backend_, state_.Settings); }
void CorePort::setAutoRun() { core::SetAutoRun(backend_); }
void CorePort::removeAutoRun() { core::RemoveAutoRun(backend_); }
std::string CorePort::programFolder() const { return state_.Layout().programFolder(); }
void CorePort::createStoreRoot() { state_.CreateStoreRoot(); }
bool CorePort::backUpListExists() const { return platform::fileExists(state_.Layout().listFile()); }
void CorePort::loadBackUpDirs() { state_.LoadBackUpDirs(); }

void CorePort::setAction(size_t record, ChangeAction action) {
  // A record past the end is ignored. The cast needs equal numbers in both enums, so Separate = 4
  // must be 4 in the core too.
  if (record < state_.Changes.size()) state_.Changes[record].Action = static_cast<core::TChangeAction>(action);
}

namespace {

// The window's dialogs as the core's selective restore asks for them.
class DialogBridge final : public core::RestoreDialogs {
 public:
  explicit DialogBridge(app::RestoreDialogs& dialogs) : dialogs_(dialogs) {}
  std::optional<std::string> chooseStoreFile(const std::string& title, const std::string& filter,
                                             const std::string& initialDir) override {
    return dialogs_.chooseStoreFile(title, filter, initialDir);
  }
  std::optional<std::string> chooseTarget(const std::string& title, const std::string& proposedName) override {
    return dialogs_.chooseTarget(title, proposedName);
  }

 private:
  // The app:: prefix is needed: inside this class the bare name means the core base class.
  app::RestoreDialogs& dialogs_;
};

}  // namespace

void CorePort::applyActions(bool automatic) { core::ApplyActions(state_, engine_, automatic); }
void CorePort::executeCommand() { core::OkCommand(state_, engine_); }
void CorePort::addDirectoryCommand(const std::string& dir) { core::AddDirectoryCommand(state_, engine_, dir); }

void CorePort::selectiveRestore(RestoreDialogs& dialogs) {
  // Lives on the stack and holds a reference, so the core may use it only during this call.
  DialogBridge bridge(dialogs);
  core::SelectiveRestore(state_, engine_, bridge);
}

void CorePort::removeBackUpDir(size_t index) {
  state_.RemoveBackUpDir(index);
  if (window_) window_->backUpDirsChanged();
}

void CorePort::status(std::string_view text) {
  if (window_) window_->statusText(std::string(text));
}

void CorePort::dirCount(int64_t count) {
  // The window takes both counts together, so the other one is repeated: after 3 directories, a
  // file count of 10 sends (3, 10).
  dirs_ = count;
  if (window_) window_->counters(dirs_, files_);
}

void CorePort::fileCount(int64_t count) {
  files_ = count;
  if (window_) window_->counters(dirs_, files_);
}

void CorePort::warningChangeFiles(int64_t count) {
  if (window_) window_->warningWalkCounter(count);
}

void CorePort::warningFileList(int64_t count) {
  if (window_) window_->warningCompareCounter(count);
}

void CorePort::progressMaximum(int64_t maximum) {
  if (window_) window_->progressMaximum(maximum);
}

void CorePort::progressPosition(int64_t position) {
  if (window_) window_->progressPosition(position);
}

void CorePort::changeList(const std::vector<std::string>& lines) {
  // Stored before the notice, so that a window asking for the lines from its handler gets the new
  // ones.
  lines_ = lines;
  if (window_) window_->changeListChanged();
}

void CorePort::backUpDirList(const std::vector<std::string>&) {
  if (window_) window_->backUpDirsChanged();
}

core::MessageResult CorePort::messageBox(std::string_view text, core::MessageButtons buttons) {
  // With nobody to ask, a question gets the refusing answer; an Ok box returns Cancel as well.
  if (!window_) return buttons == core::MessageButtons::YesNo ? core::MessageResult::No : core::MessageResult::Cancel;
  switch (buttons) {
    case core::MessageButtons::Ok:
      window_->message(std::string(text));
      return core::MessageResult::Ok;
    case core::MessageButtons::OkCancel:
      return window_->ask(std::string(text)) ? core::MessageResult::Ok : core::MessageResult::Cancel;
    case core::MessageButtons::YesNo:
      // ask() gives a plain true or false, so true counts as Yes and false as No.
      return window_->ask(std::string(text)) ? core::MessageResult::Yes : core::MessageResult::No;
  }
  return core::MessageResult::Cancel;
}

void CorePort::pump() {
  if (window_) window_->pump();
}

}  // namespace zapaslon::app
