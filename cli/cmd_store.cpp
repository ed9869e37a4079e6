// Storing and restoring from the command line: adding a directory, an
// action run over a fresh check, and the selective restore. Status lines,
// messages and the writer's progress go to stderr; stdout holds the change
// list that the closing check leaves, and every failed file goes to stderr
// as "не удалось: PATH: REASON". The store is found by the location rule
// (cli/store_access.h); a store that is not there is refused before
// anything is written. The switches are read from the user's settings
// (XDG_CONFIG_HOME moves them) and never written here.
//
// Ctrl-C (SIGINT) presses Stop: an add then ends as the Stop button ends
// it, registering and cataloguing nothing.
#include <csignal>
#include <filesystem>
#include <iostream>
#include <optional>

#include "app/backend/qt_settings.h"
#include "cli/command.h"
#include "cli/store_access.h"
#include "core/actions.h"
#include "core/adding.h"
#include "core/selective_restore.h"
#include "core/settings.h"
#include "core/state.h"
#include "core/store_ops.h"

namespace zapaslon::cli {

namespace {

volatile std::sig_atomic_t g_stopPressed = 0;

void pressStop(int) { g_stopPressed = 1; }

class StoreObserver final : public core::Observer {
 public:
  explicit StoreObserver(core::BackupState& state) : state_(state) {}

  void status(std::string_view text) override {
    if (!text.empty()) std::cerr << text << "\n";
  }
  void progressMaximum(int64_t maximum) override { maximum_ = maximum; }
  void progressPosition(int64_t position) override {
    // The writer's and the extractor's percentages (the bar's maximum is
    // 100 while a directory is added); the check's positions stay quiet.
    if (maximum_ == 100 && position > 0 && position != last_) std::cerr << "  " << position << "%\n";
    last_ = position;
  }
  core::MessageResult messageBox(std::string_view text, core::MessageButtons) override {
    std::string shown(text);
    for (size_t p; (p = shown.find("\r\n")) != std::string::npos;) shown.replace(p, 2, "\n");
    std::cerr << shown << "\n";
    return core::MessageResult::Ok;
  }
  void failures(const std::vector<core::FailedFile>& list) override { printFailures(list); }
  void pump() override {
    if (g_stopPressed) state_.StopRequested = true;
  }

 private:
  core::BackupState& state_;
  int64_t maximum_ = 0;
  int64_t last_ = -1;
};

// The working state of one command: the store, its registered directories
// and the switches in force.
struct Session {
  core::TSettings settings = readSettings();
  core::StoreLocation location = storeLocation(settings);
  core::BackupState state{core::StoreLayout(location.folder, core::PathStyle::Posix)};
  StoreObserver observer{state};
  core::StoreEngine engine{state};

