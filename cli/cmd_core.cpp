// The backup core from the command line: the check, the list of registered
// directories, removing one, and the settings record. The store lives under
// the program folder (ZAPASLON_HOME overrides it); the settings in the
// user's QSettings file (XDG_CONFIG_HOME moves it).
#include <charconv>
#include <iostream>
#include <optional>

#include "app/backend/qt_settings.h"
#include "cli/command.h"
#include "cli/jobs_option.h"
#include "core/settings.h"
#include "core/state.h"

namespace zapaslon::cli {

namespace {

// Status texts go to stderr, so that stdout holds only what the command
// lists.
class PrintingObserver final : public core::Observer {
 public:
  void status(std::string_view text) override { std::cerr << text << "\n"; }
};

core::BackupState openStore() {
  core::BackupState state(core::StoreLayout(core::ProgramFolder(), core::PathStyle::Posix));
  state.CreateStoreRoot();
  state.LoadBackUpDirs();
  return state;
}

int runCheck(const std::vector<std::string>& given) {
  std::vector<std::string> args = given;
  std::optional<int32_t> jobs;
  if (std::string error; !takeJobsOption(args, jobs, error)) return usageError("check", error);
  if (!args.empty()) return usageError("check", "no arguments expected");
  core::BackupState state = openStore();
  // The check needs the switches (AutoSeparate); reading them here never
  // writes settings or an autostart entry.
  app::QtSettingsBackend backend(app::programPathForAutostart());
  core::ReadSettings(backend, state.Settings);
  if (jobs) state.Settings.Jobs = *jobs;
  PrintingObserver observer;
  state.setObserver(&observer);
  state.CheckChanges();
  for (const auto& line : state.ChangeListLines) std::cout << line << "\n";
  return 0;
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

int runSettings(const std::vector<std::string>& args) {
  core::TSettings settings;
  // Parse every assignment before anything is written.
  std::vector<std::pair<std::string, int32_t>> changes;
  for (const auto& a : args) {
    size_t eq = a.find('=');
    std::string name = a.substr(0, eq);
    int32_t value = 0;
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
  if (!changes.empty()) {
    for (const auto& [name, value] : changes) core::setSettingValue(settings, name, value);
    // As the settings dialog's OK does: save, then enter or remove the
    // autostart entry by AutoRun.
    core::SaveSettings(backend, settings);
    if (settings.AutoRun)
      core::SetAutoRun(backend);
    else
      core::RemoveAutoRun(backend);
  }
  for (const char* name : core::kSettingNames) std::cout << name << "=" << *core::settingValue(settings, name) << "\n";
  return 0;
}

Registrar check({"check", "[--jobs N]", "checks every registered directory and prints the change list", runCheck});
Registrar dirs({"dirs", "", "prints the registered directories", runDirs});
Registrar removeDir({"remove-dir", "PATH", "removes a registered directory from the list (its store stays)",
                     runRemoveDir});
Registrar settingsCommand({"settings", "[NAME=VALUE...]", "sets the given settings and prints them all",
                           runSettings});

}  // namespace

}  // namespace zapaslon::cli
