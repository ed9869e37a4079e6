// The working state of one command on the store: the backup core's state
// with its engine, the settings in force, and the observer that turns the
// core's status texts into a progress line and an outcome.
//
// The store is found by the location rule (core/store_location.h: the same
// store as the program's); a store that is not there is refused before
// anything is written. The switches are read from the user's settings
// (XDG_CONFIG_HOME moves them) and never written here. Every failed file of
// an operation is printed on stderr as "не удалось: PATH: REASON".
//
// What goes where: stdout holds what the command lists (the change list, a
// JSON document); stderr the outcome ("Готово...", the count of failures),
// message boxes and errors. The core's per-file status texts ("Архивирую
// ...", "Меняю файл ...") and counters feed the progress line, which only a
// terminal sees (console.h). -q keeps the outcome back too, unless it
// counts failures.
//
// Ctrl-C (SIGINT) presses Stop.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "cli/console.h"
#include "core/state.h"
#include "core/store_location.h"
#include "core/store_ops.h"

namespace zapaslon::cli {

class Json;

class CliObserver final : public core::Observer {
 public:
  explicit CliObserver(core::BackupState& state) : state_(state) {}

  // The work that follows: its count of items (negative when not known),
  // and its bytes (negative when not known).
  void begin(int64_t total, int64_t bytesTotal = -1);
  // While set, outcome statuses are only remembered, not printed (the
  // closing check of add; a whole action run, whose last status is its
  // outcome).
  void setClosingCheck(bool on) { closingCheck_ = on; }
  // The last outcome status seen, and printing it (on stderr; under -q
  // only when it counts failures or says the run was stopped).
  const std::string& outcome() const { return outcome_; }
  void printOutcome();

  // One item done: counts it, adds its bytes, names it on the line.
  void item(std::string_view name, int64_t bytes);
  // Prints a line on stderr (not under -q).
  void report(std::string_view text);
  // Prints a line on stderr, also under -q.
  void error(std::string_view text);
  ProgressLine& progress() { return progress_; }

  void status(std::string_view text) override;
  void fileCount(int64_t count) override;
  core::MessageResult messageBox(std::string_view text, core::MessageButtons) override;
  void failures(const std::vector<core::FailedFile>& list) override;
  // Every failed file reported so far, with its reason.
  const std::vector<core::FailedFile>& failedFiles() const { return failed_; }
  void pump() override;

 private:
  core::BackupState& state_;
  ProgressLine progress_;
  int64_t done_ = 0, total_ = -1, bytes_ = 0, bytesTotal_ = -1;
  bool checking_ = false;
  bool closingCheck_ = false;
  std::string outcome_;
  std::vector<core::FailedFile> failed_;
};

struct Session {
  core::TSettings settings;        // as the settings file holds them
  core::StoreLocation location;    // the store they locate
  core::BackupState state;
  CliObserver observer{state};
  core::StoreEngine engine{state};

  Session();
  // Makes sure the store can be used: it is there, its root exists (or is
  // made), and BackUp.ini, when there is one, can be read; then loads the
  // registered directories and the switches. False after printing why
  // (setup error). A store that is not there is false for every command
  // but the check, whose list then says so on its first line.
  bool open(const std::string& command);

  // The change list of the last check on stdout (not under -q): the lines
  // of unavailable directories first, then every record with its number,
  // the number `apply --set` takes (from 1, in check order).
  void printChangeList() const;
  // The check's outcome for scripts: 2 when a registered directory (or a
  // directory below one) was not available or a catalogue could not be
  // read, 1 when anything is listed, 0 when nothing is.
  int checkStatus() const;
  // Catalogues that exist but could not be read by the last check (their
  // directories were not compared).
  std::vector<std::string> unreadableCatalogues() const;
  // The registered (or inner) directories of the unavailable lines.
  std::vector<std::string> unavailableDirectories() const;

  // JSON: one record, and the whole change list as "unavailable", "notes"
  // (every line above the records, as shown) and "records".
  // extra adds fields of its own to the record's object.
  void recordJson(Json& json, size_t number, const core::TFileChange& change,
                  const std::function<void(Json&)>& extra = {}) const;
  void changeListJson(Json& json) const;
  // The catalogues are read again for the next JSON records (after a run
  // changed them).
  void forgetCatalogues() const { catalogueStamps_.clear(); }

 private:
  mutable std::unordered_map<std::string, std::unordered_map<std::string, int32_t>> catalogueStamps_;
};

// The names --set and the JSON documents use.
const char* actionName(core::TChangeAction action);
const char* kindName(core::TChangeKind kind);
std::optional<core::TChangeAction> actionNamed(std::string_view name);

// An absolute, lexically normal path without a trailing "/" (except "/").
std::string absolutePath(const std::string& path);

}  // namespace zapaslon::cli
