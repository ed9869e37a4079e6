/*
 * Runs the port's commands on one working state and one store engine built from it, with settings
 * passing through the Qt backend. Construction finds the store folder, makes the state on that
 * layout and then the engine on the state, so the state has to exist first and outlive the engine.
 * A store move to another folder replaces both objects and hands the settings and the observer on
 * to the new state.
 */
#include "app/program_port.h"

#include "core/tree_restore.h"

#include <QCoreApplication>

#include "core/actions.h"
#include "core/adding.h"
#include "core/journal.h"
#include "core/report_texts.h"
#include "core/selective_restore.h"
#include "core/settings.h"
#include "core/verify.h"
#include "platform/fs.h"

namespace zapaslon::app {

namespace {

// The store by the location rule, for the StoreFolder the settings hold
// now (read without writing anything).
core::StoreLocation locateStore(const std::string& programPath) {
  // This runs before the port's own members exist, so it needs a backend and settings of its own.
  // They serve to find the folder and are then dropped.
  QtSettingsBackend backend(programPath);
  core::TSettings settings;
  core::ReadSettings(backend, settings);
  return core::LocateStore(settings.StoreFolder);
}

}  // namespace

// The path is copied here, not moved: both arguments read it, and their order of evaluation is not
// fixed.
ProgramPort::ProgramPort(std::string programPath) : ProgramPort(programPath, locateStore(programPath)) {}

ProgramPort::ProgramPort(std::string programPath, const core::StoreLocation& location)
    : ProgramPort(std::move(programPath), core::StoreLayout(location.folder, core::PathStyle::Posix)) {
  // The state exists by now, because the delegated constructor has finished. The flag is therefore
  // in place before a caller can ask for the store root.
  state_->StoreMayBeCreated = location.mayCreate();
}

// Members are initialised in the order the class declares them, so state_ must stay declared
// before engine_.
ProgramPort::ProgramPort(std::string programPath, core::StoreLayout layout)
    : backend_(std::move(programPath)),
      state_(std::make_unique<core::BackupState>(std::move(layout))),
      engine_(std::make_unique<core::StoreEngine>(*state_)) {}

void ProgramPort::loadSettings() { core::LoadSettings(backend_, state_->Settings); }
void ProgramPort::saveSettings() { core::SaveSettings(backend_, state_->Settings); }
void ProgramPort::setAutoRun() { core::SetAutoRun(backend_); }
void ProgramPort::removeAutoRun() { core::RemoveAutoRun(backend_); }
bool ProgramPort::backUpListExists() const { return platform::fileExists(state_->Layout().listFile()); }

void ProgramPort::setAction(size_t record, core::TChangeAction action) {
  // An index past the end is ignored: with 4 changes, record 3 is the last one accepted.
  if (record < state_->Changes.size()) state_->Changes[record].Action = action;
}

void ProgramPort::applyActions(bool automatic) { core::ApplyActions(*state_, *engine_, automatic); }
void ProgramPort::executeCommand() { core::OkCommand(*state_, *engine_); }
void ProgramPort::addDirectoryCommand(const std::string& dir) { core::AddDirectoryCommand(*state_, *engine_, dir); }
void ProgramPort::selectiveRestore(core::RestoreDialogs& dialogs) {
  core::SelectiveRestore(*state_, *engine_, dialogs);
}

std::vector<std::string> ProgramPort::journalLines(size_t count) const {
  return core::Journal::Latest(state_->Layout().storeRoot(), count);
}

std::vector<std::string> ProgramPort::verifyStore() {
  // The text goes to the status line and is also returned as the single result line, so the caller
  // doesn't get an empty list that would look like no findings.
  if (!state_->StoreAvailable()) {
    state_->Status(state_->StoreUnavailableText());
    return {state_->StoreUnavailableText()};
  }
  return core::VerifyLines(core::VerifyStore(*state_));
}

void ProgramPort::rebuild(core::StoreLayout layout, bool mayCreate) {
  auto next = std::make_unique<core::BackupState>(std::move(layout));
  next->StoreMayBeCreated = mayCreate;
  next->Settings = state_->Settings;
  // The engine goes before the state it was built on. References taken earlier through state() are
  // invalid after the next line.
  engine_.reset();
  state_ = std::move(next);
  engine_ = std::make_unique<core::StoreEngine>(*state_);
  // The observer is attached before the root is created and the directories are loaded, so it can
  // hear what those two steps report.
  state_->setObserver(observer_);
  state_->CreateStoreRoot();
  state_->LoadBackUpDirs();
}

bool ProgramPort::moveStore(const core::TSettings& settings, std::string& reason) {
  const core::StoreLocation to = core::LocateStore(settings.StoreFolder);
  const std::string oldFolder = state_->Layout().programFolder();
  core::Observer quiet;
  // MoveStore needs an observer reference, and observer_ is null until one is set, hence the quiet
  // one. The callback assigns the settings first because saveSettings writes what the state holds.
  const core::MoveOutcome outcome =
      core::MoveStore(oldFolder, to.folder, observer_ ? *observer_ : quiet, reason, [&] {
        state_->Settings = settings;
        saveSettings();
      });
  if (outcome == core::MoveOutcome::Refused) return false;
  // When the location comes out as the same folder, the current state and engine stay in use.
  if (to.folder != oldFolder) rebuild(core::StoreLayout(to.folder, core::PathStyle::Posix), to.mayCreate());
  return true;
}

void ProgramPort::restoreDirectoryTo(const std::string& dir, const std::string& target) {
  core::RestoreDirectoryCommand(*state_, *engine_, dir, target);
}

// Qt can give the file path only once the application object exists, so call this after creating
// it.
std::unique_ptr<CorePort> makeProgramPort() {
  return std::make_unique<ProgramPort>(QCoreApplication::applicationFilePath().toStdString());
}

}  // namespace zapaslon::app
