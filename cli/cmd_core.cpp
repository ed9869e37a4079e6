// The backup core from the command line: the check, the list of registered
// directories, removing one, and the settings record. The settings live in
// the user's QSettings file (XDG_CONFIG_HOME moves it). Setting StoreFolder
// moves the store: copied, compared, switched, and only then is the old one
// removed.
#include <charconv>
#include <functional>
#include <iostream>

#include "app/backend/qt_settings.h"
#include "cli/command.h"
#include "cli/lock_option.h"
#include "cli/jobs_option.h"
#include "cli/console.h"
#include "cli/session.h"
#include "cli/store_access.h"
#include "core/report_texts.h"
#include "core/settings.h"
#include "platform/fs.h"

namespace zapaslon::cli {

namespace {

// Puts the commands check, dirs, remove-dir and settings on the command line. The first three open
// a Session and work on its state; check and remove-dir also set the lock timeout before they
// check or change the store. The settings command opens no Session: it works on the settings
// backend and leaves the switch of the store folder to moveStore, which gets the saving as a
// callback. The run functions return the exit status, and the Registrar objects at the end tie
// them to their names, options and help texts.
int runCheck(const std::vector<std::string>& args) {
  auto a = parseArguments("check", args);
  if (!a) return kExitUsage;
  if (!a->positional.empty()) return usageError("check", "no arguments expected");
  Session s;
  if (!s.open("check")) return kExitUsage;
  if (!takeJobsOption(*a, "check", s.state.Settings)) return kExitUsage;
  std::string lockReason;
  if (!takeLockTimeout(*a, s.state, lockReason)) return usageError("check", lockReason);
  s.observer.begin(-1);
  s.state.CheckChanges();
  // The progress line has to go before anything else is printed, or the first line after it would
  // share its row on a terminal.
  s.observer.progress().clear();
  for (const auto& path : s.unreadableCatalogues())
    s.observer.error("zapaslon-cli check: cannot read the catalogue " + path);
  // A busy store outranks checkStatus: an empty list obtained without the lock must not read as
  // "nothing listed".
  const int status = storeWasBusy(s.state) ? kExitUsage : s.checkStatus();
  if (a->has("--json")) {
    Json json(std::cout);
    json.beginObject().field("command", "check").field("status", status);
    s.changeListJson(json);
    json.endObject().finish();
  } else {
    s.printChangeList();
  }
  return status;
}

int runDirs(const std::vector<std::string>& args) {
  auto a = parseArguments("dirs", args);
  if (!a) return kExitUsage;
  if (!a->positional.empty()) return usageError("dirs", "no arguments expected");
  Session s;
  if (!s.open("dirs")) return kExitUsage;
  if (a->has("--json")) {
    Json json(std::cout);
    json.beginObject().key("directories").beginArray();
    for (const auto& dir : s.state.BackUpDirs) {
      json.beginObject();
      json.field("path", dir);
      json.field("store_folder", s.state.StoreFolder(dir));
      json.field("catalogue", s.state.CataloguePath(dir));
      json.endObject();
    }
    json.endArray().endObject().finish();
    return kExitOk;
  }
  for (const auto& dir : s.state.BackUpDirs) std::cout << dir << "\n";
  return kExitOk;
}

// Finds the directory by plain string comparison, without making the argument absolute or trimming
// it: with /data/a registered, /data/a/ is reported as not registered. Each branch after a match
// returns, so the loop never runs on over a shortened list.
int runRemoveDir(const std::vector<std::string>& args) {
  auto a = parseArguments("remove-dir", args);
  if (!a) return kExitUsage;
  if (a->positional.size() != 1) return usageError("remove-dir", "one registered directory expected");
  const std::string& dir = a->positional[0];
  Session s;
  if (!s.open("remove-dir")) return kExitUsage;
  std::string lockReason;
  if (!takeLockTimeout(*a, s.state, lockReason)) return usageError("remove-dir", lockReason);
  for (size_t i = 0; i < s.state.BackUpDirs.size(); ++i)
    if (s.state.BackUpDirs[i] == dir) {
      if (s.state.RemoveBackUpDir(i)) return kExitOk;
      // RemoveBackUpDir returns false for a busy store as well as for a failed write. Asking
      // storeWasBusy first gives the busy case exit status 2 and leaves 1 for a list file that
      // cannot be written.
      if (storeWasBusy(s.state)) return kExitUsage;
      std::cerr << "zapaslon-cli remove-dir: cannot write " << s.state.Layout().listFile() << "\n";
      return kExitFailed;
    }
  std::cerr << "zapaslon-cli remove-dir: not a registered directory: " << dir << "\n";
  return kExitUsage;
}

// Moves the store from the location of the settings `before` to that of
// `after`: copied and compared first; the settings are saved (by save) only
// then, and the old store is removed last. Nothing moves when the new
// folder holds a store already (it is then simply used) or the old one
// holds none. False, with nothing saved, when the move failed.
bool moveStore(const core::TSettings& before, const core::TSettings& after, const std::function<void()>& save) {
  const core::StoreLocation from = storeLocation(before);
  const core::StoreLocation to = storeLocation(after);
  if (from.source == core::StoreSource::Environment)
    std::cerr << "zapaslon-cli settings: ZAPASLON_HOME is set and names the store while it is set\n";
  core::Observer quiet;
  std::string reason;
  // Asked before the move, since a copied store would make HoldsStore true for the new folder in
  // any case. It is false when both folders are the same, so a change such as AutoRun=1 prints no
  // notice about the store.
  const bool usedThere = from.folder != to.folder && core::HoldsStore(to.folder);
  switch (core::MoveStore(from.folder, to.folder, quiet, reason, save)) {
    case core::MoveOutcome::Refused:
      std::cerr << "zapaslon-cli settings: the store was not moved: " << reason << "\n";
      return false;
    case core::MoveOutcome::Switched:
      if (usedThere) std::cerr << "zapaslon-cli settings: the store in " << to.folder << " is used\n";
      return true;
    case core::MoveOutcome::Moved:
      if (!reason.empty()) printFailures({{from.folder, reason}});
      return reason.empty();
  }
  return false;
}

// Works in two passes: the arguments are first parsed into lists, then applied to the loaded
// settings together, so a mistake in the last argument leaves the earlier ones without effect. The
// printing at the end serves both reading and setting.
int runSettings(const std::vector<std::string>& args) {
  auto a = parseArguments("settings", args);
  if (!a) return kExitUsage;
  core::TSettings settings;
  // Parse every assignment before anything is written.
  std::vector<std::pair<std::string, int32_t>> changes;
  std::vector<std::pair<std::string, std::string>> textChanges;
  for (const auto& p : a->positional) {
    // The first equals sign splits the argument, so a text value may hold more of them:
    // StoreFolder=/a=b gives /a=b. Without one, eq is npos and name is the whole argument; the
    // conditions below test for npos before eq + 1 is used.
    size_t eq = p.find('=');
    std::string name = p.substr(0, eq);
    int32_t value = 0;
    if (eq != std::string::npos && core::textSettingValue(settings, name)) {
      std::string text = p.substr(eq + 1);
      if (text.find_first_of("\r\n") != std::string::npos)
        return usageError("settings", "a line break in the value of " + name);
      textChanges.emplace_back(name, std::move(text));
      continue;
    }
    if (eq == std::string::npos || !core::settingValue(settings, name))
      return usageError("settings", "not NAME=VALUE with a known name: " + p);
    const char* begin = p.data() + eq + 1;
    const char* end = p.data() + p.size();
    // from_chars accepts neither leading spaces nor a plus sign and stops at the first character
    // that does not fit, so ptr has to reach the end: 12x parses as 12 but is refused for the x
    // left over. A value beyond 32 bits sets ec.
    auto r = std::from_chars(begin, end, value);
    if (r.ec != std::errc() || r.ptr != end || begin == end)
      return usageError("settings", "not a 32-bit integer: " + p);
    // The value is tried on a throwaway record, so a range error shows up while nothing is changed
    // yet, and the later loop can ignore what setSettingValue returns.
    core::TSettings probe;
    if (!core::setSettingValue(probe, name, value)) return usageError("settings", "a value out of range: " + p);
    changes.emplace_back(name, value);
  }
  app::QtSettingsBackend backend(app::programPathForAutostart());
  int status = kExitOk;
  if (changes.empty() && textChanges.empty()) {
    // Only reading: no settings file and no autostart entry is written,
    // the defaults are printed when there are no settings yet.
    core::ReadSettings(backend, settings);
  } else {
    core::LoadSettings(backend, settings);
    const core::TSettings before = settings;
    // Applied in the order given, so the last one wins for a repeated name: AutoRun=0 AutoRun=1
    // leaves 1.
    for (const auto& [name, value] : changes) core::setSettingValue(settings, name, value);
    for (const auto& [name, text] : textChanges) core::setTextSettingValue(settings, name, text);
    // As the settings dialog's OK does: save, then enter or remove the
    // autostart entry by AutoRun.
    auto save = [&] {
      // settings is captured by reference, so what it holds at the moment of the call is saved; it
      // must be complete before moveStore is entered.
      core::SaveSettings(backend, settings);
      if (settings.AutoRun)
        core::SetAutoRun(backend);
      else
        core::RemoveAutoRun(backend);
    };
    if (!moveStore(before, settings, save)) {
      status = kExitFailed;
      settings = before;  // nothing was saved
    }
  }
  if (a->has("--json")) {
    Json json(std::cout);
    json.beginObject();
    // The pointers are dereferenced untested, so each name in kSettingNames must be known to
    // settingValue; the same holds for the text names and textSettingValue.
    for (const char* name : core::kSettingNames) json.field(name, *core::settingValue(settings, name));
    for (const char* name : core::kTextSettingNames) json.field(name, *core::textSettingValue(settings, name));
    json.endObject().finish();
    return status;
  }
  for (const char* name : core::kSettingNames) std::cout << name << "=" << *core::settingValue(settings, name) << "\n";
  for (const char* name : core::kTextSettingNames)
    std::cout << name << "=" << *core::textSettingValue(settings, name) << "\n";
  return status;
}

// Has to stand above the registrars that take it, because globals of one source file are
// initialised in the order of their definition.
const Option kJson{"--json", "", "print one JSON document instead of the lines"};

// runCheck reads the three options listed here, through takeJobsOption, takeLockTimeout and has,
// so a change in one place needs the other.
Registrar check({"check", "[--jobs N] [--json]", "checks every registered directory and prints the numbered change list",
                 runCheck, {kJobsOption, kJson, kLockTimeoutOption},
                 "The lines of unavailable directories come first, then every record with its number,\n"
                 "the number that 'apply --set ACTION:N' takes. With --json: {\"status\", \"unavailable\",\n"
                 "\"unreadable_catalogues\", \"notes\", \"stopped\", \"records\": [{\"number\", \"path\", \"kind\",\n"
                 "\"action\", \"store_file\", \"catalogue_stamp\", \"catalogue_date\", \"current_stamp\",\n"
                 "\"current_date\"}]}.\n",
                 "  0  nothing listed\n"
                 "  1  changes listed\n"
                 "  2  trouble: a directory or the store is not available, a catalogue cannot be read,\n"
                 "     the check was stopped, or a usage error\n"});
Registrar dirs({"dirs", "[--json]", "prints the registered directories", runDirs, {kJson},
                "With --json: {\"directories\": [{\"path\", \"store_folder\", \"catalogue\"}]}.\n"});
Registrar removeDir({"remove-dir", "PATH", "removes a registered directory from the list (its store stays)",
                     runRemoveDir, {kLockTimeoutOption},
                     "PATH is written exactly as 'zapaslon-cli dirs' prints it.\n",
                     "  0  removed\n"
                     "  1  BackUp.ini cannot be written\n"
                     "  2  usage error, PATH is not registered, or the store cannot be used\n"});
Registrar settingsCommand({"settings", "[--json] [NAME=VALUE...]",
                           "prints all settings; sets the given ones first", runSettings, {kJson},
                           "Without NAME=VALUE nothing is written. Setting any value saves them all and\n"
                           "enters (AutoRun=1) or removes (AutoRun=0) the autostart entry, as the settings\n"
                           "dialog's OK does. The two texts: StoreFolder=DIR (empty: ~/.local/share/Zapaslon)\n"
                           "moves the store there (copied, compared, switched, the old one removed last);\n"
                           "Exclude='*.tmp;node_modules' names files and folders never stored or listed.\n"});

}  // namespace

}  // namespace zapaslon::cli
