// The backup core from the command line: the check, the list of registered
// directories, removing one, and the settings record. The store is found by
// the location rule (cli/store_access.h); the settings are in the user's
// QSettings file (XDG_CONFIG_HOME moves it). Setting StoreFolder moves the
// store: copied, compared, switched, and only then the old one removed.
#include <charconv>
#include <functional>
#include <iostream>

#include "app/backend/qt_settings.h"
#include "cli/command.h"
#include "cli/store_access.h"
#include "core/report_texts.h"
#include "core/settings.h"
#include "core/state.h"
#include "platform/fs.h"

namespace zapaslon::cli {

namespace texts = core::texts;

namespace {

// Status texts go to stderr, so that stdout holds only what the command
// lists.
class PrintingObserver final : public core::Observer {
 public:
  void status(std::string_view text) override { std::cerr << text << "\n"; }
};

core::BackupState openStore() {
  // The check needs the switches (AutoSeparate) and the exclusions; reading
  // them here never writes settings or an autostart entry.
  core::TSettings settings = readSettings();
  core::StoreLocation location = storeLocation(settings);
  core::BackupState state(core::StoreLayout(location.folder, core::PathStyle::Posix));
  state.StoreMayBeCreated = location.mayCreate();
  state.Settings = settings;
  state.CreateStoreRoot();
  state.LoadBackUpDirs();
  return state;
}

int runCheck(const std::vector<std::string>& args) {
  if (!args.empty()) return usageError("check", "no arguments expected");
  core::BackupState state = openStore();
  PrintingObserver observer;
  state.setObserver(&observer);
  state.CheckChanges();
  for (const auto& line : state.ChangeListLines) std::cout << line << "\n";
  return state.StoreAvailable() ? 0 : 1;
}

int runDirs(const std::vector<std::string>& args) {
  if (!args.empty()) return usageError("dirs", "no arguments expected");
  core::BackupState state = openStore();
  for (const auto& dir : state.BackUpDirs) std::cout << dir << "\n";
  return 0;
}

int runRemoveDir(const std::vector<std::string>& args) {
  if (args.size() != 1) return usageError("remove-dir", "one registered directory expected");
  core::BackupState state = openStore();
  for (size_t i = 0; i < state.BackUpDirs.size(); ++i)
    if (state.BackUpDirs[i] == args[0]) {
      if (state.RemoveBackUpDir(i)) return 0;
      std::cerr << "zapaslon-cli remove-dir: cannot write " << state.Layout().listFile() << "\n";
      return 1;
    }
  std::cerr << "zapaslon-cli remove-dir: not a registered directory: " << args[0] << "\n";
  return 1;
}

// Moves the store from the location of settings `before` to that of
// `after`: copied and compared first; the settings are saved (by save) only
// then, and the old store is removed last. Nothing moves when the new
// folder holds a store already (it is simply used) or the old one holds
// none. False, with the settings unsaved, when the move failed.
bool moveStore(const core::TSettings& before, const core::TSettings& after, const std::function<void()>& save) {
  const core::StoreLocation from = storeLocation(before);
  const core::StoreLocation to = storeLocation(after);
  if (from.source == core::StoreSource::Environment)
    std::cerr << "zapaslon-cli settings: ZAPASLON_HOME is set and names the store while it is set\n";
  if (from.folder == to.folder) {
    save();
    return true;
  }
  std::string target = to.folder;
  if (target.size() > 1) target.pop_back();
  // A folder the user names is made when it is missing, but only where it
  // is available: never below an unplugged disk's empty mount point.
  if (!platform::directoryExists(target) &&
      !(platform::directoryAvailable(target) && platform::createDirectories(target))) {
    std::cerr << "zapaslon-cli settings: " << texts::kMoveTargetMissing << ": " << target << "\n";
    return false;
  }
  if (!core::HoldsStore(from.folder) || core::HoldsStore(to.folder)) {
    if (core::HoldsStore(to.folder)) std::cerr << "zapaslon-cli settings: the store in " << target << " is used\n";
    save();
    return true;
  }
  PrintingObserver observer;
  std::string reason;
  if (!core::CopyStore(from.folder, to.folder, observer, reason)) {
    std::cerr << "zapaslon-cli settings: the store was not moved: " << reason << "\n";
    return false;
  }
  save();
  core::BackupState moved(core::StoreLayout(to.folder, core::PathStyle::Posix));
  moved.BeginOperation("move");
  if (!core::RemoveStore(from.folder)) moved.RecordFailure(from.folder, texts::kMoveRemoveFailed + from.folder);
  moved.EndOperation(std::string(texts::kMovingStore) + target);
  printFailures(moved.Failures);
  return moved.Failures.empty();
}

int runSettings(const std::vector<std::string>& args) {
  core::TSettings settings;
  // Parse every assignment before anything is written.
  std::vector<std::pair<std::string, int32_t>> changes;
  std::vector<std::pair<std::string, std::string>> textChanges;
  for (const auto& a : args) {
    size_t eq = a.find('=');
    std::string name = a.substr(0, eq);
    int32_t value = 0;
    if (eq != std::string::npos && core::textSettingValue(settings, name)) {
      std::string text = a.substr(eq + 1);
      if (text.find_first_of("\r\n") != std::string::npos)
        return usageError("settings", "a line break in a value: " + name);
      textChanges.emplace_back(name, text);
      continue;
    }
    if (eq == std::string::npos || !core::settingValue(settings, name))
      return usageError("settings", "not NAME=VALUE with a known name: " + a);
    const char* begin = a.data() + eq + 1;
    const char* end = a.data() + a.size();
    auto r = std::from_chars(begin, end, value);
    if (r.ec != std::errc() || r.ptr != end || begin == end)
      return usageError("settings", "not a 32-bit integer: " + a);
    changes.emplace_back(name, value);
  }
  app::QtSettingsBackend backend(app::programPathForAutostart());
  core::LoadSettings(backend, settings);
  int status = 0;
  if (!changes.empty() || !textChanges.empty()) {
    const core::TSettings before = settings;
    for (const auto& [name, value] : changes) core::setSettingValue(settings, name, value);
    for (const auto& [name, text] : textChanges) core::setTextSettingValue(settings, name, text);
    // As the settings dialog's OK does: save, then enter or remove the
    // autostart entry by AutoRun.
    auto save = [&] {
      core::SaveSettings(backend, settings);
      if (settings.AutoRun)
        core::SetAutoRun(backend);
      else
        core::RemoveAutoRun(backend);
    };
    if (!moveStore(before, settings, save)) {
      status = 1;
      settings = before;  // nothing was saved
    }
  }
  for (const char* name : core::kSettingNames) std::cout << name << "=" << *core::settingValue(settings, name) << "\n";
  for (const char* name : core::kTextSettingNames)
    std::cout << name << "=" << *core::textSettingValue(settings, name) << "\n";
  return status;
}

Registrar check({"check", "", "checks every registered directory and prints the change list", runCheck});
Registrar dirs({"dirs", "", "prints the registered directories", runDirs});
Registrar removeDir({"remove-dir", "PATH", "removes a registered directory from the list (its store stays)",
                     runRemoveDir});
Registrar settingsCommand({"settings", "[NAME=VALUE...]",
                           "sets the given settings and prints them all (StoreFolder=DIR moves the store)",
                           runSettings});

}  // namespace

}  // namespace zapaslon::cli