  Session() {
    state.StoreMayBeCreated = location.mayCreate();
    state.Settings = settings;
    state.CreateStoreRoot();
    state.setObserver(&observer);
    state.LoadBackUpDirs();
    std::signal(SIGINT, pressStop);
  }
  // A store that is not there takes nothing: said on stderr, and the
  // command ends with status 1 before it writes anything.
  bool refusedWithoutStore() const {
    if (state.StoreAvailable()) return false;
    std::cerr << state.StoreUnavailableText() << "\n";
    return true;
  }
  void printChangeList() const {
    for (const auto& line : state.ChangeListLines) std::cout << line << "\n";
  }
};

// An absolute, lexically normal path without a trailing "/" (except "/").
std::string absolutePath(const std::string& path) {
  std::filesystem::path p(path);
  if (p.is_relative()) p = std::filesystem::current_path() / p;
  std::string out = p.lexically_normal().string();
  while (out.size() > 1 && out.back() == '/') out.pop_back();
  return out;
}

int runAdd(const std::vector<std::string>& args) {
  if (args.size() != 1 || args[0].empty()) return usageError("add", "one directory expected");
  const std::string dir = absolutePath(args[0]);
  std::error_code ec;
  if (!std::filesystem::is_directory(dir, ec)) {
    std::cerr << "zapaslon-cli add: not a directory: " << dir << "\n";
    return 1;
  }
  Session s;
  if (s.refusedWithoutStore()) return 1;
  core::AddResult result = core::AddDirectoryCommand(s.state, s.engine, dir);
  if (result.outcome == core::AddOutcome::Refused) return 1;
  if (result.outcome == core::AddOutcome::Done) s.state.CheckChanges();
  s.printChangeList();
  return result.outcome == core::AddOutcome::Done && result.failed == 0 ? 0 : 1;
}

std::optional<core::TChangeAction> actionNamed(const std::string& name) {
  if (name == "nothing") return core::caNothing;
  if (name == "replace") return core::caReplace;
  if (name == "restore") return core::caRestore;
  if (name == "add") return core::caAdd;
  if (name == "separate") return core::caSeparate;
  return std::nullopt;
}

struct ActionChange {
  core::TChangeAction action;
  std::vector<size_t> records;  // numbered from 1 in check order
};

// "ACTION:N,M,..." -> the action and the record numbers.
std::optional<ActionChange> parseSet(const std::string& text) {
  size_t colon = text.find(':');
  if (colon == std::string::npos) return std::nullopt;
  auto action = actionNamed(text.substr(0, colon));
  if (!action) return std::nullopt;
  ActionChange change{*action, {}};
  std::string rest = text.substr(colon + 1);
  size_t start = 0;
  while (start <= rest.size()) {
    size_t comma = rest.find(',', start);
    std::string number = rest.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    if (number.empty() || number.find_first_not_of("0123456789") != std::string::npos || number.size() > 9)
      return std::nullopt;
    change.records.push_back(std::stoul(number));
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return change;
}

int runApply(const std::vector<std::string>& args) {
  bool automatic = false;
  std::vector<ActionChange> sets;
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--auto") {
      automatic = true;
    } else if (args[i] == "--set" && i + 1 < args.size()) {
      auto change = parseSet(args[++i]);
      if (!change) return usageError("apply", "not ACTION:N,M,... with ACTION one of nothing, replace, restore, add, separate: " + args[i]);
      sets.push_back(*change);
    } else {
      return usageError("apply", "unknown argument: " + args[i]);
    }
  }
  Session s;
  if (s.refusedWithoutStore()) return 1;
  s.state.CheckChanges();
  for (const auto& change : sets)
    for (size_t n : change.records) {
      if (n < 1 || n > s.state.Changes.size())
        return usageError("apply", "no record " + std::to_string(n) + " in the change list (" +
                                       std::to_string(s.state.Changes.size()) + " records)");
      s.state.Changes[n - 1].Action = change.action;
    }
  if (!sets.empty()) s.state.ShowChangeList();
  int64_t failed = automatic ? core::ApplyActions(s.state, s.engine, true) : core::OkCommand(s.state, s.engine);
  s.printChangeList();
  return failed == 0 ? 0 : 1;
}

// The dialogs answered from the command line.
class GivenPaths final : public core::RestoreDialogs {
 public:
  GivenPaths(std::string storeFile, std::string target) : storeFile_(std::move(storeFile)), target_(std::move(target)) {}
  std::optional<std::string> chooseStoreFile(const std::string&, const std::string&, const std::string&) override {
    return storeFile_;
  }
  std::optional<std::string> chooseTarget(const std::string&, const std::string& proposedName) override {
    // A folder as the target receives the proposed name.
    std::error_code ec;
    if (std::filesystem::is_directory(target_, ec)) {
      if (proposedName.empty()) return std::nullopt;
      return target_ + "/" + proposedName;
    }
    return target_;
  }

 private:
  std::string storeFile_, target_;
};

int runRestore(const std::vector<std::string>& args) {
  if (args.size() != 2 || args[0].empty() || args[1].empty())
    return usageError("restore", "a store file and a target expected");
  Session s;
  GivenPaths dialogs(absolutePath(args[0]), absolutePath(args[1]));
  core::RestoreOutcome outcome = core::SelectiveRestore(s.state, s.engine, dialogs);
  if (outcome == core::RestoreOutcome::Cancelled) {
    std::cerr << "zapaslon-cli restore: no target name (the store file's name is too short)\n";
    return 1;
  }
  s.state.CheckChanges();
  s.printChangeList();
  return outcome == core::RestoreOutcome::Restored ? 0 : 1;
}

Registrar add({"add", "DIR", "stores every file of DIR and registers it, then prints the change list", runAdd});
Registrar apply({"apply", "[--auto] [--set ACTION:N,M,...]...",
                 "checks, carries out the actions (ACTION one of nothing, replace, restore, add, separate; "
                 "records numbered from 1), then prints the change list",
                 runApply});
Registrar restore({"restore", "ZBAK TARGET", "writes the content of one store file to TARGET (a file or a folder)",
                   runRestore});

}  // namespace

}  // namespace zapaslon::cli
